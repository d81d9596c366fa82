#include "process_limits.h"

#include <QStringList>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

// A sanitizer build's leak checker stops the process's threads through /proc, and reads its
// options there too: where a test hides /proc from the helper, the checker is off, and the press
// is judged by its box and its files. The sanitizers' own names for these hooks; other builds
// never call them.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
const char *__asan_default_options();
const char *__lsan_default_options();
const char *__asan_default_options()
{
    return ::access("/proc/self", F_OK) == 0 ? "" : "detect_leaks=0";
}
const char *__lsan_default_options()
{
    return __asan_default_options();
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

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
