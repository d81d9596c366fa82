/*
 * Tests the environment through the caller's lookup and answers "xcb" only when every condition
 * holds, otherwise an empty optional.
 */
#include "platform_choice.h"

#include <string_view>

namespace
{

// Whether the colon-separated list `desktops` (XDG_CURRENT_DESKTOP: "GNOME", "ubuntu:GNOME")
// names `desktop`.
bool names_desktop(std::string_view desktops, std::string_view desktop)
{
    while (!desktops.empty()) {
        const auto colon = desktops.find(':');
        // Whole entries are compared, case included: "ubuntu:GNOME" gives "ubuntu", then "GNOME".
        // Without a colon, npos makes substr take the rest.
        if (desktops.substr(0, colon) == desktop)
            return true;
        if (colon == std::string_view::npos)
            break;
        desktops.remove_prefix(colon + 1);
    }
    return false;
}

} // namespace

std::optional<std::string>
preferred_platform(const std::function<const char *(const char *)> &variable)
{
    const auto value = [&](const char *name) {
        const char *text = variable(name);
        // A string_view cannot be built from null, so an unset variable reads as empty.
        return std::string_view(text == nullptr ? "" : text);
    };
    if (!value("QT_QPA_PLATFORM").empty() || value("DISPLAY").empty())
        return std::nullopt;
    if (value("XDG_SESSION_TYPE") != "wayland" ||
        !names_desktop(value("XDG_CURRENT_DESKTOP"), "GNOME"))
        return std::nullopt;
    return "xcb";
}
