#include "press.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>

std::vector<seen_box> press(QAbstractButton *button, const std::function<void()> &while_shown)
{
    std::vector<seen_box> seen;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        seen.push_back({box->windowTitle(), box->text(), box->icon(), box->parentWidget()});
        if (while_shown)
            while_shown();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    answer.start();
    QTest::mouseClick(button, Qt::LeftButton);
    answer.stop();
    return seen;
}
