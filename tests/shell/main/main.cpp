// The window tests run inside Orrin's own application object, so an exception escaping an event
// handler reaches the handler of unhandled errors as it does in the program.
#include "shell/main/OrrinApplication.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    shell::TOrrinApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
