// The parser's characters and tokens: blanks and comments, the quote families, backtick escapes,
// variables, numbers with their suffixes, and argument-mode words with their expansions.
#include "hostsim/ps/ParserDetail.h"

#include <cmath>
#include <limits>

namespace hostsim::ps {

// Reads the smallest parts of the text at P: skips blanks and comments, tests characters, and
// turns strings, variables, numbers and argument words into Expr nodes. A token method starts at
// the token's first character and leaves P behind it; the const tests leave P alone. Strings and
// words gather plain characters in a literal and expansions in a list of parts, which
// MakeExpandable joins into one node. The inside of '$(' goes back to the statement parser. Fail
// reports the place P has at that moment, so several methods set P back to the token's start
// first.
bool IsSingleQuote(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x27 || u == 0x2018 || u == 0x2019 || u == 0x201A || u == 0x201B;
}

bool IsDoubleQuote(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x22 || u == 0x201C || u == 0x201D || u == 0x201E;
}

bool IsDash(QChar c) {
    const char16_t u = c.unicode();
    return u == '-' || u == 0x2013 || u == 0x2014 || u == 0x2015;
}

// The count is taken back before the throw, because the destructor does not run for an object
// whose constructor failed. 200 nested guards pass and the next one fails.
DepthGuard::DepthGuard(Parser& p) : Owner(p) {
    if (++Owner.Depth > 200) {
        --Owner.Depth;
        Owner.Fail(QStringLiteral("The script is nested too deeply to be parsed."));
    }
}

int Parser::LineAt(int pos) const {
    // Positions mostly grow: counting on from the last one keeps this linear over a parse.
    if (pos < LinePos) {
        // A position before the remembered one cannot be reached by counting on, so the count
        // starts again at the top.
        LinePos = 0;
        Line = 1;
    }
    // The character at pos is not counted, so a line end belongs to the line it closes. '\r\n'
    // counts once, since '\n' alone is tested.
    for (; LinePos < pos && LinePos < N; ++LinePos)
        if (S[LinePos] == QLatin1Char('\n')) ++Line;
    return Line;
}

void Parser::Fail(const QString& message) const {
    // The search begins one before P, so that a line end at P is not taken for the start of its
    // own line. In 'ab\ncd' with P at the 'd' (4), the line end is at 2, lineStart is 3 and the
    // column is 2, counted from 1.
    const int lineStart = static_cast<int>(S.lastIndexOf(QLatin1Char('\n'), P > 0 ? P - 1 : 0)) + 1;
    throw ParseError{message, LineAt(P), P - lineStart + 1};
}

void Parser::Unexpected() const {
    int e = P;
    while (e < N && !S[e].isSpace()) ++e;
    // The token runs to the next white space, with one character at least when P is already on
    // one. P does not move, so the error points at the token's start.
    QString token = S.mid(P, qMax(1, e - P));
    if (token.size() > 40) token = token.left(40);
    Fail(QStringLiteral("Unexpected token '%1' in expression or statement.").arg(token));
}

bool Parser::AtLineEnd() const {
    return P < N && (S[P] == QLatin1Char('\n') || S[P] == QLatin1Char('\r'));
}

void Parser::SkipSpace() {
    while (P < N) {
        const QChar c = S[P];
        const char16_t u = c.unicode();
        if (u == ' ' || u == '\t' || u == '\f' || u == '\v' || u == 0xA0 || u == 0xFEFF) {
            ++P;
        } else if (u == '`' && (At(1) == QLatin1Char('\n') || At(1) == QLatin1Char('\r'))) {
            // A backtick in front of a line end joins the two lines. '\r\n' is one line end, so
            // its second character is taken as well.
            P += 2;
            if (S[P - 1] == QLatin1Char('\r') && At() == QLatin1Char('\n')) ++P;
        } else if (u == '#') {
            while (P < N && !AtLineEnd()) ++P;
        } else if (u == '<' && At(1) == QLatin1Char('#')) {
            // Searching from P + 2 keeps the opener's own '#' from closing the comment in '<#>'.
            // The first '#>' ends it, so block comments do not nest, and line ends inside one are
            // skipped with it.
            const int e = static_cast<int>(S.indexOf(QLatin1String("#>"), P + 2));
            if (e < 0) Fail(QStringLiteral("Missing the closing '#>' of a block comment."));
            P = e + 2;
        } else {
            break;
        }
    }
}

// Loops because the next line can again begin with blanks or a comment.
void Parser::SkipSpaceAndLines() {
    for (;;) {
        SkipSpace();
        if (!AtLineEnd()) return;
        ++P;
    }
}

// Looks without moving P: a ')' or '}' belongs to the code that read the opening bracket and has
// to be left for it.
bool Parser::AtStatementEnd() const {
    if (AtEnd() || AtLineEnd()) return true;
    const QChar c = S[P];
    return c == QLatin1Char(';') || c == QLatin1Char(')') || c == QLatin1Char('}');
}

bool Parser::IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

bool Parser::IsWordAt(const char* word) const {
    const int len = static_cast<int>(qstrlen(word));
    if (P + len > N) return false;
    if (QStringView(S).mid(P, len).compare(QLatin1String(word), Qt::CaseInsensitive) != 0) return false;
    // The character behind decides: 'foreach-object' and 'if.exe' are not the keywords they begin
    // with. At the end of the text At gives a null character, and the word matches.
    const QChar next = At(len);
    return !(IsNameChar(next) || IsDash(next) || next == QLatin1Char('.') || next == QLatin1Char('\\') ||
             next == QLatin1Char(':'));
}

QString Parser::PeekWord() const {
    int e = P;
    while (e < N && S[e].isLetter()) ++e;
    return S.mid(P, e - P);
}

// Quotes, '$', '#' and '[' are not in the list, so 'a#b' and 'x[1]' stay one word. Line ends count
// as spaces and do end it.
bool Parser::IsArgTerminator(QChar c) {
    switch (c.unicode()) {
        case ';':
        case '|':
        case '&':
        case '(':
        case ')':
        case '{':
        case '}':
        case ',':
        case '>':
            return true;
        default:
            return c.isSpace();
    }
}

// Case matters: '`n' is a line feed, '`N' is just N. The default branch is what turns '`$' and an
// escaped quote into the plain character.
QChar Parser::EscapeChar(QChar c) const {
    switch (c.unicode()) {
        case '0':
            return QChar(0);
        case 'a':
            return QChar(7);
        case 'b':
            return QChar(8);
        case 'f':
            return QChar(12);
        case 'n':
            return QChar(10);
        case 'r':
            return QChar(13);
        case 't':
            return QChar(9);
        case 'v':
            return QChar(11);
        default:
            return c;
    }
}

// Backticks and '$' are ordinary characters here, and the text may run over several lines. Any
// quote of the family closes the string, whichever one opened it.
ExprPtr Parser::SingleQuoted() {
    const int start = P++;
    QString text;
    for (;;) {
        if (P >= N) {
            // Back to the opening quote, so that the error names the place where the string begins
            // and not the end of the text.
            P = start;
            Fail(QStringLiteral("The string is missing the terminator: '."));
        }
        const QChar c = S[P++];
        if (IsSingleQuote(c)) {
            // A doubled quote of the family stands for one quote: the second of the two.
            if (P < N && IsSingleQuote(S[P])) {
                text += S[P++];
                continue;
            }
            break;
        }
        text += c;
    }
    // Kind is not set for constants: the code relies on a new Expr being ExprKind::Constant, which
    // MakeExpandable and Bareword test for.
    auto e = std::make_unique<Expr>();
    e->Constant = text;
    return e;
}

// Picks the simplest node: text without expansions becomes a string constant, while 'a$x' becomes
// an Expandable with the children 'a' and $x. literal is the text behind the last expansion and
// must not be in parts already.
ExprPtr Parser::MakeExpandable(std::vector<ExprPtr> parts, QString literal) {
    if (!literal.isEmpty()) {
        auto c = std::make_unique<Expr>();
        c->Constant = literal;
        parts.push_back(std::move(c));
    }
    // An empty string has neither parts nor literal but still needs a node.
    if (parts.empty()) {
        auto c = std::make_unique<Expr>();
        c->Constant = QString();
        return c;
    }
    // IsString matters for a string holding just $true: Variable gives a Boolean constant, which
    // stays wrapped in an Expandable instead of coming out as a Boolean.
    if (parts.size() == 1 && parts[0]->Kind == ExprKind::Constant && parts[0]->Constant.IsString())
        return std::move(parts[0]);
    auto e = std::make_unique<Expr>();
    e->Kind = ExprKind::Expandable;
    e->Kids = std::move(parts);
    return e;
}

void Parser::ExpandVariable(std::vector<ExprPtr>& parts, QString& literal) {
    // At '$': a variable or a subexpression becomes a part; a lone '$' stays text.
    const QChar next = At(1);
    const bool special = next == QLatin1Char('?') || next == QLatin1Char('$') || next == QLatin1Char('^');
    // In 'cost $ 5' a blank follows, so the '$' is added to the text. P moves on in this case too,
    // which keeps the calling loops going.
    if (!(IsNameChar(next) || special || next == QLatin1Char('(') || next == QLatin1Char('{'))) {
        literal += S[P++];
        return;
    }
    // The text gathered so far has to become a part before the variable does, or the pieces would
    // change their order.
    if (!literal.isEmpty()) {
        auto c = std::make_unique<Expr>();
        c->Constant = literal;
        parts.push_back(std::move(c));
        literal.clear();
    }
    // Variable reads a name and no suffixes: in a string, '$a.b' is the variable a and the text
    // '.b', while '$($a.b)' reads the member.
    parts.push_back(Variable());
}

ExprPtr Parser::DoubleQuoted() {
    const int start = P++;
    std::vector<ExprPtr> parts;
    QString literal;
    for (;;) {
        if (P >= N) {
            P = start;
            Fail(QStringLiteral("The string is missing the terminator: \"."));
        }
        const QChar c = S[P];
        if (IsDoubleQuote(c)) {
            ++P;
            // Two quotes in a row stand for one, as in SingleQuoted, and the second of them is
            // kept; a quote with none behind it ends the string.
            if (P < N && IsDoubleQuote(S[P])) {
                literal += S[P++];
                continue;
            }
            break;
        }
        if (c == QLatin1Char('`')) {
            if (P + 1 >= N) {
                P = start;
                Fail(QStringLiteral("The string is missing the terminator: \"."));
            }
            // Taking the character together with its backtick keeps an escaped quote from ending
            // the string and '`$' from starting an expansion.
            literal += EscapeChar(S[P + 1]);
            P += 2;
            continue;
        }
        if (c == QLatin1Char('$')) {
            ExpandVariable(parts, literal);
            continue;
        }
        literal += c;
        ++P;
    }
    return MakeExpandable(std::move(parts), literal);
}

// Quotes in the text need no doubling, since a quote counts just at the start of a line with '@'
// behind it. Escapes and expansions work in the double-quoted form alone.
ExprPtr Parser::HereString() {
    // @' or @" then the line's end; the text runs to a line that starts with '@ or "@.
    const int start = P;
    const bool expand = IsDoubleQuote(At(1));
    P += 2;
    SkipSpace();
    if (!AtLineEnd())
        Fail(QStringLiteral(
            "No characters are allowed after a here-string header but before the end of the line."));
    // The header's line end is not part of the text; '\r\n' is stepped over as one.
    if (S[P] == QLatin1Char('\r') && At(1) == QLatin1Char('\n')) ++P;
    ++P;
    std::vector<ExprPtr> parts;
    QString literal;
    for (;;) {
        if (P >= N) {
            P = start;
            Fail(QStringLiteral("The string is missing the terminator: %1@.")
                     .arg(expand ? QLatin1Char('"') : QLatin1Char('\'')));
        }
        const bool lineStart = P == 0 || S[P - 1] == QLatin1Char('\n');
        const QChar c = S[P];
        if (lineStart && (expand ? IsDoubleQuote(c) : IsSingleQuote(c)) && At(1) == QLatin1Char('@')) {
            P += 2;
            // The line end before the terminator is not part of the text.
            if (literal.endsWith(QLatin1Char('\n'))) literal.chop(1);
            // Has to come after the '\n' is cut, because in a '\r\n' ending the '\r' is not last
            // until then.
            if (literal.endsWith(QLatin1Char('\r'))) literal.chop(1);
            break;
        }
        if (expand && c == QLatin1Char('`') && P + 1 < N) {
            literal += EscapeChar(S[P + 1]);
            P += 2;
            continue;
        }
        if (expand && c == QLatin1Char('$')) {
            ExpandVariable(parts, literal);
            continue;
        }
        literal += c;
        ++P;
    }
    if (!expand) {
        auto e = std::make_unique<Expr>();
        e->Constant = literal;
        return e;
    }
    return MakeExpandable(std::move(parts), literal);
}

// The result is not always a Variable node: '$(' gives a SubExpr, and $true, $false and $null give
// constants. A caller that needs a name has to check Kind, as ParamBlock does.
ExprPtr Parser::Variable() {
    ++P;  // '$'
    if (At() == QLatin1Char('(')) {
        ++P;
        auto e = std::make_unique<Expr>();
        e->Kind = ExprKind::SubExpr;
        const bool noComma = NoComma;
        // A subexpression can stand inside method arguments, where NoComma is set; its own
        // statements need the comma for lists again.
        NoComma = false;
        e->Body = Statements(QLatin1Char(')'));
        NoComma = noComma;
        ++P;
        return e;
    }
    QString name;
    if (At() == QLatin1Char('{')) {
        const int e = static_cast<int>(S.indexOf(QLatin1Char('}'), P));
        if (e < 0) Fail(QStringLiteral("Missing '}' in a variable name."));
        // Everything up to the first '}' is the name, blanks included: '${a b}' names 'a b'.
        name = S.mid(P + 1, e - P - 1);
        P = e + 1;
    } else if (At() == QLatin1Char('?') || At() == QLatin1Char('$') || At() == QLatin1Char('^')) {
        name = S[P++];
    } else {
        const int s = P;
        while (P < N && IsNameChar(S[P])) ++P;
        // One colon can join two name parts, as in '$env:PATH'. Asking for a name character behind
        // it keeps the colons of '$a: ' and '$a::b' out of the name.
        if (P < N && S[P] == QLatin1Char(':') && P > s && IsNameChar(At(1))) {
            ++P;
            while (P < N && IsNameChar(S[P])) ++P;
        }
        name = S.mid(s, P - s);
        if (name.isEmpty()) {
            // Back to the '$', so that the error shows it as part of the token.
            --P;
            Unexpected();
        }
    }
    auto e = std::make_unique<Expr>();
    const QString lower = name.toLower();
    // These names match in any case and become constants; other names are kept as written.
    if (lower == QLatin1String("true") || lower == QLatin1String("false")) {
        e->Constant = lower == QLatin1String("true");
    } else if (lower == QLatin1String("null")) {
        e->Constant = Value();
    } else {
        e->Kind = ExprKind::Variable;
        e->Name = name;
    }
    return e;
}

// Reads the characters from start up to, not including, end. On false, number is left untouched. A
// leading sign is not accepted: Unary and Bareword take it off and negate the result.
bool Parser::NumberAt(int start, int end, Value& number) const {
    QString t = S.mid(start, end - start).toLower();
    if (t.isEmpty()) return false;
    qint64 multiplier = 1;
    static const std::pair<const char*, qint64> suffixes[] = {
        {"kb", 1LL << 10}, {"mb", 1LL << 20}, {"gb", 1LL << 30}, {"tb", 1LL << 40}, {"pb", 1LL << 50}};
    // The size suffix is cut first, so that in '1lkb' the 'l' is last for the tests below. None of
    // k, m, g, t and p is a hexadecimal digit, so hexadecimal numbers can carry these suffixes
    // too.
    for (const auto& [suffix, factor] : suffixes)
        if (t.endsWith(QLatin1String(suffix))) {
            multiplier = factor;
            t.chop(2);
            break;
        }
    bool isLong = false, isDecimal = false;
    if (t.startsWith(QLatin1String("0x"))) {
        // An 'l' can be cut here because it is no hexadecimal digit. 'd' is one: '0x1d' is 29, so
        // the decimal suffix is not looked for in this branch.
        if (t.endsWith(QLatin1Char('l'))) {
            isLong = true;
            t.chop(1);
        }
        // '0x' and one to sixteen digits, the most that fit into 64 bits.
        if (t.size() < 3 || t.size() > 18) return false;
        bool ok = false;
        const quint64 raw = t.mid(2).toULongLong(&ok, 16);
        if (!ok) return false;
        qint64 v;
        // A hexadecimal literal that fits 32 bits is an Int32, its top bit the sign (0xFFFFFFFF is -1).
        if (!isLong && raw <= 0xFFFFFFFFull)
            v = static_cast<qint32>(static_cast<quint32>(raw));
        else
            v = static_cast<qint64>(raw);
        // The product is tried in floating point first, because overflow of a signed integer is
        // undefined. Beyond the limit, which lies a little below 2^63, the floating-point result
        // is kept.
        const double product = static_cast<double>(v) * static_cast<double>(multiplier);
        if (std::abs(product) > 9.2e18) {
            number = product;
        } else if (!isLong && v * multiplier >= std::numeric_limits<qint32>::min() &&
                   v * multiplier <= std::numeric_limits<qint32>::max()) {
            number = static_cast<int>(v * multiplier);
        } else {
            number = static_cast<qint64>(v * multiplier);
        }
        return true;
    }
    if (t.endsWith(QLatin1Char('l'))) {
        isLong = true;
        t.chop(1);
    } else if (t.endsWith(QLatin1Char('d'))) {
        isDecimal = true;
        t.chop(1);
    }
    if (t.isEmpty()) return false;
    bool sawDigit = false, sawDot = false, sawExp = false;
    // Checks the form before converting: digits, one dot in front of any exponent, and one
    // exponent that needs something behind it. '1e5' and '1e+5' pass; '1e+', '1.2.3' and 'e5' do
    // not.
    for (int i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c.isDigit()) {
            sawDigit = true;
        } else if (c == QLatin1Char('.') && !sawDot && !sawExp) {
            sawDot = true;
        } else if (c == QLatin1Char('e') && sawDigit && !sawExp) {
            sawExp = true;
            if (i + 1 < t.size() && (t[i + 1] == QLatin1Char('+') || t[i + 1] == QLatin1Char('-'))) ++i;
            if (i + 1 >= t.size()) return false;
        } else {
            return false;
        }
    }
    if (!sawDigit) return false;
    if (sawDot || sawExp || isDecimal) {
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok) return false;
        number = d * static_cast<double>(multiplier);
        return true;
    }
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    // Too many digits for 64 bits make ok false; the number then becomes floating point instead of
    // being refused.
    if (!ok || std::abs(static_cast<double>(v) * static_cast<double>(multiplier)) > 9.2e18) {
        number = t.toDouble() * static_cast<double>(multiplier);
        return true;
    }
    const qint64 product = v * multiplier;
    // No sign got through the check above, so the product is not negative and the upper bound is
    // enough. '1gb' is 1073741824 and fits an Int, '2gb' is 2147483648 and becomes a Long, and
    // '5l' is a Long by its suffix.
    if (!isLong && product <= std::numeric_limits<qint32>::max())
        number = static_cast<int>(product);
    else
        number = product;
    return true;
}

