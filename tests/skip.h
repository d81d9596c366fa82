#pragma once

#include <QTest>
#include <QtGlobal>

// Skips a case that cannot run here, saying why: distributions build and test as a user who is
// not root, often without extra locales. Where every case must run (the test command sets
// EVERY_CASE_MUST_RUN), the case fails instead, so that nothing is skipped unseen.
#define SKIP_UNLESS(condition, why)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            if (qEnvironmentVariableIsSet("EVERY_CASE_MUST_RUN"))                                  \
                QFAIL("cannot run here, and every case must: " why);                               \
            QSKIP(why);                                                                            \
        }                                                                                          \
    } while (false)
