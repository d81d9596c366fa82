#include "main_window.h"
#include "process_guard.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    guard_process();
    const QApplication app(argc, argv);
    // Lets the desktop match the window to its entry and icon.
    QApplication::setDesktopFileName(QStringLiteral("jp.rsakeygen.RsaKeygen"));
    install_qt_translations();
    const auto window = make_main_window();
    window->show();
    return QApplication::exec();
}
