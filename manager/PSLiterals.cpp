// The literal forms of values in PowerShell text.
#include "manager/PSLiterals.h"

#include <QStringList>

namespace pstext {

// PowerShell takes the typographic single quotes as equal to the plain one, so any of these five
// ends a single-quoted literal unless it is doubled.
bool IsSingleQuote(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\'' || u == 0x2018 || u == 0x2019 || u == 0x201A || u == 0x201B;
}

namespace {

// Doubles each quote as the very character it is: it's becomes 'it''s', and an empty text becomes
// ''.
QString SingleQuoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += u'\'';
    for (const QChar c : text) {
        if (IsSingleQuote(c)) out += c;
        out += c;
    }
    out += u'\'';
    return out;
}

}  // namespace

std::optional<QString> JobLiteral(const QString& AValue) {
    if (AValue.contains(QChar(0))) return std::nullopt;
    auto special = [](QChar c) { return c == u'"' || c == u'\r' || c == u'\n'; };
    if (std::none_of(AValue.cbegin(), AValue.cend(), special)) return SingleQuoted(AValue);
    QStringList terms;
    QString run;
    for (const QChar c : AValue) {
        if (!special(c)) {
            run += c;
            continue;
        }
        // The first term is text, so that what follows is added to text rather than to a number.
        if (!run.isEmpty() || terms.isEmpty()) terms << SingleQuoted(run);
        run.clear();
        // The text a followed by CR and LF gives ('a'+[char]13+[char]10): the run is empty at the
        // LF and a term is already there, so no empty piece is added.
        terms << QStringLiteral("[char]") + QString::number(c.unicode());
    }
    if (!run.isEmpty()) terms << SingleQuoted(run);
    return u'(' + terms.join(u'+') + u')';
}

std::optional<QString> DirectLiteral(const QString& AValue) {
    if (AValue.contains(QChar(0))) return std::nullopt;
    QString out;
    out += u'\'';
    int backslashes = 0;
    for (const QChar c : AValue) {
        if (c == u'\\') {
            ++backslashes;
            out += c;
            continue;
        }
        if (c == u'"') {
            // For the value a\"b the backslash is already copied once; one more and then \" give
            // a\\\"b, which the command line reads back as a\"b. Backslashes before any other
            // character stay as they are.
            out += QString(backslashes, u'\\');  // doubled: they stand before a quote now
            out += QStringLiteral("\\\"");
        } else {
            if (IsSingleQuote(c)) out += c;
            out += c;
        }
        backslashes = 0;
    }
    out += u'\'';
    return out;
}

bool IsGuidText(const QString& AValue) {
    static constexpr int groups[] = {8, 4, 4, 4, 12};
    // The length test keeps the indexing below in range: 32 digits and 4 hyphens use up exactly 36
    // characters.
    if (AValue.size() != 36) return false;
    int at = 0;
    for (int g = 0; g < 5; ++g) {
        if (g > 0 && AValue[at++] != u'-') return false;
        for (int i = 0; i < groups[g]; ++i, ++at) {
            const char16_t u = AValue[at].unicode();
            if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
                return false;
        }
    }
    return true;
}

QString EchoEscaped(const QString& ALine) {
    QString out;
    out.reserve(ALine.size() + 8);
    for (const QChar c : ALine) {
        const char16_t u = c.unicode();
        if (u == u'`' || u == u'$' || u == 0x201C || u == 0x201D || u == 0x201E) out += u'`';
        out += c;
    }
    return out;
}

}  // namespace pstext
