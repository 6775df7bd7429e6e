// Object paths: parsing the platform's text into server, namespace, class and keys, and back.
#include "platform/wmi/Wmi.h"

namespace wmi {

namespace {

[[noreturn]] void Malformed() {
    throw Error(codes::InvalidObjectPath);
}

bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

QString ReadName(const QString& t, qsizetype& pos) {
    const qsizetype start = pos;
    while (pos < t.size() && IsNameChar(t.at(pos))) ++pos;
    return t.mid(start, pos - start);
}

bool IsSeparator(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// A key value: "quoted" with \" and \\ unescaped (a backslash before anything else stays as it
// is), or an unquoted number or word such as 5, -3, 1.5 or TRUE.
QString ReadValue(const QString& t, qsizetype& pos, bool& quoted) {
    if (pos >= t.size()) Malformed();
    QString value;
    if (t.at(pos) == QLatin1Char('"')) {
        quoted = true;
        ++pos;
        while (true) {
            if (pos >= t.size()) Malformed();
            const QChar c = t.at(pos);
            if (c == QLatin1Char('"')) {
                ++pos;
                return value;
            }
            if (c == QLatin1Char('\\') && pos + 1 < t.size() &&
                (t.at(pos + 1) == QLatin1Char('"') || t.at(pos + 1) == QLatin1Char('\\'))) {
                value += t.at(pos + 1);
                pos += 2;
                continue;
            }
            value += c;
            ++pos;
        }
    }
    quoted = false;
    const qsizetype start = pos;
    while (pos < t.size() && t.at(pos) != QLatin1Char(',')) {
        const QChar c = t.at(pos);
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('+') &&
            c != QLatin1Char('.') && c != QLatin1Char('_'))
            Malformed();
        ++pos;
    }
    value = t.mid(start, pos - start);
    if (value.isEmpty()) Malformed();
    return value;
}

bool ValidNamespace(const QString& ns) {
    if (ns.isEmpty()) return false;
    for (QChar c : ns)
        if (!IsNameChar(c) && !IsSeparator(c)) return false;
    return true;
}

}  // namespace

ObjectPath::ObjectPath(const QString& path) {
    const QString t = path.trimmed();
    if (t.isEmpty()) return;
    qsizetype pos = 0;
    if (t.size() >= 2 && IsSeparator(t.at(0)) && IsSeparator(t.at(1))) {
        pos = 2;
        while (pos < t.size() && !IsSeparator(t.at(pos))) ++pos;
        FServer = t.mid(2, pos - 2);
        if (FServer.isEmpty() || pos >= t.size()) Malformed();
        ++pos;
        qsizetype colon = t.indexOf(QLatin1Char(':'), pos);
        if (colon < 0) colon = t.size();  // a namespace path: \\SERVER\root\cimv2
        FNamespace = t.mid(pos, colon - pos);
        if (!ValidNamespace(FNamespace)) Malformed();
        if (colon == t.size()) return;
        pos = colon + 1;
    } else {
        // "root\cimv2:Class...": a ':' before the key part names the namespace.
        qsizetype stop = 0;
        while (stop < t.size() && t.at(stop) != QLatin1Char('.') && t.at(stop) != QLatin1Char('=') &&
               t.at(stop) != QLatin1Char('"'))
            ++stop;
        const qsizetype colon = t.indexOf(QLatin1Char(':'));
        if (colon >= 0 && colon < stop) {
            FNamespace = t.left(colon);
            if (!ValidNamespace(FNamespace)) Malformed();
            pos = colon + 1;
        }
    }

    FClass = ReadName(t, pos);
    if (FClass.isEmpty()) Malformed();
    if (pos == t.size()) return;

    const QChar next = t.at(pos++);
    if (next == QLatin1Char('=')) {
        if (t.mid(pos) == QLatin1String("@")) {
            FSingleton = true;
            return;
        }
        bool quoted = false;
        const QString value = ReadValue(t, pos, quoted);
        if (pos != t.size()) Malformed();
        FKeys.emplace_back(QString(), value);
        FQuoted.push_back(quoted);
        return;
    }
    if (next != QLatin1Char('.')) Malformed();
    while (true) {
        const QString name = ReadName(t, pos);
        if (name.isEmpty() || pos >= t.size() || t.at(pos) != QLatin1Char('=')) Malformed();
        ++pos;
        bool quoted = false;
        const QString value = ReadValue(t, pos, quoted);
        FKeys.emplace_back(name, value);
        FQuoted.push_back(quoted);
        if (pos == t.size()) return;
        if (t.at(pos) != QLatin1Char(',')) Malformed();
        ++pos;
    }
}

QString ObjectPath::RelPath() const {
    if (FKeyless) return QString();
    if (FSingleton) return FClass + QStringLiteral("=@");
    if (FKeys.empty()) return FClass;
    const auto valueText = [this](size_t i) {
        return FQuoted[i] ? QuotePathValue(FKeys[i].second) : FKeys[i].second;
    };
    if (FKeys.size() == 1 && FKeys[0].first.isEmpty()) return FClass + QLatin1Char('=') + valueText(0);
    QString rel = FClass + QLatin1Char('.');
    for (size_t i = 0; i < FKeys.size(); ++i) {
        if (i > 0) rel += QLatin1Char(',');
        rel += FKeys[i].first + QLatin1Char('=') + valueText(i);
    }
    return rel;
}

QString ObjectPath::Path() const {
    if (FKeyless) return QString();
    const QString rel = RelPath();
    if (!FServer.isEmpty() && !FNamespace.isEmpty()) {
        const QString ns = QStringLiteral("\\\\") + FServer + QLatin1Char('\\') + FNamespace;
        return rel.isEmpty() ? ns : ns + QLatin1Char(':') + rel;
    }
    if (!FNamespace.isEmpty() && !rel.isEmpty()) return FNamespace + QLatin1Char(':') + rel;
    return rel;
}

QString ObjectPath::Class() const {
    return FClass;
}
QString ObjectPath::Server() const {
    return FServer;
}
QString ObjectPath::Namespace() const {
    return FNamespace;
}
bool ObjectPath::IsClass() const {
    return !FClass.isEmpty() && !FKeyless && !FSingleton && FKeys.empty();
}
bool ObjectPath::IsSingleton() const {
    return FSingleton;
}
std::vector<std::pair<QString, QString>> ObjectPath::Keys() const {
    return FKeys;
}

ObjectPath ObjectPath::Make(const QString& server, const QString& nameSpace, const QString& relPath) {
    ObjectPath p(relPath);
    if (!server.isEmpty()) p.FServer = server;
    if (!nameSpace.isEmpty()) p.FNamespace = nameSpace;
    return p;
}

ObjectPath ObjectPath::Keyless(const QString& server, const QString& nameSpace, const QString& className) {
    ObjectPath p;
    p.FServer = server;
    p.FNamespace = nameSpace;
    p.FClass = className;
    p.FKeyless = true;
    return p;
}

}  // namespace wmi
