#pragma once

// Files that are replaced whole and are on disk before anyone is told they are saved, in each
// system's own terms: one source per system says how (durable_file_linux.cpp,
// durable_file_windows.cpp), and the build picks it. Names stay in the system's own form from
// start to end: bytes relative to an open folder on POSIX, UTF-16 on Windows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// A folder opened to replace files in; closed when the last owner lets it go.
struct open_folder_handle;
struct open_folder_closer {
    void operator()(open_folder_handle *folder) const noexcept;
};
using open_folder_ptr = std::unique_ptr<open_folder_handle, open_folder_closer>;

// Opens the folder at `path`. Throws std::system_error whose text is `name`, the folder as the
// user knows it, and the system's reason.
open_folder_ptr open_folder(const char *path, const char *name);

// Holds the folder at `path` only to come back to it with enter_folder, however it is renamed
// meanwhile; it need not be readable. Throws as open_folder does.
open_folder_ptr hold_folder(const char *path, const char *name);

// Makes the folder `name` in the working directory, for its owner alone from its creation: 0700 on
// POSIX whatever the umask; on Windows a protected DACL for the user, SYSTEM and Administrators,
// which what is made inside it inherits. Answers false, and makes nothing, where something of that
// name is there already. Throws std::system_error whose text is `name` and the system's reason.
bool make_folder(const char *name);

// Makes `folder` the working directory. Throws std::system_error whose text is `name` and the
// system's reason.
void enter_folder(const open_folder_handle &folder, const char *name);

// Makes the names in `folder` last where the system asks for that: fsync on POSIX (a file system
// that cannot sync a folder at all has nothing more to give); on Windows the move that gives a
// file its name is written through already. A failure throws std::system_error whose text is
// `name` and the system's reason.
void sync_folder(const open_folder_handle &folder, const char *name);

// A folder held to one press while it replaces its files; let go when it goes.
struct folder_lock_handle;
struct folder_lock_closer {
    void operator()(folder_lock_handle *lock) const noexcept;
};
using folder_lock = std::unique_ptr<folder_lock_handle, folder_lock_closer>;

// How long a press waits for another to let its folder go. A press holds its folder for the
// moments of two small writes and their syncs (well under a second; a slow USB stick's syncs can
// take a few seconds), so a longer wait means a program that holds the folder for reasons of its
// own; the window is frozen while it waits, and the user is told instead.
inline constexpr std::chrono::seconds folder_wait_limit{10};

// Why a press gave up waiting for its folder, in the program's own words.
inline constexpr char folder_in_use_reason[] = "他のプログラムが使用中のフォルダです";

// Holds `folder` to this press alone, waiting while another press holds it, in this process or in
// any other of the user's: an exclusive flock on the open folder on Linux (nothing is added to the
// folder), a named mutex on Windows named by the folder's volume and file ID, so that two names of
// one folder share it. The lock is the folder's, so `folder` stays open while it is held. Answers
// no lock, and waits for none, on a file system that keeps no locks (some network file systems).
// Throws std::runtime_error whose text is `name` and folder_in_use_reason where the folder is
// still held after folder_wait_limit, or std::system_error whose text is `name` and the system's
// reason where the lock cannot be had otherwise.
folder_lock lock_folder(const open_folder_handle &folder, const char *name);

// Whether the files named in `folder` are still the open folder's: on Windows, where they are
// named by the folder's path, whether that path still leads to it (a folder above, renamed
// meanwhile, would lead the names elsewhere); on POSIX, where they are named relative to the open
// folder, always.
bool folder_in_place(const open_folder_handle &folder);

// Reads the file `name` in `folder` into `buffer`, as much as it holds or as the buffer takes, and
// answers how many bytes that was. Throws std::system_error whose text is `name` and the system's
// reason.
std::size_t read_file(const open_folder_handle &folder, const char *name,
                      std::span<unsigned char> buffer);

enum class file_access {
    owner_only,  // from before the first byte: 0600 whatever the umask on POSIX; on Windows a
                 // protected DACL for the user, SYSTEM and Administrators alone
    others_read, // written by the owner alone, read by anyone the system lets: on POSIX 0644 at
                 // most, as ssh-keygen makes a .pub (the umask may take read away, never add
                 // write); on Windows the folder's inherited rights
};

// Which file a name leads to: the same for every name of one file, another for any other file
// (device and inode on POSIX, volume serial and file ID on Windows).
struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const file_identity &) const = default;
};

// The file that `name` in `folder` is now, not through a link. Throws std::system_error whose
// text is `name` and the system's reason.
file_identity identity_of(const open_folder_handle &folder, const char *name);

// Replaces the file `name` in `folder` with `bytes`: written to a temporary beside it, synced,
// moved over the name, the move made to last. Answers the file it wrote. A failure before the
// move leaves the earlier file as it was and no temporary behind. Throws std::system_error whose
// text is `name` and the system's reason.
file_identity replace_file(const open_folder_handle &folder, const char *name,
                           std::span<const unsigned char> bytes, file_access access);
