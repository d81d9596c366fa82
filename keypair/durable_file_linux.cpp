// Durable files on Linux: every call names its file relative to an open folder descriptor. Linux
// calls where POSIX has none: O_TMPFILE, O_PATH, AT_EMPTY_PATH, /proc/self/fd, getrandom, its
// access control lists in extended attributes.

#include "durable_file.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// An open file descriptor, closed when it goes out of scope.
struct owned_fd {
    explicit owned_fd(int descriptor = -1) noexcept : fd(descriptor) {}
    owned_fd(owned_fd &&other) noexcept : fd(other.release()) {}
    owned_fd &operator=(owned_fd &&other) noexcept
    {
        if (this != &other) {
            close();
            fd = other.release();
        }
        return *this;
    }
    owned_fd(const owned_fd &) = delete;
    owned_fd &operator=(const owned_fd &) = delete;
    ~owned_fd() { close(); }

    int release() noexcept { return std::exchange(fd, -1); }
    // Closes now, so that the caller can check what the system says of it. Linux frees the
    // descriptor even when close reports a failure, so it is never retried.
    int close() noexcept { return fd < 0 ? 0 : ::close(release()); }

    int fd;
};

// Tries at a free temporary name before giving up, as mkstemp does.
constexpr int name_attempts = 100;

[[noreturn]] void throw_errno(const char *name, int error = errno)
{
    throw std::system_error(error, std::system_category(), name);
}

// `name`, a dot and six random letters or digits, from the kernel's random source (getrandom,
// which every glibc since 2.25 has; arc4random is glibc 2.36's).
std::string temporary_name(const char *name)
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned int count = sizeof letters - 1;
    // Bytes past the last whole multiple of the letters are drawn again, so that every letter is
    // as likely as any other.
    constexpr unsigned int limit = 256 / count * count;
    std::string result = std::string(name) + '.';
    const auto wanted = result.size() + 6;
    while (result.size() < wanted) {
        unsigned char random[16];
        const auto got = ::getrandom(random, sizeof random, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw_errno(name);
        for (ssize_t i = 0; i < got && result.size() < wanted; ++i) {
            if (random[i] < limit)
                result += letters[random[i] % count];
        }
    }
    return result;
}

// A temporary's name in a folder; the entry goes again unless it was moved into place.
struct temporary_entry {
    explicit temporary_entry(int in_folder) : folder(in_folder) {}
    temporary_entry(const temporary_entry &) = delete;
    temporary_entry &operator=(const temporary_entry &) = delete;
    ~temporary_entry()
    {
        if (!name.empty())
            ::unlinkat(folder, name.c_str(), 0);
    }

    int folder;
    std::string name;
};

// A temporary name beside `name` that `claim` takes (a new file, a link), trying another where
// one is taken, as mkstemp does. `claim` answers 0 or the errno of its failure.
template <class Claim> std::string claim_temporary_name(const char *name, Claim &&claim)
{
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        auto candidate = temporary_name(name);
        const int error = claim(candidate.c_str());
        if (error == 0)
            return candidate;
        if (error != EEXIST)
            throw_errno(name, error);
    }
    throw_errno(name, EEXIST);
}

