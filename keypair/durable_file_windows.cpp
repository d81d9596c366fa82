// Durable files on Windows: UTF-16 names from start to end, the data flushed and the move over
// the name written through, the private key's DACL given when the file is created.

#include "durable_file.h"

#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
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

// UTF-16 from UTF-8; the program's own names are ASCII, and no code page is involved.
std::wstring widen(const char *text)
{
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string to_utf8(const wchar_t *text, int length)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

// Windows' own description of an error, in the user's language, as UTF-8 on one line.
class windows_error_category : public std::error_category
{
public:
    const char *name() const noexcept override { return "windows"; }

    std::string message(int code) const override
    {
        wchar_t *text = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        if (length == 0)
            return "error " + std::to_string(code);
        std::wstring wide(text, length);
        ::LocalFree(text);
        for (auto &character : wide) {
            if (character == L'\r' || character == L'\n')
                character = L' ';
        }
        wide.erase(wide.find_last_not_of(L' ') + 1);
        return to_utf8(wide.data(), static_cast<int>(wide.size()));
    }
};

const std::error_category &windows_category()
{
    static const windows_error_category category;
    return category;
}

[[noreturn]] void throw_windows_error(const char *name, DWORD error = ::GetLastError())
{
    throw std::system_error(static_cast<int>(error), windows_category(), name);
}

// A handle closed when it goes out of scope.
struct owned_handle {
    explicit owned_handle(HANDLE value = INVALID_HANDLE_VALUE) noexcept : handle(value) {}
    owned_handle(const owned_handle &) = delete;
    owned_handle &operator=(const owned_handle &) = delete;
    ~owned_handle() { close(); }

    bool valid() const noexcept { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    // Closes now, so that the caller can check what the system says of it.
    bool close() noexcept
    {
        if (!valid())
            return true;
        return ::CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE)) != 0;
    }

    HANDLE handle;
};

// Memory the system handed out with LocalAlloc.
struct local_free {
    void operator()(void *memory) const noexcept { ::LocalFree(memory); }
};
using local_ptr = std::unique_ptr<void, local_free>;

// The user this process runs as, in SDDL's form (S-1-5-21-...).
std::wstring current_user_sid(const char *name)
{
    HANDLE token_handle = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle) == 0)
        throw_windows_error(name);
    const owned_handle token{token_handle};
    DWORD size = 0;
    ::GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (::GetTokenInformation(token.handle, TokenUser, buffer.data(), size, &size) == 0)
        throw_windows_error(name);
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
    wchar_t *text = nullptr;
    if (::ConvertSidToStringSidW(user->User.Sid, &text) == 0)
        throw_windows_error(name);
    const local_ptr owned_text{text};
    return text;
}

enum class inheritance { none, by_contents };

// Full access for the user, SYSTEM and Administrators, and for nobody else: the DACL is protected
// ("P"), so nothing is inherited from the folder. Windows' OpenSSH accepts a private key so held.
// A folder's entries may be handed down to the files and folders made in it.
local_ptr owner_only_security(const char *name, inheritance handed_down = inheritance::none)
{
    const std::wstring flags = handed_down == inheritance::by_contents ? L"OICI" : L"";
    const auto sddl = L"D:P(A;" + flags + L";FA;;;SY)(A;" + flags + L";FA;;;BA)(A;" + flags +
                      L";FA;;;" + current_user_sid(name) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &descriptor, nullptr) == 0)
        throw_windows_error(name);
    return local_ptr{descriptor};
}

// Windows' own installer service, which owns the system's folders.
constexpr wchar_t trusted_installer_sid[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Whether `sid` is the user this process runs as, SYSTEM, Administrators, TrustedInstaller, or
// CREATOR OWNER (which stands for whoever makes an entry, and so gives no one a right to make it).
bool is_trusted(PSID sid, const std::wstring &user)
{
    if (::IsWellKnownSid(sid, WinLocalSystemSid) != 0 ||
        ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) != 0 ||
        ::IsWellKnownSid(sid, WinCreatorOwnerSid) != 0)
        return true;
    wchar_t *text = nullptr;
    if (::ConvertSidToStringSidW(sid, &text) == 0)
        return false;
    const local_ptr owned_text{text};
    return user == text || std::wstring(trusted_installer_sid) == text;
}

