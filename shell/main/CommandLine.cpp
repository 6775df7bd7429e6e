// Parsing the switches.
#include "shell/main/CommandLine.h"

#include "platform/rtl/Text.h"

namespace shell {

namespace {

// The text between the switch's opening parenthesis and its closing one; a closing parenthesis
// that is missing costs the last item nothing.
QString Body(const QString& s, qsizetype prefix) {
    QString body = s.mid(prefix);
    if (body.endsWith(u')')) body.chop(1);
    return body;
}

}  // namespace

QStringList SplitArgs(const QString& Text) {
    return Text.split(u',');
}

std::vector<TSwitch> ParseSwitches(const QStringList& Arguments) {
    static const QString maximize = QStringLiteral("MAXIMIZE"), host = QStringLiteral("CONNECTHOST("),
                         vm = QStringLiteral("CONNECTVM(");
    std::vector<TSwitch> out;
    for (const QString& a : Arguments) {
        const QString s = rtl::Trim(a);
        const QString u = s.toUpper();
        if (u.startsWith(maximize))
            out.push_back({TSwitchKind::Maximize, {}});
        else if (u.startsWith(host))
            out.push_back({TSwitchKind::ConnectHost, SplitArgs(Body(s, host.size()))});
        else if (u.startsWith(vm))
            out.push_back({TSwitchKind::ConnectVM, SplitArgs(Body(s, vm.size()))});
    }
    return out;
}

bool FullScreenRequested(const QStringList& Items) {
    return Items.size() == 3 &&
           (Items[2] == QLatin1String("1") || rtl::SameText(Items[2], QStringLiteral("TRUE")));
}

}  // namespace shell
