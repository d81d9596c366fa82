#include "process_limits.h"

#include <QStringList>

bool apply_process_limits(const QStringList &arguments)
{
    // Under Wine a file size limit comes from outside, the shell's ulimit.
    return !arguments.contains(QStringLiteral("--fsize-limit")) &&
           !arguments.contains(QStringLiteral("--ignore-sigxfsz"));
}
