// The model's enumerations' texts and its plain decisions.
#include "model/ModelTypes.h"

#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"

// Turns the numeric states, modes and boot codes of hosts and machines into display text, and
// derives the API generation and WMI namespace from an operating-system version. Each function
// works from its arguments alone and keeps no changing state, so they can be called in any order.
// A code without a row is not an error: it yields a fixed fallback text, or in EnabledStateText
// and BootOrderText the code itself.
QString ServerStatusToString(TServerStatusType Value) {
    switch (Value) {
        case ssUnknown:
            return QStringLiteral("Unknown");
        case ssNotConnected:
            return QStringLiteral("Not Connected");
        case ssConnecting:
            return QStringLiteral("Connecting");
        case ssConnected:
            return QStringLiteral("Connected");
        case ssNoHyperV:
            return QStringLiteral("No Hyper-V");
        case ssOffline:
            return QStringLiteral("Offline");
    }
    return QStringLiteral("Unknown");
}

// The split lies between wmi2008R2sp1 and wmi2012, so this relies on the enumerators staying in
// ascending order.
QString VirtualizationNamespace(TWMIVersionType v) {
    return IsSecondGeneration(v) ? QStringLiteral("root\\virtualization\\v2")
                                 : QStringLiteral("root\\virtualization");
}

TWMIVersionType ServerVersionFromOS(const QString& v) {
    // The rows are tested in order; "the first c in it is its third character" is a 1-based Pos of 3.
    if (v.startsWith(u'6')) {
        // Only the first occurrence counts: in "6.2.9200" the first 0 is at position 7, so this
        // row fails and the row for 2 gives wmi2012.
        if (rtl::Pos(QStringLiteral("0"), v) == 3) return wmi2008;
        // "6.1.7601" gives wmi2008R2sp1; another 6.1 build gives wmi2008R2.
        if (rtl::Pos(QStringLiteral("1"), v) == 3)
            return v.contains(QLatin1String("7601")) ? wmi2008R2sp1 : wmi2008R2;
        if (rtl::Pos(QStringLiteral("2"), v) == 3) return wmi2012;
        if (rtl::Pos(QStringLiteral("3"), v) == 3) return wmi2012R2;
    }
    // The build number is not looked at, so every version that begins with "10.0" counts as
    // wmi2016.
    if (v.startsWith(QLatin1String("10.0"))) return wmi2016;
    // Empty or unrecognised text, a 6.x without a row included, falls back to the oldest
    // generation.
    return wmi2008;
}

// Several states have two codes that share one text, such as 9 and 32768 for Paused, so the text
// cannot be turned back into a single code.
QString EnabledStateText(int s) {
    switch (s) {
        case 2:
            return QStringLiteral("Running");
        case 3:
            return QStringLiteral("Stopped");
        case 32768:
        case 9:
            return QStringLiteral("Paused");
        case 32769:
        case 6:
            return QStringLiteral("Suspended");
        case 32770:
        case 10:
            return QStringLiteral("Starting...");
        case 32771:
            return QStringLiteral("Snappshotting...");
        case 32772:
            return QStringLiteral("Migrating...");
        case 32773:
            return QStringLiteral("Saving...");
        case 32774:
        case 4:
            return QStringLiteral("Stopping...");
        case 32775:
            return QStringLiteral("Deleted");
        case 32776:
            return QStringLiteral("Pausing...");
        case 1:
            return QStringLiteral("Other");
        case 0:
            return QStringLiteral("Unknown");
    }
    // A code without a row shows as its number: 5 gives "5".
    return QString::number(s);
}

QString HeartBeatText(int h) {
    switch (h) {
        case 2:
            return QStringLiteral("OK");
        case 6:
            return QStringLiteral("Error");
        case 12:
            return QStringLiteral("No Contact");
        case 13:
            return QStringLiteral("Lost Communication");
    }
    // Reached by 0 and any other code without a row.
    return QStringLiteral("N/A");
}

QString ReplicationHealthText(int h) {
    switch (h) {
        case 1:
            return QStringLiteral("OK");
        case 2:
            return QStringLiteral("Warning");
        case 3:
            return QStringLiteral("Critical");
    }
    return QStringLiteral("Not applicable");
}

