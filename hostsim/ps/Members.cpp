// Members of values: properties (with member enumeration over lists), the string methods and
// the few .NET members scripts use, indexes, and the static members of the types they name.
#include "hostsim/ps/Jobs.h"
#include "hostsim/ps/Runtime.h"

#include <QDir>
#include <QUuid>
#include <cmath>
#include <limits>

namespace hostsim::ps {

namespace {

// Answers property, method and index expressions on a value, and static ones on a named type. The
// instance functions branch on the kind of the target, and lists pass most property and method
// requests on to their elements by recursion. The static functions branch on a type name
// normalised by StaticType. Names are compared in lower case, while the spelling the script used
// is kept for error messages. Reading an absent property gives a null value, whereas an unknown
// method or type throws.
Value Stateful(const QString& typeName, const QString& text) {
    auto o = std::make_shared<PsObject>();
    o->TypeName = typeName;
    o->Text = text;
    return Value::Object(o);
}

// Expects the name already in lower case, as GetMember passes it. An unknown name gives null,
// which GetMember relies on to supply its own answer for count and length.
Value JobMember(const Job& job, const QString& name) {
    // Read once, so the text of jobstateinfo and its State property agree even if the job changes
    // state meanwhile.
    const QString state = Job::StateName(job.GetState());
    if (name == QLatin1String("id")) return job.Id;
    if (name == QLatin1String("name")) return job.Name;
    if (name == QLatin1String("state"))
        return Stateful(QStringLiteral("System.Management.Automation.JobState"), state);
    if (name == QLatin1String("jobstateinfo")) {
        auto o = std::make_shared<PsObject>();
        o->TypeName = QStringLiteral("System.Management.Automation.JobStateInfo");
        o->Text = state;
        o->Set(QStringLiteral("State"),
               Stateful(QStringLiteral("System.Management.Automation.JobState"), state));
        o->Set(QStringLiteral("Reason"), Value());
        return Value::Object(o);
    }
    if (name == QLatin1String("progress")) return Value::Collection(job.Progress());
    if (name == QLatin1String("output")) return Value::Collection(job.Output());
    if (name == QLatin1String("error")) return Value::Collection(job.Errors());
    if (name == QLatin1String("hasmoredata")) return job.HasMoreData();
    if (name == QLatin1String("psjobtypename")) return job.TypeName;
    if (name == QLatin1String("command")) return job.Command;
    if (name == QLatin1String("location")) return QStringLiteral("localhost");
    if (name == QLatin1String("childjobs")) return Value::Array({});
    if (name == QLatin1String("statusmessage")) return QString();
    return Value();
}

// Shared last resort of CallMethod. It does not return, so CallMethod can end with it and still
// need no return value.
[[noreturn]] void NoMethod(const Value& target, const QString& name) {
    Throw(QStringLiteral("Method invocation failed because [%1] does not contain a method named '%2'.")
              .arg(target.TypeName(), name),
          QStringLiteral("MethodNotFound"));
}

// Takes the name as the script wrote it and the number of arguments it passed, since both appear
// in the message.
[[noreturn]] void NoOverload(const QString& name, size_t count) {
    Throw(QStringLiteral("Cannot find an overload for \"%1\" and the argument count: \"%2\".")
              .arg(name)
              .arg(count),
          QStringLiteral("MethodCountCouldNotFindBest"));
}

[[noreturn]] void MethodException(const QString& name, size_t count, const QString& message) {
    Throw(QStringLiteral("Exception calling \"%1\" with \"%2\" argument(s): \"%3\"")
              .arg(name)
              .arg(count)
              .arg(message),
          QStringLiteral("ArgumentOutOfRangeException"), QStringLiteral("NotSpecified"));
}

// Narrows the half-open range [a, b) from the chosen ends and cuts once. A null chars means
// whitespace; otherwise chars is a set, not a prefix. For "xxabx" with "x" and start only, a moves
// to 2 and the result is "abx". The a < b tests stop the scan when the whole string is trimmed
// away.
QString TrimChars(const QString& s, const QString& chars, bool start, bool end) {
    int a = 0, b = static_cast<int>(s.size());
    auto trims = [&](QChar c) { return chars.isNull() ? c.isSpace() : chars.contains(c); };
    if (start)
        while (a < b && trims(s[a])) ++a;
    if (end)
        while (b > a && trims(s[b - 1])) --b;
    return s.mid(a, b - a);
}

// Dispatches on lname and uses name for messages alone. A type literal is the signal for "no such
// string method", because no string method here returns a value of that kind; a null could not be
// told from a result as clearly. CallMethod tests for it, so a new method must not return a type
// literal.
Value StringMethod(const QString& s, const QString& lname, const QString& name, const ValueList& a) {
    const size_t n = a.size();
    auto arg = [&](size_t i) { return a[i].ToText(); };
    if (lname == QLatin1String("toupper") || lname == QLatin1String("toupperinvariant")) return s.toUpper();
    if (lname == QLatin1String("tolower") || lname == QLatin1String("tolowerinvariant")) return s.toLower();
    if (lname == QLatin1String("trim") || lname == QLatin1String("trimstart") ||
        lname == QLatin1String("trimend")) {
        QString chars;
        for (const auto& v : a) chars += v.ToText();
        // The two flags are negated names: trimend switches off the start, trimstart switches off
        // the end, and plain trim leaves both on.
        return TrimChars(s, n ? chars : QString(), lname != QLatin1String("trimend"),
                         lname != QLatin1String("trimstart"));
    }
    if (lname == QLatin1String("replace")) {
        if (n != 2) NoOverload(name, n);
        // An empty search text is refused up front, since it would match between all characters.
        if (arg(0).isEmpty())
            MethodException(name, n,
                            QStringLiteral("String cannot be of zero length.\r\nParameter name: oldValue"));
        // QString::replace edits in place, so it works on a copy and leaves the caller's string as
        // it was.
        return QString(s).replace(arg(0), arg(1), Qt::CaseSensitive);
    }
    if (lname == QLatin1String("contains"))
        return n == 1 ? Value(s.contains(arg(0))) : (NoOverload(name, n), Value());
    if (lname == QLatin1String("startswith"))
        return n >= 1 ? Value(s.startsWith(arg(0))) : (NoOverload(name, n), Value());
    if (lname == QLatin1String("endswith"))
        return n >= 1 ? Value(s.endsWith(arg(0))) : (NoOverload(name, n), Value());
    if (lname == QLatin1String("indexof") || lname == QLatin1String("lastindexof")) {
        if (n < 1) NoOverload(name, n);
        return static_cast<int>(lname == QLatin1String("indexof")
                                    ? s.indexOf(arg(0), n > 1 ? ToInt32(a[1]) : 0)
                                    : s.lastIndexOf(arg(0)));
    }
    if (lname == QLatin1String("substring")) {
        if (n < 1 || n > 2) NoOverload(name, n);
        const int start = ToInt32(a[0]);
        // A start equal to the length is allowed and gives an empty string: for "hello", 5 passes
        // and 6 throws.
        if (start < 0 || start > s.size())
            MethodException(
                name, n,
                QStringLiteral(
                    "startIndex cannot be larger than length of string.\r\nParameter name: startIndex"));
        if (n == 1) return s.mid(start);
        const int len = ToInt32(a[1]);
        // For "hello" with start 2, a length of 3 ends exactly at 5 and gives "llo"; a length of 4
        // would end at 6 and throws.
        if (len < 0 || start + len > s.size())
            MethodException(name, n,
                            QStringLiteral("Index and length must refer to a location within the "
                                           "string.\r\nParameter name: length"));
        return s.mid(start, len);
    }
    if (lname == QLatin1String("split")) {
        // The arguments are joined into one set of characters, and a match on any one of them
        // splits. Passing "ab" therefore cuts at each a and at each b, not at the pair.
        QString seps;
        for (const auto& v : a) seps += v.ToText();
        if (seps.isEmpty()) seps = QStringLiteral(" \t\r\n");
        QStringList parts;
        QString cur;
        for (const QChar c : s) {
            if (seps.contains(c)) {
                // Pushed even when empty, so adjacent separators leave an empty part: "a,,b" split
                // at "," gives "a", "" and "b".
                parts << cur;
                cur.clear();
            } else {
                cur += c;
            }
        }
        // The text after the last separator is added here, so the result has at least one part,
        // even for an empty string.
        parts << cur;
        return Value::Strings(parts);
    }
    if (lname == QLatin1String("padleft") || lname == QLatin1String("padright")) {
        if (n < 1) NoOverload(name, n);
        const QChar fill =
            n > 1 ? (a[1].ToText().isEmpty() ? QLatin1Char(' ') : a[1].ToText()[0]) : QLatin1Char(' ');
        // Qt names the side the text ends up on, so padding on the left is right justification:
        // "7" padded to 3 with "0" gives "007". A width smaller than the text leaves it unchanged.
        return lname == QLatin1String("padleft") ? s.rightJustified(ToInt32(a[0]), fill)
                                                 : s.leftJustified(ToInt32(a[0]), fill);
    }
    if (lname == QLatin1String("insert")) {
        if (n != 2) NoOverload(name, n);
        return QString(s).insert(ToInt32(a[0]), arg(1));
    }
    if (lname == QLatin1String("remove")) {
        if (n < 1) NoOverload(name, n);
        // Without a count the full length is passed, and QString::remove stops at the end of the
        // text: "abcdef" with 2 becomes "ab".
        return QString(s).remove(ToInt32(a[0]), n > 1 ? ToInt32(a[1]) : static_cast<int>(s.size()));
    }
    if (lname == QLatin1String("tochararray")) {
        ValueList chars;
        for (const QChar c : s) chars.push_back(Value::Char(c));
        return Value::Array(std::move(chars));
    }
    if (lname == QLatin1String("compareto"))
        return n == 1 ? Value(QString::compare(s, arg(0)) < 0   ? -1
                              : QString::compare(s, arg(0)) > 0 ? 1
                                                                : 0)
                      : (NoOverload(name, n), Value());
    return Value::TypeLiteral(QString());  // not a string method
}

// Builds the fixed list behind the application domain's getassemblies call. The pairs are full
// name and location, and fresh objects are made on each call, so a script that edits one does not
// change the next answer.
Value Assemblies() {
    static const char* const list[][2] = {
        {"mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
         "C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\mscorlib.dll"},
        {"System.Management.Automation, Version=3.0.0.0, Culture=neutral, PublicKeyToken=31bf3856ad364e35",
         "C:\\Windows\\Microsoft.Net\\assembly\\GAC_MSIL\\System.Management.Automation\\v4.0_3.0.0.0__"
         "31bf3856ad364e35\\System.Management.Automation.dll"},
        {"System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
         "C:\\Windows\\Microsoft.Net\\assembly\\GAC_MSIL\\System\\v4.0_4.0.0.0__b77a5c561934e089\\System."
         "dll"},
        {"System.Core, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
         "C:\\Windows\\Microsoft.Net\\assembly\\GAC_MSIL\\System.Core\\v4.0_4.0.0.0__"
         "b77a5c561934e089\\System.Core.dll"},
        {"Anonymously Hosted DynamicMethods Assembly, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
         ""},
        {"Microsoft.PowerShell.ConsoleHost, Version=3.0.0.0, Culture=neutral, "
         "PublicKeyToken=31bf3856ad364e35",
         "C:\\Windows\\Microsoft.Net\\assembly\\GAC_MSIL\\Microsoft.PowerShell.ConsoleHost\\v4.0_3.0.0.0__"
         "31bf3856ad364e35\\Microsoft.PowerShell.ConsoleHost.dll"},
    };
    ValueList out;
    for (const auto& a : list) {
        auto o = std::make_shared<PsObject>();
        o->TypeName = QStringLiteral("System.Reflection.RuntimeAssembly");
        o->Text = QString::fromLatin1(a[0]);
        o->Set(QStringLiteral("FullName"), QString::fromLatin1(a[0]));
        o->Set(QStringLiteral("Location"), QString::fromLatin1(a[1]));
        // Derived from the path instead of being stored: a location under GAC_MSIL contains "GAC_"
        // and gives true.
        o->Set(QStringLiteral("GlobalAssemblyCache"),
               QString::fromLatin1(a[1]).contains(QLatin1String("GAC_")));
        out.push_back(Value::Object(o));
    }
    return Value::Array(std::move(out));
}

// Brings the spellings of a type together, so the branches need one form: " System.IO.Path" and
// "io.path" both become "io.path". The 7 is the length of "system.".
QString StaticType(const QString& type) {
    QString t = type.trimmed().toLower();
    if (t.startsWith(QLatin1String("system."))) t = t.mid(7);
    return t;
}

}  // namespace

// A member the target really has comes first for objects and hashtables; count and length are
// answered by the fallback. That fallback is 0 for null and 1 for single values, so scripts can
// count a result without knowing whether it is a list.
Value GetMember(const Value& target, const QString& name) {
    const QString lname = name.toLower();
    const bool count = lname == QLatin1String("count") || lname == QLatin1String("length");
    switch (target.GetKind()) {
        case Value::Kind::Null:
            return count ? Value(0) : Value();
        case Value::Kind::Array:
        case Value::Kind::Collection: {
            // Answered for the list itself before any enumeration: a list of "a" and "bbb" has
            // length 2, and its elements are not asked.
            if (count || lname == QLatin1String("longlength")) return static_cast<int>(target.Items().size());
            ValueList out;
            for (const auto& item : target.Items()) {
                const Value v = GetMember(item, name);
                // Elements without the member are skipped, and an element whose member is a list
                // is spliced in one level, so the result is flat where the members are. Two
                // elements holding (1, 2) and 3 give 1, 2, 3.
                if (v.IsNull()) continue;
                if (v.IsList())
                    out.insert(out.end(), v.Items().begin(), v.Items().end());
                else
                    out.push_back(v);
            }
            return PipelineValue(std::move(out));
        }
        case Value::Kind::String:
            return count ? Value(static_cast<int>(target.String().size())) : Value();
        case Value::Kind::Object: {
            if (const Value* v = target.ObjectPtr()->Find(name)) return *v;
            return count ? Value(1) : Value();
        }
        case Value::Kind::Hashtable: {
            const auto h = target.HashPtr();
            // An entry wins over the built-in names: a table with a key Count set to 9 answers 9,
            // not its number of entries.
            if (Value* v = h->Find(name)) return *v;
            if (lname == QLatin1String("count")) return static_cast<int>(h->Entries.size());
            ValueList out;
            if (lname == QLatin1String("keys") || lname == QLatin1String("values")) {
                // Keys and values are both taken in the order of Entries, so the two arrays line
                // up index by index.
                for (const auto& [k, v] : h->Entries) out.push_back(lname == QLatin1String("keys") ? k : v);
                return Value::Array(std::move(out));
            }
            return Value();
        }
        case Value::Kind::Job: {
            const Value v = JobMember(*target.JobPtr(), lname);
            // JobMember knows no count or length, so both come back null and are turned into 1
            // here.
            return v.IsNull() && count ? Value(1) : v;
        }
        case Value::Kind::Type:
            if (lname == QLatin1String("name") || lname == QLatin1String("fullname")) return target.String();
            return Value();
        default:
            return count ? Value(1) : Value();
    }
}

// Objects accept only properties they already have, while a hashtable takes a new key as well. The
// target can be const because the write goes through the pointer it holds, not into the value
// itself.
void SetMember(const Value& target, const QString& name, const Value& v) {
    if (const auto o = target.ObjectPtr(); o && o->Find(name)) {
        o->Set(name, v);
        return;
    }
    if (const auto h = target.HashPtr()) {
        h->Set(name, v);
        return;
    }
    // Same text as the error below but a different error id, so a script can tell a null target
    // from a missing property.
    if (target.IsNull())
        Throw(QStringLiteral("The property '%1' cannot be found on this object. Verify that the property "
                             "exists and can be set.")
                  .arg(name),
              QStringLiteral("PropertyAssignmentException"));
    Throw(QStringLiteral("The property '%1' cannot be found on this object. Verify that the property exists "
                         "and can be set.")
              .arg(name),
          QStringLiteral("PropertyNotFound"));
}

// The null test comes first because the later steps read the target. ToString, GetType and Equals
// are handled before the branch on kind, so on a list they apply to the list as a whole and not to
// its elements. A branch that finds no match breaks out to NoMethod at the end.
Value CallMethod(const Value& target, const QString& name, const ValueList& args) {
    const QString lname = name.toLower();
    if (target.IsNull())
        Throw(QStringLiteral("You cannot call a method on a null-valued expression."),
              QStringLiteral("InvokeMethodOnNull"));
    if (lname == QLatin1String("tostring") && args.empty()) return target.ToText();
    if (lname == QLatin1String("gettype") && args.empty()) {
        const QString full = target.TypeName();
        auto o = std::make_shared<PsObject>();
        o->TypeName = QStringLiteral("System.RuntimeType");
        o->Text = full;
        o->Set(QStringLiteral("FullName"), full);
        // With no dot, lastIndexOf gives -1 and the cut starts at 0, so the whole name is kept;
        // "System.Int32" gives "Int32".
        o->Set(QStringLiteral("Name"), full.mid(full.lastIndexOf(QLatin1Char('.')) + 1));
        return Value::Object(o);
    }
    if (lname == QLatin1String("equals") && args.size() == 1) return EqualValues(target, args[0], true);
    switch (target.GetKind()) {
        case Value::Kind::String:
        case Value::Kind::Char: {
            // A character is turned into text first, so the string methods work on it too.
            const Value r = StringMethod(target.ToText(), lname, name, args);
            if (r.GetKind() != Value::Kind::Type) return r;
            break;
        }
        case Value::Kind::Hashtable: {
            const auto h = target.HashPtr();
            if (lname == QLatin1String("containskey") && args.size() == 1) return h->Find(args[0]) != nullptr;
            if (lname == QLatin1String("add") && args.size() == 2) {
                // A duplicate key throws before anything is stored. Past this test the key is
                // known to be new, so the entry can be appended directly.
                if (h->Find(args[0]))
                    MethodException(
                        name, 2,
                        QStringLiteral(
                            "Item has already been added. Key in dictionary: '%1'  Key being added: '%1'")
                            .arg(args[0].ToText()));
                h->Entries.emplace_back(args[0], args[1]);
                return Value();
            }
            if (lname == QLatin1String("remove") && args.size() == 1) {
                // A key that is not there removes nothing and raises no error.
                std::erase_if(h->Entries,
                              [&](const auto& e) { return EqualValues(e.first, args[0], false); });
                return Value();
            }
            break;
        }
        case Value::Kind::Array:
        case Value::Kind::Collection: {
            // Contains and Clear belong to the list and must be tested before the enumeration
            // below, which would otherwise call them on each element.
            if (lname == QLatin1String("contains") && args.size() == 1) {
                for (const auto& v : target.Items())
                    if (EqualValues(v, args[0], true)) return true;
                return false;
            }
            if (lname == QLatin1String("clear") && args.empty()) {
                const_cast<Value&>(target).MutableItems().clear();
                return Value();
            }
            // Method enumeration: the method of each element.
            ValueList out;
            // An element that is null or lacks the method throws and ends the whole call, losing
            // the results gathered so far. An empty list calls nothing, so even a misspelt method
            // name raises no error on it.
            for (const auto& item : target.Items()) {
                const Value r = CallMethod(item, name, args);
                if (!r.IsNull()) out.push_back(r);
            }
            return PipelineValue(std::move(out));
        }
        case Value::Kind::Object: {
            const auto o = target.ObjectPtr();
            // The type name has to match the object StaticMember builds for currentdomain; that
            // text is the link between the two.
            if (o->TypeName == QLatin1String("System.AppDomain") && lname == QLatin1String("getassemblies"))
                return Assemblies();
            break;
        }
        case Value::Kind::Job:
            if (lname == QLatin1String("stopjob")) {
                // Only asks for the stop and returns at once; the job may still be running
                // afterwards.
                target.JobPtr()->RequestStop();
                return Value();
            }
            break;
        default:
            break;
    }
    NoMethod(target, name);
}

Value GetIndex(const Value& target, const Value& index) {
    // A list of indexes is looked up one by one, and misses are dropped: indexes 0 and 9 on three
    // items give an array of one. The result stays an array whatever its size.
    if (index.IsList()) {
        ValueList out;
        for (const auto& i : index.Items()) {
            const Value v = GetIndex(target, i);
            if (!v.IsNull()) out.push_back(v);
        }
        return Value::Array(std::move(out));
    }
    switch (target.GetKind()) {
        case Value::Kind::Null:
            Throw(QStringLiteral("Cannot index into a null array."), QStringLiteral("NullArray"));
        case Value::Kind::Array:
        case Value::Kind::Collection: {
            const auto& items = target.Items();
            qint64 i = ToInt64(index);
            // Negative indexes count from the end: with three items, -1 becomes 2, while -4
            // becomes -1, fails the range test and reads as null.
            if (i < 0) i += static_cast<qint64>(items.size());
            return i >= 0 && i < static_cast<qint64>(items.size()) ? items[static_cast<size_t>(i)] : Value();
        }
        case Value::Kind::String: {
            qint64 i = ToInt64(index);
            const auto& s = target.String();
            if (i < 0) i += s.size();
            return i >= 0 && i < s.size() ? Value::Char(s[static_cast<int>(i)]) : Value();
        }
        case Value::Kind::Hashtable: {
            Value* v = target.HashPtr()->Find(index);
            return v ? *v : Value();
        }
        default: {
            Value n;
            // A single value acts as a list of one, so 0 and -1 both return it and other indexes
            // give null.
            if (TryNumber(index, n) && n.IsInteger() && (n.Integer() == 0 || n.Integer() == -1))
                return target;
            return Value();
        }
    }
}

// Stricter than GetIndex: an index out of range throws here instead of being passed over, and of
// the two list kinds Array alone can be written.
void SetIndex(const Value& target, const Value& index, const Value& v) {
    if (const auto h = target.HashPtr()) {
        h->Set(index, v);
        return;
    }
    if (target.GetKind() == Value::Kind::Array) {
        auto& items = const_cast<Value&>(target).MutableItems();
        qint64 i = ToInt64(index);
        if (i < 0) i += static_cast<qint64>(items.size());
        // Checked after the shift from the end, so three items accept -3 to 2.
        if (i < 0 || i >= static_cast<qint64>(items.size()))
            Throw(QStringLiteral("Index was outside the bounds of the array."),
                  QStringLiteral("System.IndexOutOfRangeException"));
        items[static_cast<size_t>(i)] = v;
        return;
    }
    if (target.IsNull())
        Throw(QStringLiteral("Cannot index into a null array."), QStringLiteral("NullArray"));
    Throw(QStringLiteral("Unable to index into an object of type %1.").arg(target.TypeName()),
          QStringLiteral("CannotIndex"));
}

// Separates two failures: an unknown member of a known type reads as null, while an unknown type
// throws. Each branch for a known type must therefore return by itself and not run on to the
// throw.
Value StaticMember(const QString& type, const QString& name) {
    const QString t = StaticType(type);
    const QString n = name.toLower();
    if (t == QLatin1String("environment")) {
        if (n == QLatin1String("newline")) return QStringLiteral("\r\n");
        if (n == QLatin1String("is64bitoperatingsystem") || n == QLatin1String("is64bitprocess")) return true;
        if (n == QLatin1String("processorcount")) return 4;
        return Value();
    }
    if (t == QLatin1String("appdomain")) {
        if (n != QLatin1String("currentdomain")) return Value();
        auto o = std::make_shared<PsObject>();
        // CallMethod recognises this name when getassemblies is called on the object.
        o->TypeName = QStringLiteral("System.AppDomain");
        o->Text = QStringLiteral("Name:powershell.exe\r\nThere are no context policies.\r\n");
        o->Set(QStringLiteral("FriendlyName"), QStringLiteral("powershell.exe"));
        return Value::Object(o);
    }
    if (t == QLatin1String("int") || t == QLatin1String("int32")) {
        if (n == QLatin1String("maxvalue")) return std::numeric_limits<int>::max();
        if (n == QLatin1String("minvalue")) return std::numeric_limits<int>::min();
        return Value();
    }
    if (t == QLatin1String("long") || t == QLatin1String("int64")) {
        if (n == QLatin1String("maxvalue")) return std::numeric_limits<qint64>::max();
        if (n == QLatin1String("minvalue")) return std::numeric_limits<qint64>::min();
        return Value();
    }
    if (t == QLatin1String("string")) return n == QLatin1String("empty") ? Value(QString()) : Value();
    if (t == QLatin1String("math")) {
        if (n == QLatin1String("pi")) return M_PI;
        if (n == QLatin1String("e")) return M_E;
        return Value();
    }
    // These two types have methods in StaticMethod but no static properties here, so they are
    // accepted by name and read as null.
    if (!CanonicalType(type).isEmpty() || t == QLatin1String("io.path") || t == QLatin1String("convert"))
        return Value();
    Throw(QStringLiteral("Unable to find type [%1].").arg(type), QStringLiteral("TypeNotFound"));
}

// A branch returns when name and argument count both fit. Otherwise control drops out of the chain
// to the method error at the end, so a wrong argument count is reported as a missing method. The
// type error is reached only when no branch took the type.
Value StaticMethod(const QString& type, const QString& name, const ValueList& a) {
    const QString t = StaticType(type);
    const QString n = name.toLower();
    const size_t count = a.size();
    if (t == QLatin1String("runtime.interopservices.runtimeenvironment")) {
        if (n == QLatin1String("getruntimedirectory") && count == 0)
            return QStringLiteral("C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\");
        if (n == QLatin1String("getsystemversion") && count == 0) return QStringLiteral("v4.0.30319");
    } else if (t == QLatin1String("string")) {
        if (n == QLatin1String("isnullorempty") && count == 1) return a[0].ToText().isEmpty();
        if (n == QLatin1String("isnullorwhitespace") && count == 1) return a[0].ToText().trimmed().isEmpty();
        if (n == QLatin1String("join") && count >= 2) {
            QStringList parts;
            // Starts at 1 because the first argument is the separator. The others are enumerated
            // into one flat list, so lists and single values can be mixed.
            for (size_t i = 1; i < count; ++i)
                for (const auto& v : a[i].Enumerate()) parts << v.ToText();
            return parts.join(a[0].ToText());
        }
        if (n == QLatin1String("concat")) {
            QString out;
            for (const auto& v : a) out += v.ToText();
            return out;
        }
        if (n == QLatin1String("format") && count >= 1) {
            ValueList rest(a.begin() + 1, a.end());
            if (rest.size() == 1 && rest[0].IsList()) rest = rest[0].Items();
            // Uses the format operator's own code, so the method and the operator give the same
            // text.
            return BinaryOp(Op::Format, false, a[0], Value::Array(rest), nullptr);
        }
    } else if (t == QLatin1String("math")) {
        if (n == QLatin1String("round") && (count == 1 || count == 2)) {
            const double x = ToDouble(a[0]);
            const double scale = count == 2 ? std::pow(10.0, ToInt32(a[1])) : 1.0;
            // With the default rounding mode, nearbyint sends halves to the even neighbour: 2.5
            // gives 2 and 3.5 gives 4. For digits, 1.239 with 2 is scaled to 123.9, rounded to 124
            // and divided back to 1.24.
            return std::nearbyint(x * scale) / scale;
        }
        if (count == 1) {
            const double x = ToDouble(a[0]);
            if (n == QLatin1String("floor")) return std::floor(x);
            if (n == QLatin1String("ceiling")) return std::ceil(x);
            if (n == QLatin1String("abs"))
                return a[0].IsInteger() ? BinaryOp(Op::Mul, false, a[0], x < 0 ? -1 : 1, nullptr)
                                        : Value(std::fabs(x));
            if (n == QLatin1String("sqrt")) return std::sqrt(x);
            if (n == QLatin1String("truncate")) return std::trunc(x);
        }
        if (count == 2) {
            const bool ints = a[0].IsInteger() && a[1].IsInteger();
            if (n == QLatin1String("max"))
                return ints ? (ToInt64(a[0]) >= ToInt64(a[1]) ? a[0] : a[1])
                            : Value(std::fmax(ToDouble(a[0]), ToDouble(a[1])));
            if (n == QLatin1String("min"))
                return ints ? (ToInt64(a[0]) <= ToInt64(a[1]) ? a[0] : a[1])
                            : Value(std::fmin(ToDouble(a[0]), ToDouble(a[1])));
            if (n == QLatin1String("pow")) return std::pow(ToDouble(a[0]), ToDouble(a[1]));
        }
    } else if ((t == QLatin1String("int") || t == QLatin1String("int32") || t == QLatin1String("long") ||
                t == QLatin1String("int64") || t == QLatin1String("double")) &&
               n == QLatin1String("parse") && count == 1) {
        return ConvertTo(a[0], t);
    } else if (t == QLatin1String("io.path")) {
        if (n == QLatin1String("combine") && count >= 1) {
            QString out = a[0].ToText();
            for (size_t i = 1; i < count; ++i) {
                const QString part = a[i].ToText();
                // A part with a drive or a leading backslash replaces what was built so far:
                // "C:\a" and "D:\b" give "D:\b". The size test comes first because part[1] needs a
                // second character.
                if (part.size() > 1 && (part[1] == QLatin1Char(':') || part.startsWith(QLatin1Char('\\')))) {
                    out = part;
                } else if (!part.isEmpty()) {
                    // The separator is added just where it is missing, so "C:\a" and "C:\a\"
                    // combined with "b" both give "C:\a\b".
                    if (!out.isEmpty() && !out.endsWith(QLatin1Char('\\'))) out += QLatin1Char('\\');
                    out += part;
                }
            }
            return out;
        }
        if (count == 1) {
            const QString p = a[0].ToText();
            const int slash = static_cast<int>(p.lastIndexOf(QLatin1Char('\\')));
            const QString file = p.mid(slash + 1);
            // Searched in the file name, not the path, so a dot in a folder name is no extension.
            // "C:\dir\a.tar.gz" has its last backslash at 6, which gives the folder "C:\dir", the
            // extension ".gz" and the bare name "a.tar". Without a backslash, slash is -1 and the
            // file name is the whole text.
            const int dot = static_cast<int>(file.lastIndexOf(QLatin1Char('.')));
            if (n == QLatin1String("getfilename")) return file;
            if (n == QLatin1String("getdirectoryname")) return slash < 0 ? QString() : p.left(slash);
            if (n == QLatin1String("getextension")) return dot < 0 ? QString() : file.mid(dot);
            if (n == QLatin1String("getfilenamewithoutextension")) return dot < 0 ? file : file.left(dot);
        }
    } else if (t == QLatin1String("guid") && n == QLatin1String("newguid") && count == 0) {
        auto o = std::make_shared<PsObject>();
        o->TypeName = QStringLiteral("System.Guid");
        o->Text = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Taken from the object's text, so the property and the printed form show the same
        // identifier.
        o->Set(QStringLiteral("Guid"), *o->Text);
        return Value::Object(o);
    } else if (t == QLatin1String("convert") && count == 1) {
        if (n == QLatin1String("toint32")) return ConvertTo(a[0], QStringLiteral("int"));
        if (n == QLatin1String("toint64")) return ConvertTo(a[0], QStringLiteral("long"));
        if (n == QLatin1String("tostring")) return a[0].ToText();
        if (n == QLatin1String("toboolean")) return a[0].ToBool();
    } else if (CanonicalType(type).isEmpty() && t != QLatin1String("environment") &&
               t != QLatin1String("appdomain")) {
        Throw(QStringLiteral("Unable to find type [%1].").arg(type), QStringLiteral("TypeNotFound"));
    }
    Throw(QStringLiteral("Method invocation failed because [%1] does not contain a method named '%2'.")
              .arg(type, name),
          QStringLiteral("MethodNotFound"));
}

}  // namespace hostsim::ps
