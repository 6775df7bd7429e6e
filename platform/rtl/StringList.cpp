// The runtime's string list and the reading and writing of its delimited text.
#include "platform/rtl/StringList.h"

#include "platform/rtl/Text.h"

#include <algorithm>

namespace rtl {

namespace {

// The character at i, or #0 past the end: the reading rules treat the end and a #0 alike.
QChar At(const QString& s, qsizetype i) {
    return i < s.size() ? s[i] : QChar(u'\0');
}

bool IsBlank(QChar c) {
    return c >= u'\x01' && c <= u' ';
}

QString WriteDelimited(const QStringList& items, QChar delimiter, QChar quote, bool strict) {
    if (items.size() == 1 && items[0].isEmpty()) return QString(2, quote);
    QString result;
    for (qsizetype n = 0; n < items.size(); ++n) {
        const QString& item = items[n];
        bool needsQuotes = false;
        for (QChar c : item) {
            if (c == u'\0') break;
            if (c == quote || c == delimiter || (!strict && IsBlank(c))) {
                needsQuotes = true;
                break;
            }
        }
        if (n > 0) result += delimiter;
        result += needsQuotes ? AnsiQuotedStr(item, quote) : item;
    }
    return result;
}

// Not strict: blanks and control characters outside quotes separate items just as the delimiter
// does, and runs of them count once. An item starting with the quote char is read as quoted text
// and whatever follows its closing quote starts the next item ("\"a\"b" gives a and b). A
// delimiter at the very end adds an empty last item. Strict: only the delimiter separates.
QStringList ReadDelimited(const QString& text, QChar delimiter, QChar quote, bool strict) {
    QStringList items;
    qsizetype p = 0;
    auto skipBlanks = [&] {
        if (!strict)
            while (IsBlank(At(text, p))) ++p;
    };
    skipBlanks();
    while (At(text, p) != u'\0') {
        if (At(text, p) == quote) {
            items.append(ExtractQuotedStr(text, p, quote));
        } else {
            const qsizetype start = p;
            while (At(text, p) != u'\0' && At(text, p) != delimiter && (strict || At(text, p) > u' ')) ++p;
            items.append(text.mid(start, p - start));
        }
        skipBlanks();
        if (At(text, p) == delimiter) {
            if (At(text, p + 1) == u'\0') items.append(QString());
            ++p;
            skipBlanks();
        }
    }
    return items;
}

}  // namespace

void TStringList::CheckIndex(int index, int count) const {
    if (index < 0 || index >= count)
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

QString TStringList::Strings(int index) const {
    CheckIndex(index, Count());
    return FItems[index];
}

void TStringList::SetStrings(int index, const QString& s) {
    if (FSorted) throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
    CheckIndex(index, Count());
    FItems[index] = s;
}

int TStringList::Add(const QString& s) {
    if (!FSorted) {
        FItems.append(s);
        return Count() - 1;
    }
    const auto at = std::upper_bound(FItems.begin(), FItems.end(), s, [](const QString& a, const QString& b) {
        return AnsiCompareText(a, b) < 0;
    });
    const int index = int(at - FItems.begin());
    FItems.insert(index, s);
    return index;
}

void TStringList::AddStrings(const QStringList& items) {
    for (const QString& s : items) Add(s);
}

void TStringList::Insert(int index, const QString& s) {
    if (FSorted) throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
    CheckIndex(index, Count() + 1);
    FItems.insert(index, s);
}

void TStringList::Delete(int index) {
    CheckIndex(index, Count());
    FItems.removeAt(index);
}

int TStringList::IndexOf(const QString& s) const {
    for (int i = 0; i < Count(); ++i)
        if (AnsiSameText(FItems[i], s)) return i;
    return -1;
}

void TStringList::Sort() {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const QString& a, const QString& b) { return AnsiCompareText(a, b) < 0; });
}

void TStringList::SetSorted(bool value) {
    if (value && !FSorted) Sort();
    FSorted = value;
}

QString TStringList::Names(int index) const {
    CheckIndex(index, Count());
    const qsizetype eq = FItems[index].indexOf(u'=');
    return eq < 0 ? QString() : FItems[index].left(eq);
}

QString TStringList::ValueFromIndex(int index) const {
    CheckIndex(index, Count());
    const qsizetype eq = FItems[index].indexOf(u'=');
    return eq < 0 ? QString() : FItems[index].mid(eq + 1);
}

int TStringList::IndexOfName(const QString& name) const {
    for (int i = 0; i < Count(); ++i) {
        const qsizetype eq = FItems[i].indexOf(u'=');
        if (eq >= 0 && AnsiSameText(FItems[i].left(eq), name)) return i;
    }
    return -1;
}

QString TStringList::Values(const QString& name) const {
    const int i = IndexOfName(name);
    return i < 0 ? QString() : ValueFromIndex(i);
}

void TStringList::SetValues(const QString& name, const QString& value) {
    const int i = IndexOfName(name);
    if (value.isEmpty()) {
        if (i >= 0) Delete(i);
        return;
    }
    const QString line = name + u'=' + value;
    if (i < 0) {
        Add(line);
    } else if (FSorted) {
        // The line's text changes, and with it possibly its place.
        Delete(i);
        Add(line);
    } else {
        FItems[i] = line;
    }
}

QString TStringList::Text() const {
    QString result;
    for (const QString& s : FItems) {
        result += s;
        result += QStringLiteral("\r\n");
    }
    return result;
}

void TStringList::SetText(const QString& text) {
    Clear();
    qsizetype p = 0;
    while (At(text, p) != u'\0') {
        const qsizetype start = p;
        while (At(text, p) != u'\0' && At(text, p) != u'\r' && At(text, p) != u'\n') ++p;
        Add(text.mid(start, p - start));
        if (At(text, p) == u'\r') ++p;
        if (At(text, p) == u'\n') ++p;
    }
}

QString TStringList::DelimitedText() const {
    return WriteDelimited(FItems, Delimiter, QuoteChar, StrictDelimiter);
}

void TStringList::SetDelimitedText(const QString& text) {
    Clear();
    AddStrings(ReadDelimited(text, Delimiter, QuoteChar, StrictDelimiter));
}

QString TStringList::CommaText() const {
    return WriteDelimited(FItems, u',', u'"', false);
}

void TStringList::SetCommaText(const QString& text) {
    Clear();
    AddStrings(ReadDelimited(text, u',', u'"', false));
}

}  // namespace rtl
