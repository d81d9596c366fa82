#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

class QAbstractButton;

// What the boxes say.
inline const QString success_title = QStringLiteral("成功");
inline const QString success_text =
    QStringLiteral("RSA鍵ペアが生成され、ファイルに保存されました。");
inline const QString error_title = QStringLiteral("エラー");
inline const QString error_prefix = QStringLiteral("鍵の生成中にエラーが発生しました:\n");

// What the user saw of one modal box.
struct seen_box {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
};

// Dismisses a box as most users do: a click on its OK button.
void click_ok(QMessageBox *box);

// Answers, while it lives, every message box that comes up, once the box has the focus as a
// user would see it: notes what it shows, runs `while_shown`, then dismisses it with `dismiss`.
class box_answerer
{
public:
    explicit box_answerer(std::function<void(QMessageBox *)> dismiss = click_ok,
                          std::function<void()> while_shown = {});
    box_answerer(const box_answerer &) = delete;
    box_answerer &operator=(const box_answerer &) = delete;

    std::vector<seen_box> seen;

private:
    QTimer timer;
};

// Runs `action` with standard error going to a file, and returns what it wrote.
QByteArray capture_stderr(const std::function<void()> &action);

// Clicks `button` with the mouse and answers every box that comes up until the click returns,
// clicking its OK button. `while_shown` runs once for each box before it is dismissed.
std::vector<seen_box> press(QAbstractButton *button, const std::function<void()> &while_shown = {});
