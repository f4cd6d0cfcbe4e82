/*
 * Runs every GoogleTest test inside a private X server: starts Xvfb, optionally a window manager
 * on it, points DISPLAY and the xcb platform at it, then builds the QApplication and runs the
 * tests.
 */
#include "support/RealDisplayMain.h"

#include "support/WindowManager.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <memory>

int runTestsOnRealDisplay(int argc, char **argv, WithWindowManager manager)
{
    Xvfb display;
    if (!display.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(display.failure()));
        return 1;
    }
    std::unique_ptr<WindowManager> windows;
    if (manager == WithWindowManager::Yes) {
        windows = std::make_unique<WindowManager>(display.display());
        if (!windows->isRunning()) {
            std::fprintf(stderr, "%s\n", qPrintable(windows->failure()));
            return 1;
        }
    }
    // Both must be set before the QApplication is built, because it connects to the display when
    // it is constructed.
    qputenv("DISPLAY", display.display().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int code = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        code = RUN_ALL_TESTS();
    }
    return code;
}
