// Requests by host and by what they ask.
#include "bench/ScaleRequests.h"

#include <QRegularExpression>

#include <algorithm>

namespace bench {

namespace {

// Turns recorded requests into tallies per host and prints one tally as a table. ByHost passes
// each record through HostOf for the map key and WhatOf for the label; Add then raises one kind
// counter and that label's count together, so the total equals the sum over the labels. HostOf and
// WhatOf share the ping test, which looks for the class name in a query's text in either case.
// PrintRequests only reads a finished tally.
bool IsPing(const hostsim::Record& r) {
    return r.kind == hostsim::Record::Kind::Query &&
           r.Text.contains(QLatin1String("win32_pingstatus"), Qt::CaseInsensitive);
}

// The class of an object path: "\\HV01\root\virtualization\v2:Msvm_ComputerSystem.Name=..." gives
// Msvm_ComputerSystem.
QString ClassOfPath(QString path) {
    // Only a path that starts with two backslashes loses its server and namespace. The prefix has
    // to go first, because a dot in a server name would otherwise end the class at the wrong
    // place.
    const qsizetype colon = path.indexOf(QLatin1Char(':'));
    if (path.startsWith(QLatin1String("\\\\")) && colon > 0) path = path.mid(colon + 1);
    // A dot opens the keys and an equals sign follows the class of a singleton (Class=@); with
    // neither, the whole path is the class.
    const qsizetype end = path.indexOf(QRegularExpression(QStringLiteral("[.=]")));
    return (end < 0 ? path : path.left(end)).trimmed();
}

// No match and an empty capture both come back as an empty string, so callers test with isEmpty.
QString Match(const QString& text, const QRegularExpression& re) {
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace

void HostRequests::Add(const hostsim::Record& r, const QString& what) {
    switch (r.kind) {
        case hostsim::Record::Kind::Connect:
            ++Connects;
            break;
        case hostsim::Record::Kind::Query:
            ++Queries;
            break;
        case hostsim::Record::Kind::Get:
            ++Gets;
            break;
        case hostsim::Record::Kind::ExecMethod:
            ++Methods;
            break;
        default:
            ++Others;
            break;
    }
    ++ByWhat[what];
}

QString HostOf(const hostsim::Record& r) {
    // Takes either quote and blanks round the equals sign: Address = 'hv02' gives hv02, which is
    // returned as HV02.
    static const QRegularExpression address(QStringLiteral("address\\s*=\\s*['\"]([^'\"]*)['\"]"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (IsPing(r)) {
        const QString pinged = Match(r.Text, address);
        // A ping whose text holds no quoted address falls through to the ordinary rule.
        if (!pinged.isEmpty()) return pinged.toUpper();
    }
    // Upper case makes hv01 and HV01 one key in ByHost.
    return (r.Computer.isEmpty() ? r.Server : r.Computer).toUpper();
}

QString WhatOf(const hostsim::Record& r) {
    static const QRegularExpression from(QStringLiteral("\\bfrom\\s+(\\w+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression source(
        QStringLiteral("^\\s*(?:associators|references)\\s+of\\s*\\{([^}]*)\\}"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression result(QStringLiteral("\\b(?:resultclass|assocclass)\\s*=\\s*(\\w+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    switch (r.kind) {
        case hostsim::Record::Kind::Connect:
            return QStringLiteral("connect ") + r.Namespace.toLower();
        case hostsim::Record::Kind::Query: {
            // Has to come first: a ping has a FROM clause too and would otherwise be labelled as a
            // query of its class.
            if (IsPing(r)) return QStringLiteral("ping");
            const QString of = Match(r.Text, source);
            if (!of.isEmpty()) {
                // The source pattern matches only these two statements, so the first letters tell
                // them apart.
                const bool associators =
                    r.Text.trimmed().startsWith(QLatin1String("assoc"), Qt::CaseInsensitive);
                // Whichever of ResultClass and AssocClass stands first in the text becomes the
                // target; without one the label ends at the source class.
                const QString target = Match(r.Text, result);
                return (associators ? QStringLiteral("associators ") : QStringLiteral("references ")) +
                       ClassOfPath(of) + (target.isEmpty() ? QString() : QStringLiteral(" -> ") + target);
            }
            const QString cls = Match(r.Text, from);
            // A text without a FROM clause is labelled by its first 40 characters.
            return QStringLiteral("query ") + (cls.isEmpty() ? r.Text.left(40) : cls);
        }
        case hostsim::Record::Kind::Get:
            return QStringLiteral("get ") + ClassOfPath(r.Text);
        case hostsim::Record::Kind::ExecMethod:
            return QStringLiteral("method ") + ClassOfPath(r.Text) + u'.' + r.Method;
        case hostsim::Record::Kind::Put:
            return QStringLiteral("put");
        case hostsim::Record::Kind::Delete:
            return QStringLiteral("delete ") + ClassOfPath(r.Text);
    }
    // Reached only by a kind without a case above; ByHost then counts it under the empty label.
    return QString();
}

std::map<QString, HostRequests> ByHost(const std::vector<hostsim::Record>& records) {
    std::map<QString, HostRequests> hosts;
    for (const hostsim::Record& r : records) hosts[HostOf(r)].Add(r, WhatOf(r));
    return hosts;
}

// The divisor per must not be zero. A total of 30 with per = 4 prints as 7.5.
void PrintRequests(std::FILE* out, const QString& title, const HostRequests& requests, double per) {
    std::fprintf(out, "%s\n", qPrintable(title));
    std::fprintf(out, "  %-70s %8.1f\n", "total", requests.Total() / per);
    std::fprintf(out, "  %-70s %8.1f\n", "  connect", requests.Connects / per);
    std::fprintf(out, "  %-70s %8.1f\n", "  query (associators included)", requests.Queries / per);
    std::fprintf(out, "  %-70s %8.1f\n", "  get", requests.Gets / per);
    std::fprintf(out, "  %-70s %8.1f\n", "  method", requests.Methods / per);
    if (requests.Others > 0) std::fprintf(out, "  %-70s %8.1f\n", "  put/delete", requests.Others / per);
    std::vector<std::pair<QString, int>> rows(requests.ByWhat.begin(), requests.ByWhat.end());
    // The map delivers the labels in string order and the sort is stable, so labels with equal
    // counts keep that order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [what, n] : rows)
        std::fprintf(out, "    %-68s %8.1f\n", qPrintable(what.left(68)), n / per);
}

}  // namespace bench
