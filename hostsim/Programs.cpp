// The programs a simulated process can run, how a command line names one, the Windows rules by
// which programs read their command lines, and ngen.exe. cmd.exe is in CmdProgram.cpp,
// powershell.exe in PowerShellProgram.cpp.
#include "hostsim/Computer.h"
#include "hostsim/ProgramsDetail.h"

#include "platform/ui/Clock.h"

namespace hostsim::programs {

namespace {

const Program kPrograms[] = {
    {"cmd.exe", CmdMain, 1, 22, 3u << 20},
    {"powershell.exe", PowerShellMain, 12, 486, 61u << 20},
    {"ngen.exe", NgenMain, 4, 118, 19u << 20},
};

bool Blank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool Same(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The folders a program is installed in, the first one where a bare name finds it.
QStringList FoldersOf(const Program& p, const ComputerInfo& info) {
    const QString windows = WindowsFolder(info);
    const QString image = QLatin1String(p.ImageName);
    if (image == QLatin1String("cmd.exe"))
        return {windows + QStringLiteral("\\system32"), windows + QStringLiteral("\\SysWOW64")};
    if (image == QLatin1String("powershell.exe"))
        return {windows + QStringLiteral("\\System32\\WindowsPowerShell\\v1.0"),
                windows + QStringLiteral("\\SysWOW64\\WindowsPowerShell\\v1.0")};
    const QString net = windows + QStringLiteral("\\Microsoft.NET\\");
    const bool wide = info.OsArchitecture.startsWith(QLatin1String("64"));
    QStringList folders;
    for (const char* version : {"v4.0.30319", "v2.0.50727"}) {
        if (wide) folders << net + QStringLiteral("Framework64\\") + QLatin1String(version);
        folders << net + QStringLiteral("Framework\\") + QLatin1String(version);
    }
    return folders;
}

bool IsDriveLetter(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

}  // namespace

QString FirstToken(const QString& commandLine, QString* rest) {
    int i = 0;
    const int n = static_cast<int>(commandLine.size());
    while (i < n && Blank(commandLine[i])) ++i;
    QString token;
    if (i < n && commandLine[i] == QLatin1Char('"')) {
        const int close = static_cast<int>(commandLine.indexOf(QLatin1Char('"'), i + 1));
        const int end = close < 0 ? n : close;
        token = commandLine.mid(i + 1, end - i - 1);
        i = close < 0 ? n : close + 1;
    } else {
        const int start = i;
        while (i < n && !Blank(commandLine[i])) ++i;
        token = commandLine.mid(start, i - start);
    }
    if (rest) *rest = commandLine.mid(i);
    return token;
}

std::optional<Found> FindProgram(const QString& token, const ComputerInfo& info,
                                 const QString& workingDirectory) {
    QString name = token;
    name.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const int slash = static_cast<int>(name.lastIndexOf(QLatin1Char('\\')));
    QString leaf = name.mid(slash + 1);
    const QString folder = slash < 0 ? QString() : name.left(slash);
    if (!leaf.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) leaf += QStringLiteral(".exe");
    for (const Program& p : kPrograms) {
        if (!Same(leaf, QLatin1String(p.ImageName))) continue;
        const QStringList folders = FoldersOf(p, info);
        if (folder.isEmpty() && slash < 0)
            return Found{&p, folders.first() + QLatin1Char('\\') + QLatin1String(p.ImageName)};
        const QString where = ResolvePath(workingDirectory, folder.isEmpty() ? QStringLiteral("\\") : folder);
        for (const QString& f : folders)
            if (Same(where, f)) return Found{&p, f + QLatin1Char('\\') + QLatin1String(p.ImageName)};
        return std::nullopt;
    }
    return std::nullopt;
}

QString WindowsFolder(const ComputerInfo& info) {
    const QString drive = info.SystemDrive.isEmpty() ? QStringLiteral("C:") : info.SystemDrive.left(2);
    return drive + QStringLiteral("\\Windows");
}

QString ResolvePath(const QString& workingDirectory, const QString& path) {
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (p.isEmpty() || p.startsWith(QLatin1String("\\\\"))) return {};  // network paths are not modelled
    QString cwd = workingDirectory;
    cwd.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QString full;
    if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == QLatin1Char(':')) {
        if (p.size() >= 3 && p[2] == QLatin1Char('\\'))
            full = p;
        else if (cwd.size() >= 2 && Same(cwd.left(2), p.left(2)))
            full = cwd + QLatin1Char('\\') + p.mid(2);  // "C:x" in the working folder of that drive
        else
            full = p.left(2) + QLatin1Char('\\') + p.mid(2);
    } else if (p.startsWith(QLatin1Char('\\'))) {
        full = cwd.left(2) + p;
    } else {
        full = cwd + QLatin1Char('\\') + p;
    }
    if (full.size() < 2 || !IsDriveLetter(full[0]) || full[1] != QLatin1Char(':')) return {};
    QStringList parts;
    for (const QString& part : full.mid(2).split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts << part;
    }
    QString drive = full.left(2);
    drive[0] = drive[0].toUpper();
    return parts.isEmpty() ? drive : drive + QLatin1Char('\\') + parts.join(QLatin1Char('\\'));
}

bool FolderExists(Computer& host, const QString& path) {
    const ComputerInfo info = host.Info();
    const QString windows = WindowsFolder(info);
    const QString full = ResolvePath(windows + QStringLiteral("\\system32"), path);
    if (full.isEmpty()) return false;
    if (full.size() == 2) return true;  // a drive's root is always there
    if (host.Files().IsDirectory(full)) return true;
    QStringList system = {windows, windows + QStringLiteral("\\system32"),
                          windows + QStringLiteral("\\SysWOW64"), windows + QStringLiteral("\\Temp")};
    for (const Program& p : kPrograms) system << FoldersOf(p, info);
    for (const QString& f : system)
        if (Same(full, f)) return true;
    return false;
}

QStringList SplitArguments(const QString& commandLine) {
    QString rest;
    QStringList args{FirstToken(commandLine, &rest)};
    const int n = static_cast<int>(rest.size());
    int i = 0;
    while (true) {
        while (i < n && Blank(rest[i])) ++i;
        if (i >= n) break;
        QString arg;
        bool quoted = false;
        while (i < n && (quoted || !Blank(rest[i]))) {
            const QChar c = rest[i];
            if (c == QLatin1Char('\\')) {
                int k = 0;
                while (i + k < n && rest[i + k] == QLatin1Char('\\')) ++k;
                if (i + k < n && rest[i + k] == QLatin1Char('"')) {
                    arg += QString(k / 2, QLatin1Char('\\'));
                    i += k;
                    if (k % 2 == 1) {  // an escaped quote
                        arg += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    arg += QString(k, QLatin1Char('\\'));
                    i += k;
                }
                continue;
            }
            if (c == QLatin1Char('"')) {
                // A doubled quote inside quotes is a literal one, and ends the quoted part.
                if (quoted && i + 1 < n && rest[i + 1] == QLatin1Char('"')) {
                    arg += QLatin1Char('"');
                    i += 2;
                    quoted = false;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        args << arg;
    }
    return args;
}

QString JoinArguments(const QString& program, const QStringList& args) {
    auto quote = [](const QString& a) {
        const bool blank = a.contains(QLatin1Char(' ')) || a.contains(QLatin1Char('\t'));
        const bool quoted = a.size() >= 2 && a.startsWith(QLatin1Char('"')) && a.endsWith(QLatin1Char('"'));
        return blank && !quoted ? QLatin1Char('"') + a + QLatin1Char('"') : a;
    };
    QString line = quote(program);
    for (const QString& a : args)
        if (!a.isEmpty()) line += QLatin1Char(' ') + quote(a);
    return line;
}

void WaitForStop(const Run& run) {
    while (ui::SleepUnless(60000, *run.Stop)) {
    }
}

std::optional<int> Run::RunNested(const QString& commandLine, QStringList& output, QStringList& errors) {
    return Table.RunNested(ProcessId, commandLine, WorkingDirectory, output, errors);
}

// ---------------------------------------------------------------------------------------------
// ngen.exe: native images of managed assemblies. Only "install" of an assembly file does anything;
// the compilation takes a little scaled time, the same for the same path.

namespace {

const char* const kNgenBanner[] = {
    "Microsoft (R) CLR Native Image Generator - Version 4.0.30319.0",
    "Copyright (c) Microsoft Corporation.  All rights reserved.",
};

const char* const kNgenUsage[] = {
    "Usage: ngen <action> [args] [/nologo] [/silent] [/verbose]",
    "       ngen /? or /help",
    "",
    "    ngen install <assembly name> | <assembly path> [scenarios] [config] [/queue[:{1|2|3}]]",
    "        Generate native images for an assembly and its dependencies",
    "        and install them in the Native Images Cache",
};

int NgenUsage(Run& run) {
    for (const char* line : kNgenUsage) run.Output << QLatin1String(line);
    return 1;
}

}  // namespace

int NgenMain(Run& run) {
    QStringList args = SplitArguments(run.CommandLine).mid(1);
    bool banner = true, silent = false;
    QStringList words;
    for (const QString& a : args) {
        if (Same(a, QLatin1String("/nologo")))
            banner = false;
        else if (Same(a, QLatin1String("/silent")))
            silent = true;
        else if (!a.startsWith(QLatin1Char('/')))
            words << a;
    }
    if (banner) {
        for (const char* line : kNgenBanner) run.Output << QLatin1String(line);
        run.Output << QString();
    }
    if (words.size() < 2 || !Same(words[0], QLatin1String("install"))) return NgenUsage(run);
    const QString path = ResolvePath(run.WorkingDirectory, words[1]);
    const auto entry = path.isEmpty() ? std::nullopt : run.Host.Files().Entry(path);
    if (!silent) run.Output << QStringLiteral("Installing assembly %1").arg(path.isEmpty() ? words[1] : path);
    if (!entry || entry->IsDirectory) {
        run.Output << QStringLiteral(
                          "Error: Could not load file or assembly '%1' or one of its dependencies. The "
                          "system cannot find the file specified.")
                          .arg(words[1]);
        return 1;
    }
    const std::int64_t ms = 20 + static_cast<std::int64_t>(qHash(path.toLower()) % 181);
    if (!ui::SleepUnless(ms, *run.Stop)) return 1;
    if (!silent) {
        run.Output << QStringLiteral("Compiling 1 assembly:");
        run.Output << QStringLiteral("    Compiling assembly %1 (CLR v4.0.30319) ...").arg(path);
    }
    return 0;
}

}  // namespace hostsim::programs
