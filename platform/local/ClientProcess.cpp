// The console client process.
#include "platform/local/ClientProcess.h"

#include <QProcess>

namespace local {

ClientProcess::ClientProcess(QObject* AParent) : QObject(AParent) {}
ClientProcess::~ClientProcess() {
    Terminate();
}

bool ClientProcess::Start(const QString& Program, const QStringList& Arguments,
                          const std::optional<QString>&) {
    FProgram = Program;
    FArguments = Arguments;
    FError = QStringLiteral("not built yet");
    return false;
}

qint64 ClientProcess::Pid() const {
    return 0;
}
bool ClientProcess::Running() const {
    return false;
}
bool ClientProcess::Finished() const {
    return FStarted;
}
int ClientProcess::ExitCode() const {
    return -1;
}
QByteArray ClientProcess::StandardError() const {
    return FStandardError;
}
void ClientProcess::Terminate() {}

}  // namespace local
