// The runtime's string list: an ordered list of texts with its comma text, delimited text, line
// text and name=value views. Names, IndexOf and Sort ignore case. Not thread-safe: one owner.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace rtl {

// Raised for an index outside the list ("List index out of bounds (5)") and for an insertion at a
// chosen place in a sorted list ("Operation not allowed on sorted list").
class EStringListError : public std::runtime_error {
public:
    explicit EStringListError(const QString& message)
        : std::runtime_error(message.toStdString()), FMessage(message) {}
    QString Message() const { return FMessage; }

private:
    QString FMessage;
};

class TStringList {
public:
    TStringList() = default;
    explicit TStringList(const QStringList& items) : FItems(items) {}

    // The delimited text's punctuation. CommaText ignores them and always uses ',', '"', not strict.
    QChar Delimiter = u',';
    QChar QuoteChar = u'"';
    // Strict: only the delimiter separates items and blanks belong to them. Otherwise blanks and
    // control characters outside quotes separate items as the delimiter does.
    bool StrictDelimiter = false;

    int Count() const { return int(FItems.size()); }
    QString Strings(int index) const;
    QString operator[](int index) const { return Strings(index); }
    void SetStrings(int index, const QString& s);  // not allowed in a sorted list

    int Add(const QString& s);  // the new item's index (its sorted place in a sorted list)
    void AddStrings(const QStringList& items);
    void Insert(int index, const QString& s);  // 0 <= index <= Count; not allowed in a sorted list
    void Delete(int index);
    void Clear() { FItems.clear(); }
    // The first index whose text equals s apart from case; -1 when none.
    int IndexOf(const QString& s) const;

    // Sorted ignoring case (equal texts keep their order). A sorted list puts each added item at its
    // place; duplicates are accepted.
    void Sort();
    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);

    // Name=value lines: the name is the text before the first '=' ("" for a line without '='),
    // compared ignoring case.
    QString Names(int index) const;
    QString ValueFromIndex(int index) const;     // the text after the first '='; "" without '='
    int IndexOfName(const QString& name) const;  // -1 when no line has that name
    QString Values(const QString& name) const;   // "" for a missing name
    // Replaces the value of the first line with that name, or appends "name=value"; an empty
    // value deletes that line instead.
    void SetValues(const QString& name, const QString& value);

    // Each item followed by CR LF. Setting splits at CR LF, LF or CR; a final line break adds no
    // empty item; a #0 character ends the text.
    QString Text() const;
    void SetText(const QString& text);

    // Items joined with Delimiter; an item is quoted (QuoteChar, each QuoteChar doubled) when it
    // holds QuoteChar, Delimiter or, unless strict, a character #1..' ' (a #0 ends that scan). A
    // list of one empty item gives two quote chars.
    QString DelimitedText() const;
    // Replaces the items with those read from text. Unless strict, blanks and control characters
    // outside quotes separate items as the delimiter does ("a b,c" and "a, b ,c" both give a|b|c),
    // and runs of them count once; an item starting with QuoteChar is read up to its closing quote
    // (a doubled one stands for one; unterminated, the rest of the text) and what follows starts
    // the next item; a delimiter at the very end adds an empty item. Strict: only the delimiter
    // separates, blanks are kept. A #0 character ends the text.
    void SetDelimitedText(const QString& text);
    QString CommaText() const;
    void SetCommaText(const QString& text);

    const QStringList& ToStringList() const { return FItems; }
    bool operator==(const TStringList& other) const { return FItems == other.FItems; }

private:
    void CheckIndex(int index, int count) const;

    QStringList FItems;
    bool FSorted = false;
};

}  // namespace rtl
