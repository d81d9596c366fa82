#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <memory>

class QAbstractButton;
class QWidget;

// A fresh empty working directory with the real main window open in it; the directory the test
// started in comes back when it ends.
struct sandbox {
    sandbox();
    ~sandbox();
    sandbox(const sandbox &) = delete;
    sandbox &operator=(const sandbox &) = delete;

    QString path(const QString &relative) const { return dir.filePath(relative); }

    QString previous_dir = QDir::currentPath();
    QTemporaryDir dir;
    std::unique_ptr<QWidget> window;
    QAbstractButton *generate_button = nullptr;
};
