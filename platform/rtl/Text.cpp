// The runtime's text rules: comparison, search, trimming, quoting, numbers and path names.
#include "platform/rtl/Text.h"

#include <charconv>
#include <limits>
#include <string>
#include <type_traits>

namespace rtl {

namespace {

char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}
char16_t AsciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// The runtime's integer reading for a signed type T (see TryStrToInt).
template <class T>
bool ReadInteger(const QString& s, T& value) {
    using U = std::make_unsigned_t<T>;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && s[i] == u' ') ++i;
    if (i == n) return false;
    bool negative = false;
    if (s[i] == u'-') {
        negative = true;
        ++i;
    } else if (s[i] == u'+') {
        ++i;
    }
    bool hex = false;
    if (i < n && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i == n) return false;

    U acc = 0;
    if (hex) {
        for (; i < n; ++i) {
            const char16_t c = s[i].unicode();
            unsigned digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return false;
            if (acc > (std::numeric_limits<U>::max() >> 4)) return false;
            acc = U(acc << 4) | U(digit);
        }
        // Hexadecimal texts cover the full unsigned width and wrap into the signed type.
        if (negative) acc = U(U(0) - acc);
        value = static_cast<T>(acc);
        return true;
    }
    // The magnitude may reach max + 1 for a negative value (the type's minimum).
    const U limit = U(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
    for (; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return false;
        const U digit = c - u'0';
        if (acc > (limit - digit) / 10) return false;
        acc = acc * 10 + digit;
    }
    value = negative ? static_cast<T>(U(U(0) - acc)) : static_cast<T>(acc);
    return true;
}

}  // namespace

// ---- comparison and search ------------------------------------------------------------------

bool SameText(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i].unicode()) != AsciiUpper(b[i].unicode())) return false;
    return true;
}

bool AnsiSameText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

int AnsiCompareText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive);
}

int Pos(const QString& needle, const QString& hay, int offset) {
    if (needle.isEmpty() || offset < 1 || offset > hay.size()) return 0;
    return int(hay.indexOf(needle, offset - 1, Qt::CaseSensitive)) + 1;
}

bool Contains(const QString& hay, const QString& needle) {
    return Pos(needle, hay) > 0;
}

// ---- trimming and case ----------------------------------------------------------------------

QString Trim(const QString& s) {
    qsizetype first = 0, last = s.size();
    while (first < last && s[first] <= u' ') ++first;
    while (last > first && s[last - 1] <= u' ') --last;
    return s.mid(first, last - first);
}

QString TrimLeft(const QString& s) {
    qsizetype first = 0;
    while (first < s.size() && s[first] <= u' ') ++first;
    return s.mid(first);
}

QString TrimRight(const QString& s) {
    qsizetype last = s.size();
    while (last > 0 && s[last - 1] <= u' ') --last;
    return s.left(last);
}

QString UpperCase(const QString& s) {
    QString r = s;
    for (QChar& c : r) c = QChar(AsciiUpper(c.unicode()));
    return r;
}

QString LowerCase(const QString& s) {
    QString r = s;
    for (QChar& c : r) c = QChar(AsciiLower(c.unicode()));
    return r;
}

// ---- quoting --------------------------------------------------------------------------------

QString AnsiQuotedStr(const QString& s, QChar quote) {
    QString r;
    r.reserve(s.size() + 2);
    r += quote;
    for (QChar c : s) {
        r += c;
        if (c == quote) r += c;
    }
    r += quote;
    return r;
}

QString QuotedStr(const QString& s) {
    return AnsiQuotedStr(s, u'\'');
}

QString ExtractQuotedStr(const QString& text, qsizetype& pos, QChar quote) {
    const qsizetype n = text.size();
    if (pos < 0 || pos >= n || text[pos] != quote) return {};
    QString r;
    qsizetype i = pos + 1;
    while (i < n && text[i] != u'\0') {
        if (text[i] == quote) {
            if (i + 1 < n && text[i + 1] == quote) {
                r += quote;
                i += 2;
                continue;
            }
            pos = i + 1;
            return r;
        }
        r += text[i++];
    }
    pos = i;
    return r;
}

// ---- numbers --------------------------------------------------------------------------------

QString IntToStr(qint64 value) {
    return QString::number(value);
}

bool TryStrToInt(const QString& s, int& value) {
    return ReadInteger<int>(s, value);
}
bool TryStrToInt64(const QString& s, qint64& value) {
    return ReadInteger<qint64>(s, value);
}

int StrToIntDef(const QString& s, int def) {
    int v;
    return TryStrToInt(s, v) ? v : def;
}

qint64 StrToInt64Def(const QString& s, qint64 def) {
    qint64 v;
    return TryStrToInt64(s, v) ? v : def;
}

