// A child process for the fault tests: opens the real window in the working directory and presses
// its button, so that the parent can limit, kill or watch it from outside.
//
//   press_helper once [--fsize-limit BYTES] [--ignore-sigxfsz]
//       one press; prints each box as "title<TAB>text" with line feeds written as \n
//   press_helper forever
//       prints "ready PID" once the window is up, then presses until killed

#include "main_window.h"
#include "press.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    const QApplication app(argc, argv);
    const auto window = make_main_window();
    auto *button = window->findChild<QAbstractButton *>(QStringLiteral("generate_button"));
    window->show();
    if (button == nullptr || !QTest::qWaitForWindowExposed(window.get()))
        return 2;

    const auto arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QStringLiteral("forever")) {
        std::printf("ready %ld\n", static_cast<long>(::getpid()));
        std::fflush(stdout);
        for (;;)
            press(button);
    }

    // Limits set now, so that they bite the key files and nothing the start-up writes.
    if (const auto at = arguments.indexOf(QStringLiteral("--fsize-limit")); at > 0) {
        const auto limit = static_cast<rlim_t>(arguments.value(at + 1).toULongLong());
        const rlimit fsize{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0)
            return 2;
    }
    if (arguments.contains(QStringLiteral("--ignore-sigxfsz")))
        std::signal(SIGXFSZ, SIG_IGN);

    for (const auto &box : press(button)) {
        auto text = box.text;
        std::printf("%s\t%s\n", box.title.toUtf8().constData(),
                    text.replace(u'\n', QStringLiteral("\\n")).toUtf8().constData());
    }
    return 0;
}
