#include "key_files.h"

#include "key_pair.h"

#include <QMessageBox>
#include <QSaveFile>
#include <QString>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace
{

const char *const folder_name = "RSA-Key";

[[noreturn]] void throw_file_error(const QSaveFile &file)
{
    throw std::runtime_error(
        (file.fileName() + QStringLiteral(": ") + file.errorString()).toStdString());
}

// The bytes go to a temporary file beside `name`, reach the disk, and only then take its place:
// a failure or a crash part-way leaves the earlier file whole.
void write_key_file(const QString &name, std::span<const unsigned char> bytes,
                    std::optional<QFileDevice::Permissions> permissions)
{
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw_file_error(file);
    // Before the first byte, whatever the umask or the mode of the file being replaced.
    if (permissions && !file.setPermissions(*permissions))
        throw_file_error(file);
    // A short write says nothing of why; the write of the rest brings out the reason (EFBIG...).
    const auto *data = reinterpret_cast<const char *>(bytes.data());
    const auto size = static_cast<qint64>(bytes.size());
    for (qint64 written = 0; written < size;) {
        const auto count = file.write(data + written, size - written);
        if (count <= 0)
            throw_file_error(file);
        written += count;
    }
    if (!file.commit())
        throw_file_error(file);
}

} // namespace

void create_dir()
{
    const std::filesystem::path folder{folder_name};
    if (!std::filesystem::exists(folder))
        std::filesystem::create_directories(folder);
    // Said here, since the library's own failure for this does not name the folder.
    std::error_code error;
    std::filesystem::current_path(folder, error);
    if (error)
        throw std::filesystem::filesystem_error("cannot enter the key folder", folder, error);
}

void write_key_pair(const pem_pair &pair)
{
    write_key_file(QStringLiteral("private_key.pem"), bytes_of(pair.private_key),
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    write_key_file(QStringLiteral("public_key.pem"), bytes_of(pair.public_key), std::nullopt);
}

void save_key_pair()
{
    write_key_pair(make_pem_pair());
}

void generate_keys(QWidget *parent)
{
    const auto start = std::filesystem::current_path();
    create_dir();
    try {
        save_key_pair();
        QMessageBox::information(parent, QStringLiteral("成功"),
                                 QStringLiteral("RSA鍵ペアが生成され、ファイルに保存されました。"));
    } catch (const std::exception &failure) {
        QMessageBox::critical(parent, QStringLiteral("エラー"),
                              QStringLiteral("鍵の生成中にエラーが発生しました:\n") +
                                  QString::fromStdString(failure.what()));
    }
    std::filesystem::current_path(start);
}
