#pragma once

// Tests that need something around them (Janus, an X11 display, a sound
// server, a session bus, a command-line tool) skip when a developer runs the
// binary by hand without it. scripts/test provides all of it and sets
// VELMORA_REQUIRE_ENVIRONMENT=1: there a missing piece fails the test instead,
// so that a broken environment cannot pass for a green run.

#include <QString>
#include <QTest>

namespace velmora::test {

inline bool environmentRequired()
{
    return qEnvironmentVariable("VELMORA_REQUIRE_ENVIRONMENT") == QLatin1String("1");
}

} // namespace velmora::test

// Skips (fails under scripts/test) the current test, or the whole class from
// initTestCase, unless `condition` holds; `why` is a const char *.
#define VELMORA_REQUIRE_ENVIRONMENT(condition, why)                                                          \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            if (::velmora::test::environmentRequired())                                                      \
                QFAIL(why);                                                                                  \
            QSKIP(why);                                                                                      \
        }                                                                                                    \
    } while (false)
