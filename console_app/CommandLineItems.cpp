// Vexel's command line as values.
#include "console_app/CommandLineItems.h"

#include "platform/rtl/Text.h"

namespace vexel {

// Parses name=value arguments into a TCommandLine without touching any window.
// ReadCommandLineItems trims the arguments, looks each item up through ItemValue, and turns the
// texts into flags, a host name and a port. WantsPasswordFromInput uses the same lookup
// beforehand, because its answer decides whether there is an input password to pass in.
QString WithoutEnclosingQuotes(const QString& Value) {
    if (Value.size() > 1 && (Value.front() == u'"' || Value.front() == u'\'') &&
        Value.back() == Value.front())
        return Value.mid(1, Value.size() - 2);
    return Value;
}

TItemValue ItemValue(const QStringList& Items, const QString& Name) {
    for (const QString& item : Items) {
        // Only the first equals sign separates, so Host=a=b has the name Host and the value a=b.
        const qsizetype eq = item.indexOf(u'=');
        if (eq < 0 || !rtl::AnsiSameText(item.left(eq), Name)) continue;
        return {true, WithoutEnclosingQuotes(item.mid(eq + 1))};
    }
    return {};
}

bool IsLocalAlias(const QString& Host) {
    return Host == QLatin1String(".") || rtl::UpperCase(Host) == QLatin1String("LOCALHOST");
}

std::optional<int> PortNumber(const QString& Text) {
    int value = 0;
    if (!rtl::TryStrToInt(Text, value) || value < 1 || value > 65535) return std::nullopt;
    return value;
}

bool WantsPasswordFromInput(const QStringList& Arguments) {
    QStringList items;
    // Trimmed as in ReadCommandLineItems, so that both find the same items.
    for (const QString& a : Arguments) items << rtl::Trim(a);
    return ItemValue(items, QStringLiteral("PasswordFromStdin")).Value == QLatin1String("1");
}

namespace {

// A box ticked by a whole number: 1 ticks it, and so does a value that is no number.
bool TickedByNumber(const TItemValue& Item) {
    // A missing item ticks the box too. "0" and "2" untick it, while "yes" falls back to the
    // default 1 and ticks it.
    return !Item.Present || rtl::StrToIntDef(Item.Value, 1) == 1;
}

}  // namespace

TCommandLine ReadCommandLineItems(const QStringList& Arguments, const std::optional<QString>& InputPassword,
                                  const QString& LocalHostName) {
    TCommandLine c;
    for (const QString& a : Arguments) c.Items << rtl::Trim(a);
    const auto value = [&](const char* name) { return ItemValue(c.Items, QLatin1String(name)); };

    const TItemValue noSplash = value("NoSplash");
    c.ShowSplash = !noSplash.Present || noSplash.Value != QLatin1String("1");
    c.Host = value("Host").Value;
    if (IsLocalAlias(c.Host)) c.Host = LocalHostName;
    c.Username = value("Username").Value;
    // A line that was read wins even when it is empty; the Password item counts only when there
    // was no line at all.
    c.Password = InputPassword ? *InputPassword : value("Password").Value;
    c.VMName = value("VMName").Value;
    c.FormCaption = value("FormCaption").Value;
    c.ElementName = value("ElementName").Value;
    c.StartVM = value("StartVM").Value == QLatin1String("1");
    c.FullScreen = value("FullScreen").Value == QLatin1String("1");
    c.PinConnectionBar = TickedByNumber(value("PinConnectionBar"));
    c.ShowConnectionBar = TickedByNumber(value("ShowConnectionBar"));
    const TItemValue port = value("Port");
    if (port.Present) c.Port = PortNumber(port.Value);
    return c;
}

}  // namespace vexel
