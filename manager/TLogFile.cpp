// The manager's log and its file form.
#include "manager/TLogFile.h"

#include "platform/rtl/DateTimeText.h"
#include "platform/ui/Clock.h"

#include <QFile>
#include <QSaveFile>

namespace {

bool SeverityFromName(const QString& name, TLogSeverity& s) {
    if (name == QLatin1String("Error"))
        s = TLogSeverity::Error;
    else if (name == QLatin1String("Warning"))
        s = TLogSeverity::Warning;
    else if (name == QLatin1String("Information"))
        s = TLogSeverity::Information;
    else
        return false;
    return true;
}

// A line that begins a record: "[" time "]", exactly one of the three severity names, and ">".
// The time is kept as read, never parsed, so a log written under another date format reads back
// with every record and writes back unchanged. Any other line continues the record before it.
bool ParseRecordStart(const QString& line, TLogRecord& r, QString& rest) {
    if (!line.startsWith(u'[')) return false;
    const qsizetype close = line.indexOf(u']');
    if (close < 0) return false;
    const qsizetype gt = line.indexOf(u'>', close);
    if (gt < 0) return false;
    TLogSeverity s;
    if (!SeverityFromName(line.mid(close + 1, gt - close - 1), s)) return false;
    r.Time = line.mid(1, close - 1);
    r.Severity = s;
    rest = line.mid(gt + 1);
    return true;
}

// Splits the title (">>" stands for ">") from the text at the first single ">".
void SplitTitle(const QString& rest, TLogRecord& r) {
    QString title;
    qsizetype i = 0;
    for (; i < rest.size(); ++i) {
        if (rest[i] == u'>') {
            if (i + 1 < rest.size() && rest[i + 1] == u'>') {
                title += u'>';
                ++i;
                continue;
            }
            break;
        }
        title += rest[i];
    }
    r.Title = title;
    r.Text = i < rest.size() ? rest.mid(i + 1) : QString();
}

// The log's settings and records are read and written whole under its mutex: any thread may log.
template <class T>
T ReadLocked(std::mutex& mutex, const T& field) {
    std::scoped_lock lock(mutex);
    return field;
}
template <class T>
void StoreLocked(std::mutex& mutex, T& field, const T& value) {
    std::scoped_lock lock(mutex);
    field = value;
}

}  // namespace

QString TLogFile::SeverityName(TLogSeverity s) {
    switch (s) {
        case TLogSeverity::Error:
            return QStringLiteral("Error");
        case TLogSeverity::Warning:
            return QStringLiteral("Warning");
        case TLogSeverity::Information:
            return QStringLiteral("Information");
    }
    return QStringLiteral("Information");
}

QString TLogFile::RecordText(const TLogRecord& r) {
    QString title = r.Title;
    title.replace(u'>', QStringLiteral(">>"));
    return u'[' + r.Time + u']' + SeverityName(r.Severity) + u'>' + title + u'>' + r.Text +
           QStringLiteral("\r\n");
}

std::vector<TLogRecord> TLogFile::ParseText(const QString& text) {
    std::vector<TLogRecord> out;
    bool open = false;     // a record is being read
    QString pendingBreak;  // the line break after the last line read
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
        const QString line = text.mid(pos, end - pos);
        qsizetype next = end;
        if (next < text.size() && text[next] == u'\r') ++next;
        if (next < text.size() && text[next] == u'\n' && (next == end || text[end] == u'\r')) ++next;
        const QString lineBreak = text.mid(end, next - end);
        pos = next;

        TLogRecord r;
        QString rest;
        if (ParseRecordStart(line, r, rest)) {
            SplitTitle(rest, r);
            out.push_back(r);
            open = true;
        } else if (open) {
            out.back().Text += pendingBreak + line;
        }
        pendingBreak = lineBreak;
    }
    return out;
}

void TLogFile::SetActive(bool value) {
    StoreLocked(FMutex, FActive, value);
}
bool TLogFile::Active() const {
    return ReadLocked(FMutex, FActive);
}
void TLogFile::SetThreshold(TLogSeverity value) {
    StoreLocked(FMutex, FThreshold, value);
}
TLogSeverity TLogFile::Threshold() const {
    return ReadLocked(FMutex, FThreshold);
}
void TLogFile::SetSizeLimit(int chars) {
    StoreLocked(FMutex, FSizeLimit, chars);
}
int TLogFile::SizeLimit() const {
    return ReadLocked(FMutex, FSizeLimit);
}

void TLogFile::SetFileName(const QString& name) {
    StoreLocked(FMutex, FFileName, name);
    Load();
}

QString TLogFile::FileName() const {
    return ReadLocked(FMutex, FFileName);
}

void TLogFile::Add(const QString& title, TLogSeverity severity, const QString& text) {
    std::scoped_lock lock(FMutex);
    if (!FActive || static_cast<int>(severity) > static_cast<int>(FThreshold)) return;
    FRecords.push_back(TLogRecord{rtl::DateTimeToStr(ui::Now()), title, severity, text});
    TrimLocked();
}

void TLogFile::TrimLocked() {
    if (FSizeLimit <= 0) return;
    qint64 sum = 0;
    for (std::size_t i = FRecords.size(); i-- > 0;) {
        sum += RecordText(FRecords[i]).size();
        if (sum >= FSizeLimit) {
            FRecords.erase(FRecords.begin(), FRecords.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void TLogFile::Load() {
    std::scoped_lock lock(FMutex);
    if (FFileName.isEmpty()) return;
    QFile file(FFileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    FRecords = ParseText(QString::fromLatin1(file.readAll()));
}

bool TLogFile::Save() const {
    QString text;
    QString name;
    {
        std::scoped_lock lock(FMutex);
        name = FFileName;
        for (const auto& r : FRecords) text += RecordText(r);
    }
    if (name.isEmpty()) return false;
    // Written to a temporary file and renamed, so a crash never leaves half a log.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toLatin1());
    return file.commit();
}

std::vector<TLogRecord> TLogFile::Records() const {
    return ReadLocked(FMutex, FRecords);
}

int TLogFile::Count() const {
    std::scoped_lock lock(FMutex);
    return static_cast<int>(FRecords.size());
}

void TLogFile::Clear() {
    std::scoped_lock lock(FMutex);
    FRecords.clear();
}
