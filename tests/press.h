#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <vector>

class QAbstractButton;

// What the user saw of one modal box.
struct seen_box {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
};

// Clicks `button` with the mouse and dismisses with its OK button every message box that comes up
// until the click returns. `while_shown` runs once for each box before it is dismissed.
std::vector<seen_box> press(QAbstractButton *button, const std::function<void()> &while_shown = {});
