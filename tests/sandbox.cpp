#include "sandbox.h"

#include "main_window.h"

#include <QAbstractButton>
#include <QTest>
#include <QWidget>
#include <stdexcept>

sandbox::sandbox() : window(make_main_window())
{
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        throw std::runtime_error("cannot enter a temporary directory");
    generate_button = window->findChild<QAbstractButton *>(QStringLiteral("generate_button"));
    if (generate_button == nullptr)
        throw std::runtime_error("the window has no generate_button");
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        throw std::runtime_error("the window was not shown");
}

sandbox::~sandbox()
{
    QDir::setCurrent(previous_dir);
}
