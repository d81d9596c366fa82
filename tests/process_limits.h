#pragma once

#include <QStringList>

// Sets the limits that the fault tests ask of their child on its command line, once its window is
// up, so that they bite the key files and nothing the start-up writes: --fsize-limit BYTES and
// --ignore-sigxfsz on POSIX (process_limits_posix.cpp); Windows has no such limit to set
// (process_limits_windows.cpp). Answers false where a limit cannot be set. On POSIX the same file
// also keeps a sanitizer build's leak checker out of a helper that a test runs without /proc.
bool apply_process_limits(const QStringList &arguments);
