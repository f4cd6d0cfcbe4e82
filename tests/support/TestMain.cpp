#include <gtest/gtest.h>

#include <QApplication>

// Every test program runs its cases inside one QApplication, so real widgets, timers and the
// clipboard are available (on the offscreen platform unless the environment says otherwise).
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
