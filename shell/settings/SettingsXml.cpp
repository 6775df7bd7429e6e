// The settings file's XML reader and writer. The reader accepts what the writer produces and the
// usual extras of a hand-edited file (comments, processing instructions, CDATA, attributes, which
// it drops); it refuses a document type declaration.
#include "shell/settings/SettingsXml.h"

#include <algorithm>
#include <vector>

#include "shell/settings/StoreError.h"

namespace settings {

// ---- the document ---------------------------------------------------------------------------

XmlElement* XmlElement::FindChild(const QString& name) const {
    for (const auto& child : Children)
        if (child->Name.compare(name, Qt::CaseInsensitive) == 0) return child.get();
    return nullptr;
}

XmlElement* XmlElement::AddChild(const QString& name) {
    auto child = std::make_unique<XmlElement>();
    child->Name = name;
    child->Parent = this;
    Children.push_back(std::move(child));
    return Children.back().get();
}

void XmlElement::RemoveChild(const XmlElement* child) {
    std::erase_if(Children, [child](const auto& c) { return c.get() == child; });
}

void XmlDocument::Clear(const QString& rootName) {
    Declaration = XmlDeclaration();
    Root = std::make_unique<XmlElement>();
    Root->Name = rootName;
}

// ---- names and values -----------------------------------------------------------------------

namespace {

bool IsNameWhiteSpace(char16_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

bool IsNameChar(char16_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == ':' || c == '-';
}

void AppendHexReference(QString& out, char32_t code, int minDigits) {
    out += QStringLiteral("&#x");
    out += QString::number(static_cast<uint>(code), 16).rightJustified(minDigits, u'0');
    out += u';';
}

void AppendCodePoint(QString& out, char32_t code) {
    if (code > 0xFFFF) {
        const char32_t v = code - 0x10000;
        out += QChar(static_cast<char16_t>(0xD800 + (v >> 10)));
        out += QChar(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
        out += QChar(static_cast<char16_t>(code));
    }
}

// The character a reference between '&' and ';' stands for; false when it is none.
bool ReferenceValue(QStringView name, char32_t& code) {
    static const struct {
        const char16_t* Name;
        char16_t Char;
    } named[] = {{u"quot", u'"'}, {u"amp", u'&'}, {u"apos", u'\''}, {u"lt", u'<'}, {u"gt", u'>'}};
    for (const auto& n : named)
        if (name == QStringView(n.Name)) {
            code = n.Char;
            return true;
        }
    if (name.size() < 2 || name[0] != u'#') return false;
    const bool hex = name[1] == u'x' || name[1] == u'X';
    const QStringView digits = name.mid(hex ? 2 : 1);
    if (digits.isEmpty()) return false;
    char32_t value = 0;
    for (const QChar c : digits) {
        int d;
        if (c >= u'0' && c <= u'9')
            d = c.unicode() - '0';
        else if (hex && c >= u'a' && c <= u'f')
            d = c.unicode() - 'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            d = c.unicode() - 'A' + 10;
        else
            return false;
        value = value * (hex ? 16 : 10) + d;
        if (value > 0x10FFFF) return false;
    }
    code = value;
    return true;
}

}  // namespace

QString MapElementName(const QString& part, const QString& whiteSpaceReplacement,
                       const QString& invalidCharReplacement) {
    QString name;
    name.reserve(part.size());
    for (const QChar c : part) {
        if (IsNameWhiteSpace(c.unicode()))
            name += whiteSpaceReplacement;
        else if (IsNameChar(c.unicode()))
            name += c;
        else
            name += invalidCharReplacement;
    }
    return name;
}

QString EscapeValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value.at(i).unicode();
        switch (c) {
            case u'"':
                out += QStringLiteral("&quot;");
                continue;
            case u'&':
                out += QStringLiteral("&amp;");
                continue;
            case u'\'':
                out += QStringLiteral("&apos;");
                continue;
            case u'<':
                out += QStringLiteral("&lt;");
                continue;
            case u'>':
                out += QStringLiteral("&gt;");
                continue;
            case u'\t':
            case u'\n':
            case u'\r':
                out += QChar(c);
                continue;
            default:
                break;
        }
        if (c < 0x20 || (c >= 0x80 && c <= 0xFF)) {
            AppendHexReference(out, c, 2);
        } else if (c < 0x80) {
            out += QChar(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            // One reference for the whole character, which a reader can decode on its own.
            AppendHexReference(out, QChar::surrogateToUcs4(c, value.at(i + 1).unicode()), 4);
            ++i;
        } else {
            AppendHexReference(out, c, 4);
        }
    }
    return out;
}

QString DecodeReferences(QStringView text) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, amp - i);
        // The longest reference is "&#1114111;"; anything longer is not one.
        const qsizetype semi = text.mid(amp + 1, 10).indexOf(u';');
        char32_t code;
        if (semi > 0 && ReferenceValue(text.mid(amp + 1, semi), code)) {
            AppendCodePoint(out, code);
            i = amp + 1 + semi + 1;
        } else {
            out += u'&';
            i = amp + 1;
        }
    }
    return out;
}

