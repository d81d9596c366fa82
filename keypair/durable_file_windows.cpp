// Durable files on Windows: UTF-16 names from start to end, the data flushed and the move over
// the name written through, the private key's DACL given when the file is created.

#include "durable_file.h"
#include "open_folder_windows.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

namespace
{

// Tries at a free temporary name before giving up, as mkstemp does.
constexpr int name_attempts = 100;

enum class inheritance { none, by_contents };

// A security descriptor written in SDDL.
local_ptr security_from_sddl(const std::wstring &sddl, const char *name)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &descriptor, nullptr) == 0)
        throw_windows_error(name);
    return local_ptr{descriptor};
}

// Full access for the user, SYSTEM and Administrators, and for nobody else: the DACL is protected
// ("P"), so nothing is inherited from the folder. Windows' OpenSSH accepts a private key so held.
// A folder's entries may be handed down to the files and folders made in it.
local_ptr owner_only_security(const char *name, inheritance handed_down = inheritance::none)
{
    const std::wstring flags = handed_down == inheritance::by_contents ? L"OICI" : L"";
    const auto sddl = L"D:P(A;" + flags + L";FA;;;SY)(A;" + flags + L";FA;;;BA)(A;" + flags +
                      L";FA;;;" + current_user_sid(name) + L")";
    return security_from_sddl(sddl, name);
}

// Marks an open file to be removed when its last handle closes, or clears the mark. Windows
// closes a process's handles however it ends, so a marked file never outlives its press.
bool mark_for_deletion(HANDLE file, bool remove) noexcept
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

// A new file beside the one it will replace, marked for deletion from its creation; removed again
// unless it was moved into place.
struct temporary_file {
    temporary_file() = default;
    temporary_file(const temporary_file &) = delete;
    temporary_file &operator=(const temporary_file &) = delete;
    ~temporary_file()
    {
        if (path.empty())
            return;
        // The mark may have been cleared for the move that failed.
        if (file.valid())
            mark_for_deletion(file.handle, true);
        file.close();
        ::DeleteFileW(path.c_str());
    }

    owned_handle file;
    std::wstring path;
};

// `target`, a dot and six random letters or digits.
std::wstring temporary_name(const std::wstring &target)
{
    static constexpr wchar_t letters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(letters) - 2);
    std::wstring result = target + L'.';
    for (int i = 0; i < 6; ++i)
        result += letters[pick(random)];
    return result;
}

// Creates a temporary beside `target` that nobody else holds, with `security` (or the folder's
// inherited rights), trying another name where one is taken.
void create_temporary(const std::wstring &target, SECURITY_ATTRIBUTES *security,
                      temporary_file &temporary, const char *name)
{
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        auto candidate = temporary_name(target);
        // DELETE, so that it can be marked and moved; shared for deletion, so that the move
        // over the key can open it while this handle holds it.
        temporary.file.handle =
            ::CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, security,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (temporary.file.valid()) {
            temporary.path = std::move(candidate);
            if (!mark_for_deletion(temporary.file.handle, true))
                throw_windows_error(name);
            return;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            throw_windows_error(name, error);
    }
    throw_windows_error(name, ERROR_FILE_EXISTS);
}

void write_all(HANDLE file, std::span<const unsigned char> bytes, const char *name)
{
    while (!bytes.empty()) {
        constexpr std::size_t most = 1U << 30;
        DWORD written = 0;
        const auto count = static_cast<DWORD>(bytes.size() < most ? bytes.size() : most);
        if (::WriteFile(file, bytes.data(), count, &written, nullptr) == 0)
            throw_windows_error(name);
        if (written == 0)
            throw_windows_error(name, ERROR_WRITE_FAULT);
        bytes = bytes.subspan(written);
    }
}

// The full name of `path`, relative to the working directory.
std::wstring full_path(const char *path, const char *name)
{
    const auto relative = widen(path);
    const DWORD size = ::GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(relative.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        throw_windows_error(name);
    full.resize(length);
    return full;
}

// `name` in the folder `folder` (a full path), in the long form.
std::wstring path_in(const std::wstring &folder, const char *name)
{
    auto path = long_form(folder);
    if (!path.ends_with(L'\\'))
        path += L'\\';
    return path + widen(name);
}

} // namespace

void open_folder_closer::operator()(open_folder_handle *folder) const noexcept
{
    delete folder;
}

open_folder_ptr open_folder(const char *path, const char *name)
{
    auto folder = open_folder_ptr{new open_folder_handle{full_path(path, name), owned_handle{}}};
    const auto &full = folder->path;
    // READ_CONTROL, so that its rights can be read from this very handle; its attributes name the
    // folder's lock.
    folder->folder.handle = ::CreateFileW(long_form(full).c_str(),
                                          FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (!folder->folder.valid())
        throw_windows_error(name);
    return folder;
}

open_folder_ptr hold_folder(const char *path, const char *name)
{
    // Its full name is enough to come back by: Windows lets no folder be renamed while a program
    // has it, or a folder inside it, as its working directory.
    return open_folder_ptr{new open_folder_handle{full_path(path, name), owned_handle{}}};
}

bool make_folder(const char *name)
{
    // What is made inside inherits the folder's entries: the public key is the user's, SYSTEM's
    // and Administrators' alone too, whatever the folder above hands down.
    const auto descriptor = owner_only_security(name, inheritance::by_contents);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    if (::CreateDirectoryW(long_form(full_path(name, name)).c_str(), &security) != 0)
        return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS)
        return false;
    throw_windows_error(name, error);
}

