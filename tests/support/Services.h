#pragma once

#include <cstdlib>
#include <gtest/gtest.h>

// For tests that need a desktop service which scripts/with-test-services starts (the Secret
// Service, ...). Without it the test fails in CI (the environment variable CI is set) and is
// skipped with the reason elsewhere.
#define KESTRUNE_REQUIRE_SERVICE(available, what)                                              \
    do {                                                                                       \
        if (!(available)) {                                                                    \
            if (std::getenv("CI"))                                                             \
                FAIL() << what << " is not reachable; run the tests through "                  \
                                  "scripts/with-test-services";                                \
            GTEST_SKIP() << what << " is not reachable (run the tests through "               \
                                    "scripts/with-test-services)";                             \
        }                                                                                      \
    } while (false)