ExprPtr Parser::NumberToken() {
    const int s = P;
    int e = P;
    // In '0x1e+5' the 'e' is a digit and the '+' an addition, while in '1e+5' both belong to the
    // exponent.
    const bool hex = At() == QLatin1Char('0') && (At(1) == QLatin1Char('x') || At(1) == QLatin1Char('X'));
    // Takes the longest run that could belong to the number, letters included, and lets NumberAt
    // judge it whole: '12abc' is an error and not 12 followed by abc. A dot needs a digit behind
    // it, which leaves '5.ToString()' to Postfix.
    while (e < N) {
        const QChar c = S[e];
        if (IsNameChar(c)) {
            ++e;
        } else if (c == QLatin1Char('.') && e + 1 < N && S[e + 1].isDigit()) {
            ++e;
        } else if (!hex && (c == QLatin1Char('+') || c == QLatin1Char('-')) && e > s &&
                   (S[e - 1] == QLatin1Char('e') || S[e - 1] == QLatin1Char('E')) && e + 1 < N &&
                   S[e + 1].isDigit()) {
            ++e;
        } else {
            break;
        }
    }
    Value v;
    if (!NumberAt(s, e, v)) Unexpected();
    P = e;
    auto x = std::make_unique<Expr>();
    x->Constant = v;
    return x;
}

