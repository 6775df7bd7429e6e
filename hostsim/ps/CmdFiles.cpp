// Files as text: Out-File and Get-Content with Windows PowerShell 5.1's encodings (Unicode with a
// byte-order mark by default, UTF-8 with one, ASCII writing '?' for what it cannot hold, the
// system code page Windows-1252).
#include "hostsim/Computer.h"
#include "hostsim/ps/Runtime.h"

#include <QRegularExpression>

namespace hostsim::ps {

namespace {

// Windows-1252 in 0x80..0x9F; the rest of its range is Latin-1.
const char16_t k1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The names are in lower case because CheckEncoding lowers the argument before comparing. Those
// EncodeText has no branch for (unknown, string, unicode) reach its UTF-16LE fallback.
const char* const kEncodings[] = {"unknown", "string", "unicode", "bigendianunicode", "utf8",
                                  "utf7",    "utf32",  "ascii",   "default",          "oem"};

// Returns the -Encoding argument in lower case, or "unicode" when it is not given. Nothing is
// returned after the loop, so Throw must not come back. The message quotes the argument as the
// user wrote it.
QString CheckEncoding(const Invocation& call) {
    if (!call.Has(QStringLiteral("Encoding"))) return QStringLiteral("unicode");
    const QString e = call.Text(QStringLiteral("Encoding")).toLower();
    for (const char* k : kEncodings)
        if (e == QLatin1String(k)) return e;
    Throw(
        QStringLiteral(
            "Cannot validate argument on parameter 'Encoding'. The argument \"%1\" does not belong to the "
            "set "
            "\"unknown,string,unicode,bigendianunicode,utf8,utf7,utf32,ascii,default,oem\" specified by the "
            "ValidateSet attribute. Supply an argument that is in the set and then try the command again.")
            .arg(call.Text(QStringLiteral("Encoding"))),
        QStringLiteral("ParameterArgumentValidationError"), QStringLiteral("InvalidData"));
}

}  // namespace

// Every byte maps to exactly one character, so no input fails and the result is as long as the
// input. The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// control character of the same number, which lets EncodeText turn them back into the same bytes.
QString DecodeWindows1252(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Plain char may be signed; without the cast 0x80 could be negative and miss the table
        // range.
        const auto b = static_cast<unsigned char>(ch);
        out += (b >= 0x80 && b < 0xA0) ? QChar(k1252[b - 0x80]) : QChar(static_cast<char16_t>(b));
    }
    return out;
}

// An unknown encoding name is not an error here: it falls through to UTF-16LE, so names from users
// go through CheckEncoding first. Callers pass bom as false when the bytes will follow existing
// content.
QByteArray EncodeText(const QString& text, const QString& encoding, bool bom) {
    const QString e = encoding.toLower();
    QByteArray out;
    if (e == QLatin1String("utf8") || e == QLatin1String("utf7")) {
        if (bom && e == QLatin1String("utf8")) out = QByteArray("\xEF\xBB\xBF", 3);
        return out + text.toUtf8();
    }
    if (e == QLatin1String("ascii")) {
        out.reserve(text.size());
        // Works on UTF-16 units, so a character outside the basic plane, stored as a surrogate
        // pair, becomes two question marks.
        for (const QChar c : text) out += c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?';
        return out;
    }
    if (e == QLatin1String("default") || e == QLatin1String("oem")) {
        out.reserve(text.size());
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            char b = '?';
            if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
                b = static_cast<char>(u);
            } else {
                // The index in the table gives the byte: U+2019 stands at index 18, so it becomes
                // 0x80 + 18 = 0x92. With no match b stays '?'.
                for (int i = 0; i < 32; ++i)
                    if (k1252[i] == u) b = static_cast<char>(0x80 + i);
            }
            out += b;
        }
        return out;
    }
    if (e == QLatin1String("bigendianunicode")) {
        if (bom) out = QByteArray("\xFE\xFF", 2);
        for (const QChar c : text) {
            out += static_cast<char>(c.unicode() >> 8);
            out += static_cast<char>(c.unicode() & 0xFF);
        }
        return out;
    }
    if (e == QLatin1String("utf32")) {
        // The explicit length is needed because the mark contains zero bytes, at which a plain C
        // string would end.
        if (bom) out = QByteArray("\xFF\xFE\x00\x00", 4);
        // toUcs4 joins surrogate pairs, so U+1F600 is written once, as 00 F6 01 00.
        for (const char32_t u : text.toUcs4()) {
            for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xFF);
        }
        return out;
    }
    // unicode, string, unknown: UTF-16LE
    if (bom) out = QByteArray("\xFF\xFE", 2);
    for (const QChar c : text) {
        out += static_cast<char>(c.unicode() & 0xFF);
        out += static_cast<char>(c.unicode() >> 8);
    }
    return out;
}

