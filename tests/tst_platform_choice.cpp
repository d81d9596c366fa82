// Which platform the program asks Qt for, by the desktop session it is started in.

#include "platform_choice.h"

#include <QTest>
#include <map>
#include <string>

// Checks preferred_platform against a table of desktop sessions, without touching the real
// environment of the test run. Qt Test calls the data slot first, then runs the test slot once for
// each row. Each row gives four variables and the expected platform; the test slot puts the
// variables in a map and hands preferred_platform a lookup into it in place of getenv. An empty
// string stands for an unset variable on the way in and for no preference on the way out.
class tst_platform_choice : public QObject
{
    Q_OBJECT

private slots:
    void xwayland_on_gnome_alone_data();
    void xwayland_on_gnome_alone();
};

void tst_platform_choice::xwayland_on_gnome_alone_data()
{
    QTest::addColumn<QString>("desktop");  // XDG_CURRENT_DESKTOP
    QTest::addColumn<QString>("session");  // XDG_SESSION_TYPE
    QTest::addColumn<QString>("display");  // DISPLAY: XWayland's, or none
    QTest::addColumn<QString>("named");    // QT_QPA_PLATFORM as the user set it
    QTest::addColumn<QString>("platform"); // asked for; empty for Qt's own choice

    // The base case, which the rows below vary: GNOME, a Wayland session, a display and no
    // platform named give xcb. Values are streamed in the order of the columns above.
    QTest::addRow("GNOME on Wayland") << "GNOME"
                                      << "wayland"
                                      << ":0"
                                      << ""
                                      << "xcb";
    // XDG_CURRENT_DESKTOP is a colon-separated list, so GNOME must be found as an entry of it,
    // here the second.
    QTest::addRow("Ubuntu's GNOME on Wayland") << "ubuntu:GNOME"
                                               << "wayland"
                                               << ":0"
                                               << ""
                                               << "xcb";
    QTest::addRow("GNOME on X11") << "GNOME"
                                  << "x11"
                                  << ":0"
                                  << ""
                                  << "";
    QTest::addRow("GNOME on Wayland without XWayland") << "GNOME"
                                                       << "wayland"
                                                       << ""
                                                       << ""
                                                       << "";
    // Differs from the first row only in the platform named, and expects no preference, not
    // "wayland" repeated back.
    QTest::addRow("GNOME on Wayland, the user's choice") << "GNOME"
                                                         << "wayland"
                                                         << ":0"
                                                         << "wayland"
                                                         << "";
    QTest::addRow("KDE Plasma on Wayland") << "KDE"
                                           << "wayland"
                                           << ":0"
                                           << ""
                                           << "";
    QTest::addRow("GNOME Classic on Wayland") << "GNOME-Classic:GNOME"
                                              << "wayland"
                                              << ":0"
                                              << ""
                                              << "xcb";
    // A prefix or substring match would take this for GNOME and give xcb; only a whole entry may
    // count.
    QTest::addRow("a desktop whose name only begins as GNOME's") << "GNOMEish"
                                                                 << "wayland"
                                                                 << ":0"
                                                                 << ""
                                                                 << "";
    QTest::addRow("no desktop session") << ""
                                        << ""
                                        << ""
                                        << ""
                                        << "";
}

void tst_platform_choice::xwayland_on_gnome_alone()
{
    QFETCH(QString, desktop);
    QFETCH(QString, session);
    QFETCH(QString, display);
    QFETCH(QString, named);
    QFETCH(QString, platform);

    const std::map<std::string, std::string> environment{
        {"XDG_CURRENT_DESKTOP", desktop.toStdString()},
        {"XDG_SESSION_TYPE", session.toStdString()},
        {"DISPLAY", display.toStdString()},
        {"QT_QPA_PLATFORM", named.toStdString()},
    };
    // The pointers handed out point into the strings of environment, which is const and outlives
    // the call.
    const auto chosen = preferred_platform([&](const char *name) -> const char * {
        const auto found = environment.find(name);
        // Empty values are answered as null, as getenv answers for an unset variable.
        return found == environment.end() || found->second.empty() ? nullptr
                                                                   : found->second.c_str();
    });
    // No value becomes an empty string here, to match the empty platform column.
    QCOMPARE(QString::fromStdString(chosen.value_or(std::string())), platform);
}

QTEST_MAIN(tst_platform_choice)
#include "tst_platform_choice.moc"
