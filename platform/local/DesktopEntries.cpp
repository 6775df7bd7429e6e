// Reading desktop entries.
#include "platform/local/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>

namespace local {

namespace {

// Builds a sorted list of application menu entries from .desktop files and splits an Exec text
// into a program and its arguments. ApplicationFolders gives the search order, ReadApplications
// walks folders in that order and passes each file's text to ParseDesktopEntry, which picks a
// category from the fixed list here. An entry with an empty Name is the sign for "do not list".
// ExecCommand works on the Exec text alone, without a shell, and starts nothing.
const QStringList& MainCategories() {
    static const QStringList c{
        QStringLiteral("AudioVideo"),  QStringLiteral("Audio"),     QStringLiteral("Video"),
        QStringLiteral("Development"), QStringLiteral("Education"), QStringLiteral("Game"),
        QStringLiteral("Graphics"),    QStringLiteral("Network"),   QStringLiteral("Office"),
        QStringLiteral("Science"),     QStringLiteral("Settings"),  QStringLiteral("System"),
        QStringLiteral("Utility")};
    return c;
}

}  // namespace

// The user's folder comes first because ReadApplications keeps the first file of a given name. A
// variable set to empty gets the default, like an unset one.
QStringList ApplicationFolders() {
    QStringList out;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/.local/share");
    out << home + QStringLiteral("/applications");
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& d : dirs.split(u':', Qt::SkipEmptyParts)) out << d + QStringLiteral("/applications");
    return out;
}

DesktopEntry ParseDesktopEntry(const QString& Id, const QString& Text) {
    DesktopEntry e;
    e.Id = Id;
    bool inGroup = false, shown = true, application = false;
    QString name, categories;
    for (QString line : Text.split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            // Any other group switches reading off, so the Name and Exec of an action group cannot
            // replace the entry's own.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        // Only the first equals sign splits, so "Exec=env A=1 foo" keeps "env A=1 foo" as its
        // value.
        const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Name"))
            name = value;
        else if (key == QLatin1String("Exec"))
            e.Exec = value;
        else if (key == QLatin1String("Type"))
            application = value == QLatin1String("Application");
        else if (key == QLatin1String("Categories"))
            categories = value;
        else if ((key == QLatin1String("NoDisplay") || key == QLatin1String("Hidden")) &&
                 value == QLatin1String("true"))
            shown = false;
    }
    // Returns before Name is set; ReadApplications drops the entry by that empty Name.
    if (!shown || !application || e.Exec.isEmpty()) return e;
    e.Name = name;
    e.Category = QStringLiteral("Other");
    // The entry's own order decides: "Qt;Network;System;" gives Network.
    for (const QString& c : categories.split(u';', Qt::SkipEmptyParts))
        if (MainCategories().contains(c)) {
            e.Category = c;
            break;
        }
    return e;
}

std::vector<DesktopEntry> ReadApplications(const QStringList& Folders) {
    std::vector<DesktopEntry> out;
    QSet<QString> seen;
    for (const QString& folder : Folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
            if (seen.contains(file)) continue;
            // Marked before the file is opened or parsed, so a hidden entry in the user's folder
            // also suppresses the system file of the same name.
            seen.insert(file);
            QFile f(dir.filePath(file));
            if (!f.open(QIODevice::ReadOnly)) continue;
            DesktopEntry e = ParseDesktopEntry(file, QString::fromUtf8(f.readAll()));
            if (!e.Name.isEmpty()) out.push_back(std::move(e));
        }
    }
    std::sort(out.begin(), out.end(), [](const DesktopEntry& a, const DesktopEntry& b) {
        if (a.Category != b.Category) return a.Category < b.Category;
        return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
    });
    return out;
}

// Splits at white space outside double quotes: foo "a b" %U 100%% gives program foo with arguments
// "a b" and "100%".
LaunchCall ExecCommand(const QString& Exec) {
    QStringList words;
    QString word;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < Exec.size(); ++i) {
        const QChar c = Exec[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < Exec.size())
                word += Exec[++i];
            else if (c == u'"')
                quoted = false;
            else
                word += c;
        } else if (c == u'"') {
            // Remembers that quotes were seen, so "" still yields an empty word.
            quoted = any = true;
        } else if (c.isSpace()) {
            if (any || !word.isEmpty()) words << word;
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.isEmpty()) words << word;

    LaunchCall call;
    for (QString w : words) {
        // A field code alone stands for files or addresses the menu never passes.
        if (w.size() == 2 && w[0] == u'%' && w[1] != u'%') continue;
        // Runs after the field code test, so a lone "%%" survives as "%".
        w.replace(QLatin1String("%%"), QLatin1String("%"));
        if (call.Program.isEmpty())
            call.Program = w;
        else
            call.Arguments << w;
    }
    return call;
}

}  // namespace local