// Rights that change a folder's entries or the folder itself, or its rights.
constexpr ACCESS_MASK changing_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE |
                                        FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER |
                                        GENERIC_WRITE | GENERIC_ALL;
// Rights on a folder above the key folder that let their holder rename or remove it or what it
// holds, or give themselves that right. Adding entries alone (a drive root's "create folders")
// changes nothing that is there.
constexpr ACCESS_MASK removing_rights =
    DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

enum class handed_down { count, skip };

// The account an entry that grants names, where its layout is known; nullptr where it is not
// (a compound entry, a type newer than this program), which then counts as another account's.
PSID granted_sid(void *ace)
{
    const auto type = static_cast<ACE_HEADER *>(ace)->AceType;
    switch (type) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        // Both begin with the same header, mask and SID.
        return &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
        // The SID follows whichever of the two GUIDs the flags say are there.
        auto *object = static_cast<ACCESS_ALLOWED_OBJECT_ACE *>(ace);
        auto *at = reinterpret_cast<unsigned char *>(&object->ObjectType);
        if ((object->Flags & ACE_OBJECT_TYPE_PRESENT) != 0)
            at += sizeof(GUID);
        if ((object->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0)
            at += sizeof(GUID);
        return at;
    }
    default:
        return nullptr;
    }
}

// Whether an entry of this type takes rights away or only records their use: every other type
// grants what its mask says.
bool grants_nothing(BYTE type)
{
    switch (type) {
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_ACE_TYPE:
    case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_ACE_TYPE:
    case SYSTEM_ALARM_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_CALLBACK_ACE_TYPE:
    case SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE:
        return true;
    default:
        return false;
    }
}

