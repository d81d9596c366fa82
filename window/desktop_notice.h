#pragma once

class QString;

// Tells the user `summary` and `body` outside the window, as the desktop shows such news: a
// notification on a freedesktop desktop (desktop_notice_dbus.cpp), a message from the
// notification area on Windows (desktop_notice_windows.cpp). Returns at once and waits on
// nothing; where the desktop offers no such service, nothing happens.
void notify_desktop(const QString &summary, const QString &body);
