// Preloaded into a child (LD_PRELOAD) to fail one system call from outside the program, as a
// failing disk would. The call is named by what it does, so that any call that does the same
// (fsync for fdatasync, rename for renameat) meets the same fault:
//
//   FAIL_CALL   create       openat or open that may create a file (O_CREAT, O_TMPFILE)
//               write        write
//               sync         fdatasync or fsync of a file: its data to the disk
//               folder-sync  fdatasync or fsync of a folder: its names to the disk
//               link         linkat: a name for an unnamed file
//               move         renameat, renameat2 or rename: a file over a name
//               lock         flock, to take a lock
//               read         openat or open of a file for reading: a file read back
//   FAIL_ERRNO  the error number that call returns
//   FAIL_NTH    which of its calls fails, counting only those on FAIL_UNDER (1 is the first)
//   FAIL_UNDER  a folder by its canonical path: calls on it or on anything inside it are counted
//
// The program makes these calls itself on Linux; under Wine, its process and Wine's server make
// them for CreateFileW, WriteFile, FlushFileBuffers and MoveFileExW.
//
// Or, in place of the failure, what a slow disk or another program would do to the same call:
//
//   FAIL_DELAY_MS   the call is made after so many milliseconds, as a slow disk makes it
//   FAIL_OVERWRITE  the call (a move) is made, then the file it named is overwritten with this
//                   text, as another program writing there would
//   FAIL_REPLACE    with FAIL_OVERWRITE: before the call, the file of this name in the folder of
//                   the call's file is replaced by a new one that holds the text, as another
//                   program that writes a file beside it and moves it over the name would
//   FAIL_SWAP       before the call, the folder FAIL_UNDER is moved aside to its name and this
//                   ending, and a look-alike made in its place (a new folder, with an empty folder
//                   of each name the first holds folders by), as another program that swaps a
//                   folder between two looks at its name would. (Wine's server opens a folder as
//                   it opens a file to read: FAIL_CALL=read counts those opens too.)
//
// Every other call goes straight to the kernel. No sanitizer runtime is linked in, so the same
// library serves every build.

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

struct planned_failure {
    std::string call;
    int error = 0;
    long nth = 0;
    std::string under;
    long delay_ms = 0;
    std::string overwrite;
    std::string replace;
    std::string swap;
};

const planned_failure &plan()
{
    static const planned_failure planned = [] {
        const auto value = [](const char *name) {
            const char *text = std::getenv(name);
            return std::string(text == nullptr ? "" : text);
        };
        const auto number = [&](const char *name) {
            return std::strtol(value(name).c_str(), nullptr, 10);
        };
        return planned_failure{value("FAIL_CALL"),      static_cast<int>(number("FAIL_ERRNO")),
                               number("FAIL_NTH"),      value("FAIL_UNDER"),
                               number("FAIL_DELAY_MS"), value("FAIL_OVERWRITE"),
                               value("FAIL_REPLACE"),   value("FAIL_SWAP")};
    }();
    return planned;
}

std::atomic<long> calls_seen{0};

// What an open descriptor names, as the kernel says: "/dir/#123 (deleted)" for an unnamed file.
std::string descriptor_path(int fd)
{
    char link[64];
    if (fd == AT_FDCWD)
        std::snprintf(link, sizeof link, "/proc/self/cwd");
    else
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const auto size = ::readlink(link, target, sizeof target);
    return size < 0 ? std::string() : std::string(target, static_cast<std::size_t>(size));
}

std::string path_at(int folder, const char *path)
{
    if (path != nullptr && path[0] == '/')
        return path;
    const auto base = descriptor_path(folder);
    // ".." of a folder is the folder above it, not a name inside it.
    if (path != nullptr && std::strcmp(path, "..") == 0)
        return base.substr(0, base.rfind('/'));
    return base + '/' + (path == nullptr ? "" : path);
}

// A path by its folder's canonical path: Wine's server names files through the links of its
// prefix (dosdevices/z:/...). A file that does not exist yet keeps its own name.
std::string canonical(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    char folder[PATH_MAX];
    if (::realpath(path.substr(0, slash == 0 ? 1 : slash).c_str(), folder) == nullptr)
        return path;
    return std::string(folder) + path.substr(slash);
}

bool planned_call(const char *call)
{
    return !plan().under.empty() && plan().call == call;
}

// Counts a planned call that touches the folder, and says whether it is the chosen one.
bool chosen(const std::string &path)
{
    const auto &under = plan().under;
    const bool inside = path.compare(0, under.size(), under) == 0 &&
                        (path.size() == under.size() || path[under.size()] == '/');
    return inside && ++calls_seen == plan().nth;
}

// The folder at `path` moved aside, and a look-alike made at its name: a new folder with an
// empty folder of each name that the first one holds folders by.
void swap_folder(const std::string &path)
{
    const auto aside = path + plan().swap;
    if (::syscall(SYS_renameat2, AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), 0) != 0 ||
        ::syscall(SYS_mkdirat, AT_FDCWD, path.c_str(), 0755) != 0)
        return;
    DIR *held = ::opendir(aside.c_str());
    if (held == nullptr)
        return;
    while (const dirent *entry = ::readdir(held)) {
        if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 &&
            std::strcmp(entry->d_name, "..") != 0)
            ::syscall(SYS_mkdirat, AT_FDCWD, (path + '/' + entry->d_name).c_str(), 0755);
    }
    ::closedir(held);
}

