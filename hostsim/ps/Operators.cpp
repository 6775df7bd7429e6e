// Operators as PowerShell applies them: the left operand's type decides (a text concatenates, a
// number adds, a list appends), comparisons convert the right side to the left side's type and
// ignore case unless asked, and a list on the left filters its elements.
#include "hostsim/ps/Runtime.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace hostsim::ps {

namespace {

// Bool and Char count as numbers here. Add relies on this in its default case, where a Bool on the
// left goes on to Arithmetic instead of failing.
bool IsNumeric(const Value& v) {
    return v.IsNumber() || v.GetKind() == Value::Kind::Bool || v.GetKind() == Value::Kind::Char;
}

// Handles only Add, Sub and Mul, since Arithmetic returns for Div and Mod before calling it. When
// overflow is set the returned number is the wrapped one, so test the flag before using the value.
Value Widen(qint64 a, qint64 b, Op op, bool& overflow) {
    qint64 r = 0;
    overflow = false;
    switch (op) {
        case Op::Add:
            overflow = __builtin_add_overflow(a, b, &r);
            break;
        case Op::Sub:
            overflow = __builtin_sub_overflow(a, b, &r);
            break;
        case Op::Mul:
            overflow = __builtin_mul_overflow(a, b, &r);
            break;
        default:
            break;
    }
    return r;
}

// Both sides become numbers first. One Double makes the whole operation real; otherwise the work
// is done on 64-bit integers and the result is narrowed to Int unless one side was a Long.
Value Arithmetic(Op op, const Value& l, const Value& r) {
    const Value a = ToNumber(l);
    const Value b = ToNumber(r);
    const bool real = a.GetKind() == Value::Kind::Double || b.GetKind() == Value::Kind::Double;
    const bool wide = a.GetKind() == Value::Kind::Long || b.GetKind() == Value::Kind::Long;
    const double x = a.GetKind() == Value::Kind::Double ? a.Real() : static_cast<double>(a.Integer());
    const double y = b.GetKind() == Value::Kind::Double ? b.Real() : static_cast<double>(b.Integer());
    // Only integer division stops here. With a Double on either side the code goes on to
    // floating-point rules, so 1 / 0.0 gives infinity and the remainder gives NaN.
    if ((op == Op::Div || op == Op::Mod) && !real && b.Integer() == 0)
        Throw(QStringLiteral("Attempted to divide by zero."), QStringLiteral("RuntimeException"));
    if (real) {
        switch (op) {
            case Op::Add:
                return x + y;
            case Op::Sub:
                return x - y;
            case Op::Mul:
                return x * y;
            case Op::Div:
                return x / y;
            default:
                return std::fmod(x, y);
        }
    }
    const qint64 i = a.Integer(), j = b.Integer();
    // A division without remainder stays an integer and any other becomes a Double: 6 / 3 gives 2,
    // while 7 / 2 leaves a remainder of 1 and returns 3.5.
    if (op == Op::Div) {
        if (i % j == 0 && !(i == std::numeric_limits<qint64>::min() && j == -1)) {
            const qint64 q = i / j;
            if (!wide && q >= std::numeric_limits<int>::min() && q <= std::numeric_limits<int>::max())
                return static_cast<int>(q);
            return q;
        }
        return x / y;
    }
    // The remainder takes the sign of the left side, as in C++: -7 % 3 gives -1. Without a Long
    // both operands fit an Int, so the cast loses nothing.
    if (op == Op::Mod) {
        const qint64 m = i % j;
        return wide ? Value(m) : Value(static_cast<int>(m));
    }
    bool overflow = false;
    const Value result = Widen(i, j, op, overflow);
    // The 64-bit result does not fit, so the operation is repeated on the doubles x and y, giving
    // an approximate value instead of a wrapped one. This must come before n is read.
    if (overflow) return op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
    const qint64 n = result.Integer();
    // Two Ints are calculated in 64 bits and narrowed only if the result fits: 2147483647 + 1
    // gives n = 2147483648, which fails this test and goes on to the Double below.
    if (!wide && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
        return static_cast<int>(n);
    if (!wide) return static_cast<double>(n);  // Int32 overflow gives a double, as in PowerShell
    return n;
}

constexpr qint64 kMaxElements = 10'000'000;  // larger texts and lists fail as out of memory

[[noreturn]] void OutOfMemory() {
    Throw(QStringLiteral("Exception of type 'System.OutOfMemoryException' was thrown."),
          QStringLiteral("OutOfMemoryException"));
}

// The kind of the left operand alone picks the case. A break out of the switch leads to the
// op_Addition error at the end, so every supported combination must return from its case.
Value Add(const Value& l, const Value& r) {
    switch (l.GetKind()) {
        case Value::Kind::Null:
            // Null adds nothing: the right side comes back with its own type, so a variable not
            // yet set can start as a text, a number or a list.
            return r;
        case Value::Kind::Array:
        case Value::Kind::Collection: {
            // Works on a copy, so the left list keeps its elements and the cost of each addition
            // grows with the length of the list.
            ValueList items = l.Items();
            if (static_cast<qint64>(items.size()) + static_cast<qint64>(r.Items().size()) > kMaxElements)
                OutOfMemory();
            // A list on the right is joined element by element, not nested: (1,2) + (3,4) has four
            // elements. Anything else is added as one element.
            if (r.IsList())
                items.insert(items.end(), r.Items().begin(), r.Items().end());
            else
                items.push_back(r);
            return Value::Array(std::move(items));
        }
        case Value::Kind::String: {
            const QString right = r.ToText();
            // Texts may be ten times as long as lists, up to 100,000,000 characters. The sum is
            // checked in 64 bits before the joined text is built.
            if (static_cast<qint64>(l.String().size()) + right.size() > 10 * kMaxElements) OutOfMemory();
            return l.String() + right;
        }
        case Value::Kind::Char:
            // A character before a text joins it; before a number or another character it counts.
            if (r.IsString()) return QString(l.Character()) + r.String();
            return Arithmetic(Op::Add, l, r);
        case Value::Kind::Hashtable: {
            const auto other = r.HashPtr();
            // A hashtable can only be added to another hashtable; any other right side ends in the
            // op_Addition error.
            if (!other) break;
            // The merge goes into a new table, so a duplicate key found halfway leaves both
            // operands as they were.
            auto h = std::make_shared<Hashtable>(*l.HashPtr());
            for (const auto& [k, v] : other->Entries) {
                // emplace_back makes no check for an existing key, so this lookup is what keeps
                // the keys unique. A key present on both sides is an error, not an overwrite.
                if (h->Find(k))
                    Throw(QStringLiteral(
                              "Item has already been added. Key in dictionary: '%1'  Key being added: '%1'")
                              .arg(k.ToText()),
                          QStringLiteral("System.ArgumentException"));
                h->Entries.emplace_back(k, v);
            }
            return Value::Hash(h);
        }
        default:
            if (IsNumeric(l)) return Arithmetic(Op::Add, l, r);
            break;
    }
    Throw(
        QStringLiteral("Method invocation failed because [%1] does not contain a method named 'op_Addition'.")
            .arg(l.TypeName()),
        QStringLiteral("MethodNotFound"));
}

// Only the left side can be repeated: "ab" * 3 gives "ababab", while 3 * "ab" goes to Arithmetic,
// which has to read the text as a number.
Value Multiply(const Value& l, const Value& r) {
    if (l.IsString()) {
        const int n = ToInt32(r);
        // A negative count is treated as 0 and gives an empty text. The size is worked out in 64
        // bits before anything is allocated.
        if (static_cast<qint64>(l.String().size()) * qMax(0, n) > 10 * kMaxElements) OutOfMemory();
        return l.String().repeated(qMax(0, n));
    }
    if (l.IsList()) {
        const int n = ToInt32(r);
        if (static_cast<qint64>(l.Items().size()) * qMax(0, n) > kMaxElements) OutOfMemory();
        ValueList items;
        // With a count of zero or less the loop does not run and the result is an empty array.
        for (int i = 0; i < n; ++i) items.insert(items.end(), l.Items().begin(), l.Items().end());
        return Value::Array(std::move(items));
    }
    return Arithmetic(Op::Mul, l, r);
}

// Only the sign of the result has meaning. QString::compare may return numbers other than -1 and
// 1, so callers should test against 0, as CompareOp does.
int CompareText(const QString& a, const QString& b, bool cs) {
    return QString::compare(a, b, cs ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

// -1, 0, 1; false in ok when the right side does not convert to the left side's type.
int CompareScalars(const Value& l, const Value& r, bool cs, bool& ok) {
    ok = true;
    // Null equals only null and sorts before everything else, whatever the type of the other side.
    // Handling it first means the cases below never see a null operand.
    if (l.IsNull()) return r.IsNull() ? 0 : -1;
    if (r.IsNull()) return 1;
    switch (l.GetKind()) {
        case Value::Kind::String:
            return CompareText(l.String(), r.ToText(), cs);
        case Value::Kind::Char:
            // A character compares as text only with a text of length one, so case can be ignored.
            // With anything else it is compared as a number.
            if (r.IsString() && r.String().size() == 1)
                return CompareText(QString(l.Character()), r.String(), cs);
            [[fallthrough]];
        case Value::Kind::Int:
        case Value::Kind::Long:
        case Value::Kind::Double: {
            Value n;
            // A right side that is no number is reported through ok instead of an exception, so 1
            // -eq "x" is simply false. A text of blanks only is refused too, whatever TryNumber
            // makes of it.
            if (!TryNumber(r, n) ||
                (r.IsString() && r.String().trimmed().isEmpty() && !r.String().isEmpty())) {
                ok = false;
                return 0;
            }
            const double x = l.GetKind() == Value::Kind::Double ? l.Real() : static_cast<double>(l.Integer());
            // Integers are compared as integers because a double is exact only up to 2^53:
            // 9007199254740993 would turn into 9007199254740992 and the two would seem equal.
            if (n.GetKind() != Value::Kind::Double && l.GetKind() != Value::Kind::Double) {
                const qint64 a = l.Integer(), b = n.Integer();
                return a < b ? -1 : a > b ? 1 : 0;
            }
            const double y = n.GetKind() == Value::Kind::Double ? n.Real() : static_cast<double>(n.Integer());
            return x < y ? -1 : x > y ? 1 : 0;
        }
        case Value::Kind::Bool: {
            // The right side is reduced to true or false before comparing, and false sorts before
            // true.
            const bool a = l.ToBool(), b = r.ToBool();
            return a == b ? 0 : a ? 1 : -1;
        }
        case Value::Kind::Object:
        case Value::Kind::Job:
        case Value::Kind::Hashtable:
        case Value::Kind::Block:
            if (l.GetKind() == r.GetKind()) {
                // These kinds are equal by identity, not content: two separate hashtables with the
                // same entries differ. Each pointer is tested for null first, since two null
                // pointers would otherwise count as the same object.
                const bool same = (l.ObjectPtr() && l.ObjectPtr() == r.ObjectPtr()) ||
                                  (l.JobPtr() && l.JobPtr() == r.JobPtr()) ||
                                  (l.HashPtr() && l.HashPtr() == r.HashPtr()) ||
                                  (l.BlockPtr() && l.BlockPtr() == r.BlockPtr());
                if (same) return 0;
            }
            // Objects with a text of their own (states, records) compare by it.
            if (l.GetKind() == Value::Kind::Object && l.ObjectPtr()->Text &&
                (r.IsString() || r.GetKind() == Value::Kind::Object))
                return CompareText(l.ToText(), r.ToText(), cs);
            ok = false;
            return 0;
        default:
            // Kinds without a case of their own, lists among them, are compared by their text.
            return CompareText(l.ToText(), r.ToText(), cs);
    }
}

// When the sides cannot be compared, only Ne is true. So 1 -ne "x" holds, while -eq, -lt and -ge
// with the same operands are all false.
bool CompareOp(Op op, const Value& l, const Value& r, bool cs) {
    bool ok = true;
    const int c = CompareScalars(l, r, cs, ok);
    switch (op) {
        case Op::Eq:
            return ok && c == 0;
        case Op::Ne:
            return !ok || c != 0;
        case Op::Gt:
            return ok && c > 0;
        case Op::Ge:
            return ok && c >= 0;
        case Op::Lt:
            return ok && c < 0;
        case Op::Le:
            return ok && c <= 0;
        default:
            return false;
    }
}

// Checks the pattern once, so callers can match without testing validity. BinaryOp builds the
// expression for -match before it filters a list, so a bad pattern fails even when the list is
// empty.
QRegularExpression MakeRegex(const QString& pattern, bool cs) {
    QRegularExpression re(
        pattern, cs ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid())
        Throw(QStringLiteral("The regular expression pattern %1 is not valid.").arg(pattern),
              QStringLiteral("InvalidRegularExpression"), QStringLiteral("InvalidOperation"));
    return re;
}

Value MatchesOf(const QRegularExpressionMatch& m) {
    auto h = std::make_shared<Hashtable>();
    // Groups that took no part in the match get no key. For (a)|(b) on "b" the table holds 0 and
    // 2, and key 1 is missing.
    for (int i = 0; i <= m.lastCapturedIndex(); ++i)
        if (m.capturedStart(i) >= 0) h->Set(i, m.captured(i));
    return Value::Hash(h);
}

// The replacement text of -replace: $0 $1 ${name} $$ as .NET reads them.
QString Substitute(const QString& replacement, const QRegularExpressionMatch& m) {
    QString out;
    for (int i = 0; i < replacement.size(); ++i) {
        const QChar c = replacement[i];
        // A $ at the very end has nothing to refer to and is copied as it stands.
        if (c != QLatin1Char('$') || i + 1 >= replacement.size()) {
            out += c;
            continue;
        }
        const QChar n = replacement[i + 1];
        if (n == QLatin1Char('$')) {
            out += QLatin1Char('$');
            ++i;
        } else if (n.isDigit()) {
            // Takes digits only as long as the number names a captured group. With one group,
            // "$12" inserts group 1 and then the character 2; if even the first digit is too high,
            // the $ stays in the text.
            int j = i + 1;
            while (j < replacement.size() && replacement[j].isDigit() &&
                   m.lastCapturedIndex() >= replacement.mid(i + 1, j - i).toInt())
                ++j;
            if (j == i + 1) {
                out += c;
                continue;
            }
            out += m.captured(replacement.mid(i + 1, j - i - 1).toInt());
            // Stops on the last digit used, because the loop's own ++i moves past it.
            i = j - 1;
        } else if (n == QLatin1Char('{')) {
            const int e = static_cast<int>(replacement.indexOf(QLatin1Char('}'), i + 2));
            // Without a closing brace the $ is copied alone, and the rest follows as ordinary text
            // in the next rounds.
            if (e < 0) {
                out += c;
                continue;
            }
            const QString name = replacement.mid(i + 2, e - i - 2);
            bool numeric = false;
            const int index = name.toInt(&numeric);
            // A name made of digits is a group number, which lets "${1}0" put a 0 straight after
            // group 1.
            out += numeric ? m.captured(index) : m.captured(name);
            i = e;
        } else {
            out += c;
        }
    }
    return out;
}

// Copies the text between matches and puts the expanded replacement in place of each match.
// Matching runs on the original text, so inserted text is not searched again.
QString ReplaceText(const QString& text, const QRegularExpression& re, const QString& replacement) {
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += Substitute(replacement, m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// Empty parts are kept: "a,,b" split on a comma gives "a", "" and "b". Without a match the whole
// text is the only part.
Value SplitText(const QString& text, const QString& pattern, bool cs) {
    const auto re = MakeRegex(pattern, cs);
    QStringList parts;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // An empty match at the start would add an empty first part. Splitting "abc" on (?=a)
        // therefore gives just "abc".
        if (m.capturedLength() == 0 && m.capturedStart() == last && last == 0) continue;
        parts << text.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
    }
    parts << text.mid(last);
    return Value::Strings(parts);
}

Value Format(const QString& format, const ValueList& args) {
    QString out;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // Doubled braces must be tested before single ones, or "{{" would be read as the start of
        // a placeholder.
        if (c == QLatin1Char('{') && i + 1 < format.size() && format[i + 1] == QLatin1Char('{')) {
            out += c;
            ++i;
        } else if (c == QLatin1Char('}') && i + 1 < format.size() && format[i + 1] == QLatin1Char('}')) {
            out += c;
            ++i;
        } else if (c == QLatin1Char('{')) {
            const int e = static_cast<int>(format.indexOf(QLatin1Char('}'), i));
            if (e < 0)
                Throw(QStringLiteral("Error formatting a string: Input string was not in a correct format.."),
                      QStringLiteral("FormatError"));
            QString spec = format.mid(i + 1, e - i - 1);
            QString fmt;
            // The format is cut off at the colon before the width is looked for, so a comma inside
            // the format is not taken for a width. "{0,8:N2}" splits into "N2", width 8 and index
            // 0.
            const int colon = static_cast<int>(spec.indexOf(QLatin1Char(':')));
            if (colon >= 0) {
                fmt = spec.mid(colon + 1);
                spec = spec.left(colon);
            }
            int width = 0;
            const int comma = static_cast<int>(spec.indexOf(QLatin1Char(',')));
            if (comma >= 0) {
                width = spec.mid(comma + 1).trimmed().toInt();
                spec = spec.left(comma);
            }
            bool ok = false;
            const int index = spec.trimmed().toInt(&ok);
            if (!ok || index < 0 || index >= static_cast<int>(args.size()))
                Throw(QStringLiteral("Error formatting a string: Index (zero based) must be greater than or "
                                     "equal to zero and less than the size of the argument list.."),
                      QStringLiteral("FormatError"));
            QString text;
            const Value& a = args[static_cast<size_t>(index)];
            if (!fmt.isEmpty() &&
                (fmt[0].toUpper() == QLatin1Char('N') || fmt[0].toUpper() == QLatin1Char('F'))) {
                // Two decimals when none are given, so "{0:N}" with 1234.5 gives "1,234.50".
                const int decimals = fmt.size() > 1 ? fmt.mid(1).toInt() : 2;
                text = QString::number(ToDouble(a), 'f', decimals);
                if (fmt[0].toUpper() == QLatin1Char('N')) {
                    const int dot = static_cast<int>(text.indexOf(QLatin1Char('.')));
                    // Inserts from right to left so that earlier positions stay valid. For
                    // 1234567.00 the point is at 7: k = 4 gives 1234,567.00 and k = 1 gives
                    // 1,234,567.00. The higher limit for negative numbers avoids a comma right
                    // after the minus sign.
                    for (int k = (dot < 0 ? static_cast<int>(text.size()) : dot) - 3;
                         k > (text.startsWith(QLatin1Char('-')) ? 1 : 0); k -= 3)
                        text.insert(k, QLatin1Char(','));
                }
            } else {
                text = a.ToText();
            }
            // A positive width aligns to the right and a negative one to the left. A text longer
            // than the width is not cut.
            out += width >= 0 ? text.rightJustified(width) : text.leftJustified(-width);
            i = e;
        } else {
            out += c;
        }
    }
    return out;
}

// The result is an array even if nothing or only one element is kept, so a comparison with a list
// on the left does not give a Bool.
Value Filter(const Value& list, const std::function<bool(const Value&)>& keep) {
    ValueList out;
    for (const auto& item : list.Items())
        if (keep(item)) out.push_back(item);
    return Value::Array(std::move(out));
}

// Each element stands on the left of the comparison, so its type, not that of the item sought,
// decides the conversion.
bool Contains(const Value& list, const Value& item, bool cs) {
    for (const auto& v : list.Enumerate())
        if (CompareOp(Op::Eq, v, item, cs)) return true;
    return false;
}

}  // namespace

// The order of the arguments matters, since the type of a decides how b is converted. Swapping
// them can change the answer when the types differ.
bool EqualValues(const Value& a, const Value& b, bool caseSensitive) {
    return CompareOp(Op::Eq, a, b, caseSensitive);
}

// Translates the wildcard into a regular expression, escaping ordinary characters. It is anchored
// at both ends, so the pattern has to cover the whole text and "b" does not match "abc".
bool WildcardMatch(const QString& pattern, const QString& text, bool caseSensitive) {
    QString re;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('*')) {
            re += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            re += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            const int e = static_cast<int>(pattern.indexOf(QLatin1Char(']'), i + 1));
            if (e < 0) {
                re += QStringLiteral("\\[");
            } else {
                // Escaping the set also escapes its hyphens, which would destroy ranges, so they
                // are restored: "[a-c]*" becomes [a-c].*
                re += QLatin1Char('[') +
                      QRegularExpression::escape(pattern.mid(i + 1, e - i - 1))
                          .replace(QStringLiteral("\\-"), QStringLiteral("-")) +
                      QLatin1Char(']');
                i = e;
            }
        } else if (c == QLatin1Char('`') && i + 1 < pattern.size()) {
            // A backtick makes the next character literal, and ++i consumes it so that it is not
            // read as a wildcard again.
            re += QRegularExpression::escape(QString(pattern[++i]));
        } else {
            re += QRegularExpression::escape(QString(c));
        }
    }
    const QRegularExpression rx(
        QRegularExpression::anchoredPattern(re),
        (caseSensitive ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption) |
            QRegularExpression::DotMatchesEverythingOption);
    return rx.match(text).hasMatch();
}

Value BinaryOp(Op op, bool cs, const Value& l, const Value& r, Value* matches) {
    switch (op) {
        case Op::Add:
            return Add(l, r);
        case Op::Sub:
        case Op::Div:
        case Op::Mod:
            return Arithmetic(op, l, r);
        case Op::Mul:
            return Multiply(l, r);
        case Op::Eq:
        case Op::Ne:
        case Op::Gt:
        case Op::Ge:
        case Op::Lt:
        case Op::Le:
            if (l.IsList()) return Filter(l, [&](const Value& v) { return CompareOp(op, v, r, cs); });
            return CompareOp(op, l, r, cs);
        case Op::Like:
        case Op::NotLike: {
            const QString pattern = r.ToText();
            // One flag serves both operators: a result is kept when it equals want, so NotLike is
            // the same test with want false.
            const bool want = op == Op::Like;
            if (l.IsList())
                return Filter(l,
                              [&](const Value& v) { return WildcardMatch(pattern, v.ToText(), cs) == want; });
            return WildcardMatch(pattern, l.ToText(), cs) == want;
        }
        case Op::Match:
        case Op::NotMatch: {
            const auto re = MakeRegex(r.ToText(), cs);
            const bool want = op == Op::Match;
            if (l.IsList())
                return Filter(l, [&](const Value& v) { return re.match(v.ToText()).hasMatch() == want; });
            const auto m = re.match(l.ToText());
            // The groups are stored only for a single text that matched. A failed match or a list
            // on the left leaves the caller's earlier value untouched.
            if (m.hasMatch() && matches) *matches = MatchesOf(m);
            return m.hasMatch() == want;
        }
        case Op::Replace: {
            const ValueList parts = r.Enumerate();
            if (parts.size() > 2)
                Throw(QStringLiteral("The -replace operator allows only two elements to follow it, not %1.")
                          .arg(parts.size()),
                      QStringLiteral("BadReplaceArgument"));
            const auto re = MakeRegex(parts.empty() ? QString() : parts[0].ToText(), cs);
            // Without a second element the replacement is empty, so the matches are deleted.
            const QString with = parts.size() > 1 ? parts[1].ToText() : QString();
            if (l.IsList()) {
                ValueList out;
                for (const auto& v : l.Items()) out.emplace_back(ReplaceText(v.ToText(), re, with));
                return Value::Array(std::move(out));
            }
            return ReplaceText(l.ToText(), re, with);
        }
        case Op::Split: {
            ValueList out;
            for (const auto& v : l.Enumerate()) {
                const Value parts = SplitText(v.ToText(), r.ToText(), cs);
                // The parts of all elements go into one flat list, not one list for each element.
                for (const auto& part : parts.Items()) out.push_back(part);
            }
            return Value::Array(std::move(out));
        }
        case Op::Join: {
            QStringList parts;
            for (const auto& v : l.Enumerate()) parts << v.ToText();
            return parts.join(r.ToText());
        }
        case Op::Contains:
            return Contains(l, r, cs);
        case Op::NotContains:
            return !Contains(l, r, cs);
        case Op::In:
            return Contains(r, l, cs);
        case Op::NotIn:
            return !Contains(r, l, cs);
        case Op::Is:
        case Op::IsNot:
            return IsInstanceOf(l, r.ToText()) == (op == Op::Is);
        case Op::As: {
            Value out;
            // A failed conversion gives null instead of an error.
            return TryConvertTo(l, r.ToText(), out) ? out : Value();
        }
        case Op::Band:
            return Value(ToInt64(l) & ToInt64(r));
        case Op::Bor:
            return Value(ToInt64(l) | ToInt64(r));
        case Op::Bxor:
            return Value(ToInt64(l) ^ ToInt64(r));
        case Op::Xor:
            return l.ToBool() != r.ToBool();
        case Op::Format:
            return Format(l.ToText(), r.Enumerate());
        case Op::Range: {
            // Held in 64 bits because the distance between two Ints may not fit an Int: from
            // -2147483648 to 2147483647 it is 4294967295.
            const qint64 a = ToInt32(l), b = ToInt32(r);
            // The list has one element more than the distance, so >= still allows exactly
            // kMaxElements. The check has to come before the memory is reserved.
            if (std::abs(b - a) >= kMaxElements) OutOfMemory();
            ValueList out;
            out.reserve(static_cast<size_t>(std::abs(b - a) + 1));
            // Counts down when the start is larger, so 3..1 gives 3, 2, 1. The end is tested after
            // adding the number, which includes it and makes 5..5 a list of one.
            for (qint64 i = a;; i += (a <= b ? 1 : -1)) {
                out.emplace_back(static_cast<int>(i));
                if (i == b) break;
            }
            return Value::Array(std::move(out));
        }
        default:
            break;
    }
    Throw(QStringLiteral("The operator is not supported."), QStringLiteral("OperatorNotSupported"));
}

Value UnaryOp(Op op, const Value& v) {
    switch (op) {
        case Op::Not:
            return !v.ToBool();
        case Op::Neg: {
            const Value n = ToNumber(v);
            if (n.GetKind() == Value::Kind::Double) return -n.Real();
            if (n.GetKind() == Value::Kind::Int) return static_cast<int>(-n.Integer());
            return -n.Integer();
        }
        case Op::Plus:
            return ToNumber(v);
        case Op::Bnot:
            return Value(~ToInt64(v));
        case Op::Comma:
            // Wraps the operand as a single element, so a list becomes a list inside a list.
            return Value::Array({v});
        case Op::Join: {
            QString out;
            // The one-sided form has no separator and joins the texts directly.
            for (const auto& e : v.Enumerate()) out += e.ToText();
            return out;
        }
        case Op::Split: {
            ValueList out;
            for (const auto& e : v.Enumerate())
                for (const auto& part :
                     e.ToText().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                    out.emplace_back(part);
            return Value::Array(std::move(out));
        }
        default:
            break;
    }
    Throw(QStringLiteral("The operator is not supported."), QStringLiteral("OperatorNotSupported"));
}

}  // namespace hostsim::ps
