// cmd.exe: its switches, the quote rule by which /C reads the rest of its command line (as `cmd /?`
// states it), and the commands the simulated hosts are sent: MD/MKDIR on the computer's files,
// ECHO, EXIT, and any program of the process table (run as cmd's child). Anything else is not
// recognized, as cmd says of a name it cannot find.
#include "hostsim/Computer.h"
#include "hostsim/ProgramsDetail.h"

namespace hostsim::programs {

namespace {

const char* const kSyntaxIncorrect = "The syntax of the command is incorrect.";
const char* const kBadName = "The filename, directory name, or volume label syntax is incorrect.";
const char* const kPathNotFound = "The system cannot find the path specified.";
constexpr int kNotRecognized = 9009;

bool Blank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool Same(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// True when the text names a file that can be run: one of the table's programs, or a program file
// of the computer's files.
bool NamesExecutable(const Run& run, const QString& text) {
    const ComputerInfo info = run.Host.Info();
    if (FindProgram(text, info, run.WorkingDirectory)) return true;
    const QString path = ResolvePath(run.WorkingDirectory, text);
    if (path.isEmpty()) return false;
    const auto entry = run.Host.Files().Entry(path);
    if (!entry || entry->IsDirectory) return false;
    for (const char* ext : {".exe", ".com", ".bat", ".cmd"})
        if (path.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) return true;
    return false;
}

// What /C runs of the text after it: with exactly two quotes around a name of something runnable
// that holds a blank and none of &<>()@^|, and without /S, the quotes stay; otherwise a leading
// quote goes, together with the last quote of the line (the text after that one is kept).
QString ApplyQuoteRule(const Run& run, QString text, bool s) {
    int i = 0;
    while (i < text.size() && Blank(text[i])) ++i;
    text = text.mid(i);
    if (!s && text.count(QLatin1Char('"')) == 2) {
        const int first = static_cast<int>(text.indexOf(QLatin1Char('"')));
        const int second = static_cast<int>(text.indexOf(QLatin1Char('"'), first + 1));
        const QString between = text.mid(first + 1, second - first - 1);
        bool special = false;
        for (QChar c : between)
            if (QStringView(u"&<>()@^|").contains(c)) special = true;
        const bool blank = between.contains(QLatin1Char(' ')) || between.contains(QLatin1Char('\t'));
        if (!special && blank && NamesExecutable(run, between)) return text;
    }
    if (text.startsWith(QLatin1Char('"'))) {
        const int last = static_cast<int>(text.lastIndexOf(QLatin1Char('"')));
        text = last > 0 ? text.mid(1, last - 1) + text.mid(last + 1) : text.mid(1);
    }
    return text;
}

// Arguments as cmd's own commands read them: blanks separate them, each quote toggles quoting
// and is dropped (so """a b""" is the one name a b).
QStringList CmdWords(const QString& text) {
    QStringList words;
    QString word;
    bool quoted = false, any = false;
    for (QChar c : text) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (!quoted && Blank(c)) {
            if (any) words << word;
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words << word;
    words.removeAll(QString());
    return words;
}

// A name Windows accepts for a folder: none of <>|?*" or control characters, and a colon only
// after a drive letter.
bool ValidName(const QString& name) {
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.unicode() < 0x20 || QStringView(u"<>|?*\"").contains(c)) return false;
        if (c == QLatin1Char(':') && (i != 1 || !name[0].isLetter())) return false;
    }
    return true;
}

int MakeDirectories(Run& run, const QString& args) {
    const QStringList names = CmdWords(args);
    if (names.isEmpty()) {
        run.Errors << QLatin1String(kSyntaxIncorrect);
        return 1;
    }
    FileSystem& files = run.Host.Files();
    int rc = 0;
    for (const QString& name : names) {
        const QString full = ValidName(name) ? ResolvePath(run.WorkingDirectory, name) : QString();
        if (full.isEmpty()) {
            run.Errors << QLatin1String(kBadName);
            rc = 1;
            continue;
        }
        auto lock = run.Host.Lock();  // the test and the creation as one step
        if (full.size() == 2 || files.Exists(full)) {
            run.Errors << QStringLiteral("A subdirectory or file %1 already exists.").arg(name);
            rc = 1;
            continue;
        }
        bool blocked = false;
        for (int slash = 3; (slash = static_cast<int>(full.indexOf(QLatin1Char('\\'), slash))) > 0; ++slash) {
            const auto entry = files.Entry(full.left(slash));
            if (entry && !entry->IsDirectory) blocked = true;
        }
        if (blocked) {
            run.Errors << QLatin1String(kPathNotFound);
            rc = 1;
            continue;
        }
        files.AddDirectory(full);
    }
    return rc;
}

int Echo(Run& run, const QString& args) {
    // One delimiter after the command word belongs to it; the rest is the text, as written.
    const QString text = args.isEmpty() ? QString() : args.mid(1);
    if (text.trimmed().isEmpty())
        run.Output << QStringLiteral("ECHO is on.");
    else
        run.Output << text;
    return 0;
}

int Exit(const QString& args) {
    QStringList words = CmdWords(args);
    if (!words.isEmpty() && Same(words.first(), QLatin1String("/b"))) words.removeFirst();
    if (words.isEmpty()) return 0;
    // The leading digits count, as cmd reads its number.
    const QString& w = words.first();
    int i = w.startsWith(QLatin1Char('-')) || w.startsWith(QLatin1Char('+')) ? 1 : 0;
    while (i < w.size() && w[i].isDigit()) ++i;
    bool ok = false;
    const int code = w.left(i).toInt(&ok);
    return ok ? code : 0;
}

// Runs one command as cmd reads it.
int RunCommandText(Run& run, const QString& text) {
    int i = 0;
    while (i < text.size() && (Blank(text[i]) || text[i] == QLatin1Char('@'))) ++i;
    const QString line = text.mid(i);
    if (line.isEmpty()) return 0;
    // An internal command's name ends at a blank, a quote or a switch ("md\"x\"", "md/?").
    int end = 0;
    while (end < line.size() && !Blank(line[end]) && line[end] != QLatin1Char('"') &&
           line[end] != QLatin1Char('/'))
        ++end;
    const QString word = line.left(end);
    const QString args = line.mid(end);
    if (Same(word, QLatin1String("md")) || Same(word, QLatin1String("mkdir")))
        return MakeDirectories(run, args);
    if (Same(word, QLatin1String("echo"))) return Echo(run, args);
    if (Same(word, QLatin1String("exit"))) return Exit(args);

    QString written = line;
    if (line.startsWith(QLatin1Char('"'))) {
        const int close = static_cast<int>(line.indexOf(QLatin1Char('"'), 1));
        written = close < 0 ? line : line.left(close + 1);
    } else {
        int blank = 0;
        while (blank < line.size() && !Blank(line[blank])) ++blank;
        written = line.left(blank);
    }
    if (const auto rc = run.RunNested(line, run.Output, run.Errors)) return *rc;
    run.Errors << QStringLiteral("'%1' is not recognized as an internal or external command,").arg(written);
    run.Errors << QStringLiteral("operable program or batch file.");
    return kNotRecognized;
}

}  // namespace

int CmdMain(Run& run) {
    QString rest;
    FirstToken(run.CommandLine, &rest);
    const int n = static_cast<int>(rest.size());
    bool s = false;
    int i = 0;
    while (true) {
        while (i < n && Blank(rest[i])) ++i;
        if (i >= n || rest[i] != QLatin1Char('/') || i + 1 >= n) break;
        const QChar sw = rest[i + 1].toUpper();
        // /K keeps a console open for more commands, which no one types here: it runs as /C does.
        if (sw == QLatin1Char('C') || sw == QLatin1Char('K'))
            return RunCommandText(run, ApplyQuoteRule(run, rest.mid(i + 2), s));
        if (sw == QLatin1Char('S')) s = true;
        i += 2;
        while (i < n && !Blank(rest[i]) && rest[i] != QLatin1Char('/')) ++i;  // "/E:ON", "/T:fg"
    }
    // Without a command cmd waits for one on its console, which no one types into.
    WaitForStop(run);
    return 1;
}

}  // namespace hostsim::programs
