#pragma once

// Where the process runs on Linux, as far as it changes who owns what: a user namespace, which
// shows the accounts it does not map as the overflow owner, and a Flatpak sandbox, whose own
// folders go when the program ends.

#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace folder_rule_linux
{

// What the walk needs to know beyond the folders themselves, each read once and only where a
// folder needs it.
class surroundings
{
public:
    explicit surroundings(uid_t user) : user_(user) {}

    uid_t user() const { return user_; }

    // Whether `owner` is the overflow id of a user namespace: an account that the namespace does
    // not map, whoever it is outside.
    bool is_unmapped(uid_t owner);

    // Whether the folder is one of those above the user's home directory, as the password
    // database names it for the user, and inside a user namespace for the account outside it that
    // the user is.
    bool is_above_home(const struct stat &info);

private:
    void read_namespace();

    uid_t user_;
    bool namespace_read_ = false;
    bool inside_namespace_ = false;
    std::optional<uid_t> outside_user_;
    uid_t overflow_uid_ = 65534;
    bool home_read_ = false;
    std::vector<std::pair<dev_t, ino_t>> above_home_;
};

// The folders of the host that a Flatpak sandbox was given, as paths inside it (where Flatpak
// mounts them), from its /.flatpak-info; nothing outside a Flatpak sandbox. Its keys are
// Flatpak's filesystems= and persistent= of [Context] (flatpak-metadata(5)); the app's own data
// folder (~/.var/app/ID) and the document portal's are the host's too.
std::optional<std::vector<std::string>> sandbox_host_folders();

// Whether `path`, inside a Flatpak sandbox, is on one of the host's folders it was given.
bool on_host_folder(const std::string &path, const std::vector<std::string> &folders);

} // namespace folder_rule_linux
