// Single-byte text of the stored passwords: Windows-1252, as the original platform maps it. Every
// byte value has a character, so any byte string survives the trip to text and back; the five
// bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for U+0081, U+008D,
// U+008F, U+0090 and U+009D. Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace settings {

// The code page's default character: what a character it cannot represent becomes.
inline constexpr char AnsiDefaultChar = '?';

// One byte per character; a character outside the code page (a surrogate pair counts as one
// character) becomes AnsiDefaultChar.
QByteArray AnsiFromString(const QString& text);
// One character per byte.
QString StringFromAnsi(const QByteArray& bytes);

}  // namespace settings
