#include "key_files.h"

#include "durable_file.h"
#include "folder_rule.h"
#include "key_pair.h"

#include <QMessageBox>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

void create_dir()
{
    const bool made = make_folder(key_folder_name);
    // A folder this press made goes again where the press ends here: the next press makes it
    // anew, and a refused press leaves nothing behind.
    try {
        // The folder's name lasts only once the folder holding it is synced.
        if (made)
            sync_folder(*open_folder(".", key_folder_name), key_folder_name);
        // The folder the keys will be written through, checked and then entered as it is open:
        // in a folder someone else can change, the keys could be swapped behind the user's back.
        const auto folder = open_folder(key_folder_name, key_folder_name);
        check_safe_folder(*folder, key_folder_name);
        enter_folder(*folder, key_folder_name);
    } catch (const std::exception &) {
        if (made) {
            std::error_code ignored;
            std::filesystem::remove(key_folder_name, ignored);
        }
        throw;
    }
}

namespace
{

// Whether the file `name` in `folder` holds `bytes` and nothing else. What was read is wiped as
// the key is, since it may be the private key.
bool holds(const open_folder_handle &folder, const char *name, std::span<const unsigned char> bytes)
{
    // One byte more than is expected, so that a longer file shows.
    const std::size_t size = bytes.size() + 1;
    const gnutls_bytes read{static_cast<unsigned char *>(gnutls_malloc(size)),
                            gnutls_wipe_free{size}};
    if (!read)
        throw std::bad_alloc();
    const auto count = read_file(folder, name, {read.get(), size});
    return count == bytes.size() && std::equal(bytes.begin(), bytes.end(), read.get());
}

} // namespace

void write_key_pair(const pem_pair &pair)
{
    // Both files are named relative to the folder, whatever bytes name the folders above it.
    const auto folder = open_folder(".", key_folder_name);
    const auto lock = lock_folder(*folder, key_folder_name);
    const std::pair<const char *, std::span<const unsigned char>> files[] = {
        {"private_key.pem", bytes_of(pair.private_key)},
        {"public_key.pem", bytes_of(pair.public_key)},
    };
    const file_identity written[] = {
        replace_file(*folder, files[0].first, files[0].second, file_access::owner_only),
        replace_file(*folder, files[1].first, files[1].second, file_access::others_read),
    };
    // A program that takes no lock (another tool, an older copy of this one) may still have put
    // its own file in the place of one of ours: the pair is saved only if both names hold it,
    // and, once both are read, both names still are the files this press wrote, so that the two
    // halves were there together.
    const auto changed = [](const char *name) {
        return std::runtime_error(std::string(name) + ": " + changed_file_reason);
    };
    for (const auto &[name, bytes] : files) {
        if (!holds(*folder, name, bytes))
            throw changed(name);
    }
    for (std::size_t i = 0; i < std::size(files); ++i) {
        if (identity_of(*folder, files[i].first) != written[i])
            throw changed(files[i].first);
    }
    // And the names led into the folder this press holds, not into one put in its place.
    if (!folder_in_place(*folder))
        throw changed(key_folder_name);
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
