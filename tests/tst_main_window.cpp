// What the user sees of the window, what a keyboard or a screen reader can do with it, and how it
// ends.

#include "key_check.h"
#include "press.h"
#include "sandbox.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>

namespace
{

// The first node below `parent`, depth first, with this role and name.
QAccessibleInterface *find_accessible(QAccessibleInterface *parent, QAccessible::Role role,
                                      const QString &name)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        auto *child = parent->child(i);
        if (child == nullptr)
            continue;
        if (child->role() == role && child->text(QAccessible::Name) == name)
            return child;
        if (auto *found = find_accessible(child, role, name))
            return found;
    }
    return nullptr;
}

} // namespace

class tst_main_window : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { box.reset(); }

    void shows_title_heading_and_button();
    void widgets_are_padded_centred_and_natural_size_data();
    void widgets_are_padded_centred_and_natural_size();
    void closing_the_window_ends_the_event_loop_data();
    void closing_the_window_ends_the_event_loop();
    void assistive_technology_sees_a_window_a_heading_and_a_button();
    void assistive_technology_presses_and_reads_the_box();
    void keyboard_presses_and_dismisses_data();
    void keyboard_presses_and_dismisses();
    void a_held_key_presses_once();
    void the_focus_shows_from_the_start_and_after_a_box();

private:
    std::optional<sandbox> box;
    QWidget *window = nullptr;
    QLabel *heading = nullptr;
    QAbstractButton *generate_button = nullptr;
};

void tst_main_window::init()
{
    box.emplace();
    window = box->window.get();
    generate_button = box->generate_button;
    heading = window->findChild<QLabel *>(QStringLiteral("heading"));
    QVERIFY(heading != nullptr);
}

void tst_main_window::shows_title_heading_and_button()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("RSA鍵生成ツール"));
    QCOMPARE(window->size(), QSize(400, 200));
    QVERIFY(!window->windowIcon().isNull());
    QCOMPARE(heading->text(), window->windowTitle());
    QCOMPARE(heading->font().family(), QStringLiteral("Arial"));
    QCOMPARE(heading->font().pointSize(), 16);
    QCOMPARE(generate_button->text(), QStringLiteral("鍵を生成"));
    QCOMPARE(generate_button->font().family(), QStringLiteral("Arial"));
    QCOMPARE(generate_button->font().pointSize(), 14);
    QCOMPARE(window->findChildren<QPushButton *>().size(), 1);
    QVERIFY(generate_button->isEnabled());
}

void tst_main_window::widgets_are_padded_centred_and_natural_size_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addRow("initial size") << QSize(400, 200);
    QTest::addRow("resized larger") << QSize(640, 480);
}

void tst_main_window::widgets_are_padded_centred_and_natural_size()
{
    QFETCH(QSize, size);
    window->resize(size);
    QTRY_COMPARE(window->size(), size);

    const auto label_box = heading->geometry();
    const auto button_box = generate_button->geometry();
    QCOMPARE(label_box.top(), 20);
    QCOMPARE(button_box.top() - (label_box.bottom() + 1), 40);
    QCOMPARE(label_box.size(), heading->sizeHint());
    QCOMPARE(button_box.size(), generate_button->sizeHint());
    // Centred to the pixel that integer division leaves.
    QVERIFY(qAbs(label_box.center().x() - window->rect().center().x()) <= 1);
    QVERIFY(qAbs(button_box.center().x() - window->rect().center().x()) <= 1);
}

void tst_main_window::closing_the_window_ends_the_event_loop_data()
{
    QTest::addColumn<bool>("press_first");
    QTest::addRow("before any press") << false;
    QTest::addRow("right after a press") << true;
}

void tst_main_window::closing_the_window_ends_the_event_loop()
{
    QFETCH(bool, press_first);
    if (press_first)
        QCOMPARE(press(generate_button).size(), std::size_t{1});

    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, window, &QWidget::close);
    closer.start(0);
    const int exit_code = QApplication::exec();

    QCOMPARE(exit_code, 0);
    QVERIFY(!window->isVisible());
}

