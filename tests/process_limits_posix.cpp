#include "process_limits.h"

#include <QStringList>
#include <csignal>
#include <sys/resource.h>

bool apply_process_limits(const QStringList &arguments)
{
    if (const auto at = arguments.indexOf(QStringLiteral("--fsize-limit")); at > 0) {
        const auto limit = static_cast<rlim_t>(arguments.value(at + 1).toULongLong());
        const rlimit fsize{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0)
            return false;
    }
    if (arguments.contains(QStringLiteral("--ignore-sigxfsz")))
        std::signal(SIGXFSZ, SIG_IGN);
    return true;
}
