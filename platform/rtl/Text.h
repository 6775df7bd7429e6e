// The runtime's text rules the system's own code leans on: case-insensitive comparison, 1-based
// search, trimming, quoting, integer and float texts, and Windows path names with '\' (and ':' as
// the drive delimiter). Pure functions; any thread.
#pragma once

#include <QString>
#include <QtGlobal>

namespace rtl {

// ---- comparison and search ------------------------------------------------------------------

// Equal apart from the case of the letters a-z (other letters must match exactly), like the
// runtime's plain SameText.
bool SameText(const QString& a, const QString& b);
// Equal apart from case, for every letter (the runtime's locale-aware comparison; used by string
// lists' IndexOf and names).
bool AnsiSameText(const QString& a, const QString& b);
// <0, 0, >0 ignoring case for every letter; the order of TStringList::Sort.
int AnsiCompareText(const QString& a, const QString& b);

// The 1-based position of needle in hay at or after offset (1-based), 0 when absent. An empty
// needle is never found.
int Pos(const QString& needle, const QString& hay, int offset = 1);
// Pos(needle, hay) > 0: an empty needle is never contained.
bool Contains(const QString& hay, const QString& needle);

// ---- trimming and case ----------------------------------------------------------------------

// Removes the characters #0..' ' (blanks and control characters) from both ends / the start / the end.
QString Trim(const QString& s);
QString TrimLeft(const QString& s);
QString TrimRight(const QString& s);
// Only a-z / A-Z change, like the runtime's plain UpperCase and LowerCase.
QString UpperCase(const QString& s);
QString LowerCase(const QString& s);

// ---- quoting --------------------------------------------------------------------------------

// quote + s with every quote doubled + quote.
QString AnsiQuotedStr(const QString& s, QChar quote);
// AnsiQuotedStr with '\''.
QString QuotedStr(const QString& s);
// Reads the quoted text that starts at text[pos] (which must be the quote char; otherwise returns ""
// and leaves pos). A doubled quote inside stands for one. pos ends just past the closing quote; an
// unterminated quote takes the rest of the text (pos ends at its length). A #0 character ends the
// text, as in the runtime's null-terminated strings.
QString ExtractQuotedStr(const QString& text, qsizetype& pos, QChar quote);

// ---- numbers --------------------------------------------------------------------------------

QString IntToStr(qint64 value);
// The runtime's integer reading: leading blanks (' ') skipped, then an optional '+' or '-', then
// decimal digits, or hexadecimal after '$', 'x', 'X', "0x" or "0X". Nothing may follow (no trailing
// blanks). Decimal values must fit the type; hexadecimal ones may use its full unsigned width and
// wrap ("$FFFFFFFF" is -1 as a 32-bit value). False for anything else, leaving value untouched.
bool TryStrToInt(const QString& s, int& value);
bool TryStrToInt64(const QString& s, qint64& value);
int StrToIntDef(const QString& s, int def);
qint64 StrToInt64Def(const QString& s, qint64 def);

// The runtime's float reading with '.' as decimal separator: blanks (' ') around it skipped, an
// optional sign, digits with at most one '.', at least one digit, then an optional exponent
// ('e' or 'E', optional sign, at least one digit). No thousands separators, no "INF"/"NAN";
// a value beyond the range of a double is refused.
bool TryStrToFloat(const QString& s, double& value);
double StrToFloatDef(const QString& s, double def);

// ---- Windows path names ---------------------------------------------------------------------

inline constexpr QChar PathDelim = u'\\';
inline constexpr QChar DriveDelim = u':';

// The 1-based position of the last character of s that is one of delimiters; 0 when none.
int LastDelimiter(const QString& delimiters, const QString& s);
// Whether s[index] (1-based) is '\'; false outside s.
bool IsPathDelimiter(const QString& s, int index);

// "C:\dir\file.txt": "file.txt" (after the last '\' or ':').
QString ExtractFileName(const QString& fileName);
// "C:\dir\": up to and including the last '\' or ':'.
QString ExtractFilePath(const QString& fileName);
// "C:\dir": the path without its trailing '\', except for a root such as "C:\" or "\".
QString ExtractFileDir(const QString& fileName);
// ".txt": from the last '.' after the last '\' or ':', with the dot; "" when none.
QString ExtractFileExt(const QString& fileName);
// Replaces the extension (or appends extension when there is none). extension carries its own dot;
// an empty one removes the extension.
QString ChangeFileExt(const QString& fileName, const QString& extension);
// Appends '\' unless s ends with one (so "" gives "\").
QString IncludeTrailingPathDelimiter(const QString& s);
// Removes one trailing '\' (so "C:\" gives "C:").
QString ExcludeTrailingPathDelimiter(const QString& s);
// "C:" for "C:\dir", "\\server\share" for "\\server\share\dir"; "" for other names.
QString ExtractFileDrive(const QString& fileName);

}  // namespace rtl
