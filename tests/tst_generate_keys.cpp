// The button's whole road: folder, key files and the box the user sees, as every system has it.

#include "key_check.h"
#include "key_files.h"
#include "press.h"
#include "sandbox.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QTest>
#include <gmp.h>
#include <optional>
#include <set>

namespace
{

} // namespace

class tst_generate_keys : public QObject
{
    Q_OBJECT

private slots:
    void init() { box.emplace(); }
    void cleanup() { box.reset(); }

    void first_press_saves_a_matching_pair();
    void later_presses_replace_the_pair_in_the_same_folder();
    void failures_data();
    void failures();
    void error_text_is_only_the_latest_reason();
    void presses_while_busy_are_ignored();
    void twenty_pairs_share_no_factor();
    void press_saves_in_any_named_folder_data();
    void press_saves_in_any_named_folder();
    void create_dir_enters_the_folder_data();
    void create_dir_enters_the_folder();

private:
    std::optional<sandbox> box;
};

void tst_generate_keys::first_press_saves_a_matching_pair()
{
    const auto boxes = press(box->generate_button);

    QVERIFY(is_success(boxes, *box));
    QCOMPARE(folder_entries(box->path(QStringLiteral("RSA-Key"))), key_file_names);
    QVERIFY(!verify_pair(*box).isEmpty());
    QCOMPARE(QDir::currentPath(), box->dir.path());

    // The files are exactly GnuTLS's PEM export: no added bytes, no line-ending translation.
    const auto private_bytes = file_bytes(box->path(private_pem));
    const auto public_bytes = file_bytes(box->path(public_pem));
    QVERIFY(private_bytes.startsWith("-----BEGIN PRIVATE KEY-----\n"));
    QVERIFY(private_bytes.endsWith("-----END PRIVATE KEY-----\n"));
    QVERIFY(public_bytes.startsWith("-----BEGIN PUBLIC KEY-----\n"));
    QVERIFY(public_bytes.endsWith("-----END PUBLIC KEY-----\n"));
    QVERIFY(!private_bytes.contains('\r'));
    QVERIFY(!public_bytes.contains('\r'));
    QCOMPARE(private_bytes, reexport_private_key(box->path(private_pem)));
    QCOMPARE(public_bytes, reexport_public_key(box->path(public_pem)));
}

void tst_generate_keys::later_presses_replace_the_pair_in_the_same_folder()
{
    QVERIFY(is_success(press(box->generate_button), *box));
    const auto first = verify_pair(*box);
    QVERIFY(is_success(press(box->generate_button), *box));
    const auto second = verify_pair(*box);

    QVERIFY(!first.isEmpty());
    QVERIFY(!second.isEmpty());
    QVERIFY(first != second);
    // No nested RSA-Key, no temporary file left beside the keys.
    QCOMPARE(folder_entries(box->dir.path()), QStringList{QStringLiteral("RSA-Key")});
    QCOMPARE(folder_entries(box->path(QStringLiteral("RSA-Key"))), key_file_names);
}

void tst_generate_keys::failures_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<bool>("blocker_is_folder");
    QTest::addColumn<bool>("error_box");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("private_written");

    // A regular file where the folder should be: no box at all, a line on standard error.
    QTest::addRow("regular file named RSA-Key")
        << QStringLiteral("RSA-Key") << false << false << QStringLiteral("RSA-Key") << false;
    QTest::addRow("folder at private_key.pem")
        << private_pem << true << true << QStringLiteral("private_key.pem") << false;
    QTest::addRow("folder at public_key.pem")
        << public_pem << true << true << QStringLiteral("public_key.pem") << true;
}

void tst_generate_keys::failures()
{
    QFETCH(QString, blocker);
    QFETCH(bool, blocker_is_folder);
    QFETCH(bool, error_box);
    QFETCH(QString, reason);
    QFETCH(bool, private_written);

    const QByteArray earlier_public = "earlier public key\n";
    if (blocker_is_folder) {
        QVERIFY(QDir(box->dir.path()).mkpath(blocker));
        if (blocker != public_pem)
            write_file(box->path(public_pem), earlier_public);
    } else {
        write_file(box->path(blocker), "not a folder\n");
    }

    std::vector<seen_box> boxes;
    const auto errors = capture_stderr([&] { boxes = press(box->generate_button); });
    QCOMPARE(QDir::currentPath(), box->dir.path());

    if (error_box) {
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].title, error_title);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].parent, box->window.get());
        QVERIFY2(boxes[0].text.startsWith(error_prefix), qPrintable(boxes[0].text));
        const auto failure_text = boxes[0].text.mid(error_prefix.size());
        QVERIFY2(failure_text.contains(reason), qPrintable(failure_text));
        QVERIFY2(!failure_text.contains(u'\n'), qPrintable(failure_text));
        QVERIFY(errors.isEmpty());
        // The failed file's temporary is gone again.
        QCOMPARE(folder_entries(box->path(QStringLiteral("RSA-Key"))), key_file_names);
    } else {
        QVERIFY(boxes.empty());
        QVERIFY2(errors.contains(reason.toUtf8()), errors.constData());
        QCOMPARE(errors.count('\n'), 1);
        QVERIFY(!QFileInfo::exists(box->path(private_pem)));
    }

    if (private_written) {
        QVERIFY(read_private_key(box->path(private_pem)).bits == 2048);
    } else if (blocker != public_pem && blocker_is_folder) {
        QCOMPARE(file_bytes(box->path(public_pem)), earlier_public);
    }

    // The button works again once the way is clear.
    QVERIFY(blocker_is_folder ? QDir(box->path(blocker)).removeRecursively()
                              : QFile::remove(box->path(blocker)));
    QVERIFY(is_success(press(box->generate_button), *box));
    QVERIFY(!verify_pair(*box).isEmpty());
}

