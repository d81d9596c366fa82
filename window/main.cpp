#include "main_window.h"
#include "platform_choice.h"
#include "process_guard.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdlib>

int main(int argc, char *argv[])
{
    guard_process();
    // Before Qt reads it, in the application's constructor.
    if (const auto platform = preferred_platform(std::getenv))
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(*platform));
    const QApplication app(argc, argv);
    // Lets the desktop match the window to its entry and icon.
    QApplication::setDesktopFileName(QStringLiteral("jp.rsakeygen.RsaKeygen"));
    install_qt_translations();
    const auto window = make_main_window();
    window->show();
    return QApplication::exec();
}