// Joins touching pieces into one argument: a, a quoted 'b c' and d give the single word 'ab cd'.
// With commandName set, '$' and quotes are ordinary characters and the word is not tried as a
// number.
ExprPtr Parser::Bareword(bool commandName) {
    const int start = P;
    std::vector<ExprPtr> parts;
    QString literal;
    bool plain = true;  // no quotes, escapes or expansions: may be a number
    while (P < N) {
        const QChar c = S[P];
        if (IsArgTerminator(c)) break;
        if (c == QLatin1Char('`')) {
            // A backtick in front of a line end is not part of the word; it stays at P, where
            // SkipSpace reads it as a line continuation.
            if (At(1) == QLatin1Char('\n') || At(1) == QLatin1Char('\r') || P + 1 >= N) break;
            literal += EscapeChar(S[P + 1]);
            P += 2;
            plain = false;
            continue;
        }
        if (!commandName && c == QLatin1Char('$')) {
            // A lone '$' adds text but no part, so comparing the counts shows whether something
            // was expanded.
            const int before = static_cast<int>(parts.size());
            ExpandVariable(parts, literal);
            if (static_cast<int>(parts.size()) != before) plain = false;
            continue;
        }
        if (!commandName && IsSingleQuote(c)) {
            literal += SingleQuoted()->Constant.String();
            plain = false;
            continue;
        }
        if (!commandName && IsDoubleQuote(c)) {
            auto q = DoubleQuoted();
            // A Constant from DoubleQuoted is a string and can be merged into the text. Otherwise
            // the text so far is stored first, and the quoted piece follows as a nested part.
            if (q->Kind == ExprKind::Constant) {
                literal += q->Constant.String();
            } else {
                if (!literal.isEmpty()) {
                    auto lit = std::make_unique<Expr>();
                    lit->Constant = literal;
                    parts.push_back(std::move(lit));
                    literal.clear();
                }
                parts.push_back(std::move(q));
            }
            plain = false;
            continue;
        }
        literal += c;
        ++P;
    }
    // An unquoted word can be a number: '1kb' becomes 1024 and '-5' the number -5. A quoted 5 has
    // cleared plain and stays a string.
    if (plain && !commandName && parts.empty()) {
        Value number;
        const bool negative = IsDash(S[start]);
        if (NumberAt(negative ? start + 1 : start, P, number)) {
            if (negative) {
                if (number.GetKind() == Value::Kind::Int)
                    number = static_cast<int>(-number.Integer());
                else if (number.GetKind() == Value::Kind::Long)
                    number = -number.Integer();
                else
                    number = -number.Real();
            }
            auto x = std::make_unique<Expr>();
            x->Constant = number;
            return x;
        }
    }
    return MakeExpandable(std::move(parts), literal);
}

QString Parser::TypeName() {
    // After '[': the name up to the matching ']' (generic and array forms: [string[]]).
    const int s = P;
    // In '[string[]]' the inner '[' raises depth to 1 and its ']' lowers it to 0, so the second
    // ']' ends the name and the result is 'string[]'.
    int depth = 0;
    while (P < N) {
        const QChar c = S[P];
        if (c == QLatin1Char('[')) {
            ++depth;
        } else if (c == QLatin1Char(']')) {
            if (depth == 0) break;
            --depth;
        } else if (!(IsNameChar(c) || c == QLatin1Char('.') || c == QLatin1Char(',') ||
                     c == QLatin1Char(' ') || c == QLatin1Char('`') || c == QLatin1Char('+'))) {
            Unexpected();
        }
        ++P;
    }
    if (P >= N) {
        P = s;
        Fail(QStringLiteral("Missing ] at end of type token."));
    }
    const QString name = S.mid(s, P - s).trimmed();
    // Steps over the closing ']', so that callers go on directly behind the type.
    ++P;
    if (name.isEmpty()) Fail(QStringLiteral("Missing type name after '['."));
    return name;
}

}  // namespace hostsim::ps
