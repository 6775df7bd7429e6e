// CIM-XML text of an instance: one writer and one reader, so that every value survives the trip.
#include "platform/wmi/CimXml.h"

#include "platform/wmi/Error.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace wmi::cimxml {

namespace {

// Never destroyed: a thread left behind in a host call may still write CIM-XML at exit.
const QString& SystemOrigin = *new QString(QStringLiteral("___SYSTEM"));

bool IsXmlChar(uint c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// --- writing

// Text with every character XML 1.0 forbids (controls, lone surrogates, U+FFFE/U+FFFF) written as a
// character reference, as the platform writes them, and CR too, which a reader would otherwise
// fold into LF.
void WriteText(QXmlStreamWriter& w, const QString& s) {
    QString run;
    const auto flush = [&] {
        if (!run.isEmpty()) w.writeCharacters(run);
        run.clear();
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            run += c;
            run += s.at(++i);
            continue;
        }
        const uint u = c.unicode();
        if (u != 0xD && !c.isSurrogate() && IsXmlChar(u)) {
            run += c;
            continue;
        }
        flush();
        w.writeEntityReference(QStringLiteral("#x") + QString::number(u, 16).toUpper());
    }
    flush();
}

void WriteValue(QXmlStreamWriter& w, const QString& element, const QString& text) {
    w.writeStartElement(element);
    WriteText(w, text);
    w.writeEndElement();
}

void WriteSystemString(QXmlStreamWriter& w, const QString& name, const QString& value) {
    if (value.isEmpty()) return;
    w.writeStartElement(QStringLiteral("PROPERTY"));
    w.writeAttribute(QStringLiteral("NAME"), name);
    w.writeAttribute(QStringLiteral("CLASSORIGIN"), SystemOrigin);
    w.writeAttribute(QStringLiteral("TYPE"), QStringLiteral("string"));
    WriteValue(w, QStringLiteral("VALUE"), value);
    w.writeEndElement();
}

void WriteSystemArray(QXmlStreamWriter& w, const QString& name, const QStringList& values) {
    if (values.isEmpty()) return;
    w.writeStartElement(QStringLiteral("PROPERTY.ARRAY"));
    w.writeAttribute(QStringLiteral("NAME"), name);
    w.writeAttribute(QStringLiteral("CLASSORIGIN"), SystemOrigin);
    w.writeAttribute(QStringLiteral("TYPE"), QStringLiteral("string"));
    w.writeStartElement(QStringLiteral("VALUE.ARRAY"));
    for (const QString& v : values) WriteValue(w, QStringLiteral("VALUE"), v);
    w.writeEndElement();
    w.writeEndElement();
}

void WriteFlagQualifier(QXmlStreamWriter& w, const QString& name) {
    w.writeStartElement(QStringLiteral("QUALIFIER"));
    w.writeAttribute(QStringLiteral("NAME"), name);
    w.writeAttribute(QStringLiteral("TYPE"), QStringLiteral("boolean"));
    WriteValue(w, QStringLiteral("VALUE"), QStringLiteral("TRUE"));
    w.writeEndElement();
}

// One value's text in the property's CIM type, whatever kind the value arrived in.
QString ScalarText(const Variant& v, CimType type) {
    try {
        switch (type) {
            case CimType::Object:
                return v.IsObject() ? WriteInstance(*v.ToObjectData()) : v.ToString();
            case CimType::Boolean:
                return v.ToBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            case CimType::UInt32:
                return QString::number(static_cast<quint32>(v.ToInt64()));
            case CimType::Char16:
                return QString::number(static_cast<quint16>(v.ToInt64()));
            case CimType::Real32:
                return CoerceToCim(v, CimType::Real32, false).ToString();
            case CimType::Real64:
                return CoerceToCim(v, CimType::Real64, false).ToString();
            default:
                return v.ToString();
        }
    } catch (const Error&) {
        return v.ToString();
    }
}

void WriteElements(QXmlStreamWriter& w, const Variant& value, CimType type, const QString& element) {
    for (const Variant& e : value.ToArray()) {
        if (e.IsEmptyOrNull()) {
            w.writeEmptyElement(QStringLiteral("VALUE.NULL"));
            continue;
        }
        WriteValue(w, element, ScalarText(e, type));
    }
}

void WriteProperty(QXmlStreamWriter& w, const PropertyData& p) {
    const bool reference = p.Type == CimType::Reference;
    const bool hasValue = !p.Value.IsEmptyOrNull();
    if (reference)
        w.writeStartElement(p.IsArray ? QStringLiteral("PROPERTY.REFARRAY")
                                      : QStringLiteral("PROPERTY.REFERENCE"));
    else
        w.writeStartElement(p.IsArray ? QStringLiteral("PROPERTY.ARRAY") : QStringLiteral("PROPERTY"));
    w.writeAttribute(QStringLiteral("NAME"), p.Name);
    if (!p.Origin.isEmpty()) w.writeAttribute(QStringLiteral("CLASSORIGIN"), p.Origin);
    if (!reference) {
        w.writeAttribute(QStringLiteral("TYPE"),
                         p.Type == CimType::Object ? QStringLiteral("string") : CimTypeName(p.Type));
        if (p.Type == CimType::Object)
            w.writeAttribute(QStringLiteral("EmbeddedObject"), QStringLiteral("object"));
    }
    if (!p.ReferenceClass.isEmpty()) w.writeAttribute(QStringLiteral("REFERENCECLASS"), p.ReferenceClass);
    if (p.IsKey) WriteFlagQualifier(w, QStringLiteral("key"));
    if (hasValue) {
        if (!p.IsArray) {
            WriteValue(w, reference ? QStringLiteral("VALUE.REFERENCE") : QStringLiteral("VALUE"),
                       ScalarText(p.Value, p.Type));
        } else {
            w.writeStartElement(reference ? QStringLiteral("VALUE.REFARRAY") : QStringLiteral("VALUE.ARRAY"));
            // A single value in an array property is written as a one-element array.
            const Variant elements = p.Value.IsArray() ? p.Value : Variant(QList<Variant>{p.Value});
            WriteElements(w, elements, p.Type,
                          reference ? QStringLiteral("VALUE.REFERENCE") : QStringLiteral("VALUE"));
            w.writeEndElement();
        }
    }
    w.writeEndElement();
}

// --- reading

[[noreturn]] void Malformed() {
    throw Error(codes::InvalidParameter);
}

// QXmlStreamReader refuses references to characters XML 1.0 forbids, which the writer produces for
// such characters. Before reading, each such reference becomes Escape + four hex digits and a
// literal Escape is doubled; Decode undoes that on every text taken from the reader.
constexpr char16_t Escape = 0xE000;

QString Encode(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QChar(Escape)) {
            out += c;
            out += c;
            continue;
        }
        if (c == QLatin1Char('&') && i + 2 < text.size() && text.at(i + 1) == QLatin1Char('#')) {
            const qsizetype end = text.indexOf(QLatin1Char(';'), i + 2);
            if (end > 0 && end - i <= 12) {
                const QStringView number = QStringView(text).mid(i + 2, end - i - 2);
                bool ok = false;
                const uint code = number.startsWith(QLatin1Char('x')) ? number.mid(1).toUInt(&ok, 16)
                                                                      : number.toUInt(&ok, 10);
                if (ok && code <= 0xFFFF && (!IsXmlChar(code) || (code >= 0xD800 && code <= 0xDFFF))) {
                    out += QChar(Escape);
                    out += QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0'));
                    i = end;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

QString Decode(const QString& text) {
    if (!text.contains(QChar(Escape))) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QChar(Escape)) {
            out += c;
            continue;
        }
        if (i + 1 < text.size() && text.at(i + 1) == QChar(Escape)) {
            out += c;
            ++i;
            continue;
        }
        bool ok = false;
        const uint code = text.mid(i + 1, 4).toUInt(&ok, 16);
        if (!ok || i + 4 >= text.size()) Malformed();
        out += QChar(static_cast<char16_t>(code));
        i += 4;
    }
    return out;
}

QString Attribute(const QXmlStreamReader& r, const char* name) {
    return Decode(r.attributes().value(QLatin1String(name)).toString());
}

bool Is(const QXmlStreamReader& r, const char* name) {
    return r.name() == QLatin1String(name);
}

// The text of the current element; a nested VALUE (as some writers put inside VALUE.REFERENCE)
// gives its text.
QString ReadText(QXmlStreamReader& r) {
    QString text;
    bool nested = false;
    while (true) {
        r.readNext();
        if (r.isCharacters()) {
            if (nested) {
                if (!r.isWhitespace()) Malformed();
                continue;
            }
            text += r.text();
        } else if (r.isStartElement()) {
            if (nested || !Is(r, "VALUE") || !text.trimmed().isEmpty()) Malformed();
            text = ReadText(r);
            nested = true;
        } else if (r.isEndElement()) {
            return nested ? text : Decode(text);
        } else if (r.hasError() || r.atEnd() || r.isEntityReference()) {
            Malformed();
        }
    }
}

// Moves to the next child element; false at the parent's end. Text between elements must be blank.
bool NextChild(QXmlStreamReader& r) {
    while (true) {
        r.readNext();
        if (r.isStartElement()) return true;
        if (r.isEndElement()) return false;
        if ((r.isCharacters() && !r.isWhitespace()) || r.hasError() || r.atEnd() || r.isEntityReference())
            Malformed();
    }
}

void SkipElement(QXmlStreamReader& r) {
    r.skipCurrentElement();
    if (r.hasError()) Malformed();
}

// A qualifier's name and value text.
std::pair<QString, QString> ReadQualifier(QXmlStreamReader& r) {
    const QString name = Attribute(r, "NAME");
    QString value;
    while (NextChild(r)) {
        if (Is(r, "VALUE"))
            value = ReadText(r);
        else
            SkipElement(r);
    }
    return {name, value};
}

bool IsTrue(const QString& text) {
    return text.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QList<Variant> ReadElements(QXmlStreamReader& r) {
    QList<Variant> elements;
    while (NextChild(r)) {
        if (Is(r, "VALUE") || Is(r, "VALUE.REFERENCE")) {
            elements.append(Variant(ReadText(r)));
        } else if (Is(r, "VALUE.NULL")) {
            elements.append(Variant::Null());
            SkipElement(r);
        } else {
            Malformed();
        }
    }
    return elements;
}

Variant ToObject(const Variant& text) {
    if (text.IsEmptyOrNull() || text.ToString().isEmpty()) return Variant::Null();
    return Variant(std::shared_ptr<const ObjectData>(ParseInstance(text.ToString())));
}

void ReadProperty(QXmlStreamReader& r, ObjectData& object) {
    const bool refKind = Is(r, "PROPERTY.REFERENCE") || Is(r, "PROPERTY.REFARRAY");
    PropertyData p;
    p.Name = Attribute(r, "NAME");
    if (p.Name.isEmpty()) Malformed();
    p.IsArray = Is(r, "PROPERTY.ARRAY") || Is(r, "PROPERTY.REFARRAY");
    p.Origin = Attribute(r, "CLASSORIGIN");
    p.ReferenceClass = Attribute(r, "REFERENCECLASS");
    if (refKind) {
        p.Type = CimType::Reference;
    } else if (!CimTypeFromName(Attribute(r, "TYPE"), p.Type)) {
        Malformed();
    }
    const QString embedded = Attribute(r, "EmbeddedObject");
    if (!embedded.isEmpty()) {
        if (embedded.compare(QLatin1String("object"), Qt::CaseInsensitive) != 0 &&
            embedded.compare(QLatin1String("instance"), Qt::CaseInsensitive) != 0)
            Malformed();
        p.Type = CimType::Object;
    }

    Variant raw = Variant::Null();
    while (NextChild(r)) {
        if (Is(r, "QUALIFIER")) {
            const auto [name, value] = ReadQualifier(r);
            if (name.compare(QLatin1String("key"), Qt::CaseInsensitive) == 0) p.IsKey = IsTrue(value);
        } else if (Is(r, "VALUE") || Is(r, "VALUE.REFERENCE")) {
            raw = Variant(ReadText(r));
        } else if (Is(r, "VALUE.ARRAY") || Is(r, "VALUE.REFARRAY")) {
            raw = Variant(ReadElements(r));
        } else if (Is(r, "VALUE.NULL")) {
            SkipElement(r);
        } else {
            Malformed();
        }
    }

    if (p.IsSystem()) {
        if (p.Name.compare(QLatin1String("__SERVER"), Qt::CaseInsensitive) == 0)
            object.Server = raw.ToString();
        else if (p.Name.compare(QLatin1String("__NAMESPACE"), Qt::CaseInsensitive) == 0)
            object.Namespace = raw.ToString();
        else if (p.Name.compare(QLatin1String("__DERIVATION"), Qt::CaseInsensitive) == 0)
            object.Derivation = raw.IsArray() ? raw.ToStringList() : QStringList{raw.ToString()};
        else if (p.Name.compare(QLatin1String("__CLASS"), Qt::CaseInsensitive) == 0 &&
                 object.ClassName.isEmpty())
            object.ClassName = raw.ToString();
        return;
    }

    try {
        if (p.Type == CimType::Object) {
            if (p.IsArray && raw.IsArray()) {
                QList<Variant> objects;
                for (const Variant& e : raw.ToArray()) objects.append(ToObject(e));
                p.Value = Variant(objects);
            } else if (p.IsArray && !raw.IsNull()) {
                p.Value = Variant(QList<Variant>{ToObject(raw)});
            } else {
                p.Value = ToObject(raw);
            }
        } else {
            p.Value = CoerceToCim(raw, p.Type, p.IsArray);
        }
    } catch (const Error&) {
        Malformed();  // a value that does not fit its declared type: the text is not a valid instance
    }
    object.Properties.push_back(std::move(p));
}

}  // namespace

QString WriteInstance(const ObjectData& object) {
    QString text;
    QXmlStreamWriter w(&text);
    w.writeStartElement(QStringLiteral("INSTANCE"));
    w.writeAttribute(QStringLiteral("CLASSNAME"), object.ClassName);
    if (object.Singleton) WriteFlagQualifier(w, QStringLiteral("singleton"));
    WriteSystemString(w, QStringLiteral("__CLASS"), object.ClassName);
    WriteSystemString(w, QStringLiteral("__SUPERCLASS"), object.Derivation.value(0));
    WriteSystemString(w, QStringLiteral("__DYNASTY"),
                      object.Derivation.isEmpty() ? object.ClassName : object.Derivation.last());
    WriteSystemString(w, QStringLiteral("__RELPATH"), object.RelPath());
    WriteSystemArray(w, QStringLiteral("__DERIVATION"), object.Derivation);
    WriteSystemString(w, QStringLiteral("__SERVER"), object.Server);
    WriteSystemString(w, QStringLiteral("__NAMESPACE"), object.Namespace);
    WriteSystemString(w, QStringLiteral("__PATH"), object.Path());
    for (const PropertyData& p : object.Properties)
        if (!p.IsSystem()) WriteProperty(w, p);
    w.writeEndElement();
    return text;
}

std::shared_ptr<ObjectData> ParseInstance(const QString& text) {
    QXmlStreamReader r(Encode(text));
    if (!r.readNextStartElement() || !Is(r, "INSTANCE")) Malformed();
    auto object = std::make_shared<ObjectData>();
    object->ClassName = Attribute(r, "CLASSNAME");
    while (NextChild(r)) {
        if (Is(r, "QUALIFIER")) {
            const auto [name, value] = ReadQualifier(r);
            if (name.compare(QLatin1String("singleton"), Qt::CaseInsensitive) == 0)
                object->Singleton = IsTrue(value);
        } else if (Is(r, "PROPERTY") || Is(r, "PROPERTY.ARRAY") || Is(r, "PROPERTY.REFERENCE") ||
                   Is(r, "PROPERTY.REFARRAY")) {
            ReadProperty(r, *object);
        } else {
            Malformed();
        }
    }
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() || (r.isCharacters() && !r.isWhitespace())) Malformed();
    }
    if (r.hasError() || object->ClassName.isEmpty()) Malformed();
    return object;
}

}  // namespace wmi::cimxml