// ---- the writer -----------------------------------------------------------------------------

namespace {

void RenderElement(const XmlElement& e, int depth, QString& out) {
    const QString indent(2 * depth, u' ');
    if (e.Children.empty()) {
        if (e.Text.isEmpty())
            out += indent + u'<' + e.Name + QStringLiteral("/>\r\n");
        else
            out += indent + u'<' + e.Name + u'>' + EscapeValue(e.Text) + QStringLiteral("</") + e.Name +
                   QStringLiteral(">\r\n");
        return;
    }
    out += indent + u'<' + e.Name + QStringLiteral(">\r\n");
    for (const auto& child : e.Children) RenderElement(*child, depth + 1, out);
    out += indent + QStringLiteral("</") + e.Name + QStringLiteral(">\r\n");
}

}  // namespace

QByteArray RenderDocument(const XmlDocument& document) {
    QString text = QStringLiteral("<?xml version=\"") + document.Declaration.Version +
                   QStringLiteral("\" encoding=\"") + document.Declaration.Encoding +
                   QStringLiteral("\" standalone=\"") +
                   (document.Declaration.Standalone ? QStringLiteral("yes") : QStringLiteral("no")) +
                   QStringLiteral("\"?>\r\n");
    if (document.Root) RenderElement(*document.Root, 0, text);
    QByteArray bytes;
    bytes.reserve(2 + 2 * text.size());
    bytes.append('\xFF').append('\xFE');
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// ---- the reader -----------------------------------------------------------------------------

namespace {

// Deeper nesting than any settings file has is refused, so a damaged file cannot exhaust the
// stack of the code that renders or frees the tree.
constexpr int MaxDepth = 256;

QString DecodeUtf16(const QByteArray& bytes, qsizetype from, bool bigEndian) {
    QString text;
    text.reserve((bytes.size() - from) / 2);
    for (qsizetype i = from; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        const auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        text += QChar(static_cast<char16_t>(lo | (hi << 8)));
    }
    return text;
}

class Parser {
public:
    Parser(QStringView text, const QString& fileName) : s(text), FFileName(fileName) {}

    void Parse(XmlDocument& document) {
        if (LookingAt(u"<?xml") && p + 5 < s.size() && (IsSpace(s[p + 5]) || s[p + 5] == u'?'))
            ParseDeclaration(document.Declaration);
        SkipMisc();
        if (p >= s.size()) Fail(QStringLiteral("there is no root element"));
        if (LookingAt(u"<!DOCTYPE")) Fail(QStringLiteral("a document type declaration is not supported"));
        if (s[p] != u'<') Fail(QStringLiteral("text before the root element"));
        ++p;
        document.Root = std::make_unique<XmlElement>();
        document.Root->Name = ReadName();
        if (ReadAttributesEndsOpen()) ParseContent(document.Root.get());
        SkipMisc();
        if (p < s.size()) Fail(QStringLiteral("text after the root element"));
    }

private:
    QStringView s;
    qsizetype p = 0;
    QString FFileName;

    [[noreturn]] void Fail(const QString& what) const {
        const qsizetype line = s.first(std::min(p, s.size())).count(u'\n') + 1;
        throw StoreError(StoreError::ReadFailed, QStringLiteral("The settings file %1 is not well-formed "
                                                                "(line %2): %3")
                                                     .arg(FFileName)
                                                     .arg(line)
                                                     .arg(what));
    }

    static bool IsSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
    bool LookingAt(QStringView lit) const { return s.mid(p).startsWith(lit); }
    void SkipSpace() {
        while (p < s.size() && IsSpace(s[p])) ++p;
    }
    // Moves past the next occurrence of end; fails when there is none.
    void SkipPast(QStringView end, const char* what) {
        const qsizetype at = s.indexOf(end, p);
        if (at < 0) Fail(QStringLiteral("%1 is not closed").arg(QLatin1StringView(what)));
        p = at + end.size();
    }
    // White space, comments and processing instructions between the parts of the document.
    void SkipMisc() {
        for (;;) {
            SkipSpace();
            if (LookingAt(u"<!--"))
                SkipPast(u"-->", "a comment");
            else if (LookingAt(u"<?"))
                SkipPast(u"?>", "a processing instruction");
            else
                return;
        }
    }

    QString ReadName() {
        const qsizetype start = p;
        while (p < s.size() && !IsSpace(s[p]) && s[p] != u'/' && s[p] != u'>') {
            const QChar c = s[p];
            if (c == u'<' || c == u'&' || c == u'"' || c == u'\'' || c == u'=')
                Fail(QStringLiteral("an element name holds \"%1\"").arg(c));
            ++p;
        }
        if (p == start) Fail(QStringLiteral("an element has no name"));
        return s.mid(start, p - start).toString();
    }

    // Reads (and drops) the attributes of a start tag up to its end; true when the element has
    // content to follow, false for "/>".
    bool ReadAttributesEndsOpen() {
        for (;;) {
            SkipSpace();
            if (p >= s.size()) Fail(QStringLiteral("a start tag is not closed"));
            if (LookingAt(u"/>")) {
                p += 2;
                return false;
            }
            if (s[p] == u'>') {
                ++p;
                return true;
            }
            ReadAttribute();
        }
    }

    // name = "value" or name = 'value'; returns the decoded value.
    QString ReadAttribute(QString* nameOut = nullptr) {
        const qsizetype start = p;
        while (p < s.size() && !IsSpace(s[p]) && s[p] != u'=' && s[p] != u'>' && s[p] != u'/' && s[p] != u'?')
            ++p;
        if (p == start) Fail(QStringLiteral("an attribute has no name"));
        if (nameOut) *nameOut = s.mid(start, p - start).toString();
        SkipSpace();
        if (p >= s.size() || s[p] != u'=') Fail(QStringLiteral("an attribute has no value"));
        ++p;
        SkipSpace();
        if (p >= s.size() || (s[p] != u'"' && s[p] != u'\''))
            Fail(QStringLiteral("an attribute value is not quoted"));
        const QChar quote = s[p++];
        const qsizetype end = s.indexOf(quote, p);
        if (end < 0) Fail(QStringLiteral("an attribute value is not closed"));
        const QStringView raw = s.mid(p, end - p);
        if (raw.contains(u'<')) Fail(QStringLiteral("an attribute value holds \"<\""));
        p = end + 1;
        return DecodeReferences(raw);
    }

    void ParseDeclaration(XmlDeclaration& declaration) {
        p += 5;
        for (;;) {
            SkipSpace();
            if (LookingAt(u"?>")) {
                p += 2;
                return;
            }
            if (p >= s.size()) Fail(QStringLiteral("the XML declaration is not closed"));
            QString name;
            const QString value = ReadAttribute(&name);
            if (name == u"version") {
                const bool plain = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) {
                    return c.isDigit() || c == u'.';
                });
                if (plain) declaration.Version = value;
            } else if (name == u"encoding") {
                // Only a spelling of UTF-16 is kept: the writer never produces anything else.
                if (value.compare(QLatin1String("utf-16"), Qt::CaseInsensitive) == 0)
                    declaration.Encoding = value;
            } else if (name == u"standalone") {
                declaration.Standalone = value == u"yes";
            }
        }
    }

    // The content of open up to its end tag, children included, without recursion.
    void ParseContent(XmlElement* open) {
        std::vector<XmlElement*> stack{open};
        while (!stack.empty()) {
            XmlElement* current = stack.back();
            if (p >= s.size()) Fail(QStringLiteral("the element <%1> is not closed").arg(current->Name));
            if (s[p] != u'<') {
                const qsizetype end = s.indexOf(u'<', p);
                const qsizetype stop = end < 0 ? s.size() : end;
                current->Text += DecodeReferences(s.mid(p, stop - p));
                p = stop;
            } else if (LookingAt(u"</")) {
                p += 2;
                const QString name = ReadName();
                SkipSpace();
                if (p >= s.size() || s[p] != u'>') Fail(QStringLiteral("an end tag is not closed"));
                ++p;
                if (name != current->Name) Fail(QStringLiteral("</%1> closes <%2>").arg(name, current->Name));
                // The text between child elements is their indentation, not a value.
                if (!current->Children.empty()) current->Text.clear();
                stack.pop_back();
            } else if (LookingAt(u"<!--")) {
                SkipPast(u"-->", "a comment");
            } else if (LookingAt(u"<![CDATA[")) {
                const qsizetype start = p + 9;
                SkipPast(u"]]>", "a CDATA section");
                current->Text += s.mid(start, p - 3 - start);
            } else if (LookingAt(u"<?")) {
                SkipPast(u"?>", "a processing instruction");
            } else if (LookingAt(u"<!")) {
                Fail(QStringLiteral("unexpected markup \"<!\""));
            } else {
                ++p;
                XmlElement* child = current->AddChild(ReadName());
                if (ReadAttributesEndsOpen()) {
                    if (static_cast<int>(stack.size()) >= MaxDepth)
                        Fail(QStringLiteral("elements nested too deeply"));
                    stack.push_back(child);
                }
            }
        }
    }
};

}  // namespace

