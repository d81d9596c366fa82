#include "folder_rights_linux.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>

namespace folder_rule_linux
{
namespace
{

// Whether the group has no member but the user and root, as Debian gives every user a group of
// their own and root's group has only root: counted over the accounts whose primary group it is
// and the group's lists of members, as OpenSSH on Debian counts them. Every line of the group
// database with the group's id counts (groupadd -o gives one id a second name and a list of its
// own), not only the first, which is all getgrgid answers. Root is never another account: it may
// change any folder anyway. A group with no member at all is no one's, and may be given to anyone.
bool group_has_no_one_else(gid_t group_id, uid_t user)
{
    std::string user_name, root_name = "root";
    if (const struct passwd *account = ::getpwuid(user))
        user_name = account->pw_name;
    if (const struct passwd *root = ::getpwuid(0))
        root_name = root->pw_name;
    int members = 0;
    bool others = false;
    const auto count = [&](const struct group &group) {
        for (char **member = group.gr_mem; *member != nullptr; ++member, ++members)
            others = others || (user_name != *member && root_name != *member);
    };
    // The line the system answers for the id, then every line where the database can be gone
    // through (a directory service may not let it), the first again among them.
    const struct group *group = ::getgrgid(group_id);
    if (group == nullptr)
        return false;
    count(*group);
    ::setgrent();
    while (const struct group *line = ::getgrent()) {
        if (line->gr_gid == group_id)
            count(*line);
    }
    ::endgrent();

    ::setpwent();
    while (const struct passwd *other = ::getpwent()) {
        if (other->pw_gid == group_id) {
            ++members;
            others = others || (other->pw_uid != user && other->pw_uid != 0);
        }
    }
    ::endpwent();
    return !others && members > 0;
}

constexpr std::uint32_t acl_version = 2;
constexpr std::uint16_t acl_named_user = 0x02, acl_owning_group = 0x04, acl_named_group = 0x08,
                        acl_mask = 0x10, acl_others = 0x20;

// The list `attribute` (system.posix_acl_access or _default) of the folder open as `folder`,
// empty where it has none or the file system keeps none. A descriptor opened only to walk through
// (O_PATH) is read through its name in /proc; nothing where there is no /proc to read it through.
std::optional<acl_list> read_acl(int folder, const char *attribute)
{
    const auto self = "/proc/self/fd/" + std::to_string(folder);
    bool through_proc = false;
    const auto get = [&](void *data, std::size_t size) {
        if (!through_proc) {
            const auto result = ::fgetxattr(folder, attribute, data, size);
            if (result >= 0 || errno != EBADF)
                return result;
            through_proc = true;
        }
        return ::getxattr(self.c_str(), attribute, data, size);
    };
    std::vector<unsigned char> bytes;
    for (;;) {
        const auto size = get(nullptr, 0);
        if (size >= 0) {
            bytes.resize(static_cast<std::size_t>(size));
            const auto read = get(bytes.data(), bytes.size());
            if (read >= 0) {
                bytes.resize(static_cast<std::size_t>(read));
                break;
            }
        }
        if (errno == ERANGE)
            continue;
        if (errno == ENODATA || errno == EOPNOTSUPP)
            return acl_list{};
        if (through_proc && (errno == ENOENT || errno == ENOTDIR))
            return std::nullopt;
        throw std::system_error(errno, std::system_category());
    }
    std::uint32_t version = 0;
    if (bytes.size() < sizeof version)
        return acl_list{};
    std::memcpy(&version, bytes.data(), sizeof version);
    if (version != acl_version)
        throw std::system_error(EINVAL, std::system_category());
    acl_list entries((bytes.size() - sizeof version) / sizeof(acl_entry));
    std::memcpy(entries.data(), bytes.data() + sizeof version, entries.size() * sizeof(acl_entry));
    return entries;
}

// What the list's mask lets through of its named entries and its owning group: everything where
// the list has no mask (it has no named entries then either).
std::uint16_t mask_of(const acl_list &acl)
{
    for (const auto &entry : acl) {
        if (entry.tag == acl_mask)
            return entry.rights;
    }
    return 07;
}

} // namespace

folder_rights read_rights(int folder, const struct stat &info)
{
    folder_rights rights;
    rights.info = info;
    // The list has a say only over a right that the mode's group bits, which are its mask, let
    // through and that others do not have anyway.
    if (((info.st_mode >> 3) & ~info.st_mode & (acl_write | acl_search)) != 0) {
        try {
            rights.access_acl = read_acl(folder, "system.posix_acl_access");
        } catch (const std::system_error &unreadable) {
            rights.acl_failure = unreadable.code();
        }
    }
    return rights;
}

// With a list, the mode's group bits are its mask, which every named entry and the owning
// group's own entry pass through; so the list counts only where that mask has the right.
std::optional<bool> others_hold(const folder_rights &folder, std::uint16_t right, uid_t user)
{
    const auto mode = folder.info.st_mode;
    if ((mode & right) != 0)
        return true;
    if (((mode >> 3) & right) == 0)
        return false;
    if (folder.acl_failure)
        throw std::system_error(folder.acl_failure);
    const auto &acl = folder.access_acl;
    if (!acl)
        return std::nullopt;
    if (acl->empty())
        return !group_has_no_one_else(folder.info.st_gid, user);
    const auto mask = mask_of(*acl);
    for (const auto &entry : *acl) {
        if ((entry.rights & mask & right) == 0)
            continue;
        if (entry.tag == acl_named_user && entry.id != user && entry.id != 0)
            return true;
        if (entry.tag == acl_owning_group && !group_has_no_one_else(folder.info.st_gid, user))
            return true;
        if (entry.tag == acl_named_group && !group_has_no_one_else(entry.id, user))
            return true;
    }
    return false;
}

std::optional<bool> new_files_open_to_others(int folder, const struct stat &info, uid_t user)
{
    const auto acl = read_acl(folder, "system.posix_acl_default");
    if (!acl)
        return std::nullopt;
    const gid_t new_files_group = (info.st_mode & S_ISGID) != 0 ? info.st_gid : ::getegid();
    const auto mask = mask_of(*acl);
    for (const auto &entry : *acl) {
        const bool writes = (entry.rights & acl_write) != 0;
        if (entry.tag == acl_others && writes)
            return true;
        if (!writes || (mask & acl_write) == 0)
            continue;
        if (entry.tag == acl_named_user && entry.id != user && entry.id != 0)
            return true;
        if (entry.tag == acl_named_group && !group_has_no_one_else(entry.id, user))
            return true;
        if (entry.tag == acl_owning_group && !group_has_no_one_else(new_files_group, user))
            return true;
    }
    return false;
}

} // namespace folder_rule_linux
