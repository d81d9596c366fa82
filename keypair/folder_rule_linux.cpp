// Who may change a folder on Linux, as the kernel decides it: owners, modes and the access control
// lists kept in extended attributes, every folder up to the root, the symbolic links on the way,
// folders no other account may enter and the mounts that reach below them
// (/proc/self/mountinfo), FUSE mounts of the user's own, and user namespaces (/proc/self/uid_map).

#include "folder_rule.h"
#include "open_folder_linux.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// The whole of a small file, or nothing where it cannot be read (no /proc).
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
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(count));
    }
}

// The pieces of `text` between its `separator`s, empty ones included; they point into `text`.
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
// The rights as the mode's bits for others have them.
constexpr std::uint16_t acl_search = 01, acl_write = 02;
using acl_list = std::vector<acl_entry>;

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

// One folder on the way from the key folder up to the root, held open while the walk goes on.
struct walked_folder {
    owned_fd descriptor;
    struct stat info {
    };
    int level = 0; // 0: the key folder, 1: the folder holding it, and so on
    std::optional<std::optional<acl_list>> access_acl; // read when first needed
};

const std::optional<acl_list> &access_acl_of(walked_folder &folder)
{
    if (!folder.access_acl)
        folder.access_acl = read_acl(folder.descriptor.fd, "system.posix_acl_access");
    return *folder.access_acl;
}

