#pragma once

// Which of Qt's platforms draws the window, where the program knows better than Qt's own choice.

#include <functional>
#include <optional>
#include <string>

// The platform to ask Qt for (QT_QPA_PLATFORM) before the application starts, or nothing for
// Qt's own choice, from the environment as `variable` reads it (std::getenv's answers).
//
// On GNOME's Wayland session, X11 through XWayland: mutter draws no title bars for Wayland
// clients, and Qt 6.4's Wayland client cannot tell it that a box is a modal dialog of the window,
// so 成功 and エラー would open as windows of their own at the screen's edge, which can be
// minimised apart from the window they block. Under XWayland mutter draws GNOME's own title bars
// and attaches a transient modal box to its window, centred over it, as GNOME's own dialogs are;
// GNOME's scale reaches X11 programs through Xft.dpi. Elsewhere (KDE Plasma, weston, X11
// desktops), and wherever the user named a platform or there is no X server to reach, Qt
// chooses.
std::optional<std::string>
preferred_platform(const std::function<const char *(const char *)> &variable);