// For a file system without unnamed files: a new file beside `name` that nobody else holds.
owned_fd create_named_temporary(int folder, const char *name, mode_t mode, temporary_entry &entry)
{
    owned_fd file;
    entry.name = claim_temporary_name(name, [&](const char *candidate) {
        file = owned_fd{::openat(folder, candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
        return file.fd < 0 ? errno : 0;
    });
    return file;
}

// Gives an unnamed file a temporary name beside `name`. No call links an unnamed file over an
// existing name, so the rename that follows is what replaces the earlier file.
void link_temporary(int file, int folder, const char *name, temporary_entry &entry)
{
    const auto self = "/proc/self/fd/" + std::to_string(file);
    entry.name = claim_temporary_name(name, [&](const char *candidate) {
        if (::linkat(AT_FDCWD, self.c_str(), folder, candidate, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        const int error = errno;
        // No /proc: linking the descriptor itself works where the process may do so.
        if (error == ENOENT && ::linkat(file, "", folder, candidate, AT_EMPTY_PATH) == 0)
            return 0;
        return error;
    });
}

// Opened with 0600, the file can only have fewer bits than that, taken by the umask; the owner's
// are put back. A file system that stores no modes (FAT) refuses the change, and there is then
// nothing to keep owner-only: no failure.
void keep_owner_only(int file, const char *name)
{
    struct stat info {
    };
    if (::fstat(file, &info) != 0)
        throw_errno(name);
    if ((info.st_mode & 07777) == 0600)
        return;
    if (::fchmod(file, 0600) != 0 && errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        throw_errno(name);
}

// A short write says nothing of why; the write of the rest brings out the reason (EFBIG...).
void write_all(int file, std::span<const unsigned char> bytes, const char *name)
{
    while (!bytes.empty()) {
        const auto count = ::write(file, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw_errno(name);
        if (count == 0)
            throw_errno(name, EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
}

// Whether the group `group_id` has the user as its only member, as Debian gives every user a
// group of their own: counted over the accounts whose primary group it is and the group's own list
// of members, as OpenSSH on Debian counts them. A group with no member at all is no user's.
bool group_is_the_users_alone(gid_t group_id, uid_t user)
{
    const struct passwd *account = ::getpwuid(user);
    if (account == nullptr)
        return false;
    const std::string user_name = account->pw_name;
    const struct group *group = ::getgrgid(group_id);
    if (group == nullptr)
        return false;
    int members = 0;
    for (char **member = group->gr_mem; *member != nullptr; ++member, ++members) {
        if (user_name != *member)
            return false;
    }

    bool others = false;
    ::setpwent();
    while (const struct passwd *other = ::getpwent()) {
        if (other->pw_gid == group_id) {
            ++members;
            others = others || other->pw_uid != user;
        }
    }
    ::endpwent();
    return !others && members > 0;
}

// An access control list as Linux keeps it in an extended attribute: a version, then entries of
// a tag, the rights and the user or group they name.
struct acl_entry {
    std::uint16_t tag;
    std::uint16_t rights;
    std::uint32_t id;
};
constexpr std::uint32_t acl_version = 2;
constexpr std::uint16_t acl_named_user = 0x02, acl_owning_group = 0x04, acl_named_group = 0x08,
                        acl_mask = 0x10, acl_others = 0x20;
constexpr std::uint16_t acl_write = 02;

// The list `attribute` (system.posix_acl_access or _default) of the folder open as `folder`,
// empty where it has none or the file system keeps none. A descriptor opened only to walk (O_PATH)
// is read through its name in /proc.
std::vector<acl_entry> read_acl(int folder, const char *attribute)
{
    const auto self = "/proc/self/fd/" + std::to_string(folder);
    const auto size_of = [&](void *data, std::size_t size) {
        const auto result = ::fgetxattr(folder, attribute, data, size);
        return result < 0 && errno == EBADF ? ::getxattr(self.c_str(), attribute, data, size)
                                            : result;
    };
    std::vector<unsigned char> bytes;
    for (;;) {
        const auto size = size_of(nullptr, 0);
        if (size >= 0) {
            bytes.resize(static_cast<std::size_t>(size));
            const auto read = size_of(bytes.data(), bytes.size());
            if (read >= 0) {
                bytes.resize(static_cast<std::size_t>(read));
                break;
            }
        }
        if (errno == ERANGE)
            continue;
        if (errno == ENODATA || errno == EOPNOTSUPP)
            return {};
        throw std::system_error(errno, std::system_category());
    }
    std::uint32_t version = 0;
    if (bytes.size() < sizeof version)
        return {};
    std::memcpy(&version, bytes.data(), sizeof version);
    if (version != acl_version)
        throw std::system_error(EINVAL, std::system_category());
    std::vector<acl_entry> entries((bytes.size() - sizeof version) / sizeof(acl_entry));
    std::memcpy(entries.data(), bytes.data() + sizeof version, entries.size() * sizeof(acl_entry));
    return entries;
}

// Whether the list lets anyone but the user write, as far as its mask lets that through: a named
// user, or a named group that is not the user's alone. For a default list, which new files take
// as their own rights, also the owning group where it is not the user's alone, and everyone else.
bool acl_lets_others_write(const std::vector<acl_entry> &acl, uid_t user, gid_t folder_group,
                           bool for_new_files)
{
    std::uint16_t mask = 07;
    for (const auto &entry : acl) {
        if (entry.tag == acl_mask)
            mask = entry.rights;
    }
    for (const auto &entry : acl) {
        const bool writes = (entry.rights & acl_write) != 0;
        const bool masked_writes = writes && (mask & acl_write) != 0;
        if (entry.tag == acl_named_user && masked_writes && entry.id != user)
            return true;
        if (entry.tag == acl_named_group && masked_writes &&
            !group_is_the_users_alone(entry.id, user))
            return true;
        if (for_new_files && entry.tag == acl_owning_group && masked_writes &&
            !group_is_the_users_alone(folder_group, user))
            return true;
        if (for_new_files && entry.tag == acl_others && writes)
            return true;
    }
    return false;
}

// Whether someone other than the user may add, remove or rename entries in the folder open as
// `folder`: others' write, or the group's where the group is not the user's alone, in its mode or
// in its access control list. In a sticky folder they may do so only to their own entries.
bool others_can_change(int folder, const struct stat &info, uid_t user)
{
    if ((info.st_mode & S_ISVTX) != 0)
        return false;
    if ((info.st_mode & S_IWOTH) != 0)
        return true;
    if ((info.st_mode & S_IWGRP) != 0 && !group_is_the_users_alone(info.st_gid, user))
        return true;
    return acl_lets_others_write(read_acl(folder, "system.posix_acl_access"), user, info.st_gid,
                                 false);
}

// Whether what is made in the key folder open as `folder` is made writable by others, as its
// default access control list would give it.
bool new_files_open_to_others(int folder, const struct stat &info, uid_t user)
{
    return acl_lets_others_write(read_acl(folder, "system.posix_acl_default"), user, info.st_gid,
                                 true);
}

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

// The folder open as `folder`, by the full name the system gives it, else as shown_folder names
// it: `level` steps above `name`.
std::string shown_open_folder(int folder, const char *name, int level)
{
    char path[PATH_MAX];
    const auto self = "/proc/self/fd/" + std::to_string(folder);
    const auto size = ::readlink(self.c_str(), path, sizeof path);
    if (size > 0 && static_cast<std::size_t>(size) < sizeof path && path[0] == '/')
        return std::string(path, static_cast<std::size_t>(size));
    return shown_folder(name, level);
}

// Walks from the folder open as `start`, `level` steps above the key folder `name`, up to the
// root: the key folder must be the user's, every folder above the user's or root's, and none may
// be changed by anyone else. A folder that cannot be walked through is named with the reason.
void check_folders_up(owned_fd start, const char *name, int level)
{
    const uid_t user = ::geteuid();
    owned_fd current = std::move(start);
    struct stat info {
    };
    if (::fstat(current.fd, &info) != 0)
        throw_errno(name);
    for (;; ++level) {
        const auto shown = [&] { return shown_open_folder(current.fd, name, level); };
        // The key folder is the user's own; above it root's folders (/, /home) are as safe.
        if (info.st_uid != user && (level == 0 || info.st_uid != 0))
            throw unsafe_folder(shown() + ": " + others_folder_reason);
        // The folder's name is worked out only for a message.
        bool changeable = false;
        try {
            changeable = others_can_change(current.fd, info, user) ||
                         (level == 0 && new_files_open_to_others(current.fd, info, user));
        } catch (const std::system_error &unreadable) {
            throw unsafe_folder(shown() + ": " + unreadable.code().message());
        }
        if (changeable)
            throw unsafe_folder(shown() + ": " + changeable_folder_reason);
        owned_fd parent{::openat(current.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)};
        if (parent.fd < 0)
            throw unsafe_folder(shown() + ": " + std::system_category().message(errno));
        struct stat parent_info {
        };
        if (::fstat(parent.fd, &parent_info) != 0)
            throw_errno(name);
        // The root is its own parent.
        if (parent_info.st_dev == info.st_dev && parent_info.st_ino == info.st_ino)
            return;
        current = std::move(parent);
        info = parent_info;
    }
}

} // namespace

struct open_folder_handle {
    owned_fd descriptor;
};

void open_folder_closer::operator()(open_folder_handle *folder) const noexcept
{
    delete folder;
}

open_folder_ptr open_folder(const char *path, const char *name)
{
    owned_fd folder{::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0)
        throw_errno(name);
    return open_folder_ptr{new open_folder_handle{std::move(folder)}};
}

open_folder_ptr hold_folder(const char *path, const char *name)
{
    // O_PATH asks for no right on the folder, and fchdir takes it.
    owned_fd folder{::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0)
        throw_errno(name);
    return open_folder_ptr{new open_folder_handle{std::move(folder)}};
}

bool make_folder(const char *name)
{
    if (::mkdirat(AT_FDCWD, name, 0700) != 0) {
        if (errno == EEXIST)
            return false;
        throw_errno(name);
    }
    // Made 0700, the folder can only have fewer bits than that, taken by the umask; the owner's
    // are put back, or the keys could not be written into it. A file system that stores no modes
    // (FAT) refuses the change, and there is nothing to keep owner-only there.
    struct stat info {
    };
    if (::fstatat(AT_FDCWD, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        throw_errno(name);
    if ((info.st_mode & 07777) != 0700 && ::fchmodat(AT_FDCWD, name, 0700, 0) != 0 &&
        errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        throw_errno(name);
    return true;
}

void check_safe_folder(const open_folder_handle &folder, const char *name)
{
    owned_fd key_folder{::fcntl(folder.descriptor.fd, F_DUPFD_CLOEXEC, 0)};
    if (key_folder.fd < 0)
        throw_errno(name);
    check_folders_up(std::move(key_folder), name, 0);

    // A link in the key folder's place: whoever may change the folder holding it, or owns it,
    // could point it elsewhere after the check. So the link must be the user's or root's and the
    // folders holding it pass as the folders above the key folder do.
    struct stat entry {
    };
    if (::fstatat(AT_FDCWD, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        throw_errno(name);
    if (!S_ISLNK(entry.st_mode))
        return;
    owned_fd holder{::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (holder.fd < 0)
        throw_errno(name);
    check_folders_up(std::move(holder), name, 1);
    if (entry.st_uid != ::geteuid() && entry.st_uid != 0)
        throw unsafe_folder(shown_folder(name, 0) + ": " + others_folder_reason);
}

struct folder_lock_handle {
    int descriptor;
};

void folder_lock_closer::operator()(folder_lock_handle *lock) const noexcept
{
    // Closing the folder would let go too; the folder may outlive the lock.
    ::flock(lock->descriptor, LOCK_UN);
    delete lock;
}

folder_lock lock_folder(const open_folder_handle &folder, const char *name)
{
    const int descriptor = folder.descriptor.fd;
    while (::flock(descriptor, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        // A file system that keeps no locks (NFS without its lock service, some FUSE ones), or
        // one that keeps them only on files open for writing, as NFS emulates flock (EBADF: the
        // folder's descriptor is valid, and a folder cannot be opened for writing).
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EBADF)
            return nullptr;
        throw_errno(name);
    }
    return folder_lock{new folder_lock_handle{descriptor}};
}

std::size_t read_file(const open_folder_handle &folder, const char *name,
                      std::span<unsigned char> buffer)
{
    // Not through a link, and never waiting on a pipe put in the file's place.
    const owned_fd file{::openat(folder.descriptor.fd, name,
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0)
        throw_errno(name);
    std::size_t total = 0;
    while (total < buffer.size()) {
        const auto count = ::read(file.fd, buffer.data() + total, buffer.size() - total);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw_errno(name);
        if (count == 0)
            break;
        total += static_cast<std::size_t>(count);
    }
    return total;
}

void enter_folder(const open_folder_handle &folder, const char *name)
{
    if (::fchdir(folder.descriptor.fd) != 0)
        throw_errno(name);
}

void sync_folder(const open_folder_handle &folder, const char *name)
{
    if (::fsync(folder.descriptor.fd) != 0 && errno != EINVAL)
        throw_errno(name);
}

void replace_file(const open_folder_handle &in_folder, const char *name,
                  std::span<const unsigned char> bytes, file_access access)
{
    const int folder = in_folder.descriptor.fd;
    const mode_t mode = access == file_access::owner_only ? 0600 : 0666;
    temporary_entry entry{folder};
    // Unnamed until it is whole and on disk, where the file system has unnamed files.
    owned_fd file{::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)};
    if (file.fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR)
            throw_errno(name);
        file = create_named_temporary(folder, name, mode, entry);
    }
    if (access == file_access::owner_only)
        keep_owner_only(file.fd, name);
    write_all(file.fd, bytes, name);
    // Its result is the disk's word on the data: a failed sync may mean the bytes never land.
    if (::fdatasync(file.fd) != 0)
        throw_errno(name);
    if (entry.name.empty())
        link_temporary(file.fd, folder, name, entry);
    if (file.close() != 0)
        throw_errno(name);
    if (::renameat(folder, entry.name.c_str(), folder, name) != 0)
        throw_errno(name);
    entry.name.clear();
    // The new name lasts only once the folder is synced.
    sync_folder(in_folder, name);
}
