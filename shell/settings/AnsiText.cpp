// Windows-1252 both ways. Bytes 0x00-0x7F and 0xA0-0xFF are the Latin-1 characters of the same
// value; only 0x80-0x9F need a table.
#include "shell/settings/AnsiText.h"

#include <array>

namespace settings {
namespace {

// The characters of bytes 0x80-0x9F. The five undefined bytes map to the C1 control of the same
// value, as the platform's conversion does, so they round-trip like every other byte.
constexpr std::array<char16_t, 32> HighTable = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80-0x87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88-0x8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90-0x97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98-0x9F
};

char ByteOf(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (std::size_t i = 0; i < HighTable.size(); ++i)
        if (HighTable[i] == c) return static_cast<char>(0x80 + i);
    return AnsiDefaultChar;
}

}  // namespace

QByteArray AnsiFromString(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            bytes.append(AnsiDefaultChar);  // one character, one default character
            ++i;
            continue;
        }
        bytes.append(ByteOf(c.unicode()));
    }
    return bytes;
}

QString StringFromAnsi(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        text.append(b >= 0x80 && b < 0xA0 ? QChar(HighTable[b - 0x80]) : QChar(b));
    }
    return text;
}

}  // namespace settings
