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
    if (make_folder(key_folder_name)) {
        // The folder's name lasts only once the folder holding it is synced. If that fails, the
        // new folder goes again, so that the next press makes it anew and syncs it.
        try {
            sync_folder(*open_folder(".", key_folder_name), key_folder_name);
        } catch (const std::system_error &) {
            std::error_code ignored;
            std::filesystem::remove(key_folder_name, ignored);
            throw;
        }
    }
    // The folder the keys will be written through, checked and then entered as it is open: in a
    // folder someone else can change, the keys could be swapped behind the user's back.
    const auto folder = open_folder(key_folder_name, key_folder_name);
    check_safe_folder(*folder, key_folder_name);
    enter_folder(*folder, key_folder_name);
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
    // Held open, so that the way back holds however the folder is renamed while a box is up.
    const auto start = hold_folder(".", key_folder_name);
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
    enter_folder(*start, key_folder_name);
}
