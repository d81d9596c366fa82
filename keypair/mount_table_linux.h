#pragma once

// The mounts of Linux as the folder rule needs them (/proc/self/mountinfo): where each file system,
// or one folder of it, is mounted, and what a FUSE file system's options let other accounts do.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace folder_rule_linux
{

// One line of /proc/self/mountinfo: which file system (its device), which folder of it (its
// root) is mounted where, and the file system's type and options.
struct mount_entry {
    std::string device;
    std::string root;
    std::string point;
    std::string type;
    std::string options;
};

// The mounts this process sees, or nothing without /proc.
std::optional<std::vector<mount_entry>> read_mounts();

// The mount through which `path` is reached: the one on the longest mount point that holds it,
// the last of several on one point (which covers the others).
const mount_entry *mount_holding(const std::string &path, const std::vector<mount_entry> &mounts);

// Whether the folder open as `descriptor` is on a FUSE file system.
bool is_on_fuse(int descriptor);

// Who a FUSE file system lets in, and as whom, by its options (fuse(8)): the kernel lets no
// account but its daemon's user into it, unless it was mounted with allow_other (which allow_root
// sets too); with default_permissions the kernel then checks the modes it shows, and without it
// every account is served as the daemon's user, whatever the modes show.
enum class fuse_access {
    not_fuse,
    users_own,      // the user's daemon, the user alone let in: what it shows is the daemon's word
    kernel_checked, // root's or the user's daemon, others let in as the modes shown allow
    open_to_all,    // every account let in, and served as the daemon's user
    another_daemon, // served by another account's daemon, which may show and change what it likes
};
fuse_access fuse_access_of(const mount_entry &mount, uid_t user);

// Whether the folder `path`, below the folder `shield` that no other account may enter, can be
// reached from outside it all the same: its file system is mounted at another place too (a bind
// mount, the same device twice) whose folder holds this one, that place is not below the shield,
// and the way in there does not run through the shield itself, shown there again. A mount below the
// shield that shows only one folder of its file system brings that folder in from elsewhere, by a
// way this process may not see at all: a sandbox sees none of the host's mounts, and the host
// folders it is given are bound into it one by one.
bool reached_past(const std::string &path, const std::string &shield,
                  const std::vector<mount_entry> &mounts);

} // namespace folder_rule_linux