// Whether anyone but the user and root holds `right` (acl_write, acl_search) on the folder: others
// by the mode, the owning group where it has someone else in it, or a named user or group of the
// access control list. With a list, the mode's group bits are its mask, which every named entry
// and the owning group's own entry pass through; so the list is read only where that mask has the
// right. Nothing where the list would decide it and cannot be read.
std::optional<bool> others_hold(walked_folder &folder, std::uint16_t right, uid_t user)
{
    const auto mode = folder.info.st_mode;
    if ((mode & right) != 0)
        return true;
    if (((mode >> 3) & right) == 0)
        return false;
    const auto &acl = access_acl_of(folder);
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

// Whether the default access control list of the key folder, which what is made in it takes as
// its own rights, gives anyone but the user and root write to the new keys: a named user or
// group, everyone else, or the owning group, which for a new file is the process's own group, or
// the folder's where the folder is setgid.
std::optional<bool> new_files_open_to_others(const walked_folder &folder, uid_t user)
{
    const auto acl = read_acl(folder.descriptor.fd, "system.posix_acl_default");
    if (!acl)
        return std::nullopt;
    const gid_t new_files_group =
        (folder.info.st_mode & S_ISGID) != 0 ? folder.info.st_gid : ::getegid();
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

// The folder open as `descriptor` by the full name the system gives it; nothing without /proc, or
// for a folder that has been removed.
std::optional<std::string> path_of(int descriptor)
{
    char path[PATH_MAX];
    const auto self = "/proc/self/fd/" + std::to_string(descriptor);
    const auto size = ::readlink(self.c_str(), path, sizeof path);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof path || path[0] != '/')
        return std::nullopt;
    std::string result(path, static_cast<std::size_t>(size));
    if (result.ends_with(" (deleted)"))
        return std::nullopt;
    return result;
}

// Whether `path` is `folder` or below it.
bool is_within(std::string_view path, std::string_view folder)
{
    if (folder == "/")
        return path.starts_with('/');
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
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

// The folder by the full name the system gives it, else as shown_folder names it.
std::string shown(const walked_folder &folder, const char *name)
{
    if (auto path = path_of(folder.descriptor.fd))
        return *path;
    return shown_folder(name, folder.level);
}

// One line of /proc/self/mountinfo: which file system (its device), which folder of it (its
// root) is mounted where, and the file system's type and options.
struct mount_entry {
    std::string device;
    std::string root;
    std::string point;
    std::string type;
    std::string options;
};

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

// The mounts this process sees, or nothing without /proc.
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

// The mount through which `path` is reached: the one on the longest mount point that holds it,
// the last of several on one point (which covers the others).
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

// Whether the mount is a FUSE file system that the user mounted for themselves alone: without
// allow_other (which allow_root also sets), the kernel lets no other account, root included, into
// it at all, however its files show their owners and modes.
bool is_users_own_fuse(const mount_entry &mount, uid_t user)
{
    if (!mount.type.starts_with("fuse"))
        return false;
    bool owned = false;
    for (const auto option : split(mount.options, ',')) {
        if (option == "allow_other")
            return false;
        if (option == "user_id=" + std::to_string(user))
            owned = true;
    }
    return owned;
}

// What the walk needs to know beyond the folders themselves, each read once and only where a
// folder needs it.
class surroundings
{
public:
    explicit surroundings(uid_t user) : user_(user) {}

    uid_t user() const { return user_; }

    // Whether `owner` is the overflow id of a user namespace: an account that the namespace does
    // not map, whoever it is outside.
    bool is_unmapped(uid_t owner)
    {
        if (!namespace_read_) {
            namespace_read_ = true;
            // The initial namespace maps every id to itself, in one line: 0 0 4294967295.
            if (const auto map = read_whole("/proc/self/uid_map")) {
                std::istringstream lines(*map);
                unsigned long inside = 1, outside = 1, count = 0;
                std::string more;
                lines >> inside >> outside >> count;
                inside_namespace_ = inside != 0 || outside != 0 || count != 4294967295UL ||
                                    static_cast<bool>(lines >> more);
            }
            if (const auto overflow = read_whole("/proc/sys/kernel/overflowuid"))
                overflow_uid_ = static_cast<uid_t>(std::strtoul(overflow->c_str(), nullptr, 10));
        }
        return inside_namespace_ && owner == overflow_uid_;
    }

    // Whether the folder is one of those above the user's home directory, as the password
    // database names it.
    bool is_above_home(const struct stat &info)
    {
        if (!home_read_) {
            home_read_ = true;
            const struct passwd *account = ::getpwuid(user_);
            owned_fd current{account == nullptr
                                 ? -1
                                 : ::open(account->pw_dir, O_PATH | O_DIRECTORY | O_CLOEXEC)};
            struct stat here {
            };
            bool first = true;
            while (current.fd >= 0 && ::fstat(current.fd, &here) == 0) {
                if (!first)
                    above_home_.emplace_back(here.st_dev, here.st_ino);
                first = false;
                owned_fd parent{::openat(current.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)};
                struct stat up {
                };
                if (parent.fd < 0 || ::fstat(parent.fd, &up) != 0 ||
                    (up.st_dev == here.st_dev && up.st_ino == here.st_ino))
                    break;
                current = std::move(parent);
            }
        }
        return std::find(above_home_.begin(), above_home_.end(),
                         std::pair{info.st_dev, info.st_ino}) != above_home_.end();
    }

private:
    uid_t user_;
    bool namespace_read_ = false;
    bool inside_namespace_ = false;
    uid_t overflow_uid_ = 65534;
    bool home_read_ = false;
    std::vector<std::pair<dev_t, ino_t>> above_home_;
};

// What makes the folder no place for keys by itself, or nothing: its owner, who else may change
// it, and for the key folder who else may write what is made in it.
std::optional<std::string> own_fault(walked_folder &folder, surroundings &around)
{
    const uid_t user = around.user();
    const uid_t owner = folder.info.st_uid;
    // The key folder is the user's own; above it root's folders (/, /home) are as safe.
    if (owner != user && (folder.level == 0 || owner != 0)) {
        if (!around.is_unmapped(owner))
            return others_folder_reason;
        // Inside a user namespace root's folders show the overflow owner; those above the home
        // are root's on any system.
        if (folder.level == 0 || !around.is_above_home(folder.info))
            return hidden_owner_reason;
    }
    try {
        // In a sticky folder others may rename only what is theirs, as in /tmp.
        if ((folder.info.st_mode & S_ISVTX) == 0) {
            const auto others_write = others_hold(folder, acl_write, user);
            if (!others_write)
                return unreadable_rights_reason;
            if (*others_write)
                return changeable_folder_reason;
        }
        if (folder.level == 0) {
            const auto open_to_others = new_files_open_to_others(folder, user);
            if (!open_to_others)
                return unreadable_rights_reason;
            if (*open_to_others)
                return changeable_folder_reason;
        }
    } catch (const std::system_error &unreadable) {
        return unreadable.code().message();
    }
    return std::nullopt;
}

// Whether no other account may search the folder, so none can reach a name below it.
bool closed_to_others(walked_folder &folder, uid_t user)
{
    try {
        const auto others_search = others_hold(folder, acl_search, user);
        return others_search && !*others_search;
    } catch (const std::system_error &) {
        return false;
    }
}

// Whether the folder, below the shield, can be reached from outside it all the same: its file
// system is mounted at another place too (a bind mount, the same device twice) whose folder holds
// this one, and that place is not below the shield. A mount below the shield that shows only one
// folder of its file system brings that folder in from elsewhere, by a way this process may not
// see at all: a sandbox sees none of the host's mounts, and the host folders it is given are
// bound into it one by one. A FUSE file system of the user's own lets no one else in by any of
// its mounts.
bool reached_past(const walked_folder &folder, const std::string &shield,
                  const std::vector<mount_entry> &mounts, uid_t user)
{
    const auto path = path_of(folder.descriptor.fd);
    if (!path)
        return true;
    const auto *mount = mount_holding(*path, mounts);
    if (mount == nullptr)
        return true;
    if (is_users_own_fuse(*mount, user))
        return false;
    if (mount->root != "/" && mount->point != shield && is_within(mount->point, shield))
        return true;
    // The folder's place within its file system.
    auto inside = mount->root;
    const auto below_point = mount->point == "/" ? *path : path->substr(mount->point.size());
    if (!below_point.empty() && below_point != "/")
        inside = (inside == "/" ? std::string() : inside) + below_point;
    for (const auto &other : mounts) {
        if (&other == mount || other.device != mount->device)
            continue;
        if (is_within(inside, other.root) && !is_within(other.point, shield))
            return true;
    }
    return false;
}

// Opens the folder above `folder`: for reading where the user may, so that its access control
// list can be read from the descriptor itself; else only to walk through.
owned_fd open_parent(int folder)
{
    owned_fd parent{::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (parent.fd < 0 && errno == EACCES)
        parent = owned_fd{::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    return parent;
}

// Walks from the folder open as `start`, `level` steps above the key folder `name`, up to the
// root, and judges the way: every folder must pass by itself (own_fault), except where a folder
// higher up shields it. A folder that cannot be walked through is named with the reason.
void check_folders_up(owned_fd start, const char *name, int level)
{
    surroundings around{::geteuid()};
    std::vector<walked_folder> way;
    way.push_back({std::move(start), {}, level, {}});
    if (::fstat(way.back().descriptor.fd, &way.back().info) != 0)
        throw_errno(name);
    for (;;) {
        owned_fd parent = open_parent(way.back().descriptor.fd);
        if (parent.fd < 0)
            throw unsafe_folder(shown(way.back(), name) + ": " +
                                std::system_category().message(errno));
        struct stat parent_info {
        };
        if (::fstat(parent.fd, &parent_info) != 0)
            throw_errno(name);
        // The root is its own parent.
        const auto &top = way.back().info;
        if (parent_info.st_dev == top.st_dev && parent_info.st_ino == top.st_ino)
            break;
        way.push_back({std::move(parent), parent_info, way.back().level + 1, {}});
    }

    // Each folder by itself first: where all pass, that is the whole answer, and nothing more is
    // read.
    std::vector<std::optional<std::string>> faults;
    faults.reserve(way.size());
    for (auto &folder : way)
        faults.push_back(own_fault(folder, around));
    const auto first_fault = std::find_if(faults.begin(), faults.end(),
                                          [](const auto &fault) { return fault.has_value(); });
    if (first_fault == faults.end())
        return;

    // Then from the root down: below a folder no other account may enter, no one else can reach
    // a name to change it, unless the same file system is mounted somewhere else as well. Without
    // /proc the mounts cannot be known, and nothing is shielded.
    const auto mounts = read_mounts();
    const auto refuse = [&](std::size_t index) {
        throw unsafe_folder(shown(way[index], name) + ": " + *faults[index]);
    };
    if (!mounts)
        refuse(static_cast<std::size_t>(first_fault - faults.begin()));
    std::optional<std::string> shield;
    for (std::size_t index = way.size(); index-- > 0;) {
        auto &folder = way[index];
        if (shield && !reached_past(folder, *shield, *mounts, around.user()))
            continue;
        shield.reset();
        const auto path = path_of(folder.descriptor.fd);
        const auto *mount = path ? mount_holding(*path, *mounts) : nullptr;
        // The root of a FUSE file system of the user's own: no one else gets in.
        if (mount != nullptr && mount->point == *path && is_users_own_fuse(*mount, around.user())) {
            shield = path;
            continue;
        }
        if (faults[index])
            refuse(index);
        if (path && closed_to_others(folder, around.user()))
            shield = path;
    }
}

// The folders of the host that a Flatpak sandbox was given, as paths inside it (where Flatpak
// mounts them), from its /.flatpak-info; nothing outside a Flatpak sandbox. Its keys are
// Flatpak's filesystems= and persistent= of [Context] (flatpak-metadata(5)); the app's own data
// folder (~/.var/app/ID) and the document portal's are the host's too.
std::optional<std::vector<std::string>> sandbox_host_folders()
{
    const auto info = read_whole("/.flatpak-info");
    if (!info)
        return std::nullopt;
    std::string home;
    if (const struct passwd *account = ::getpwuid(::geteuid()))
        home = account->pw_dir;
    const auto uid = std::to_string(::geteuid());
    // The user's special folders, by their own names where the user gave them others.
    const auto user_dirs = read_whole((home + "/.config/user-dirs.dirs").c_str());
    const auto user_dir = [&](const std::string &key, const std::string &fallback) {
        const std::string prefix = "XDG_" + key + "_DIR=\"";
        for (auto line : split(user_dirs ? *user_dirs : std::string_view{}, '\n')) {
            if (!line.starts_with(prefix) || !line.ends_with('"'))
                continue;
            line = line.substr(prefix.size(), line.size() - prefix.size() - 1);
            if (line.starts_with("$HOME"))
                return home + std::string(line.substr(5));
            if (line.starts_with('/'))
                return std::string(line);
        }
        return home + "/" + fallback;
    };
    const std::pair<const char *, std::pair<const char *, const char *>> special[] = {
        {"xdg-desktop", {"DESKTOP", "Desktop"}},
        {"xdg-documents", {"DOCUMENTS", "Documents"}},
        {"xdg-download", {"DOWNLOAD", "Downloads"}},
        {"xdg-music", {"MUSIC", "Music"}},
        {"xdg-pictures", {"PICTURES", "Pictures"}},
        {"xdg-public-share", {"PUBLICSHARE", "Public"}},
        {"xdg-videos", {"VIDEOS", "Videos"}},
        {"xdg-templates", {"TEMPLATES", "Templates"}},
    };
    const std::pair<const char *, const char *> base[] = {
        {"xdg-config", "/.config"}, {"xdg-cache", "/.cache"}, {"xdg-data", "/.local/share"}};

    // A folder and what follows it, in one string.
    const auto joined = [](std::string first, std::string_view second, std::string_view third) {
        first += second;
        first += third;
        return first;
    };
    std::vector<std::string> folders{joined("/run/user/", uid, "/doc"), "/run/flatpak/doc"};
    std::string_view section;
    for (const auto line : split(*info, '\n')) {
        if (line.starts_with('[')) {
            section = line;
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const auto key = line.substr(0, equals);
        const auto value = line.substr(equals + 1);
        if (section == "[Application]" && key == "name") {
            folders.push_back(home + "/.var/app/" + std::string(value));
            continue;
        }
        if (section != "[Context]" || (key != "filesystems" && key != "persistent"))
            continue;
        for (const auto piece : split(value, ';')) {
            std::string entry(piece);
            if (entry.empty() || entry.starts_with('!'))
                continue;
            if (key == "persistent") {
                folders.push_back(joined(home, "/", entry));
                continue;
            }
            // :ro, :rw, :create
            if (const auto colon = entry.rfind(':'); colon != std::string::npos)
                entry.resize(colon);
            const auto slash = entry.find('/');
            const auto word = entry.substr(0, slash);
            const auto below = slash == std::string::npos ? std::string() : entry.substr(slash);
            if (entry == "host") {
                // Every folder but those Flatpak keeps for itself, which are the sandbox's own.
                folders.emplace_back("/");
            } else if (word == "home" || word == "~") {
                folders.push_back(home + below);
            } else if (entry.starts_with('/')) {
                folders.push_back(entry);
            } else if (word == "xdg-run") {
                folders.push_back(joined("/run/user/", uid, below));
            } else {
                for (const auto &[name, dir] : special) {
                    if (word == name)
                        folders.push_back(user_dir(dir.first, dir.second) + below);
                }
                for (const auto &[name, path] : base) {
                    if (word == name)
                        folders.push_back(joined(home, path, below));
                }
            }
        }
    }
    return folders;
}

// Whether `path`, inside a Flatpak sandbox, is on one of the host's folders it was given.
bool on_host_folder(const std::string &path, const std::vector<std::string> &folders)
{
    // What Flatpak keeps for itself even with the whole host given.
    static constexpr const char *sandboxed[] = {
        "/app",  "/bin",  "/boot", "/dev",  "/efi", "/etc", "/lib", "/lib32", "/lib64",
        "/proc", "/root", "/run",  "/sbin", "/sys", "/tmp", "/usr", "/var"};
    for (const auto &folder : folders) {
        if (folder == "/") {
            const bool kept = std::any_of(std::begin(sandboxed), std::end(sandboxed),
                                          [&](const char *own) { return is_within(path, own); });
            if (!kept || is_within(path, "/run/media"))
                return true;
        } else if (is_within(path, folder)) {
            return true;
        }
    }
    return false;
}

} // namespace

void check_safe_folder(const open_folder_handle &folder, const char *name)
{
    owned_fd key_folder{::fcntl(folder.descriptor.fd, F_DUPFD_CLOEXEC, 0)};
    if (key_folder.fd < 0)
        throw_errno(name);
    struct stat key_info {
    };
    if (::fstat(key_folder.fd, &key_info) != 0)
        throw_errno(name);
    check_folders_up(std::move(key_folder), name, 0);

    // Every link on the way from the working directory to the key folder, followed one step at a
    // time as the kernel follows it: whoever owns a link, or may change the folder holding it,
    // could point it elsewhere after the check. So each link must be the user's or root's and the
    // folders holding it pass as the folders above the key folder do.
    const uid_t user = ::geteuid();
    owned_fd current{::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (current.fd < 0)
        throw_errno(name);
    std::vector<std::string> steps{name};
    int links = 0;
    while (!steps.empty()) {
        const auto step = std::move(steps.back());
        steps.pop_back();
        if (step.empty() || step == ".")
            continue;
        owned_fd entry{::openat(current.fd, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
        struct stat info {
        };
        if (entry.fd < 0 || ::fstat(entry.fd, &info) != 0)
            throw_errno(name);
        if (!S_ISLNK(info.st_mode)) {
            current = std::move(entry);
            continue;
        }
        // As the kernel gives up on a loop.
        if (++links > 40)
            throw_errno(name, ELOOP);
        owned_fd holder{::fcntl(current.fd, F_DUPFD_CLOEXEC, 0)};
        if (holder.fd < 0)
            throw_errno(name);
        const auto holder_name = path_of(current.fd);
        check_folders_up(std::move(holder), name, 1);
        if (info.st_uid != user && info.st_uid != 0)
            throw unsafe_folder((holder_name ? *holder_name + "/" + step : shown_folder(name, 0)) +
                                ": " + others_folder_reason);
        char target[PATH_MAX];
        const auto size = ::readlinkat(entry.fd, "", target, sizeof target);
        if (size < 0)
            throw_errno(name);
        if (static_cast<std::size_t>(size) >= sizeof target)
            throw_errno(name, ENAMETOOLONG);
        const std::string_view text(target, static_cast<std::size_t>(size));
        // The link's own steps come before the rest of the way, the first on top.
        const auto link_steps = split(text, '/');
        steps.insert(steps.end(), link_steps.rbegin(), link_steps.rend());
        if (text.starts_with('/')) {
            current = owned_fd{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
            if (current.fd < 0)
                throw_errno(name);
        }
    }
    // The way leads to the folder that was checked, or it was swapped meanwhile.
    struct stat reached {
    };
    if (::fstat(current.fd, &reached) != 0)
        throw_errno(name);
    if (reached.st_dev != key_info.st_dev || reached.st_ino != key_info.st_ino)
        throw unsafe_folder(shown_folder(name, 0) + ": " + moved_folder_reason);

    // In a Flatpak sandbox given too little of the host, the keys would be saved where they go
    // with the program: 成功, and nothing on the disk.
    if (const auto host_folders = sandbox_host_folders()) {
        const auto path = path_of(folder.descriptor.fd);
        if (!path || !on_host_folder(*path, *host_folders))
            throw unsafe_folder((path ? *path : shown_folder(name, 0)) + ": " +
                                sandbox_only_reason);
    }
}