bool TryStrToFloat(const QString& s, double& value) {
    qsizetype first = 0, last = s.size();
    while (first < last && s[first] == u' ') ++first;
    while (last > first && s[last - 1] == u' ') --last;

    // Checked against the runtime's grammar here, so the conversion below sees nothing else.
    std::string text;
    qsizetype i = first;
    bool negative = false;
    if (i < last && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    int digits = 0, magnitude = 0;  // magnitude: decimal position of the first significant digit
    bool significant = false, point = false;
    for (; i < last; ++i) {
        const char16_t c = s[i].unicode();
        if (c >= u'0' && c <= u'9') {
            ++digits;
            if (c != u'0') significant = true;
            if (!point && significant) ++magnitude;
            if (point && !significant) --magnitude;
            text += char(c);
        } else if (c == u'.' && !point) {
            point = true;
            text += '.';
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (i < last && (s[i] == u'e' || s[i] == u'E')) {
        text += 'e';
        ++i;
        if (i < last && (s[i] == u'+' || s[i] == u'-')) text += char(s[i++].unicode());
        const qsizetype expStart = i;
        for (; i < last && s[i] >= u'0' && s[i] <= u'9'; ++i) text += char(s[i].unicode());
        if (i == expStart) return false;
    }
    if (i != last) return false;

    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Too small for a double reads as zero; too large is refused.
        int exponent = 0;
        const auto e = text.find('e');
        if (e != std::string::npos) {
            auto expText = text.substr(e + 1);
            if (!expText.empty() && expText[0] == '+') expText.erase(0, 1);
            const auto [eend, eec] =
                std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
            if (eec == std::errc::result_out_of_range) exponent = expText[0] == '-' ? -1000000 : 1000000;
        }
        if (qint64(magnitude) + exponent > 0) return false;
        v = 0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    value = negative ? -v : v;
    return true;
}

double StrToFloatDef(const QString& s, double def) {
    double v;
    return TryStrToFloat(s, v) ? v : def;
}

// ---- Windows path names ---------------------------------------------------------------------

int LastDelimiter(const QString& delimiters, const QString& s) {
    for (qsizetype i = s.size(); i > 0; --i)
        if (delimiters.contains(s[i - 1])) return int(i);
    return 0;
}

bool IsPathDelimiter(const QString& s, int index) {
    return index >= 1 && index <= s.size() && s[index - 1] == PathDelim;
}

namespace {
const QString kPathDelimiters = QStringLiteral("\\:");
const QString kExtDelimiters = QStringLiteral(".\\:");
}  // namespace

QString ExtractFileName(const QString& fileName) {
    return fileName.mid(LastDelimiter(kPathDelimiters, fileName));
}

QString ExtractFilePath(const QString& fileName) {
    return fileName.left(LastDelimiter(kPathDelimiters, fileName));
}

QString ExtractFileDir(const QString& fileName) {
    int i = LastDelimiter(kPathDelimiters, fileName);
    // A '\' right after a drive or another delimiter belongs to the root and stays.
    if (i > 1 && fileName[i - 1] == PathDelim && !kPathDelimiters.contains(fileName[i - 2])) --i;
    return fileName.left(i);
}

QString ExtractFileExt(const QString& fileName) {
    const int i = LastDelimiter(kExtDelimiters, fileName);
    return (i > 0 && fileName[i - 1] == u'.') ? fileName.mid(i - 1) : QString();
}

QString ChangeFileExt(const QString& fileName, const QString& extension) {
    const int i = LastDelimiter(kExtDelimiters, fileName);
    if (i == 0 || fileName[i - 1] != u'.') return fileName + extension;
    return fileName.left(i - 1) + extension;
}

QString IncludeTrailingPathDelimiter(const QString& s) {
    return IsPathDelimiter(s, int(s.size())) ? s : s + PathDelim;
}

QString ExcludeTrailingPathDelimiter(const QString& s) {
    return IsPathDelimiter(s, int(s.size())) ? s.left(s.size() - 1) : s;
}

QString ExtractFileDrive(const QString& fileName) {
    const qsizetype n = fileName.size();
    if (n >= 2 && fileName[1] == DriveDelim) return fileName.left(2);
    if (n >= 2 && fileName[0] == PathDelim && fileName[1] == PathDelim) {
        // "\\server\share": up to the '\' that ends the share name, or the whole name.
        int separators = 0;
        qsizetype i = 2;
        for (; i < n; ++i) {
            if (fileName[i] == PathDelim && ++separators == 2) break;
        }
        if (i == n && fileName[n - 1] == PathDelim && n > 2) --i;
        return fileName.left(i);
    }
    return {};
}

}  // namespace rtl
