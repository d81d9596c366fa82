// What the user sees of the window, and how it ends.

#include "press.h"
#include "sandbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>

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

QTEST_MAIN(tst_main_window)
#include "tst_main_window.moc"
