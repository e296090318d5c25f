#include "core/net/Http.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// Core code expects a Qt event loop on the main thread, as in the program.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    kestrune::shutDownNetwork();
    return status;
}
