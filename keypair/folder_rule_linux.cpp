// Who may change a folder on Linux, as the kernel decides it: the walk up from the key folder to
// the root, each folder's owner and rights (folder_rights_linux.cpp), the folders no other account
// may enter and the mounts that reach below them or let others in as someone else
// (mount_table_linux.cpp), user namespaces and Flatpak sandboxes (namespaces_linux.cpp), and the
// symbolic links on the way.

#include "folder_rights_linux.h"
#include "folder_rule.h"
#include "mount_table_linux.h"
#include "namespaces_linux.h"
#include "open_folder_linux.h"
#include "system_files_linux.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace folder_rule_linux;

namespace
{

// One folder on the way from the key folder up to the root: what the walk read of it while it
// was open. Only the folder being read and the one above it are held at any time, so any depth
// the kernel allows is walked within a few descriptors.
struct walked_folder {
    folder_rights rights;
    int level = 0;                    // 0: the key folder, 1: the folder holding it, and so on
    std::optional<std::string> path;  // its full name, where the system gives one
    std::optional<std::string> fault; // what makes it no place for keys by itself
    bool on_fuse = false;
    // On FUSE, its fault by the write rights it shows alone, its owner forgiven: a FUSE file
    // system of the user's own shows the owners it likes (sshfs shows the server's).
    std::optional<std::string> shown_fault;
    fuse_access access = fuse_access::not_fuse; // known once the mounts are read
};

// The folder `level` steps above the key folder `name`, as the user would name it, for a message
// only: the checks go by descriptors. Relative where the working directory has no full name to
// give (one longer than the system hands out).
std::string shown_folder(const char *name, int level)
{
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    if (error) {
        if (level == 0)
            return name;
        std::string relative = ".";
        for (int i = 1; i < level; ++i)
            relative += "/..";
        return relative;
    }
    path /= name;
    for (int i = 0; i < level; ++i)
        path = path.parent_path();
    return path.string();
}

// The folder by the full name the system gives it, else as shown_folder names it.
std::string shown(const walked_folder &folder, const char *name)
{
    if (folder.path)
        return *folder.path;
    return shown_folder(name, folder.level);
}

// What makes the folder open as `descriptor` no place for keys by itself, or nothing: its owner
// (unless `judge_owner` is false), who else may change it, and for the key folder who else may
// write what is made in it.
std::optional<std::string> own_fault(int descriptor, const walked_folder &folder,
                                     surroundings &around, bool judge_owner)
{
    const uid_t user = around.user();
    const auto &info = folder.rights.info;
    const uid_t owner = info.st_uid;
    // The key folder is the user's own; above it root's folders (/, /home) are as safe.
    if (judge_owner && owner != user && (folder.level == 0 || owner != 0)) {
        if (!around.is_unmapped(owner))
            return others_folder_reason;
        // Inside a user namespace root's folders show the overflow owner; those above the home
        // are root's on any system.
        if (folder.level == 0 || !around.is_above_home(info))
            return hidden_owner_reason;
    }
    try {
        // In a sticky folder others may rename only what is theirs, as in /tmp.
        if ((info.st_mode & S_ISVTX) == 0) {
            const auto others_write = others_hold(folder.rights, acl_write, user);
            if (!others_write)
                return unreadable_rights_reason;
            if (*others_write)
                return changeable_folder_reason;
        }
        if (folder.level == 0) {
            const auto open_to_others = new_files_open_to_others(descriptor, info, user);
            if (!open_to_others)
                return unreadable_rights_reason;
            if (*open_to_others)
                return changeable_folder_reason;
        }
    } catch (const std::system_error &unreadable) {
        return unreadable.code().message();
    }
    return std::nullopt;
}

// Reads what the walk needs of the folder open as `descriptor`, `level` steps above the key
// folder `name`.
walked_folder read_folder(int descriptor, int level, surroundings &around, const char *name)
{
    struct stat info {
    };
    if (::fstat(descriptor, &info) != 0)
        throw_errno(name);
    walked_folder folder;
    folder.rights = read_rights(descriptor, info);
    folder.level = level;
    folder.path = path_of(descriptor);
    folder.fault = own_fault(descriptor, folder, around, true);
    folder.on_fuse = is_on_fuse(descriptor);
    if (folder.on_fuse)
        folder.shown_fault = own_fault(descriptor, folder, around, false);
    return folder;
}

// Whether no other account may search the folder, so none can reach a name below it.
bool closed_to_others(const walked_folder &folder, uid_t user)
{
    try {
        const auto others_search = others_hold(folder.rights, acl_search, user);
        return others_search && !*others_search;
    } catch (const std::system_error &) {
        return false;
    }
}

// Where a folder is on FUSE, what its file system's options make of it: served by another
// account, it is that account's; let in to every account as its daemon's user, it is open to all;
// of the user's own, it is judged by the write rights it shows alone.
void judge_fuse(walked_folder &folder, const std::vector<mount_entry> &mounts, uid_t user)
{
    if (!folder.on_fuse || !folder.path)
        return;
    const auto *mount = mount_holding(*folder.path, mounts);
    if (mount == nullptr)
        return;
    folder.access = fuse_access_of(*mount, user);
    switch (folder.access) {
    case fuse_access::another_daemon:
        folder.fault = others_folder_reason;
        break;
    case fuse_access::open_to_all:
        if (!folder.fault)
            folder.fault = changeable_folder_reason;
        break;
    case fuse_access::users_own:
        folder.fault = folder.shown_fault;
        break;
    case fuse_access::kernel_checked:
    case fuse_access::not_fuse:
        break;
    }
}

// Opens the folder above `folder`: for reading where the user may, so that its access control
// list can be read from the descriptor itself; else only to walk through.
owned_fd open_parent(int folder)
{
    owned_fd parent{::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (parent.fd < 0 && errno == EACCES)
        parent = owned_fd{::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    return parent;
}

// Walks from the folder open as `start`, `level` steps above the key folder `name`, up to the
// root, and judges the way: every folder must pass by itself (own_fault), except where a folder
// higher up shields it. A folder that cannot be walked through is named with the reason.
void check_folders_up(owned_fd start, const char *name, int level)
{
    surroundings around{::geteuid()};
    const uid_t user = around.user();
    std::vector<walked_folder> way;
    owned_fd current = std::move(start);
    for (;;) {
        way.push_back(read_folder(current.fd, level + static_cast<int>(way.size()), around, name));
        owned_fd parent = open_parent(current.fd);
        if (parent.fd < 0)
            throw unsafe_folder(shown(way.back(), name) + ": " +
                                std::system_category().message(errno));
        struct stat parent_info {
        };
        if (::fstat(parent.fd, &parent_info) != 0)
            throw_errno(name);
        // The root is its own parent.
        const auto &top = way.back().rights.info;
        if (parent_info.st_dev == top.st_dev && parent_info.st_ino == top.st_ino)
            break;
        current = std::move(parent);
    }

    // A folder on FUSE is judged by its mount's options as well, which only the mounts say.
    std::optional<std::vector<mount_entry>> mounts;
    if (std::any_of(way.begin(), way.end(), [](const auto &folder) { return folder.on_fuse; })) {
        mounts = read_mounts();
        if (mounts) {
            for (auto &folder : way)
                judge_fuse(folder, *mounts, user);
        }
    }

    // Each folder by itself first: where all pass, that is the whole answer.
    const auto first_fault = std::find_if(
        way.begin(), way.end(), [](const auto &folder) { return folder.fault.has_value(); });
    if (first_fault == way.end())
        return;

    // Then from the root down: below a folder no other account may enter, no one else can reach
    // a name to change it, unless the same file system is mounted somewhere else as well. Without
    // /proc the mounts cannot be known, and nothing is shielded.
    if (!mounts)
        mounts = read_mounts();
    const auto refuse = [&](const walked_folder &folder) {
        throw unsafe_folder(shown(folder, name) + ": " + *folder.fault);
    };
    if (!mounts)
        refuse(*first_fault);
    std::optional<std::string> shield;
    for (auto folder = way.rbegin(); folder != way.rend(); ++folder) {
        // Another account's FUSE daemon changes what it serves whatever shields the way to it,
        // and what a FUSE file system of the user's own shows stands for a folder behind it that
        // the shield does not cover: such faults are never forgiven. No one else gets into the
        // user's own, so it shields what is below it.
        if (folder->access == fuse_access::another_daemon)
            refuse(*folder);
        if (folder->access == fuse_access::users_own) {
            if (folder->fault)
                refuse(*folder);
            shield = folder->path;
            continue;
        }
        if (shield && folder->path && !reached_past(*folder->path, *shield, *mounts))
            continue;
        shield.reset();
        if (folder->fault)
            refuse(*folder);
        // Every account goes through a FUSE mount open to all as its daemon, whatever it shows.
        if (folder->path && folder->access != fuse_access::open_to_all &&
            closed_to_others(*folder, user))
            shield = folder->path;
    }
}

} // namespace

void check_safe_folder(const open_folder_handle &folder, const char *name)
{
    owned_fd key_folder{::fcntl(folder.descriptor.fd, F_DUPFD_CLOEXEC, 0)};
    if (key_folder.fd < 0)
        throw_errno(name);
    struct stat key_info {
    };
    if (::fstat(key_folder.fd, &key_info) != 0)
        throw_errno(name);
    check_folders_up(std::move(key_folder), name, 0);

    // Every link on the way from the working directory to the key folder, followed one step at a
    // time as the kernel follows it: whoever owns a link, or may change the folder holding it,
    // could point it elsewhere after the check. So each link must be the user's or root's and the
    // folders holding it pass as the folders above the key folder do.
    const uid_t user = ::geteuid();
    owned_fd current{::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (current.fd < 0)
        throw_errno(name);
    std::vector<std::string> steps{name};
    int links = 0;
    while (!steps.empty()) {
        const auto step = std::move(steps.back());
        steps.pop_back();
        if (step.empty() || step == ".")
            continue;
        owned_fd entry{::openat(current.fd, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
        struct stat info {
        };
        if (entry.fd < 0 || ::fstat(entry.fd, &info) != 0)
            throw_errno(name);
        if (!S_ISLNK(info.st_mode)) {
            current = std::move(entry);
            continue;
        }
        // As the kernel gives up on a loop.
        if (++links > 40)
            throw_errno(name, ELOOP);
        owned_fd holder{::fcntl(current.fd, F_DUPFD_CLOEXEC, 0)};
        if (holder.fd < 0)
            throw_errno(name);
        const auto holder_name = path_of(current.fd);
        check_folders_up(std::move(holder), name, 1);
        if (info.st_uid != user && info.st_uid != 0)
            throw unsafe_folder((holder_name ? *holder_name + "/" + step : shown_folder(name, 0)) +
                                ": " + others_folder_reason);
        char target[PATH_MAX];
        const auto size = ::readlinkat(entry.fd, "", target, sizeof target);
        if (size < 0)
            throw_errno(name);
        if (static_cast<std::size_t>(size) >= sizeof target)
            throw_errno(name, ENAMETOOLONG);
        const std::string_view text(target, static_cast<std::size_t>(size));
        // The link's own steps come before the rest of the way, the first on top.
        const auto link_steps = split(text, '/');
        steps.insert(steps.end(), link_steps.rbegin(), link_steps.rend());
        if (text.starts_with('/')) {
            current = owned_fd{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
            if (current.fd < 0)
                throw_errno(name);
        }
    }
    // The way leads to the folder that was checked, or it was swapped meanwhile.
    struct stat reached {
    };
    if (::fstat(current.fd, &reached) != 0)
        throw_errno(name);
    if (reached.st_dev != key_info.st_dev || reached.st_ino != key_info.st_ino)
        throw unsafe_folder(shown_folder(name, 0) + ": " + moved_folder_reason);

    // In a Flatpak sandbox given too little of the host, the keys would be saved where they go
    // with the program: 成功, and nothing on the disk.
    if (const auto host_folders = sandbox_host_folders()) {
        const auto path = path_of(folder.descriptor.fd);
        if (!path || !on_host_folder(*path, *host_folders))
            throw unsafe_folder((path ? *path : shown_folder(name, 0)) + ": " +
                                sandbox_only_reason);
    }
}