void tst_main_window::assistive_technology_sees_a_window_a_heading_and_a_button()
{
    auto *top = QAccessible::queryAccessibleInterface(window);
    if (top == nullptr)
        QFAIL("the window has no accessible interface");
    // A window named by its title (a "frame" on AT-SPI), not a bare client area.
    QCOMPARE(top->role(), QAccessible::Window);
    QCOMPARE(top->text(QAccessible::Name), QStringLiteral("RSA鍵生成ツール"));

    QVERIFY(find_accessible(top, QAccessible::StaticText, QStringLiteral("RSA鍵生成ツール")));
    auto *button = find_accessible(top, QAccessible::Button, QStringLiteral("鍵を生成"));
    if (button == nullptr || button->actionInterface() == nullptr)
        QFAIL("no button 鍵を生成 with actions");
    QVERIFY(button->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
}

void tst_main_window::assistive_technology_presses_and_reads_the_box()
{
    auto *button = find_accessible(QAccessible::queryAccessibleInterface(window),
                                   QAccessible::Button, QStringLiteral("鍵を生成"));
    if (button == nullptr || button->actionInterface() == nullptr)
        QFAIL("no button 鍵を生成 with actions");

    // What a screen reader would read of the box while it is up.
    QAccessible::Role box_role = QAccessible::NoRole;
    QString box_name;
    QString box_value;
    box_answerer answer(click_ok, [&] {
        auto *alert = QAccessible::queryAccessibleInterface(QApplication::activeModalWidget());
        box_role = alert->role();
        box_name = alert->text(QAccessible::Name);
        box_value = alert->text(QAccessible::Value);
    });
    // The press action clicks the button a moment later, as an animated click.
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(answer.seen.size(), std::size_t{1});

    QCOMPARE(answer.seen[0].title, success_title);
    QCOMPARE(box_role, QAccessible::AlertMessage);
    QCOMPARE(box_name, success_title);
    QCOMPARE(box_value, success_text);
    QCOMPARE(read_private_key(box->path(private_pem)).modulus,
             read_public_key(box->path(public_pem)).modulus);
}

void tst_main_window::keyboard_presses_and_dismisses_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("first_box");
    QTest::addColumn<int>("press_key");
    QTest::addColumn<int>("dismiss_key");

    const int space = Qt::Key_Space, enter = Qt::Key_Return, escape = Qt::Key_Escape;
    QTest::addRow("Return dismisses 成功") << QString() << success_title << space << enter;
    QTest::addRow("Escape dismisses 成功") << QString() << success_title << space << escape;
    QTest::addRow("Return dismisses エラー") << private_pem << error_title << space << enter;
    QTest::addRow("Escape dismisses エラー") << private_pem << error_title << space << escape;
    // The press shows no box at all; the focus must not be lost on the way.
    QTest::addRow("no box when RSA-Key is a file")
        << QStringLiteral("RSA-Key") << QString() << space << enter;
    // Return and the keypad's Enter press as Space does.
    QTest::addRow("Return presses") << QString() << success_title << enter << enter;
    QTest::addRow("Enter presses") << QString() << success_title << int{Qt::Key_Enter} << escape;
    QTest::addRow("Return presses, no box when RSA-Key is a file")
        << QStringLiteral("RSA-Key") << QString() << enter << enter;
}

void tst_main_window::keyboard_presses_and_dismisses()
{
    QFETCH(QString, blocker);
    QFETCH(QString, first_box);
    QFETCH(int, press_key);
    QFETCH(int, dismiss_key);
    const bool blocker_is_file = blocker == QStringLiteral("RSA-Key");
    if (blocker_is_file) {
        QFile file(box->path(blocker));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (!blocker.isEmpty()) {
        QVERIFY(QDir(box->dir.path()).mkpath(blocker));
    }

    const auto press_space = [&] {
        box_answerer answer([&](QMessageBox *shown) {
            QTest::keyClick(shown->windowHandle(), static_cast<Qt::Key>(dismiss_key));
        });
        QTest::keyClick(window->windowHandle(), static_cast<Qt::Key>(press_key));
        return answer.seen;
    };
    const auto titles = [](const std::vector<seen_box> &seen) {
        QStringList result;
        for (const auto &shown : seen)
            result << shown.title;
        return result;
    };

    // The freshly shown window gives the button the focus, so the key presses it.
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QApplication::focusWidget(), generate_button);
    const auto first = press_space();
    QCOMPARE(titles(first), first_box.isEmpty() ? QStringList() : QStringList{first_box});
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    if (!first.empty()) {
        // The window manager gives the window back its activation when the box goes; the
        // offscreen platform has none to do it.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    // The focus is back on the button, so the key presses it again.
    QCOMPARE(QApplication::focusWidget(), generate_button);
    if (blocker_is_file)
        QVERIFY(QFile::remove(box->path(blocker)));
    QCOMPARE(titles(press_space()), QStringList{blocker_is_file ? success_title : first_box});
}

void tst_main_window::a_held_key_presses_once()
{
    QVERIFY(QTest::qWaitForWindowActive(window));
    const auto key = [](QWindow *target, bool down, bool repeat) {
        QTest::simulateEvent(target, down, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                             repeat);
    };
    // Return goes down on the button, and again on the box, which it dismisses; held there, its
    // repeats and its release come to the window once the box is gone.
    {
        box_answerer answer([&](QMessageBox *shown) { key(shown->windowHandle(), true, false); });
        key(window->windowHandle(), true, false);
        QCOMPARE(answer.seen.size(), std::size_t{1});
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(QApplication::focusWidget(), generate_button);
        for (int i = 0; i < 5; ++i)
            key(window->windowHandle(), true, true);
        key(window->windowHandle(), false, false);
        QTest::qWait(200);
        QCOMPARE(answer.seen.size(), std::size_t{1});
    }

    // Held down on the button from the start, it presses once too.
    box_answerer answer;
    key(window->windowHandle(), true, false);
    QCOMPARE(answer.seen.size(), std::size_t{1});
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    for (int i = 0; i < 5; ++i)
        key(window->windowHandle(), true, true);
    key(window->windowHandle(), false, false);
    QTest::qWait(200);
    QCOMPARE(answer.seen.size(), std::size_t{1});
}

void tst_main_window::the_focus_shows_from_the_start_and_after_a_box()
{
    // As the user sees it: the button drawn with the focus differs from the same button without.
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QApplication::focusWidget(), generate_button);
    const auto focused = generate_button->grab().toImage();
    generate_button->clearFocus();
    QVERIFY(!generate_button->hasFocus());
    const auto unfocused = generate_button->grab().toImage();
    QVERIFY2(focused != unfocused, "the focused button looks like an unfocused one");

    // After a press from the keyboard and its box, the mark is back with the focus.
    generate_button->setFocus(Qt::OtherFocusReason);
    box_answerer answer(
        [](QMessageBox *shown) { QTest::keyClick(shown->windowHandle(), Qt::Key_Return); });
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    QCOMPARE(answer.seen.size(), std::size_t{1});
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QApplication::focusWidget(), generate_button);
    QCOMPARE(generate_button->grab().toImage(), focused);
}

QTEST_MAIN(tst_main_window)
#include "tst_main_window.moc"
