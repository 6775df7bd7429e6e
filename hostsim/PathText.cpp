// Parsing object path texts for the simulated repository.
#include "hostsim/PathText.h"

#include <QRegularExpression>
#include <algorithm>

namespace hostsim {

namespace {

// Splits object path texts into server, namespace, class and keys, and reduces keys to identity
// texts that can be compared. Parse walks the text once from left to right, with ReadValue moving
// the shared position past each value. Canonical and IdentityFromKeys both finish in JoinIdentity,
// which sorts the keys, so paths that differ only in letter case or key order give the same
// identity.
bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Reads a key value at pos: quoted (either quote, '\' escaping) or up to the next ','.
bool ReadValue(const QString& s, int& pos, QString& value) {
    value.clear();
    if (pos >= s.size()) return false;
    const QChar q = s[pos];
    if (q == QLatin1Char('"') || q == QLatin1Char('\'')) {
        ++pos;
        while (pos < s.size()) {
            QChar c = s[pos];
            // A backslash makes the next character literal, so two of them give one and an escaped
            // quote does not end the value. A lone backslash at the very end is kept as text.
            if (c == QLatin1Char('\\') && pos + 1 < s.size()) {
                value += s[pos + 1];
                pos += 2;
                continue;
            }
            if (c == q) {
                ++pos;
                return true;
            }
            value += c;
            ++pos;
        }
        return false;  // unterminated
    }
    const int start = pos;
    while (pos < s.size() && s[pos] != QLatin1Char(',')) ++pos;
    value = s.mid(start, pos - start).trimmed();
    // A blank unquoted value fails, whereas a quoted empty one succeeds above.
    return !value.isEmpty();
}

}  // namespace

// Valid is set only when the whole text has been used up. On failure the parts read so far stay
// filled in, so callers must test Valid first.
PathText PathText::Parse(const QString& text) {
    PathText p;
    QString s = text.trimmed();
    if (s.startsWith(QLatin1String("\\\\")) || s.startsWith(QLatin1String("//"))) {
        const int slash = s.indexOf(QRegularExpression(QStringLiteral("[\\\\/]")), 2);
        if (slash < 0) return p;
        p.Server = s.mid(2, slash - 2);
        const int colon = s.indexOf(QLatin1Char(':'), slash);
        if (colon < 0) {
            p.Namespace = s.mid(slash + 1);
            return p;  // a namespace path: not an object path
        }
        p.Namespace = s.mid(slash + 1, colon - slash - 1);
        s = s.mid(colon + 1);
    } else {
        const int colon = s.indexOf(QLatin1Char(':'));
        if (colon > 0) {
            const QString prefix = s.left(colon);
            // A colon may also belong to a key value, as in X.Name="C:". The text before it then
            // holds a dot, equals sign or quote, and is not taken for a namespace.
            if (!prefix.contains(QLatin1Char('.')) && !prefix.contains(QLatin1Char('=')) &&
                !prefix.contains(QLatin1Char('"')) && !prefix.contains(QLatin1Char('\''))) {
                p.Namespace = prefix;
                s = s.mid(colon + 1);
            }
        }
    }
    int pos = 0;
    while (pos < s.size() && IsNameChar(s[pos])) ++pos;
    if (pos == 0) return p;
    p.Class = s.left(pos);
    if (pos == s.size()) {
        p.IsClass = true;
        p.Valid = true;
        return p;
    }
    if (s[pos] == QLatin1Char('=')) {
        ++pos;
        if (s.mid(pos).trimmed() == QLatin1String("@")) {
            p.Singleton = true;
            p.Valid = true;
            return p;
        }
        QString value;
        // The single unnamed value must reach the end of the text, so X=a,b is refused: ReadValue
        // stops at the comma.
        if (!ReadValue(s, pos, value) || pos != s.size()) return p;
        p.Keys.emplace_back(QString(), value);
        p.Valid = true;
        return p;
    }
    if (s[pos] != QLatin1Char('.')) return p;
    ++pos;
    for (;;) {
        const int start = pos;
        while (pos < s.size() && IsNameChar(s[pos])) ++pos;
        // A name is required after each comma, so a trailing comma makes the path invalid.
        if (pos == start || pos >= s.size() || s[pos] != QLatin1Char('=')) return p;
        const QString name = s.mid(start, pos - start);
        ++pos;
        QString value;
        if (!ReadValue(s, pos, value)) return p;
        p.Keys.emplace_back(name, value);
        if (pos == s.size()) break;
        if (s[pos] != QLatin1Char(',')) return p;
        ++pos;
    }
    p.Valid = true;
    return p;
}

QString PathText::Canonical(const QString& path) {
    const PathText p = Parse(path);
    // Without keys to compare, the whole text in lower case serves as the identity. A keyed path
    // drops its server, namespace and class.
    if (!p.Valid || p.IsClass) return path.toLower();
    if (p.Singleton) return QStringLiteral("@");
    std::vector<std::pair<QString, QString>> keys;
    for (const auto& [name, value] : p.Keys) keys.emplace_back(name.toLower(), value.toLower());
    return JoinIdentity(std::move(keys));
}

QString JoinIdentity(std::vector<std::pair<QString, QString>> keys) {
    if (keys.empty()) return QStringLiteral("@");
    std::sort(keys.begin(), keys.end());
    QString out;
    for (const auto& [name, value] : keys) {
        if (!out.isEmpty()) out += QChar(0x1F);
        // Control characters separate names, values and pairs, so ordinary punctuation in a value
        // cannot be mistaken for a boundary.
        out += name + QChar(0x1E) + value;
    }
    return out;
}

QString IdentityFromKeys(const wmi::ObjectData& probe, const std::vector<std::pair<QString, QString>>& keys) {
    // Never destroyed: a call left behind by its caller may still build a path at exit.
    static const QString& never = *new QString(QStringLiteral("\x01never"));
    std::vector<const wmi::PropertyData*> keyProps;
    for (const auto& p : probe.Properties)
        if (p.IsKey) keyProps.push_back(&p);
    // Every key property must be given, no more and no fewer. The text returned otherwise cannot
    // equal a JoinIdentity result, which is "@" or contains 0x1E.
    if (keyProps.size() != keys.size()) return never;
    std::vector<std::pair<QString, QString>> ids;
    for (const auto& [name, value] : keys) {
        const wmi::PropertyData* prop = nullptr;
        if (name.isEmpty()) {
            if (keyProps.size() != 1) return never;
            prop = keyProps.front();
        } else {
            for (const auto* k : keyProps)
                if (k->Name.compare(name, Qt::CaseInsensitive) == 0) prop = k;
        }
        if (!prop) return never;
        QString text = value;
        // A reference value is itself a path, so it is reduced the same way before comparing.
        if (prop->Type == wmi::CimType::Reference) {
            text = PathText::Canonical(text);
        } else if (prop->Type == wmi::CimType::Boolean) {
            text = (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                    text == QLatin1String("1") || text == QLatin1String("-1"))
                       ? QStringLiteral("true")
                       : QStringLiteral("false");
        }
        // Uses the property's own name, so X="A" and X.Name="a" agree when Name is the only key.
        ids.emplace_back(prop->Name.toLower(), text.toLower());
    }
    return JoinIdentity(std::move(ids));
}

}  // namespace hostsim
