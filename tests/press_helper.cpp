// A child process for the fault tests: opens the real window in the working directory and presses
// its button, so that the parent can limit, kill or watch it from outside.
//
//   press_helper once [--fsize-limit BYTES] [--ignore-sigxfsz] [--again] [--press-action]
//       one press (the limits on POSIX only); prints each box, while it is shown, as
//       "title<TAB>text" with line feeds written as \n. With --again it then prints "--", waits for
//       a line on standard input and presses once more in the same window. With --press-action it
//       first prints "press action<TAB>name", the button's action as a screen reader names it,
//       as it is about to press.
//   press_helper forever
//       prints "ready PID" once the window is up, then presses until killed

#include "main_window.h"
#include "press.h"
#include "process_limits.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    const QApplication app(argc, argv);
    install_qt_translations();
    const auto window = make_main_window();
    auto *button = window->findChild<QAbstractButton *>(QStringLiteral("generate_button"));
    window->show();
    if (button == nullptr || !QTest::qWaitForWindowExposed(window.get()))
        return 2;

    const auto arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QStringLiteral("forever")) {
        std::printf("ready %lld\n", QCoreApplication::applicationPid());
        std::fflush(stdout);
        for (;;)
            press(button);
    }

    if (!apply_process_limits(arguments))
        return 2;

    if (arguments.contains(QStringLiteral("--press-action"))) {
        const auto *action = QAccessible::queryAccessibleInterface(button)->actionInterface();
        std::printf("press action\t%s\n",
                    action->localizedActionName(QAccessibleActionInterface::pressAction())
                        .toUtf8()
                        .constData());
        std::fflush(stdout);
    }

    // Printed while the box is up, so that a trace shows what came before the user saw it.
    const auto print_box = [] {
        const auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        auto text = box->text();
        std::printf("%s\t%s\n", box->windowTitle().toUtf8().constData(),
                    text.replace(u'\n', QStringLiteral("\\n")).toUtf8().constData());
        std::fflush(stdout);
    };
    press(button, print_box);
    if (arguments.contains(QStringLiteral("--again"))) {
        std::printf("--\n");
        std::fflush(stdout);
        std::string line;
        if (!std::getline(std::cin, line))
            return 2;
        press(button, print_box);
    }
    return 0;
}
