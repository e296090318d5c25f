#pragma once

#include <QByteArray>
#include <QList>

#include <cstdlib>
#include <gtest/gtest.h>

namespace kestrune::test {

// Whether scripts/with-test-services started `service` ("bus", "secrets", "display", "sound").
inline bool testServiceStarted(const char* service)
{
    return QByteArray(qgetenv("KESTRUNE_TEST_SERVICES")).split(' ').contains(QByteArray(service));
}

// A missing service fails the test under CI and under scripts/with-test-services (so under
// `make test`), and skips it with the reason when the tests run on their own.
inline bool servicesAreRequired()
{
    return std::getenv("CI") || std::getenv("KESTRUNE_TEST_SERVICES");
}

} // namespace kestrune::test

// For tests that need a desktop service which scripts/with-test-services starts (the Secret
// Service, the X server, the sound server ...).
#define KESTRUNE_REQUIRE_SERVICE(available, what)                                              \
    do {                                                                                       \
        if (!(available)) {                                                                    \
            if (::kestrune::test::servicesAreRequired())                                       \
                FAIL() << what << " is not reachable; scripts/with-test-services should have " \
                                  "started it";                                                \
            GTEST_SKIP() << what << " is not reachable (run the tests through "               \
                                    "scripts/with-test-services)";                             \
        }                                                                                      \
    } while (false)
