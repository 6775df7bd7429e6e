// The settings tests. The binary doubles as the child process of the tests that need a second
// process: "--settings-child=MODE ..." runs that mode instead of the tests.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstring>

#include "tests/shell/settings/SettingsTestSupport.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 2 && std::strncmp(argv[1], "--settings-child=", 17) == 0)
        return settingstest::RunChild(argv[1] + 17, argc - 2, argv + 2);
    // Never the user's own folders: lock files and config files live in folders of this run, and
    // the child processes inherit them.
    QTemporaryDir runtime, config;
    if (!runtime.isValid() || !config.isValid()) return 2;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qunsetenv("ORRIN_SCRAMBLE_KEY");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        settingstest::LoggedMessages().append(text);
    });
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
