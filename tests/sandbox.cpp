/*
 * Opens the main window in a temporary working directory and checks what presses leave behind. The
 * constructor enters the directory and waits until the window is exposed, so a test can press at
 * once; the destructor goes back. The checks combine the boxes that press recorded with the key
 * files as key_check reads them.
 */
#include "sandbox.h"

#include "key_check.h"
#include "main_window.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QWidget>
#include <stdexcept>

sandbox::sandbox(const QString &parent)
    : dir(parent + u'/' + QCoreApplication::applicationName() + QStringLiteral("-XXXXXX")),
      window(make_main_window())
{
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        throw std::runtime_error("cannot enter a temporary directory");
    generate_button = window->findChild<QAbstractButton *>(QStringLiteral("generate_button"));
    if (generate_button == nullptr)
        throw std::runtime_error("the window has no generate_button");
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        throw std::runtime_error("the window was not shown");
}

sandbox::~sandbox()
{
    // Runs before the members are destroyed, so the process has left `dir` by the time
    // QTemporaryDir removes it.
    QDir::setCurrent(previous_dir);
}

bool is_success(const std::vector<seen_box> &boxes, const sandbox &box)
{
    return boxes.size() == 1 && boxes[0].title == success_title && boxes[0].text == success_text &&
           boxes[0].icon == QMessageBox::Information && boxes[0].parent == box.window.get();
}

QByteArray verify_pair(const sandbox &box)
{
    return verify_pair(box.dir.path());
}

void write_file(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // A failed check returns from this function alone; the caller runs on.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(contents), contents.size());
}

void presses_replace_the_pair_here(const sandbox &box)
{
    QVERIFY(is_success(press(box.generate_button), box));
    QCOMPARE(folder_entries(QStringLiteral("RSA-Key")), key_file_names);
    QVERIFY(!verify_pair(QStringLiteral(".")).isEmpty());
    QCOMPARE(file_bytes(private_pem), reexport_private_key(private_pem));
    const auto first_key = file_bytes(private_pem);
    QVERIFY(is_success(press(box.generate_button), box));
    // A second press that saved nothing would still leave a valid pair, so the key must also have
    // changed.
    QVERIFY(file_bytes(private_pem) != first_key);
    QCOMPARE(folder_entries(QStringLiteral("RSA-Key")), key_file_names);
    QVERIFY(!verify_pair(QStringLiteral(".")).isEmpty());
}