QString ReplicationModeText(int m) {
    switch (m) {
        case 1:
            return QStringLiteral("Primary");
        case 2:
            return QStringLiteral("Recovery");
        case 3:
            return QStringLiteral("Replica");
        case 4:
            return QStringLiteral("Extended replica");
    }
    return QStringLiteral("None");
}

// The code is the index into the table, so the order of the rows matters: a row put in the middle
// would shift the texts of all codes after it.
QString ReplicationStateText(int s) {
    static const char* const texts[] = {
        "Disabled",
        "Ready for replication",
        "Waiting to complete initial replication",
        "Replicating",
        "Synced replication complete",
        "Recovered",
        "Committed",
        "Suspended",
        "Critical",
        "Waiting to start resynchronization",
        "Resynchronizing",
        "Resynchronization suspended",
        "Failover in progress",
        "Failback in progress",
        "Failback complete",
    };
    // 14 is the last index of the table and must change with it; a larger code let through would
    // read past its end.
    if (s < 1 || s > 14) return QStringLiteral("Disabled");
    return QString::fromLatin1(texts[s]);
}

QString BootOrderText(const QString& BootOrder) {
    rtl::TStringList list;
    // Set first, because the next call splits the text at this character.
    list.Delimiter = u'|';
    list.SetDelimitedText(BootOrder);
    rtl::TStringList out;
    for (int i = 0; i < list.Count(); ++i) {
        const QString code = list[i];
        if (code == QLatin1String("0"))
            out.Add(QStringLiteral("Floppy"));
        else if (code == QLatin1String("1"))
            out.Add(QStringLiteral("CD/DVD"));
        else if (code == QLatin1String("2"))
            out.Add(QStringLiteral("IDE"));
        else if (code == QLatin1String("3"))
            out.Add(QStringLiteral("Network (Emulated)"));
        else
            out.Add(code);
    }
    // CommaText quotes an entry that holds a space, hence the quotes around Network (Emulated) in
    // the result.
    return out.CommaText();
}

QString UpTimeText(std::int64_t ms) {
    // A negative time reads as zero and gives "00:00:00:00"; the digit loop below relies on values
    // not being negative.
    if (ms < 0) ms = 0;
    const std::int64_t totalSeconds = ms / 1000;
    // For 3909000 ms the total is 3909 seconds: 0 days, 1 hour, 65 % 60 = 5 minutes and 9 seconds,
    // so "00:01:05:09".
    const std::int64_t d = totalSeconds / 86400;
    const std::int64_t h = totalSeconds / 3600 % 24;
    const std::int64_t m = totalSeconds / 60 % 60;
    const std::int64_t s = totalSeconds % 60;
    // Written digit by digit into one buffer: the tree asks for a text per machine at every rebuild.
    char16_t text[32];
    int n = 0;
    auto two = [&](std::int64_t v) {
        char16_t digits[20];
        int k = 0;
        // The digits come out lowest first and are copied in reverse. The loop runs at least once,
        // so 0 yields a digit, and a single digit then gets its leading zero.
        do {
            digits[k++] = static_cast<char16_t>(u'0' + v % 10);
            v /= 10;
        } while (v > 0);
        if (k < 2) digits[k++] = u'0';
        while (k > 0) text[n++] = digits[--k];
    };
    // Days have no upper limit and may take more than two digits. The largest 64-bit input gives
    // 12, and with the nine characters that follow, 21 of the 32 places are used.
    two(d);
    text[n++] = u':';
    two(h);
    text[n++] = u':';
    two(m);
    text[n++] = u':';
    two(s);
    return QString(reinterpret_cast<const QChar*>(text), n);
}

QString JobLine(const QString& Caption, int PercentComplete, const QString& JobStatus,
                const QString& ErrorSummaryDescription) {
    // An error summary takes the place of both percent and status, whatever their values.
    if (!ErrorSummaryDescription.isEmpty())
        return Caption + QStringLiteral(" ERROR: ") + ErrorSummaryDescription;
    return Caption + QStringLiteral(" (") + QString::number(PercentComplete) + QStringLiteral("%) ") +
           JobStatus;
}
