// Placeholder until the engine lands: every run fails as an unknown command would.
#include "hostsim/PowerShell.h"

namespace hostsim::ps {

RunResult RunCommand(const RunContext&, const QString&) {
    RunResult r;
    r.ExitCode = 1;
    return r;
}

RunResult RunFile(const RunContext&, const QString&, const QStringList&) {
    RunResult r;
    r.ExitCode = 1;
    return r;
}

QString DecodeScript(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

void RegisterCommand(const QString&, CommandHandler) {}

}  // namespace hostsim::ps
