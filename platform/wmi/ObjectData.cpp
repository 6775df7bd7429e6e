// The data of a CIM class or instance: lookups by name and the object's path text.
#include "platform/wmi/ObjectData.h"

#include <algorithm>

namespace wmi {

namespace {

bool SameName(const QString& a, const QString& b) {
    // Names of another length never fold to the same text: most names of an object are told apart
    // without the folding compare, which every property look-up would otherwise make per property.
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// A key's value as the path writes it; false when the key has no value yet.
bool KeyValueText(const PropertyData& key, QString& text) {
    const Variant& v = key.Value;
    if (v.IsEmptyOrNull() || v.IsArray() || v.IsObject()) return false;
    switch (key.Type) {
        case CimType::String:
        case CimType::DateTime:
        case CimType::Reference:
            text = QuotePathValue(v.ToString());
            return true;
        case CimType::Boolean:
            text = v.ToBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            return true;
        case CimType::UInt32:
            text = QString::number(static_cast<quint32>(v.ToInt64()));
            return true;
        case CimType::Char16:
            text = QString::number(static_cast<quint16>(v.ToInt64()));
            return true;
        default:
            text = v.ToString();
            return true;  // integers; 64-bit ones are already decimal text
    }
}

}  // namespace

const PropertyData* ObjectData::Find(const QString& name) const {
    for (const PropertyData& p : Properties)
        if (SameName(p.Name, name)) return &p;
    return nullptr;
}

PropertyData* ObjectData::Find(const QString& name) {
    for (PropertyData& p : Properties)
        if (SameName(p.Name, name)) return &p;
    return nullptr;
}

const MethodData* ObjectData::FindMethod(const QString& name) const {
    for (const MethodData& m : Methods)
        if (SameName(m.Name, name)) return &m;
    return nullptr;
}

bool ObjectData::IsA(const QString& className) const {
    if (SameName(ClassName, className)) return true;
    return std::any_of(Derivation.begin(), Derivation.end(),
                       [&](const QString& c) { return SameName(c, className); });
}

QString ObjectData::RelPath() const {
    if (IsClass) return ClassName;
    std::vector<const PropertyData*> keys;
    for (const PropertyData& p : Properties)
        if (p.IsKey) keys.push_back(&p);
    if (keys.empty()) return Singleton ? ClassName + QStringLiteral("=@") : QString();
    std::stable_sort(keys.begin(), keys.end(), [](const PropertyData* a, const PropertyData* b) {
        return a->Name.compare(b->Name, Qt::CaseInsensitive) < 0;
    });
    QString path = ClassName + QLatin1Char('.');
    for (size_t i = 0; i < keys.size(); ++i) {
        QString value;
        if (!KeyValueText(*keys[i], value)) return QString();
        if (i > 0) path += QLatin1Char(',');
        path += keys[i]->Name + QLatin1Char('=') + value;
    }
    return path;
}

QString ObjectData::Path() const {
    const QString rel = RelPath();
    if (rel.isEmpty() || Server.isEmpty() || Namespace.isEmpty()) return rel;
    return QStringLiteral("\\\\") + Server + QLatin1Char('\\') + Namespace + QLatin1Char(':') + rel;
}

QString QuotePathValue(const QString& value) {
    QString quoted;
    quoted.reserve(value.size() + 2);
    quoted += QLatin1Char('"');
    for (QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

}  // namespace wmi
