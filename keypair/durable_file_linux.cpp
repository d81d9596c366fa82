// Durable files on Linux: every call names its file relative to an open folder descriptor. Linux
// calls where POSIX has none: O_TMPFILE, O_PATH, AT_EMPTY_PATH, /proc/self/fd, getrandom.

#include "durable_file.h"
#include "open_folder_linux.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace
{

// Tries at a free temporary name before giving up, as mkstemp does.
constexpr int name_attempts = 100;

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

// Whether an unnamed file can be given a name: through its descriptor's name in /proc, which a
// minimal chroot or sandbox may lack.
bool can_name_unnamed_files()
{
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc;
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

} // namespace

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
    const auto deadline = std::chrono::steady_clock::now() + folder_wait_limit;
    // Another press lets go within moments; it is asked again at short intervals rather than
    // waited for in flock, which no clock can end.
    auto pause = std::chrono::milliseconds{1};
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK) {
            if (std::chrono::steady_clock::now() >= deadline)
                throw std::runtime_error(std::string(name) + ": " + folder_in_use_reason);
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds{50});
            continue;
        }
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

file_identity identity_of(const open_folder_handle &folder, const char *name)
{
    struct stat info {
    };
    if (::fstatat(folder.descriptor.fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        throw_errno(name);
    return {info.st_dev, info.st_ino};
}

bool folder_in_place(const open_folder_handle & /*folder*/)
{
    return true;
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

file_identity replace_file(const open_folder_handle &in_folder, const char *name,
                           std::span<const unsigned char> bytes, file_access access)
{
    const int folder = in_folder.descriptor.fd;
    const mode_t mode = access == file_access::owner_only ? 0600 : 0644;
    temporary_entry entry{folder};
    // Unnamed until it is whole and on disk, where the file system has unnamed files and /proc
    // is there to give one a name (without it, only a process that may open any file by its
    // inode can).
    owned_fd file{can_name_unnamed_files()
                      ? ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)
                      : -1};
    if (file.fd < 0) {
        if (can_name_unnamed_files() && errno != EOPNOTSUPP && errno != EISDIR)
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
    struct stat written {
    };
    if (::fstat(file.fd, &written) != 0)
        throw_errno(name);
    if (file.close() != 0)
        throw_errno(name);
    if (::renameat(folder, entry.name.c_str(), folder, name) != 0)
        throw_errno(name);
    entry.name.clear();
    // The new name lasts only once the folder is synced.
    sync_folder(in_folder, name);
    return {written.st_dev, written.st_ino};
}