void ParseDocument(const QByteArray& bytes, XmlDocument& document, const QString& rootName,
                   const QString& fileName) {
    document.Clear(rootName);
    const auto byteAt = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const bool twoBytes = bytes.size() >= 2;
    const bool littleBom = twoBytes && byteAt(0) == 0xFF && byteAt(1) == 0xFE;
    const bool bigBom = twoBytes && byteAt(0) == 0xFE && byteAt(1) == 0xFF;
    const bool utf8Bom = bytes.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF;
    // Without a byte order mark, "<" followed by a zero byte is UTF-16 LE.
    const bool littleBare = !littleBom && !bigBom && !utf8Bom && twoBytes && byteAt(0) != 0 && byteAt(1) == 0;
    QString text;
    if (littleBom || bigBom || littleBare) {
        if (bytes.size() % 2 != 0)
            throw StoreError(StoreError::ReadFailed,
                             QStringLiteral("The settings file %1 is cut short: an odd number of bytes of "
                                            "UTF-16 text")
                                 .arg(fileName));
        text = DecodeUtf16(bytes, littleBare ? 0 : 2, bigBom);
    } else {
        text = QString::fromUtf8(bytes.mid(utf8Bom ? 3 : 0));
    }
    if (text.isEmpty()) return;
    Parser(text, fileName).Parse(document);
}

}  // namespace settings
