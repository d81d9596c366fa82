#include "folder_failure.h"

#include "desktop_notice.h"
#include "key_files.h"

#include <QString>
#include <cstdio>
#include <string>
#include <system_error>

namespace
{

// The system's description, without the context the exception adds to it.
std::string reason_of(const std::exception &failure)
{
    if (const auto *system_failure = dynamic_cast<const std::system_error *>(&failure))
        return system_failure->code().message();
    return failure.what();
}

} // namespace

void report_folder_failure(const std::exception &failure)
{
    const auto reason = reason_of(failure);
    // One line in one write.
    std::fprintf(stderr, "rsa-keygen: %s: %s\n", key_folder_name, reason.c_str());
    notify_desktop(QStringLiteral("鍵を保存するフォルダを用意できませんでした"),
                   QString::fromUtf8(key_folder_name) + QStringLiteral(": ") +
                       QString::fromStdString(reason));
}
