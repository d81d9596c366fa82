/*
 * Reads kernel text and compares paths for the folder rule, reporting failure as an empty optional
 * instead of throwing.
 */
#include "system_files_linux.h"

#include "open_folder_linux.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace folder_rule_linux
{

// Reads until end of file, because files in /proc report a size of 0.
std::optional<std::string> read_whole(const char *path)
{
    const owned_fd file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    for (;;) {
        const auto count = ::read(file.fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        // Text read so far is dropped, so callers never parse half a file.
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(count));
    }
}

// "a\n" gives "a" and an empty piece; empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto end = text.find(separator);
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return pieces;
        text.remove_prefix(end + 1);
    }
}

std::optional<std::string> path_of(int descriptor)
{
    char path[PATH_MAX];
    const auto self = "/proc/self/fd/" + std::to_string(descriptor);
    const auto size = ::readlink(self.c_str(), path, sizeof path);
    // readlink cuts long names silently, so a full buffer counts as failure. Pipes and sockets
    // have names without a leading slash.
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof path || path[0] != '/')
        return std::nullopt;
    std::string result(path, static_cast<std::size_t>(size));
    if (result.ends_with(" (deleted)"))
        return std::nullopt;
    return result;
}

// The character after the prefix must be a slash, so /home/ann does not hold /home/anna.
bool is_within(std::string_view path, std::string_view folder)
{
    if (folder == "/")
        return path.starts_with('/');
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

} // namespace folder_rule_linux
