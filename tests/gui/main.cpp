#include <QApplication>

#include <gtest/gtest.h>

// The widgets need one application object for the whole run.
// Without a platform chosen by the caller they run offscreen, so that listing them needs no display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
