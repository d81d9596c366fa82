// window_texts TITLE [next|cancel]: prints what a user reads in another program's window, one
// control's text a line, in UTF-8, its own line breaks written as \n: the first visible
// top-level window whose title begins with TITLE, then every control in it that is shown, in the
// order Windows keeps them. With next or cancel it then clicks that button of the window's page,
// as a dialog numbers them (IDOK, IDCANCEL: an installer's Next, I Agree, Install and Finish are
// all its IDOK). The installer checks read and walk the pages of the installer and the
// uninstaller with it. Exit 1 where no such window is open.

#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

namespace
{

std::string to_utf8(const std::wstring &text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                          size, nullptr, nullptr);
    return narrow;
}

// A control's text as WM_GETTEXT gives it, which Windows carries across processes; line breaks
// within it (CR LF, or a rich edit control's CR) as \n, so that each control stays one line.
std::wstring text_of(HWND window)
{
    DWORD_PTR length = 0;
    if (::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length) ==
            0 ||
        length == 0)
        return {};
    std::vector<wchar_t> buffer(length + 1);
    DWORD_PTR copied = 0;
    if (::SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(),
                              reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG, 5000,
                              &copied) == 0)
        return {};
    std::wstring text;
    for (DWORD_PTR i = 0; i < copied; ++i) {
        const wchar_t character = buffer[i];
        if (character == L'\n' && i > 0 && buffer[i - 1] == L'\r')
            continue;
        if (character == L'\r' || character == L'\n')
            text += L"\\n";
        else
            text += character;
    }
    return text;
}

struct search {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK find_window(HWND window, LPARAM context)
{
    auto *wanted = reinterpret_cast<search *>(context);
    if (::IsWindowVisible(window) == 0)
        return TRUE;
    if (text_of(window).starts_with(wanted->title)) {
        wanted->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK print_control(HWND control, LPARAM)
{
    if (::IsWindowVisible(control) == 0)
        return TRUE;
    const auto text = text_of(control);
    if (!text.empty())
        std::printf("%s\n", to_utf8(text).c_str());
    return TRUE;
}

} // namespace

int main()
{
    int count = 0;
    wchar_t **arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2 || count > 3) {
        std::fprintf(stderr, "usage: window_texts TITLE [next|cancel]\n");
        return 2;
    }
    search wanted{arguments[1]};
    const std::wstring click = count == 3 ? arguments[2] : L"";
    ::LocalFree(arguments);
    ::EnumWindows(find_window, reinterpret_cast<LPARAM>(&wanted));
    if (wanted.found == nullptr)
        return 1;
    std::printf("%s\n", to_utf8(text_of(wanted.found)).c_str());
    ::EnumChildWindows(wanted.found, print_control, 0);
    std::fflush(stdout);
    if (!click.empty()) {
        HWND button = ::GetDlgItem(wanted.found, click == L"next" ? IDOK : IDCANCEL);
        if (button == nullptr)
            return 1;
        ::PostMessageW(button, BM_CLICK, 0, 0);
    }
    return 0;
}
