#include "mount_table_linux.h"

#include "system_files_linux.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <sys/vfs.h>

namespace folder_rule_linux
{
namespace
{

// As <linux/magic.h> has it, for FUSE and fuseblk alike.
constexpr decltype(statfs::f_type) fuse_magic = 0x65735546;

// A field of mountinfo, whose spaces, tabs, newlines and backslashes stand as octal escapes.
std::string unescaped(std::string_view field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                text += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                          (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

// The place of `path`, reached through `mount`, within the mount's file system.
std::string place_within(const std::string &path, const mount_entry &mount)
{
    auto inside = mount.root;
    const auto below_point = mount.point == "/" ? path : path.substr(mount.point.size());
    if (!below_point.empty() && below_point != "/")
        inside = (inside == "/" ? std::string() : inside) + below_point;
    return inside;
}

} // namespace

std::optional<std::vector<mount_entry>> read_mounts()
{
    const auto text = read_whole("/proc/self/mountinfo");
    if (!text)
        return std::nullopt;
    std::vector<mount_entry> mounts;
    for (const auto line : split(*text, '\n')) {
        const auto fields = split(line, ' ');
        // ID, parent, device, root, mount point, options, optional fields, "-", type, source,
        // the file system's own options.
        const auto separator = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 6 || separator == fields.end() || fields.end() - separator < 4)
            continue;
        mounts.push_back({std::string(fields[2]), unescaped(fields[3]), unescaped(fields[4]),
                          std::string(separator[1]), std::string(separator[3])});
    }
    return mounts;
}

const mount_entry *mount_holding(const std::string &path, const std::vector<mount_entry> &mounts)
{
    const mount_entry *found = nullptr;
    for (const auto &mount : mounts) {
        if (is_within(path, mount.point) &&
            (found == nullptr || mount.point.size() >= found->point.size()))
            found = &mount;
    }
    return found;
}

bool is_on_fuse(int descriptor)
{
    struct statfs info {
    };
    return ::fstatfs(descriptor, &info) == 0 && info.f_type == fuse_magic;
}

fuse_access fuse_access_of(const mount_entry &mount, uid_t user)
{
    if (!mount.type.starts_with("fuse"))
        return fuse_access::not_fuse;
    bool allow_other = false, default_permissions = false;
    std::optional<uid_t> daemon;
    for (const auto option : split(mount.options, ',')) {
        if (option == "allow_other")
            allow_other = true;
        else if (option == "default_permissions")
            default_permissions = true;
        else if (option.starts_with("user_id="))
            daemon = static_cast<uid_t>(
                std::strtoul(std::string(option.substr(8)).c_str(), nullptr, 10));
    }
    // Root is no other account: it may change any folder anyway.
    if (daemon && *daemon != user && *daemon != 0)
        return fuse_access::another_daemon;
    if (!allow_other)
        return daemon == user ? fuse_access::users_own : fuse_access::kernel_checked;
    return default_permissions ? fuse_access::kernel_checked : fuse_access::open_to_all;
}

bool reached_past(const std::string &path, const std::string &shield,
                  const std::vector<mount_entry> &mounts)
{
    const auto *mount = mount_holding(path, mounts);
    if (mount == nullptr)
        return true;
    if (mount->root != "/" && mount->point != shield && is_within(mount->point, shield))
        return true;
    const auto inside = place_within(path, *mount);
    // The shield's own place, where it is on the same file system.
    const auto *shield_mount = mount_holding(shield, mounts);
    const auto shield_inside = shield_mount != nullptr && shield_mount->device == mount->device
                                   ? std::optional(place_within(shield, *shield_mount))
                                   : std::nullopt;
    for (const auto &other : mounts) {
        if (&other == mount || other.device != mount->device)
            continue;
        if (!is_within(inside, other.root) || is_within(other.point, shield))
            continue;
        // Where the other mount shows the shield too, the folder's other name runs through the
        // shield's other name, the same folder, which no one else may enter there either (as
        // toolbox and distrobox bind the host's / again at /run/host).
        if (shield_inside && is_within(inside, *shield_inside) &&
            is_within(*shield_inside, other.root))
            continue;
        return true;
    }
    return false;
}

} // namespace folder_rule_linux