namespace
{

// Whether the kernel object's owner is the account of SID `user`.
bool owned_by(HANDLE object, const std::wstring &user)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const local_ptr owned_descriptor{descriptor};
    return sid_string(owner) == user;
}

} // namespace

struct folder_lock_handle {
    HANDLE mutex;
};

void folder_lock_closer::operator()(folder_lock_handle *lock) const noexcept
{
    ::ReleaseMutex(lock->mutex);
    ::CloseHandle(lock->mutex);
    delete lock;
}

std::wstring folder_lock_name(const open_folder_handle &folder, const char *name)
{
    // Named by the folder itself, not by a path to it: two names of one folder (a mapped drive,
    // a short name) share one mutex. Every process of the user's session sees the name.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(folder.folder.handle, &info) == 0)
        throw_windows_error(name);
    wchar_t mutex_name[64];
    std::swprintf(mutex_name, std::size(mutex_name), L"Local\\rsa-keygen-%08lx-%08lx%08lx",
                  info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    return mutex_name;
}

folder_lock lock_folder(const open_folder_handle &folder, const char *name)
{
    const auto mutex_name = folder_lock_name(folder, name);
    // The user's and SYSTEM's alone, and the user's own, whether this copy runs elevated or not:
    // an elevated copy's objects would be the Administrators', with a label above the user's
    // normal copies, which then could not open them. Its label is the normal one, medium.
    const auto user = current_user_sid(name);
    const auto descriptor = security_from_sddl(
        L"O:" + user + L"D:P(A;;GA;;;SY)(A;;GA;;;" + user + L")S:(ML;;NW;;;ME)", name);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    owned_handle mutex{::CreateMutexW(&security, FALSE, mutex_name.c_str())};
    if (!mutex.valid())
        throw_windows_error(name);
    // Made before this press by someone else: another account's, which may hold it for ever.
    if (::GetLastError() == ERROR_ALREADY_EXISTS && !owned_by(mutex.handle, user))
        throw std::runtime_error(std::string(name) + ": " + folder_in_use_reason);
    // Abandoned: its last holder ended in the middle of a press. The folder is this press's now,
    // and what it writes is read back before anyone is told it is saved.
    const auto limit = std::chrono::milliseconds{folder_wait_limit}.count();
    const DWORD waited = ::WaitForSingleObject(mutex.handle, static_cast<DWORD>(limit));
    if (waited == WAIT_TIMEOUT)
        throw std::runtime_error(std::string(name) + ": " + folder_in_use_reason);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        throw_windows_error(name);
    return folder_lock{new folder_lock_handle{std::exchange(mutex.handle, INVALID_HANDLE_VALUE)}};
}

std::size_t read_file(const open_folder_handle &folder, const char *name,
                      std::span<unsigned char> buffer)
{
    const owned_handle file{::CreateFileW(path_in(folder.path, name).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file.valid())
        throw_windows_error(name);
    std::size_t total = 0;
    while (total < buffer.size()) {
        constexpr std::size_t most = 1U << 30;
        const auto left = buffer.size() - total;
        DWORD count = 0;
        if (::ReadFile(file.handle, buffer.data() + total,
                       static_cast<DWORD>(left < most ? left : most), &count, nullptr) == 0)
            throw_windows_error(name);
        if (count == 0)
            break;
        total += count;
    }
    return total;
}

namespace
{

file_identity identity_by_handle(HANDLE file, const char *name)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) == 0)
        throw_windows_error(name);
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

} // namespace

file_identity identity_of(const open_folder_handle &folder, const char *name)
{
    // The name itself, not what a link there leads to; no right on the file is asked for.
    const owned_handle file{::CreateFileW(
        path_in(folder.path, name).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (!file.valid())
        throw_windows_error(name);
    return identity_by_handle(file.handle, name);
}

bool folder_in_place(const open_folder_handle &folder)
{
    return leads_to(folder.path, folder.folder.handle);
}

void enter_folder(const open_folder_handle &folder, const char *name)
{
    if (::SetCurrentDirectoryW(folder.path.c_str()) == 0)
        throw_windows_error(name);
}

void sync_folder(const open_folder_handle & /*folder*/, const char * /*name*/)
{
    // Windows keeps a folder's names in its file system's journal; the write-through move that
    // gives each file its name returns once that is on disk. SQLite does no more on Windows.
}

file_identity replace_file(const open_folder_handle &folder, const char *name,
                           std::span<const unsigned char> bytes, file_access access)
{
    const std::wstring target = path_in(folder.path, name);
    const auto descriptor =
        access == file_access::owner_only ? owner_only_security(name) : local_ptr{};
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    temporary_file temporary;
    create_temporary(target, descriptor ? &security : nullptr, temporary, name);
    write_all(temporary.file.handle, bytes, name);
    // Its result is the disk's word on the data: a failed flush may mean the bytes never land.
    if (::FlushFileBuffers(temporary.file.handle) == 0)
        throw_windows_error(name);
    // Whole and on disk, it may outlive the press now; it is moved over the key while this handle
    // still holds it, so it bears its temporary name unmarked only for the moment of the move.
    // The move returns once the new name is on disk.
    const auto written = identity_by_handle(temporary.file.handle, name);
    if (!mark_for_deletion(temporary.file.handle, false))
        throw_windows_error(name);
    if (::MoveFileExW(temporary.path.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        throw_windows_error(name);
    temporary.path.clear();
    if (!temporary.file.close())
        throw_windows_error(name);
    return written;
}
