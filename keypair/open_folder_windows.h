#pragma once

// What the Windows sources of keypair/ share: UTF-16 names, Windows' own reasons, owned handles,
// the user's SID, and the open folder they make.

#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#include <windows.h>
// After windows.h, which it builds on.
#include <sddl.h>

// UTF-16 from UTF-8; the program's own names are ASCII, and no code page is involved.
inline std::wstring widen(const char *text)
{
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

inline std::string to_utf8(const wchar_t *text, int length)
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

inline const std::error_category &windows_category()
{
    static const windows_error_category category;
    return category;
}

[[noreturn]] inline void throw_windows_error(const char *name, DWORD error = ::GetLastError())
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

// An account's SID in SDDL's form (S-1-5-21-...), or empty where it cannot be written.
inline std::wstring sid_string(PSID sid)
{
    wchar_t *text = nullptr;
    if (sid == nullptr || ::ConvertSidToStringSidW(sid, &text) == 0)
        return {};
    const local_ptr owned_text{text};
    return text;
}

// The user this process runs as, in SDDL's form (S-1-5-21-...).
inline std::wstring current_user_sid(const char *name)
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
    auto sid = sid_string(reinterpret_cast<const TOKEN_USER *>(buffer.data())->User.Sid);
    if (sid.empty())
        throw_windows_error(name);
    return sid;
}

// A full path in the form that every file call takes at any length, past MAX_PATH (260) too:
// \\?\C:\... or \\?\UNC\server\share\.... Windows takes it as it stands, so it must be full
// and in backslashes already, as GetFullPathNameW gives it.
inline std::wstring long_form(const std::wstring &full)
{
    if (full.starts_with(LR"(\\?\)"))
        return full;
    if (full.starts_with(LR"(\\)"))
        return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

// Whether `path` leads to the folder open as `folder` (the same volume and file index), through
// whatever links and mount points are on the way.
inline bool leads_to(const std::wstring &path, HANDLE folder)
{
    const owned_handle named{::CreateFileW(long_form(path).c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                           nullptr)};
    BY_HANDLE_FILE_INFORMATION named_info{};
    BY_HANDLE_FILE_INFORMATION folder_info{};
    return named.valid() && ::GetFileInformationByHandle(named.handle, &named_info) != 0 &&
           ::GetFileInformationByHandle(folder, &folder_info) != 0 &&
           named_info.dwVolumeSerialNumber == folder_info.dwVolumeSerialNumber &&
           named_info.nFileIndexHigh == folder_info.nFileIndexHigh &&
           named_info.nFileIndexLow == folder_info.nFileIndexLow;
}

// The folder's full name, and a handle that keeps it from being renamed or removed meanwhile.
struct open_folder_handle {
    std::wstring path;
    owned_handle folder;
};

// The name of the mutex by which lock_folder holds `folder` (Local\\rsa-keygen-...).
std::wstring folder_lock_name(const open_folder_handle &folder, const char *name);
