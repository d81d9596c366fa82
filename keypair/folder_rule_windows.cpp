// Who may change a folder on Windows: the owner and the DACL of the key folder and of every folder
// above it up to the drive's root or the share's.

#include "folder_rule.h"
#include "open_folder_windows.h"

#include <deque>
#include <string>
#include <utility>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

namespace
{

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
    const auto text = sid_string(sid);
    return !text.empty() && (text == user || text == trusted_installer_sid);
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

// `path` without the long form's prefix: C:\... for \\?\C:\..., \\server\... for
// \\?\UNC\server\....
std::wstring without_long_prefix(const std::wstring &path)
{
    if (path.starts_with(LR"(\\?\UNC\)"))
        return LR"(\\)" + path.substr(8);
    if (path.starts_with(LR"(\\?\)"))
        return path.substr(4);
    return path;
}

// Where the open folder really is, with links, junctions, substituted and mapped drives
// resolved, as C:\... or \\server\share\...; empty where the system cannot say.
std::wstring final_path(HANDLE folder)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length);
    }
    return without_long_prefix(path);
}

// The drive's root (C:\) or the share's (\\server\share\) that starts `path`, in its form:
// long (\\?\C:\, \\?\UNC\server\share\) or not.
std::wstring path_root(const std::wstring &path)
{
    const bool is_long = path.starts_with(LR"(\\?\)");
    const bool long_unc = path.starts_with(LR"(\\?\UNC\)");
    const bool unc = long_unc || (!is_long && path.starts_with(LR"(\\)"));
    const std::size_t start = long_unc ? 8 : is_long ? 4 : unc ? 2 : 0;
    if (!unc)
        return path.substr(0, start + 3);
    // server\share\: the second backslash after the start.
    auto end = path.find(L'\\', start);
    end = end == std::wstring::npos ? end : path.find(L'\\', end + 1);
    return end == std::wstring::npos ? path + L'\\' : path.substr(0, end + 1);
}

// Whether two full paths name the same place, as Windows compares names: without regard to case
// or a trailing backslash.
bool same_path(std::wstring first, std::wstring second)
{
    for (auto *path : {&first, &second}) {
        *path = without_long_prefix(*path);
        if (path->size() > 3 && path->ends_with(L'\\'))
            path->pop_back();
    }
    return ::CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                                  static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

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

    // Then every folder above it, up to the root of the path. Each one is held open while the
    // one above it is checked, for traversal and shared for everything but delete, which Windows
    // counts as a use that no rename or removal may break into: whoever may rename one of them or
    // what it holds could put another folder in the key folder's way. (Once the check is done,
    // Windows' own file systems rename no folder while the key folder inside it is open, as the
    // working directory; where one does, the press finds after its writes that the folder's path
    // no longer leads to it.)
    std::deque<owned_handle> held;
    const auto hold = [&](const std::wstring &path) -> HANDLE {
        const auto open = [&](ACCESS_MASK access, DWORD sharing) {
            return ::CreateFileW(long_form(path).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        };
        HANDLE handle = open(FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE);
        // A folder the user may read the rights of but not walk through (reached by the
        // right to bypass traverse checks), or one another program has open for itself alone, is
        // checked without being held, as any reader would check it.
        const DWORD error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            handle = open(FILE_READ_ATTRIBUTES | READ_CONTROL,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        if (handle == INVALID_HANDLE_VALUE)
            throw unsafe_folder(shown(path) + ": " +
                                windows_category().message(static_cast<int>(::GetLastError())));
        held.emplace_back(handle);
        return handle;
    };
    // Up from `below`, open at `path`. Once the folder above is held, `path` must still lead to
    // the folder below, which itself is held and cannot move: a folder above renamed before it was
    // held would be judged by whatever took its name, and the keys go where the first one went.
    const auto walk_up = [&](HANDLE below, std::wstring path) {
        const auto root = path_root(path);
        while (path.size() > root.size()) {
            const auto end = path.find_last_of(L'\\');
            // The last step up is the root itself, backslash and all.
            auto above =
                end == std::wstring::npos || end < root.size() ? root : path.substr(0, end);
            const HANDLE holder = hold(above);
            if (!leads_to(path, below))
                throw unsafe_folder(shown(path) + ": " + moved_folder_reason);
            const auto holder_security = security_of(holder, name);
            if (!is_trusted(holder_security.owner, user))
                throw unsafe_folder(shown(above) + ": " + others_folder_reason);
            if (others_allowed(holder_security.dacl, removing_rights, user, handed_down::skip))
                throw unsafe_folder(shown(above) + ": " + changeable_folder_reason);
            below = holder;
            path = std::move(above);
        }
    };

    // The folder's real place first, which the way it was named may hide: a drive letter for a
    // deep folder (subst, a mapped drive), a link or junction on the way. Up to the drive's root
    // or the share's; the server's own folders above a share are not seen from here.
    const auto real = final_path(folder.folder.handle);
    if (!real.empty())
        walk_up(folder.folder.handle, real);

    // Then the way the folder was named, where it differs, up to the root of the drive or share it
    // names: past the root of a volume mounted in a folder, to the folders that hold it.
    if (real.empty() || !same_path(real, folder.path))
        walk_up(folder.folder.handle, folder.path);
}
