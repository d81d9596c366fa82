#include "main_window.h"

#include "folder_failure.h"
#include "key_files.h"
#include "process_guard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QPushButton>
#include <QShortcut>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>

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

} // namespace

void install_qt_translations()
{
    // Beside the program where its folder carries them (on Windows), else where Qt keeps them.
    const QString folders[] = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
    };
    // Owned by the application, which the translator must not outlive.
    auto *translator = new QTranslator(QCoreApplication::instance());
    for (const auto &folder : folders) {
        if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                             folder)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;
}

std::unique_ptr<QMainWindow> make_main_window()
{
    // A main window, so that assistive technology announces a window named by its title.
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("RSA鍵生成ツール"));
    window->resize(400, 200);
    window->setWindowIcon(QIcon(QStringLiteral(":/jp.rsakeygen.RsaKeygen.png")));

    auto *heading = new QLabel(QStringLiteral("RSA鍵生成ツール"));
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(QFont(QStringLiteral("Arial"), 16));

    auto *generate_button = new QPushButton(QStringLiteral("鍵を生成"));
    generate_button->setObjectName(QStringLiteral("generate_button"));
    generate_button->setFont(QFont(QStringLiteral("Arial"), 14));

    // The button has the focus from the start and again after each box; its mark shows then too,
    // as it does once Tab has been pressed, so that a keyboard user sees what Space and Return
    // press. Qt clears the window's mark for keyboard focus each time the window is shown.
    QObject::connect(qApp, &QApplication::focusChanged, generate_button,
                     [window = window.get(), generate_button](QWidget *, QWidget *now) {
                         if (now != generate_button)
                             return;
                         window->setAttribute(Qt::WA_KeyboardFocusChange);
                         generate_button->update();
                     });

    // Return and Enter press the focused button as Space does, as Windows users expect. Held
    // down, a key presses once: its repeats press nothing, and neither do the repeats or the
    // release of the Return that dismissed a box.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), generate_button);
        shortcut->setContext(Qt::WidgetShortcut);
        shortcut->setAutoRepeat(false);
        QObject::connect(shortcut, &QShortcut::activated, generate_button, &QAbstractButton::click);
    }

    auto *content = new QWidget;
    window->setCentralWidget(content);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    add_padded(layout, heading);
    add_padded(layout, generate_button);
    layout->addStretch();

    QObject::connect(generate_button, &QPushButton::clicked, window.get(),
                     [parent = window.get(), generate_button] {
                         // Presses that arrive while a pair is made or its box is up are
                         // not stacked on top of it. Disabling takes the focus away, and a
                         // keyboard user needs it back for the next press.
                         const bool had_focus = generate_button->hasFocus();
                         generate_button->setEnabled(false);
                         guard_threads();
                         try {
                             generate_keys(parent);
                         } catch (const std::exception &failure) {
                             // An exception must not pass through Qt's event loop.
                             report_folder_failure(failure);
                         }
                         generate_button->setEnabled(true);
                         if (had_focus)
                             generate_button->setFocus(Qt::OtherFocusReason);
                     });
    return window;
}
