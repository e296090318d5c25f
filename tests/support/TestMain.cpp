#include <QCoreApplication>
#include <gtest/gtest.h>

// Core code expects a Qt event loop on the main thread, as in the program.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
