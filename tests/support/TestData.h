#pragma once

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrune::test {

// The shared reference data lives beside the project and is never committed.
inline std::filesystem::path testDataDir()
{
    return std::filesystem::path(KESTRUNE_TESTDATA_DIR);
}

inline std::filesystem::path testDataFile(const std::filesystem::path& relative)
{
    return testDataDir() / relative;
}

} // namespace kestrune::test

// Skips the current test when a reference file is absent.
#define KESTRUNE_REQUIRE_TESTDATA(relative)                                                    \
    do {                                                                                       \
        if (!std::filesystem::exists(::kestrune::test::testDataFile(relative)))                \
            GTEST_SKIP() << "reference data not found: "                                       \
                         << ::kestrune::test::testDataFile(relative).string()                  \
                         << " (the shared testdata folder must sit beside the project)";       \
    } while (false)