void tst_generate_keys::error_text_is_only_the_latest_reason()
{
    QVERIFY(QDir(box->dir.path()).mkpath(private_pem));
    const auto first = press(box->generate_button);
    QCOMPARE(first.size(), std::size_t{1});
    QVERIFY(first[0].text.contains(QStringLiteral("private_key.pem")));

    QVERIFY(QDir(box->path(private_pem)).removeRecursively());
    QVERIFY(QDir(box->dir.path()).mkpath(public_pem));
    const auto second = press(box->generate_button);
    QCOMPARE(second.size(), std::size_t{1});
    QCOMPARE(second[0].title, error_title);
    QVERIFY(second[0].text.startsWith(error_prefix));
    const auto failure_text = second[0].text.mid(error_prefix.size());
    QVERIFY2(failure_text.contains(QStringLiteral("public_key.pem")), qPrintable(failure_text));
    QVERIFY2(!failure_text.contains(QStringLiteral("private_key.pem")), qPrintable(failure_text));
}

void tst_generate_keys::presses_while_busy_are_ignored()
{
    // Clicks queued while the pair is made reach the button only once the box is up.
    for (int i = 0; i < 2; ++i) {
        const QPointF centre = box->generate_button->rect().center();
        const auto global = box->generate_button->mapToGlobal(centre);
        QCoreApplication::postEvent(box->generate_button,
                                    new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                    Qt::LeftButton, Qt::LeftButton, {}));
        QCoreApplication::postEvent(box->generate_button,
                                    new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                    Qt::LeftButton, Qt::NoButton, {}));
    }
    QByteArray key_while_shown;
    const auto boxes = press(box->generate_button, [&] {
        QTest::mouseClick(box->generate_button, Qt::LeftButton);
        box->generate_button->click();
        key_while_shown = file_bytes(box->path(private_pem));
    });
    QCoreApplication::processEvents();

    QVERIFY(is_success(boxes, *box));
    QCOMPARE(file_bytes(box->path(private_pem)), key_while_shown);
    QVERIFY(box->generate_button->isEnabled());
}

void tst_generate_keys::twenty_pairs_share_no_factor()
{
    std::vector<QByteArray> moduli;
    for (int i = 0; i < 20; ++i) {
        QVERIFY(is_success(press(box->generate_button), *box));
        const auto priv = read_private_key(box->path(private_pem));
        QCOMPARE(priv.bits, 2048u);
        QCOMPARE(priv.exponent, QByteArray::fromHex("010001"));
        QCOMPARE(read_public_key(box->path(public_pem)).modulus, priv.modulus);
        moduli.push_back(priv.modulus);
    }
    QCOMPARE(std::set<QByteArray>(moduli.begin(), moduli.end()).size(), moduli.size());

    // A weak random source shows as moduli with a prime in common.
    const auto to_mpz = [](mpz_t out, const QByteArray &bytes) {
        mpz_init(out);
        mpz_import(out, static_cast<size_t>(bytes.size()), 1, 1, 0, 0, bytes.constData());
    };
    for (std::size_t i = 0; i < moduli.size(); ++i) {
        for (std::size_t j = i + 1; j < moduli.size(); ++j) {
            mpz_t a, b, gcd;
            to_mpz(a, moduli[i]);
            to_mpz(b, moduli[j]);
            mpz_init(gcd);
            mpz_gcd(gcd, a, b);
            const bool coprime = mpz_cmp_ui(gcd, 1) == 0;
            mpz_clears(a, b, gcd, nullptr);
            QVERIFY2(coprime, qPrintable(QStringLiteral("pairs %1 and %2").arg(i).arg(j)));
        }
    }
}

void tst_generate_keys::press_saves_in_any_named_folder_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("past_max_path");

    QTest::addRow("a Japanese folder with a space")
        << QStringList{QStringLiteral("鍵 フォルダ")} << false;
    // Two folders of 150 characters: the keys' full paths pass MAX_PATH (260), which Windows'
    // file calls take in their long form.
    QTest::addRow("key paths past 260 characters")
        << QStringList{QString(150, u'a'), QString(150, u'b')} << true;
}

void tst_generate_keys::press_saves_in_any_named_folder()
{
    QFETCH(QStringList, folders);
    QFETCH(bool, past_max_path);
    const auto path = folders.join(u'/');
    QVERIFY(QDir(box->dir.path()).mkpath(path));
    QVERIFY(QDir::setCurrent(box->path(path)));
    const auto back = qScopeGuard([&] { QDir::setCurrent(box->dir.path()); });
    QCOMPARE(QDir(box->path(path)).absoluteFilePath(private_pem).size() > 260, past_max_path);

    presses_replace_the_pair_here(*box);
}

void tst_generate_keys::create_dir_enters_the_folder_data()
{
    QTest::addColumn<bool>("folder_exists");
    QTest::addRow("folder missing") << false;
    QTest::addRow("folder present") << true;
}

void tst_generate_keys::create_dir_enters_the_folder()
{
    QFETCH(bool, folder_exists);
    if (folder_exists)
        QVERIFY(QDir(box->dir.path()).mkdir(QStringLiteral("RSA-Key")));

    create_dir();

    QCOMPARE(QDir::currentPath(), box->path(QStringLiteral("RSA-Key")));
    QVERIFY(folder_entries(QDir::currentPath()).isEmpty());
}

QTEST_MAIN(tst_generate_keys)
#include "tst_generate_keys.moc"
