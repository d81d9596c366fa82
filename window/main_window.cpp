#include "main_window.h"

#include "key_files.h"

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <exception>
#include <filesystem>

namespace
{

constexpr int widget_padding = 20;

// Each widget keeps its own padding above and below; it stays at its natural size, centred.
void add_padded(QVBoxLayout *layout, QWidget *widget)
{
    layout->addSpacing(widget_padding);
    layout->addWidget(widget, 0, Qt::AlignHCenter);
    layout->addSpacing(widget_padding);
}

// The folder could not be prepared; there is no box for that, so it goes to standard error, as
// one line in one write.
void report_folder_failure(const std::exception &failure)
{
    if (const auto *fs_failure = dynamic_cast<const std::filesystem::filesystem_error *>(&failure))
        std::fprintf(stderr, "rsa-keygen: %s: %s\n", fs_failure->path1().c_str(),
                     fs_failure->code().message().c_str());
    else
        std::fprintf(stderr, "rsa-keygen: %s\n", failure.what());
}

} // namespace

std::unique_ptr<QWidget> make_main_window()
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("RSA鍵生成ツール"));
    window->resize(400, 200);
    window->setWindowIcon(QIcon(QStringLiteral(":/jp.rsakeygen.RsaKeygen.png")));

    auto *heading = new QLabel(QStringLiteral("RSA鍵生成ツール"));
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(QFont(QStringLiteral("Arial"), 16));

    auto *generate_button = new QPushButton(QStringLiteral("鍵を生成"));
    generate_button->setObjectName(QStringLiteral("generate_button"));
    generate_button->setFont(QFont(QStringLiteral("Arial"), 14));

    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    add_padded(layout, heading);
    add_padded(layout, generate_button);
    layout->addStretch();

    QObject::connect(generate_button, &QPushButton::clicked, window.get(),
                     [parent = window.get(), generate_button] {
                         // Presses that arrive while a pair is made or its box is up are
                         // not stacked on top of it.
                         generate_button->setEnabled(false);
                         try {
                             generate_keys(parent);
                         } catch (const std::exception &failure) {
                             // An exception must not pass through Qt's event loop.
                             report_folder_failure(failure);
                         }
                         generate_button->setEnabled(true);
                     });
    return window;
}
