#pragma once

// Who besides the user and root may write or search one folder on Linux, as the kernel decides
// it: its mode, its access control lists (kept in extended attributes) and the members of the
// groups they name.

#include <cstdint>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace folder_rule_linux
{

// An access control list as Linux keeps it in an extended attribute: a version, then entries of
// a tag, the rights and the user or group they name.
struct acl_entry {
    std::uint16_t tag;
    std::uint16_t rights;
    std::uint32_t id;
};
using acl_list = std::vector<acl_entry>;

// The rights as the mode's bits for others have them.
inline constexpr std::uint16_t acl_search = 01, acl_write = 02;

// What is needed of a folder to say who may write or search it, read while it is open so that it
// can be let go of at once.
struct folder_rights {
    struct stat info {
    };
    // Its access control list where the mode's group bits give one a say over write or search:
    // empty where it has none, nothing where it cannot be read (a folder only walked through, on
    // a system without /proc); `acl_failure` where reading it failed otherwise.
    std::optional<acl_list> access_acl;
    std::error_code acl_failure;
};

// The rights of the folder open as `folder`, whose status is `info`.
folder_rights read_rights(int folder, const struct stat &info);

// Whether anyone but the user and root holds `right` (acl_write, acl_search) on the folder: others
// by the mode, the owning group where it has someone else in it, or a named user or group of the
// access control list. Nothing where the list would decide it and cannot be read; throws
// std::system_error where reading it failed.
std::optional<bool> others_hold(const folder_rights &folder, std::uint16_t right, uid_t user);

// Whether the default access control list of the folder open as `folder`, which what is made in it
// takes as its own rights, gives anyone but the user and root write to new files: a named user or
// group, everyone else, or the owning group, which for a new file is the process's own group, or
// the folder's where the folder is setgid. Nothing where the list cannot be read; throws
// std::system_error where reading it failed.
std::optional<bool> new_files_open_to_others(int folder, const struct stat &info, uid_t user);

} // namespace folder_rule_linux