// Replaces the file, or adds to it, in one write. The path must already be absolute with a drive,
// since the parent is worked out from the position of the last backslash. With no items the file
// is still written and holds just the byte-order mark, if the encoding has one.
void WriteTextFile(Interp& in, const QString& path, const ValueList& items, const QString& encoding,
                   bool append) {
    auto& files = in.RS.Host->Files();
    const int slash = static_cast<int>(path.lastIndexOf(QLatin1Char('\\')));
    // In "C:\a.txt" the last backslash is at 2 and the parent is the root "C:\", which is not
    // checked below. In "C:\dir\a.txt" it is at 6 and the parent is "C:\dir".
    const QString parent = slash > 2 ? path.left(slash) : path.left(3);
    if (files.IsDirectory(path))
        Throw(QStringLiteral("Access to the path '%1' is denied.").arg(path),
              QStringLiteral("UnauthorizedAccessException"), QStringLiteral("OpenError"));
    if (slash > 2 && !files.IsDirectory(parent))
        Throw(QStringLiteral("Could not find a part of the path '%1'.").arg(path),
              QStringLiteral("DirectoryNotFoundException"), QStringLiteral("OpenError"));
    QString text;
    for (const auto& item : items)
        for (const auto& line : FormatForHost(item)) text += line + QStringLiteral("\r\n");
    const auto existing = files.ReadFile(path);
    // A second byte-order mark in mid-file would be read as text, so it is left out here.
    // Appending to a missing or empty file falls through to the normal write, which adds the mark.
    if (append && existing && !existing->isEmpty()) {
        files.WriteFile(path, *existing + EncodeText(text, encoding, false));
        return;
    }
    files.WriteFile(path, EncodeText(text, encoding, true));
}

namespace {

void OutFile(Invocation& call) {
    auto& st = StateOf(call);
    const QString encoding = CheckEncoding(call);
    const QString path = ResolvePath(st.In->RS, call.Text(QStringLiteral("FilePath")));
    // Tested before anything is written, and also when -Append is given.
    if (call.Switch(QStringLiteral("NoClobber")) && call.Host->Files().Exists(path))
        call.Fail(QStringLiteral("The file '%1' already exists.").arg(path), QStringLiteral("NoClobber"),
                  QStringLiteral("ResourceExists"));
    ValueList items = call.HasInput ? call.Input.Items() : ValueList{};
    // Piped input wins over -InputObject when both are present.
    if (call.Has(QStringLiteral("InputObject")) && !call.HasInput)
        items = {call.Get(QStringLiteral("InputObject"))};
    WriteTextFile(*st.In, path, items, encoding, call.Switch(QStringLiteral("Append")));
}

void GetContent(Invocation& call) {
    auto& st = StateOf(call);
    for (const auto& p : call.Get(QStringLiteral("Path")).Enumerate()) {
        const QString path = ResolvePath(st.In->RS, p.ToText());
        const auto bytes = call.Host->Files().ReadFile(path);
        // A missing file is reported and skipped, so the remaining paths are still read.
        if (!bytes) {
            call.WriteError(QStringLiteral("Cannot find path '%1' because it does not exist.").arg(path),
                            QStringLiteral("PathNotFound"), QStringLiteral("ObjectNotFound"), p);
            continue;
        }
        const QString text = DecodeScript(*bytes);
        if (call.Switch(QStringLiteral("Raw"))) {
            call.Write(text);
            continue;
        }
        // "\r\n" must come first in the pattern, or each Windows line end would count as two
        // breaks and add an empty line.
        QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
        // A closing line break leaves one empty string at the end: "a\r\nb\r\n" splits into "a",
        // "b" and "". Dropping it gives two lines, and an empty file gives none. Just one is
        // dropped, so real blank lines at the end survive.
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        // -1 means no limit. The count starts afresh for each file, and 0 writes nothing.
        qint64 left =
            call.Has(QStringLiteral("TotalCount")) ? call.Get(QStringLiteral("TotalCount")).Integer() : -1;
        for (const auto& l : lines) {
            if (left == 0) break;
            call.Write(l);
            if (left > 0) --left;
        }
    }
}

}  // namespace

void AddFileCommands(std::vector<CommandSpec>& out) {
    CommandSpec outFile;
    outFile.Name = QStringLiteral("Out-File");
    // OutFile builds the whole file from one call; being called once per piped item without
    // -Append, it would keep just the last item.
    outFile.WholeInput = true;
    outFile.Params = {
        {QStringLiteral("FilePath"), ParamType::String, true, 0, false, {QStringLiteral("Path")}},
        {QStringLiteral("Encoding"), ParamType::String, false, 1},
        {QStringLiteral("Append"), ParamType::Switch},
        {QStringLiteral("Force"), ParamType::Switch},
        {QStringLiteral("NoClobber"), ParamType::Switch, false, -1, false, {QStringLiteral("NoOverwrite")}},
        {QStringLiteral("NoNewline"), ParamType::Switch},
        {QStringLiteral("Width"), ParamType::Int},
        {QStringLiteral("InputObject"), ParamType::Any, false, -1, true}};
    outFile.Handler = OutFile;
    out.push_back(outFile);
    CommandSpec content;
    content.Name = QStringLiteral("Get-Content");
    content.Aliases = {QStringLiteral("gc"), QStringLiteral("cat"), QStringLiteral("type")};
    // LiteralPath and PSPath are aliases here, so GetContent finds them all under Path.
    content.Params = {{QStringLiteral("Path"),
                       ParamType::StringArray,
                       true,
                       0,
                       true,
                       {QStringLiteral("LiteralPath"), QStringLiteral("PSPath")}},
                      {QStringLiteral("Raw"), ParamType::Switch},
                      {QStringLiteral("Encoding"), ParamType::String},
                      {QStringLiteral("TotalCount"),
                       ParamType::Long,
                       false,
                       -1,
                       false,
                       {QStringLiteral("First"), QStringLiteral("Head")}}};
    content.Handler = GetContent;
    out.push_back(content);
}

}  // namespace hostsim::ps
