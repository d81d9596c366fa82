#include "key_files.h"

#include "durable_file.h"
#include "key_pair.h"

#include <QMessageBox>
#include <QString>
#include <filesystem>
#include <stdexcept>
#include <system_error>

void create_dir()
{
    const std::filesystem::path folder{key_folder_name};
    if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directories(folder);
        // The folder's name lasts only once the folder holding it is synced. If that fails, the
        // new folder goes again, so that the next press makes it anew and syncs it.
        try {
            sync_folder(*open_folder(".", key_folder_name), key_folder_name);
        } catch (const std::system_error &) {
            std::error_code ignored;
            std::filesystem::remove(folder, ignored);
            throw;
        }
    }
    // The system's own call, whose failure names the folder with the system's own reason.
    enter_folder(key_folder_name);
}

void write_key_pair(const pem_pair &pair)
{
    // Both files are named relative to the folder, whatever bytes name the folders above it.
    const auto folder = open_folder(".", key_folder_name);
    replace_file(*folder, "private_key.pem", bytes_of(pair.private_key), file_access::owner_only);
    replace_file(*folder, "public_key.pem", bytes_of(pair.public_key), file_access::usual);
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
