#pragma once

// Keys go only where no one else can change them: who may change a folder, in each system's own
// terms. One source per system says how (folder_rule_linux.cpp, folder_rule_windows.cpp), and the
// build picks it.

#include <stdexcept>

struct open_folder_handle;

// Why a folder is no place for keys, in the program's own words.
inline constexpr char others_folder_reason[] = "他のユーザーのフォルダです";
inline constexpr char changeable_folder_reason[] = "他のユーザーが変更できるフォルダです";
// Inside a user namespace (a sandbox, a rootless container) the owner of a folder may be an account
// the namespace does not map, which then shows as the kernel's overflow id.
inline constexpr char hidden_owner_reason[] =
    "サンドボックスの中からは所有者が分からないフォルダです";
// A folder that can only be walked through, on a system without /proc: its access control list
// cannot be read, and its mode says that the list may give someone write.
inline constexpr char unreadable_rights_reason[] = "アクセス制御リストを確かめられないフォルダです";
// Inside a Flatpak sandbox, a folder on none of the host's folders the sandbox was given: the
// sandbox's own home or /tmp, which go when the program ends, and the keys with them.
inline constexpr char sandbox_only_reason[] =
    "サンドボックスの中だけにあり、プログラムの終了とともに消えるフォルダです";
// The key folder was swapped for another while it was being checked.
inline constexpr char moved_folder_reason[] = "確かめている間に他のプログラムが変更しました";

// A folder that someone other than the user could change, and so swap the keys in it or the
// folder itself: what() is the folder's full name, ": " and one of the reasons above, or the
// system's reason where a folder on the way cannot be read.
class unsafe_folder : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Whether `folder`, the key folder open as `name` in the working directory, is a place for keys.
//
// On Linux, as the kernel decides who may change what: the key folder must be the user's, and it
// and every folder above it up to the root the user's or root's and writable by no one else
// (docs/SECURITY-MODEL.md says it in full):
// - write is the mode's, or an access control list's as its mask lets it through, the owning
//   group's right included; a sticky folder (/tmp) passes; a group counts as another account's
//   unless its only members, on every line of the group database with its id, are the user and
//   root;
// - a folder no other account may enter (search) shields what is below it, unless the file system
//   below is mounted somewhere else too, or is a mount of one folder of its file system (a bind
//   mount, a sandbox's host folder) brought in from elsewhere;
// - a FUSE file system as its options let others in: one the user mounted for themselves alone
//   shields what is below it but is judged by the write rights it shows, its owners forgiven; one
//   open to all (allow_other without default_permissions) gives every folder on it to everyone;
//   one another account's daemon serves is that account's;
// - inside a user namespace, a folder above the user's home that shows the overflow owner counts
//   as root's;
// - every symbolic link on the way from the working directory must be the user's or root's, in a
//   folder that passes as the folders above the key folder do;
// - a default access control list on the key folder must give no one else write to the files made
//   in it;
// - inside a Flatpak sandbox, the key folder must be on a host folder the sandbox was given
//   (/.flatpak-info), so that the keys outlast the program.
// The folders are walked from the open one by descriptors, so none can be swapped between this
// and the writes, holding two at a time whatever the depth; a file system without owners (FAT)
// gives every folder to whoever mounted it.
//
// On Windows the folder's owner is the user, SYSTEM or Administrators, no other account may
// change it, and no other account may remove it from the folder holding it. The folders above are
// walked up from its real place and from the way it was named, each held open while the next one
// up is checked; a folder that no longer leads to the one below it once that is held was swapped
// meanwhile (moved_folder_reason).
//
// Throws unsafe_folder, or std::system_error whose text is `name` and the system's reason where
// the key folder itself cannot be read.
void check_safe_folder(const open_folder_handle &folder, const char *name);