// Whether an account other than the trusted ones is allowed any of `rights` by the DACL; a
// missing DACL lets everyone do everything. Entries handed down only to what the folder holds
// (inherit-only) count where `inherit_only` says so: on the key folder they say what others may
// do to the keys made in it; on a folder above, they concern only what is made below it.
bool others_allowed(const ACL *dacl, ACCESS_MASK rights, const std::wstring &user,
                    handed_down inherit_only)
{
    if (dacl == nullptr)
        return true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (::GetAce(const_cast<ACL *>(dacl), i, &ace) == 0)
            return true;
        const auto *header = static_cast<ACE_HEADER *>(ace);
        if (grants_nothing(header->AceType))
            continue;
        if (inherit_only == handed_down::skip && (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        // Every kind of entry has its mask right after its header.
        const auto mask = static_cast<ACCESS_ALLOWED_ACE *>(ace)->Mask;
        if ((mask & rights) == 0)
            continue;
        const PSID sid = granted_sid(ace);
        if (sid == nullptr || !is_trusted(sid, user))
            return true;
    }
    return false;
}

// A security descriptor read from a handle, freed when it goes.
struct folder_security {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    local_ptr descriptor;
};

folder_security security_of(HANDLE folder, const char *name)
{
    folder_security security;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(
        folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &security.owner, nullptr, &security.dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        throw_windows_error(name, error);
    security.descriptor.reset(descriptor);
    return security;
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

// A full path in the form that every file call takes at any length, past MAX_PATH (260) too:
// \\?\C:\... or \\?\UNC\server\share\.... Windows takes it as it stands, so it must be full
// and in backslashes already, as GetFullPathNameW gives it.
std::wstring long_form(const std::wstring &full)
{
    if (full.starts_with(LR"(\\?\)"))
        return full;
    if (full.starts_with(LR"(\\)"))
        return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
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

// The folder's full name, and a handle that keeps it from being renamed or removed meanwhile.
struct open_folder_handle {
    std::wstring path;
    owned_handle folder;
};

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

void check_safe_folder(const open_folder_handle &folder, const char *name)
{
    const auto user = current_user_sid(name);
    const auto shown = [](const std::wstring &path) {
        return to_utf8(path.data(), static_cast<int>(path.size()));
    };
    // The open folder's own rights, so that nothing can swap it between this check and the writes.
    const auto security = security_of(folder.folder.handle, name);
    if (!is_trusted(security.owner, user))
        throw unsafe_folder(shown(folder.path) + ": " + others_folder_reason);
    if (others_allowed(security.dacl, changing_rights, user, handed_down::count))
        throw unsafe_folder(shown(folder.path) + ": " + changeable_folder_reason);

    // Then every folder above it up to the drive's root (C:\) or the share's (\\server\share\).
    // Windows renames no folder while something inside it is open, as the key folder is, so the
    // names walked up stand for the same folders until the press lets the key folder go.
    std::wstring root(folder.path.size() + 1, L'\0');
    if (::GetVolumePathNameW(long_form(folder.path).c_str(), root.data(),
                             static_cast<DWORD>(root.size())) == 0)
        throw_windows_error(name);
    root.resize(std::char_traits<wchar_t>::length(root.c_str()));
    // In the form the folder's own name has: \\?\C:\ or C:\, \\?\UNC\server\share\ or \\server\...
    if (!folder.path.starts_with(LR"(\\?\)")) {
        if (root.starts_with(LR"(\\?\UNC\)"))
            root = LR"(\\)" + root.substr(8);
        else if (root.starts_with(LR"(\\?\)"))
            root = root.substr(4);
    }
    auto above = folder.path;
    while (above.size() > root.size()) {
        const auto end = above.find_last_of(L'\\');
        // The last step up is the root itself, backslash and all.
        above = end == std::wstring::npos || end < root.size() ? root : above.substr(0, end);
        const owned_handle holder{
            ::CreateFileW(long_form(above).c_str(), READ_CONTROL,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
        if (!holder.valid())
            throw unsafe_folder(shown(above) + ": " +
                                windows_category().message(static_cast<int>(::GetLastError())));
        // Whoever may rename it or what it holds can put another folder in the key folder's way.
        const auto holder_security = security_of(holder.handle, name);
        if (!is_trusted(holder_security.owner, user))
            throw unsafe_folder(shown(above) + ": " + others_folder_reason);
        if (others_allowed(holder_security.dacl, removing_rights, user, handed_down::skip))
            throw unsafe_folder(shown(above) + ": " + changeable_folder_reason);
    }
}

struct folder_lock_handle {
    HANDLE mutex;
};

void folder_lock_closer::operator()(folder_lock_handle *lock) const noexcept
{
    ::ReleaseMutex(lock->mutex);
    ::CloseHandle(lock->mutex);
    delete lock;
}

folder_lock lock_folder(const open_folder_handle &folder, const char *name)
{
    // Named by the folder itself, not by a path to it: two names of one folder (a mapped drive,
    // a short name) share one mutex. Every process of the user's session sees the name.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(folder.folder.handle, &info) == 0)
        throw_windows_error(name);
    wchar_t mutex_name[64];
    std::swprintf(mutex_name, std::size(mutex_name), L"Local\\rsa-keygen-%08lx-%08lx%08lx",
                  info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    owned_handle mutex{::CreateMutexW(nullptr, FALSE, mutex_name)};
    if (!mutex.valid())
        throw_windows_error(name);
    // Abandoned: its last holder ended in the middle of a press. The folder is this press's now,
    // and what it writes is read back before anyone is told it is saved.
    const DWORD waited = ::WaitForSingleObject(mutex.handle, INFINITE);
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

void replace_file(const open_folder_handle &folder, const char *name,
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
    if (!mark_for_deletion(temporary.file.handle, false))
        throw_windows_error(name);
    if (::MoveFileExW(temporary.path.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        throw_windows_error(name);
    temporary.path.clear();
    if (!temporary.file.close())
        throw_windows_error(name);
}
