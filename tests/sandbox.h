#pragma once

#include "press.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <vector>

class QAbstractButton;
class QWidget;

// A fresh empty working directory with the real main window open in it, made in `parent` (the
// temporary folder, as TMPDIR names it, unless the test names another); the directory the test
// started in comes back when it ends.
struct sandbox {
    explicit sandbox(const QString &parent = QDir::tempPath());
    ~sandbox();
    sandbox(const sandbox &) = delete;
    sandbox &operator=(const sandbox &) = delete;

    QString path(const QString &relative) const { return dir.filePath(relative); }

    QString previous_dir = QDir::currentPath();
    QTemporaryDir dir;
    std::unique_ptr<QWidget> window;
    QAbstractButton *generate_button = nullptr;
};

// The one box of a press that saved: 成功 with its text, over the window.
bool is_success(const std::vector<seen_box> &boxes, const sandbox &box);

// Both key files of a press in the sandbox: a matching pair's modulus, else empty.
QByteArray verify_pair(const sandbox &box);

void write_file(const QString &path, const QByteArray &contents);

// Two presses in the working directory, whatever it is: each saves a new matching pair, exactly
// as GnuTLS exports it, and leaves nothing but the two files in RSA-Key.
void presses_replace_the_pair_here(const sandbox &box);
