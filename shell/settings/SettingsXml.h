// The settings file's XML: the in-memory document, the element-name mapping, the escaping of
// values, and the reader and writer of the file form. Our own small code, because element names
// may begin with a digit and values hold references such as "&#x00;", which standard XML parsers
// refuse. Used by the settings store only; one document per store, UI thread only.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace settings {

// An element: its name, its text and its children in the order they were first created. The text
// of an element with children is kept but never written.
struct XmlElement {
    QString Name;
    QString Text;
    XmlElement* Parent = nullptr;                       // not owned
    std::vector<std::unique_ptr<XmlElement>> Children;  // owned

    // The first child whose name equals name without regard to case; null when there is none.
    XmlElement* FindChild(const QString& name) const;
    XmlElement* AddChild(const QString& name);
    void RemoveChild(const XmlElement* child);
};

// The declaration's values that survive a reload and flush. The file is always UTF-16: an
// encoding read that names it (in any case) keeps its spelling, any other is written "utf-16".
struct XmlDeclaration {
    QString Version = QStringLiteral("1.0");
    QString Encoding = QStringLiteral("utf-16");
    bool Standalone = false;
};

struct XmlDocument {
    XmlDeclaration Declaration;
    std::unique_ptr<XmlElement> Root;  // owned; null only before the first Clear

    // Back to a declaration of its own and a root element without children.
    void Clear(const QString& rootName);
};

// An element name from a path part: every white-space character (tab, line feed, vertical tab,
// form feed, carriage return, blank) becomes whiteSpaceReplacement and every other character that
// is not A-Z, a-z, 0-9, "_", ".", ":" or "-" becomes invalidCharReplacement. Per UTF-16 unit, as
// the files of the original platform were written.
QString MapElementName(const QString& part, const QString& whiteSpaceReplacement,
                       const QString& invalidCharReplacement);

// Value text as the file holds it: the five named references for " & ' < >, "&#xhh;" for the
// control characters other than tab, line feed and carriage return and for U+0080-U+00FF,
// "&#xhhhh;" above, and one "&#xhhhhh;" for a character beyond the Basic Multilingual Plane.
QString EscapeValue(const QString& value);
// The reverse: the five named references and numeric references (decimal or hexadecimal; a
// character beyond the BMP written as one reference or as two surrogate references) are decoded;
// every other ampersand stays in the text.
QString DecodeReferences(QStringView text);

// The whole file: UTF-16 LE with its byte order mark, CR LF after every line, two blanks of
// indentation per level.
QByteArray RenderDocument(const XmlDocument& document);

// Reads the file's bytes into document, replacing what it held. UTF-16 LE or BE with a byte order
// mark, UTF-16 LE without one, and UTF-8 are accepted. Throws StoreError(ReadFailed) with the line
// of the fault when the text is not well-formed; document then holds what was read up to there.
// A file of no bytes (or only a byte order mark) is an empty document, not an error.
void ParseDocument(const QByteArray& bytes, XmlDocument& document, const QString& rootName,
                   const QString& fileName);

}  // namespace settings