// Whether the chosen call is to fail (errno set); a slow disk's call waits first instead,
// another program's text comes after the call, and another program's swap before it.
bool fails()
{
    if (!plan().swap.empty()) {
        swap_folder(plan().under);
        return false;
    }
    if (plan().delay_ms > 0) {
        const timespec delay{plan().delay_ms / 1000, (plan().delay_ms % 1000) * 1'000'000};
        ::nanosleep(&delay, nullptr);
        return false;
    }
    if (!plan().overwrite.empty())
        return false;
    errno = plan().error;
    return true;
}

// Whether the call on `path` is to fail now (errno set).
bool fail_now(const std::string &path)
{
    return chosen(path) && fails();
}

// Another program's text in place of the file at `path`, written in place.
void overwrite(const std::string &path)
{
    const int file = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0));
    if (file < 0)
        return;
    ::syscall(SYS_write, file, plan().overwrite.data(), plan().overwrite.size());
    ::close(file);
}

// The file `name` beside `path` replaced by a new file of another program's text: written under
// a name of its own, then moved over the name.
void replace_beside(const std::string &path, const std::string &name)
{
    const auto folder = path.substr(0, path.rfind('/') + 1);
    const auto target = folder + name;
    const auto written = target + ".another";
    const int file = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, written.c_str(),
                                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file < 0)
        return;
    ::syscall(SYS_write, file, plan().overwrite.data(), plan().overwrite.size());
    ::close(file);
    ::syscall(SYS_renameat2, AT_FDCWD, written.c_str(), AT_FDCWD, target.c_str(), 0);
}

bool creates(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// An open of a file to read it; not of a folder, and not one only to walk through (O_PATH).
bool reads(int flags)
{
    return (flags & O_ACCMODE) == O_RDONLY && !creates(flags) &&
           (flags & (O_DIRECTORY | O_PATH)) == 0;
}

// Only an open that may create a file counts, or one that reads a file. Wine's server names
// files through the links of its prefix, so a path is counted by its folder's canonical path.
int open_at(int folder, const char *path, int flags, mode_t mode)
{
    if (planned_call("create") && creates(flags) && fail_now(canonical(path_at(folder, path))))
        return -1;
    if (planned_call("read") && reads(flags)) {
        const auto full = canonical(path_at(folder, path));
        if (chosen(full)) {
            if (!plan().replace.empty())
                replace_beside(full, plan().replace);
            else if (fails())
                return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

bool is_folder(int fd)
{
    struct stat info {
    };
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// A sync of a file's data or of a folder's names, whichever call asks for it.
bool fail_sync(int fd)
{
    return planned_call(is_folder(fd) ? "folder-sync" : "sync") && fail_now(descriptor_path(fd));
}

// A file moved over `new_path` in `new_folder`, by whichever call; another program's text after it
// where the plan says so.
template <class Move> int move(int new_folder, const char *new_path, Move &&make_move)
{
    const auto path = canonical(path_at(new_folder, new_path));
    const bool picked = planned_call("move") && chosen(path);
    if (picked && fails())
        return -1;
    const int result = make_move();
    if (picked && result == 0 && !plan().overwrite.empty())
        overwrite(path);
    return result;
}

mode_t mode_argument(int flags, va_list arguments)
{
    const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return has_mode ? static_cast<mode_t>(va_arg(arguments, unsigned int)) : 0;
}

} // namespace

// The calls as the C library declares them, under names of our own.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

int openat(int folder, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const auto mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_at(folder, path, flags, mode);
}

int openat64(int folder, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const auto mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_at(folder, path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const auto mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_at(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const auto mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_at(AT_FDCWD, path, flags, mode);
}

ssize_t write(int fd, const void *data, size_t size)
{
    if (planned_call("write") && fail_now(descriptor_path(fd)))
        return -1;
    return ::syscall(SYS_write, fd, data, size);
}

int fdatasync(int fd)
{
    if (fail_sync(fd))
        return -1;
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

int fsync(int fd)
{
    if (fail_sync(fd))
        return -1;
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

int linkat(int old_folder, const char *old_path, int new_folder, const char *new_path, int flags)
{
    if (planned_call("link") && fail_now(path_at(new_folder, new_path)))
        return -1;
    return static_cast<int>(
        ::syscall(SYS_linkat, old_folder, old_path, new_folder, new_path, flags));
}

int renameat(int old_folder, const char *old_path, int new_folder, const char *new_path)
{
    return move(new_folder, new_path, [&] {
        return static_cast<int>(
            ::syscall(SYS_renameat2, old_folder, old_path, new_folder, new_path, 0));
    });
}

int renameat2(int old_folder, const char *old_path, int new_folder, const char *new_path,
              unsigned int flags)
{
    return move(new_folder, new_path, [&] {
        return static_cast<int>(
            ::syscall(SYS_renameat2, old_folder, old_path, new_folder, new_path, flags));
    });
}

int rename(const char *old_path, const char *new_path)
{
    return move(AT_FDCWD, new_path, [&] {
        return static_cast<int>(
            ::syscall(SYS_renameat2, AT_FDCWD, old_path, AT_FDCWD, new_path, 0));
    });
}

int flock(int fd, int operation)
{
    if (planned_call("lock") && (operation & LOCK_UN) == 0 && fail_now(descriptor_path(fd)))
        return -1;
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

} // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
