#include "main_window.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    const QApplication app(argc, argv);
    const auto window = make_main_window();
    window->show();
    return QApplication::exec();
}
