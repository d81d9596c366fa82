#pragma once

// What the folder rule reads from the kernel on Linux as text: small files such as those of /proc,
// and the full name of an open folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folder_rule_linux
{

// The whole of a small file, or nothing where it cannot be read (no /proc).
std::optional<std::string> read_whole(const char *path);

// The pieces of `text` between its `separator`s, empty ones included; they point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator);

// The folder open as `descriptor` by the full name the system gives it; nothing without /proc, or
// for a folder that has been removed.
std::optional<std::string> path_of(int descriptor);

// Whether `path` is `folder` or below it.
bool is_within(std::string_view path, std::string_view folder);

} // namespace folder_rule_linux
