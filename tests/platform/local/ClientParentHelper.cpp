// A parent that dies under its console client: starts the program given on its command line as
// the console window does, writes the child's pid on its output and ends at once, leaving the
// child to the parent-death signal.
#include "platform/local/ClientProcess.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return 2;
    const QString program = args.takeFirst();
    auto* client = new local::ClientProcess;  // never destroyed: its destructor would end the child
    if (!client->Start(program, args)) return 3;
    // With the fake client's record on, its record shows it has set up its signals: ending before
    // that would leave its end unrecorded.
    const QString record = qEnvironmentVariable("FAKE_RDP_RECORD");
    if (!record.isEmpty()) {
        const QString path = record + QStringLiteral("/%1.jsonl").arg(client->StartedPid());
        for (int i = 0; i < 500 && !QFile::exists(path); ++i) usleep(10 * 1000);
    }
    std::printf("%lld\n", static_cast<long long>(client->StartedPid()));
    std::fflush(stdout);
    _exit(0);
}
