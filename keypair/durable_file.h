#pragma once

// Files that are replaced whole and are on disk before anyone is told they are saved. Every name
// is taken relative to an open folder, never rebuilt into a path, so whatever bytes name the
// folders above, the calls reach the same folder.

#include <span>

// An open file descriptor, closed when it goes out of scope.
struct owned_fd {
    explicit owned_fd(int descriptor = -1) noexcept : fd(descriptor) {}
    owned_fd(owned_fd &&other) noexcept : fd(other.release()) {}
    owned_fd &operator=(owned_fd &&other) noexcept;
    owned_fd(const owned_fd &) = delete;
    owned_fd &operator=(const owned_fd &) = delete;
    ~owned_fd();

    int release() noexcept;
    // Closes now, so that the caller can check what the system says of it.
    int close() noexcept;

    int fd;
};

// Opens the folder at `path` to sync it and to name files in it. Throws std::system_error whose
// text is `name`, the folder as the user knows it, and the system's reason.
owned_fd open_folder(const char *path, const char *name);

// Makes the names in `folder` last: fsync on the folder. A file system that cannot sync a folder
// at all (EINVAL) has nothing more to give; any other failure throws std::system_error whose text
// is `name` and the system's reason.
void sync_folder(int folder, const char *name);

enum class file_access {
    owner_only, // 0600 from before the first byte, whatever the umask
    umask,      // 0666 less the umask
};

// Replaces the file `name` in `folder` with `bytes`: written to a temporary beside it, synced,
// given its name and the folder synced. A failure before the name is given leaves the earlier
// file as it was and no temporary behind. Throws std::system_error whose text is `name` and the
// system's reason.
void replace_file(int folder, const char *name, std::span<const unsigned char> bytes,
                  file_access access);
