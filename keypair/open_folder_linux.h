#pragma once

// What the Linux sources of keypair/ share: an owned descriptor, the open folder it makes, and the
// failure that names the file and the system's reason.

#include <cerrno>
#include <system_error>
#include <unistd.h>
#include <utility>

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

struct open_folder_handle {
    owned_fd descriptor;
};

[[noreturn]] inline void throw_errno(const char *name, int error = errno)
{
    throw std::system_error(error, std::system_category(), name);
}
