/*
 * Plays the user for message boxes and captures standard error. press sets up a box_answerer, then
 * clicks; if the click opens a modal box, that box's event loop keeps the answerer's timer firing,
 * which dismisses the box and lets the click return.
 */
#include "press.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <iostream>
#include <unistd.h>

void click_ok(QMessageBox *box)
{
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
}

box_answerer::box_answerer(std::function<void(QMessageBox *)> dismiss,
                           std::function<void()> while_shown)
{
    timer.setInterval(5);
    QObject::connect(
        &timer, &QTimer::timeout,
        [this, dismiss = std::move(dismiss), while_shown = std::move(while_shown)] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible() || !box->isActiveWindow())
                return;
            // Noted before the dismissal, while the box is still there to be read.
            seen.push_back({box->windowTitle(), box->text(), box->icon(), box->parentWidget()});
            if (while_shown)
                while_shown();
            dismiss(box);
        });
    timer.start();
}

std::vector<seen_box> press(QAbstractButton *button, const std::function<void()> &while_shown)
{
    box_answerer answer(click_ok, while_shown);
    QTest::mouseClick(button, Qt::LeftButton);
    return std::move(answer.seen);
}

QByteArray capture_stderr(const std::function<void()> &action)
{
    QTemporaryFile sink;
    if (!sink.open())
        return "cannot open a file for standard error";
    // Text buffered earlier goes to the real standard error, not into the file.
    std::cerr.flush();
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(sink.handle(), STDERR_FILENO);
    action();
    std::cerr.flush();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Writing through the duplicated descriptor moved the shared file offset, so reading must
    // start over.
    sink.seek(0);
    return sink.readAll();
}
