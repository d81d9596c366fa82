/*
 * Tells whose folders a process in a user namespace is looking at, and which paths inside a
 * Flatpak sandbox belong to the host. The first part loads its state lazily: is_unmapped and
 * is_above_home both go through read_namespace, which parses the id map once, and the folders
 * above the home are then kept as device and inode pairs. The second part keeps no state:
 * sandbox_host_folders turns /.flatpak-info into a list of paths, and on_host_folder tests one
 * path against that list.
 */
#include "namespaces_linux.h"

#include "open_folder_linux.h"
#include "system_files_linux.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace folder_rule_linux
{

namespace
{

using folder_ids = std::vector<std::pair<dev_t, ino_t>>;

// Device and inode identify the folder, so one reached both by ".." and by name is stored once. A
// descriptor of -1 is skipped, which lets callers pass on a failed open unchecked.
void add_folder(int descriptor, folder_ids &folders)
{
    struct stat info {
    };
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0)
        return;
    const std::pair id{info.st_dev, info.st_ino};
    if (std::find(folders.begin(), folders.end(), id) == folders.end())
        folders.push_back(id);
}

// The folders above the home directory `home`, found both ways: up from the home through "..",
// which needs search in each folder on the way, the home's own included, and down from / by the
// home's name, which does not (inside a namespace that maps root to the user, the home is /root,
// which the user cannot search).
void add_folders_above(const std::string &home, folder_ids &folders)
{
    // O_PATH needs no read permission on the folder itself, only search on the way to it.
    owned_fd current{::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    struct stat here {
    };
    // The first folder is the home itself, which is not above the home and so is left out.
    bool first = true;
    // From /home/ann the rounds add nothing, then /home, then /.
    while (current.fd >= 0 && ::fstat(current.fd, &here) == 0) {
        if (!first)
            add_folder(current.fd, folders);
        first = false;
        owned_fd parent{::openat(current.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)};
        struct stat up {
        };
        // The ".." of / is / itself, so equal ids mean the top is reached. Where the way up is
        // barred, the folders found so far stay and the walk by name adds the rest.
        if (parent.fd < 0 || ::fstat(parent.fd, &up) != 0 ||
            (up.st_dev == here.st_dev && up.st_ino == here.st_ino))
            break;
        current = std::move(parent);
    }

    if (!home.starts_with('/'))
        return;
    // Without this, /home/ann/ would count /home/ann as a folder above itself.
    auto name = home;
    while (name.size() > 1 && name.ends_with('/'))
        name.pop_back();
    // Each slash ends one folder above: in /home/ann the one at 0 gives / and the one at 5 gives
    // /home. No slash follows the last name, so the home is left out.
    for (auto slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        const auto above = slash == 0 ? std::string("/") : name.substr(0, slash);
        const owned_fd folder{::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
        add_folder(folder.fd, folders);
    }
}

} // namespace

void surroundings::read_namespace()
{
    // The flag is set before reading, so a failed read is not tried again and the defaults stand:
    // no namespace, and 65534 as the overflow id.
    if (namespace_read_)
        return;
    namespace_read_ = true;
    // The initial namespace maps every id to itself, in one line: 0 0 4294967295.
    if (const auto map = read_whole("/proc/self/uid_map")) {
        std::istringstream lines(*map);
        unsigned long inside = 0, outside = 0, count = 0;
        int line = 0;
        while (lines >> inside >> outside >> count) {
            ++line;
            if (line == 1)
                inside_namespace_ = inside != 0 || outside != 0 || count != 4294967295UL;
            else
                inside_namespace_ = true;
            // The first test keeps the unsigned subtraction from wrapping. With the line "1 100000
            // 65536", user 1000 is 999 past the start and maps to 100999; with "0 1000 1", user 0
            // maps to 1000.
            if (user_ >= inside && user_ - inside < count)
                outside_user_ = static_cast<uid_t>(outside + (user_ - inside));
        }
    }
    if (const auto overflow = read_whole("/proc/sys/kernel/overflowuid"))
        overflow_uid_ = static_cast<uid_t>(std::strtoul(overflow->c_str(), nullptr, 10));
}

// Outside a namespace the overflow id is an account like others, so it counts as unmapped only
// inside one.
bool surroundings::is_unmapped(uid_t owner)
{
    read_namespace();
    return inside_namespace_ && owner == overflow_uid_;
}

bool surroundings::is_above_home(const struct stat &info)
{
    if (!home_read_) {
        home_read_ = true;
        read_namespace();
        // getpwuid may reuse its storage at the next call, so each home is walked before the next
        // lookup. An account without an entry adds no folders.
        if (const struct passwd *account = ::getpwuid(user_))
            add_folders_above(account->pw_dir, above_home_);
        // Inside a namespace the user is also the account outside it that it maps to (root in
        // `unshare -r` is the user who ran it), and that account's home is the user's too.
        if (inside_namespace_ && outside_user_ && *outside_user_ != user_) {
            if (const struct passwd *account = ::getpwuid(*outside_user_))
                add_folders_above(account->pw_dir, above_home_);
        }
    }
    return std::find(above_home_.begin(), above_home_.end(), std::pair{info.st_dev, info.st_ino}) !=
           above_home_.end();
}

// An absent file gives nullopt, which means no sandbox; inside one the list is never empty, as it
// starts with the document portal's two folders.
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
    // With the home /home/ann, the line XDG_MUSIC_DIR="$HOME/Songs" gives /home/ann/Songs. A value
    // that starts with neither $HOME nor a slash is passed over, and the fallback name serves if
    // no later line fits.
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
            // Persistent names are relative to the home and carry no access suffix, so they are
            // taken before the colon is cut.
            if (key == "persistent") {
                folders.push_back(joined(home, "/", entry));
                continue;
            }
            // :ro, :rw, :create
            if (const auto colon = entry.rfind(':'); colon != std::string::npos)
                entry.resize(colon);
            // "xdg-music/Live:ro" has lost its suffix here and splits into "xdg-music" and
            // "/Live". An absolute path gives an empty word, so it is recognised by its leading
            // slash instead.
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
                // A word found in neither table adds no folder.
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

// A path that "/" does not cover can still match a narrower entry: with "/" and "/var/data" given,
// /var/data/x is refused by the first and accepted by the second.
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
            // /run is the sandbox's own, but /run/media below it comes with the host.
            if (!kept || is_within(path, "/run/media"))
                return true;
        } else if (is_within(path, folder)) {
            return true;
        }
    }
    return false;
}

} // namespace folder_rule_linux
