// The WQL language of the simulated hosts: parsing SELECT, ASSOCIATORS OF and REFERENCES OF, the
// WHERE comparisons against a few disks with awkward values, LIKE patterns and projection.
#include "hostsim/Wql.h"

#include "platform/wmi/Error.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using hostsim::wql::Query;
using wmi::CimType;
using wmi::Variant;

// Type and value are set separately, because a variant's own type does not say which CIM type was
// declared: Size is declared UInt32 yet carries a signed 32-bit variant, and Capacity is UInt64
// carrying text. The comparisons under test have to go by the declared type. Both flags default to
// false, so a plain scalar needs only three arguments.
wmi::PropertyData Prop(const char* name, CimType type, const Variant& value, bool isArray = false,
                       bool isKey = false) {
    wmi::PropertyData p;
    p.Name = QString::fromUtf8(name);
    p.Type = type;
    p.IsArray = isArray;
    p.IsKey = isKey;
    p.Value = value;
    return p;
}

// Filled by position in Disks(), and nearly all members share the type Variant, so two values
// swapped there still compile. A new member needs a value in each of the three disks and its own
// Prop line in Disk().
struct DiskValues {
    const char* Id;
    bool Snapshot;  // of the subclass Sim_DiskSnapshot
    Variant Name, Size, Capacity, Owner, Enabled, Tags, Created, Host, Count, Ratio;
};

// Values in the form the scripting API delivers them: a uint32 above 2^31 as a negative signed
// 32-bit value, a uint64 as decimal text.
wmi::ObjectData Disk(const DiskValues& v) {
    wmi::ObjectData o;
    // The derivation lists superclasses from the nearest to the farthest, without the class
    // itself. A plain disk has Sim_LogicalElement, Sim_ManagedElement; a snapshot puts Sim_Disk in
    // front of these. The ISA rows depend on it: 'sim_logicalelement' selects all three disks,
    // while 'Sim_DiskSnapshot' selects only C.
    o.ClassName = v.Snapshot ? QStringLiteral("Sim_DiskSnapshot") : QStringLiteral("Sim_Disk");
    o.Derivation = {QStringLiteral("Sim_LogicalElement"), QStringLiteral("Sim_ManagedElement")};
    if (v.Snapshot) o.Derivation.prepend(QStringLiteral("Sim_Disk"));
    o.Server = QStringLiteral("HV1");
    o.Namespace = QStringLiteral("root\\sim");
    // The order here is the class order the Projection test expects back, and the spelling is the
    // declared one that RequiredTexts reports for a name written in another case. Id is the only
    // key, so relative paths read like Sim_Disk.Id="B".
    o.Properties = {
        Prop("Id", CimType::String, Variant(v.Id), false, true),
        Prop("Name", CimType::String, v.Name),
        Prop("Size", CimType::UInt32, v.Size),
        Prop("Capacity", CimType::UInt64, v.Capacity),
        Prop("Owner", CimType::String, v.Owner),
        Prop("Enabled", CimType::Boolean, v.Enabled),
        Prop("Tags", CimType::String, v.Tags, true),
        Prop("Created", CimType::DateTime, v.Created),
        Prop("Host", CimType::Reference, v.Host),
        Prop("Count", CimType::SInt32, v.Count),
        Prop("Ratio", CimType::Real64, v.Ratio),
    };
    return o;
}

// Built once and shared read-only by the tests. The order matters twice: Matching joins ids in
// this order, so expectations read "A,C" and not "C,A", and front(), which is disk A, is the
// sample object for RequiredTexts and Projection.
const std::vector<wmi::ObjectData>& Disks() {
    // The values sit on the edges of their types. A's Size, 3000000000, is stored as 3000000000 -
    // 4294967296 = -1294967296. A's Capacity is 2^64 - 1 and C's is 2^63, both beyond a signed
    // 64-bit integer. Each disk has a null somewhere: Owner in A, Tags in B, Created and Host in
    // C. Changing a value here can change the expected ids in several tables.
    static const std::vector<wmi::ObjectData> disks = {
        Disk({"A", false, Variant(R"(Say "hi"\path)"), Variant(static_cast<qint32>(3000000000u)),
              Variant("18446744073709551615"), Variant::Null(), Variant(true),
              Variant::Strings({QStringLiteral("x"), QStringLiteral("y")}),
              Variant("20240115103000.000000+000"), Variant(R"(\\HV1\root\sim:Sim_Host.Name="HV1")"),
              Variant(5), Variant(1.5)}),
        Disk({"B", false, Variant("alpha_beta"), Variant(10), Variant("42"), Variant("Admin"), Variant(false),
              Variant::Null(), Variant("20230101000000.000000+000"),
              Variant(R"(\\HV2\root\sim:Sim_Host.Name="HV2")"), Variant(-3), Variant(0.25)}),
        Disk({"C", true, Variant("[bracket]%"), Variant(0), Variant("9223372036854775808"),
              Variant("O'Brien"), Variant(true), Variant::Strings({QStringLiteral("z")}), Variant::Null(),
              Variant::Null(), Variant(16), Variant(2.0)}),
    };
    return disks;
}

// The ids of the disks a condition selects, "!" when the platform refuses the query.
std::string Matching(const QString& where) {
    // Parsing and evaluation share one try block, so "!" does not tell which of the two refused
    // the condition. An empty result is different: the query was valid and no disk matched.
    try {
        const Query q = hostsim::wql::Parse(QStringLiteral("SELECT * FROM Sim_Disk WHERE ") + where);
        // Guards the dereference below, and gives a text that equals no expectation in the tables,
        // so a WHERE clause lost by the parser shows up as a failed row.
        if (!q.Where) return "no condition";
        QStringList ids;
        for (const wmi::ObjectData& disk : Disks())
            if (hostsim::wql::Evaluate(*q.Where, disk))
                ids << disk.Find(QStringLiteral("Id"))->Value.ToString();
        return ids.join(QLatin1Char(',')).toStdString();
    } catch (const wmi::Error& e) {
        // Any other error code is spelled out, so a failed expectation shows what was raised
        // instead of passing for a refused query.
        return e.Code() == wmi::codes::InvalidQuery ? "!" : "error " + e.CodeText().toStdString();
    }
}

// Turns the table's C string into the std::string that googletest wants from a name generator. The
// names must be unique within one instantiation and should consist of letters and digits only,
// which is why the rows are named in CamelCase.
std::string RowName(const char* name) {
    return name;
}

// ---------------------------------------------------------------------------------------------
struct WhereCase {
    // Serves as the last part of the test's name through RowName and as the printed parameter
    // through PrintTo.
    const char* Name;
    const char* Where;
    const char* Matches;  // ids, or "!" for Invalid query
};
// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of WhereCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const WhereCase& c, std::ostream* os) {
    *os << c.Name;
}

// The fixture holds no state; it exists so that several tables can run through one test body. The
// instantiation prefix keeps them apart, as in Numbers/WhereOnDisks.SelectsThePlatformsRows/Equal.
class WhereOnDisks : public testing::TestWithParam<WhereCase> {};

TEST_P(WhereOnDisks, SelectsThePlatformsRows) {
    // The comparison is on the joined text, so it checks the ids and their order at once. The
    // condition is added to the message because the row's name alone does not show it.
    EXPECT_EQ(Matching(QString::fromUtf8(GetParam().Where)), GetParam().Matches) << GetParam().Where;
}

// Count is 5, -3 and 16 for A, B and C; Ratio is 1.5, 0.25 and 2.0. A constant on the left mirrors
// the operator: -3 >= Count means Count <= -3 and selects B. Size has to be read back as unsigned,
// or A would match Size < 0 and miss Size > 2147483647. Quoted numbers compare as numbers,
// hexadecimal included, so '0x10' is 16. Quoted text that is no number makes the comparison false
// under either operator, which is why both 'five' rows select nothing.
const WhereCase kWhereOnDisksNumbers[] = {
    {"Equal", "Count = 5", "A"},
    {"NotEqual", "Count <> 5", "B,C"},
    {"BangEqual", "Count != 5", "B,C"},
    {"Less", "Count < 5", "B"},
    {"LessOrEqual", "Count <= 5", "A,B"},
    {"Greater", "Count > 5", "C"},
    {"GreaterOrEqual", "Count >= 5", "A,C"},
    {"Negative", "Count = -3", "B"},
    {"Hexadecimal", "Count = 0x10", "C"},
    {"LiteralOnTheLeft", "5 < Count", "C"},
    {"LiteralOnTheLeftOrEqual", "-3 >= Count", "B"},
    {"Real", "Ratio > 1", "A,C"},
    {"RealExponent", "Ratio <= 2.5E-1", "B"},
    {"IntegerAgainstReal", "Count < 5.5", "A,B"},
    {"UInt32AboveSignedRange", "Size > 2147483647", "A"},
    {"UInt32Exact", "Size = 3000000000", "A"},
    {"UInt32NeverNegative", "Size < 0", ""},
    {"UInt64Maximum", "Capacity = 18446744073709551615", "A"},
    {"UInt64AboveSInt64", "Capacity > 9223372036854775807", "A,C"},
    {"UInt64Small", "Capacity < 100", "B"},
    {"QuotedNumber", "Count = \"5\"", "A"},
    {"QuotedNumberOrdered", "Count > '0'", "A,C"},
    {"QuotedHexadecimal", "Count = '0x10'", "C"},
    {"QuotedUInt64", "Capacity = \"42\"", "B"},
    {"QuotedTextIsNoNumber", "Count = 'five'", ""},
    {"QuotedTextIsNoNumberNotEqual", "Count <> 'five'", ""},
};
INSTANTIATE_TEST_SUITE_P(Numbers, WhereOnDisks, testing::ValuesIn(kWhereOnDisksNumbers),
                         [](const auto& i) { return RowName(i.param.Name); });

// A comparison of a null value with a constant is plainly false, and NOT simply inverts that. So
// Owner <> 'Admin' drops A, whose Owner is null, and yields C, while NOT Owner = 'Admin' keeps A
// and yields A,C. The two forms are not interchangeable. Against the NULL literal, = and <> act
// like IS NULL and IS NOT NULL. An array may be tested for null, though not compared.
const WhereCase kWhereOnDisksNullsAndBooleans[] = {
    {"IsNull", "Owner IS NULL", "A"},
    {"IsNotNull", "Owner IS NOT NULL", "B,C"},
    {"EqualNull", "Owner = NULL", "A"},
    {"NotEqualNull", "Owner <> NULL", "B,C"},
    {"NullOnTheLeft", "NULL = Owner", "A"},
    {"NullNeverUnequal", "Owner <> 'Admin'", "C"},
    {"NullNeverOrdered", "Owner < 'zzz'", "B,C"},
    {"NotOfAFalseComparison", "NOT Owner = 'Admin'", "A,C"},
    {"NullArrayIsNull", "Tags IS NULL", "B"},
    {"ArrayIsNotNull", "Tags IS NOT NULL", "A,C"},
    {"True", "Enabled = TRUE", "A,C"},
    {"FalseLowerCase", "Enabled = false", "B"},
    {"One", "Enabled = 1", "A,C"},
    {"Zero", "Enabled = 0", "B"},
    {"TrueText", "Enabled = \"TRUE\"", "A,C"},
    {"FalseTextNotEqual", "Enabled <> 'false'", "A,C"},
    {"OtherTextIsNoBoolean", "Enabled = 'yes'", ""},
};
INSTANTIATE_TEST_SUITE_P(NullsAndBooleans, WhereOnDisks, testing::ValuesIn(kWhereOnDisksNullsAndBooleans),
                         [](const auto& i) { return RowName(i.param.Name); });

const WhereCase kWhereOnDisksTexts[] = {
    {"IgnoringCase", "Name = 'ALPHA_BETA'", "B"},
    {"OrderedIgnoringCase", "Owner > 'b'", "C"},
    {"OrderedIgnoringCaseBelow", "Owner < \"B\"", "B"},
    {"DoubleQuotesEscaped", R"(Name = "Say \"hi\"\\path")", "A"},
    {"DoubleQuotesInsideSingle", R"(Name = 'Say "hi"\\path')", "A"},
    {"SingleQuoteEscaped", R"(Owner = 'O\'Brien')", "C"},
    {"SingleQuoteInsideDouble", R"(Owner = "O'Brien")", "C"},
    {"OtherEscapeIsTheCharacter", R"(Owner = 'O\'Bri\en')", "C"},
    {"DateTime", "Created > '20231231000000.000000+000'", "A"},
    {"DateTimeEqual", "Created = \"20230101000000.000000+000\"", "B"},
    {"ReferenceIgnoringCase", R"(Host = '\\\\hv1\\ROOT\\sim:sim_host.name="HV1"')", "A"},
    {"SystemClass", "__CLASS = 'sim_disksnapshot'", "C"},
    {"SystemRelativePath", R"(__RELPATH = 'Sim_Disk.Id="B"')", "B"},
    {"IsaItself", "__this ISA 'Sim_DiskSnapshot'", "C"},
    {"IsaSuperclass", "__this ISA \"sim_logicalelement\"", "A,B,C"},
    {"NotIsa", "__this NOT ISA Sim_DiskSnapshot", "A,B"},
};
INSTANTIATE_TEST_SUITE_P(Texts, WhereOnDisks, testing::ValuesIn(kWhereOnDisksTexts),
                         [](const auto& i) { return RowName(i.param.Name); });

// A set of one character takes a wildcard literally: '[[]%' means text starting with a bracket and
// '%[%]' text ending with a percent sign, both C's Name. In a query the pattern is a string
// literal first, so '%\\path' reaches the matcher as %\path. A null value matches no pattern, not
// even '%', and a numeric property under LIKE selects nothing without raising an error.
const WhereCase kWhereOnDisksLike[] = {
    {"Prefix", "Name LIKE 'alpha%'", "B"},       {"SuffixIgnoringCase", "Name LIKE '%BETA'", "B"},
    {"OneCharacter", "Name LIKE '_lpha%'", "B"}, {"LiteralBracket", "Name LIKE '[[]%'", "C"},
    {"LiteralPercent", "Name LIKE '%[%]'", "C"}, {"LiteralUnderscore", "Name LIKE 'alpha[_]beta'", "B"},
    {"Range", "Name LIKE '[a-c]%'", "B"},        {"SetIgnoringCase", "Name LIKE '[SA]%'", "A,B"},
    {"NegatedSet", "Name LIKE '[^a]%'", "A,C"},  {"BackslashFromTheString", R"(Name LIKE '%\\path')", "A"},
    {"NullNeverLike", "Owner LIKE '%'", "B,C"},  {"NotBefore", "NOT Name LIKE 'a%'", "A,C"},
    {"NotLike", "Name NOT LIKE 'a%'", "A,C"},    {"NumberIsNotText", "Count LIKE '5'", ""},
};
INSTANTIATE_TEST_SUITE_P(Like, WhereOnDisks, testing::ValuesIn(kWhereOnDisksLike),
                         [](const auto& i) { return RowName(i.param.Name); });

// The pairs show how tightly the operators bind. NOT Count = 5 AND Enabled = TRUE negates only the
// first comparison and selects C; with parentheses around both, NOT selects B and C. The
// Parentheses row selects only B, where the same text without them would also select A. The last
// row shows that keywords need no blanks next to parentheses.
const WhereCase kWhereOnDisksLogic[] = {
    {"AndBeforeOr", "Count = 5 OR Count = -3 AND Enabled = TRUE", "A"},
    {"Parentheses", "(Count = 5 OR Count = -3) AND Enabled = FALSE", "B"},
    {"NotBeforeAnd", "NOT Count = 5 AND Enabled = TRUE", "C"},
    {"NotOfParentheses", "NOT (Count = 5 AND Enabled = TRUE)", "B,C"},
    {"OrNot", "Count = 5 OR NOT Enabled = TRUE", "A,B"},
    {"DoubleNot", "NOT NOT Count = 5", "A"},
    {"NestedParentheses", "((Count > 0) AND ((Enabled = TRUE)))", "A,C"},
    {"ChainedAnd", "Count > -10 AND Count < 10 AND Ratio < 1", "B"},
    {"LowerCaseAndNames", "count = 5 or NOT owner is null and ENABLED = true", "A,C"},
    {"FreeWhiteSpace", "\tCount\r\n=\n5\tOR(Owner='Admin')AND(Count<0)", "A,B"},
};
INSTANTIATE_TEST_SUITE_P(Logic, WhereOnDisks, testing::ValuesIn(kWhereOnDisksLogic),
                         [](const auto& i) { return RowName(i.param.Name); });

// These conditions parse; the refusal comes when they are evaluated against the class's
// properties, as the RequiredTexts table parses similar ones without error. The whole condition is
// checked, whatever the values would decide: Count = 5 already holds for A, and Count = 99 for no
// disk, yet the bad term in the other branch still refuses the query. A missing property is an
// error even for IS NULL, not a null.
const WhereCase kWhereOnDisksRefused[] = {
    {"PropertyTheClassLacks", "Nope = 1", "!"},
    {"LackingPropertyInASkippedBranch", "Count = 5 OR Nope = 1", "!"},
    {"LackingPropertyIsNull", "Nope IS NULL", "!"},
    {"ArrayCompared", "Tags = 'x'", "!"},
    {"ArrayInASkippedBranch", "Count = 99 AND Tags <> 'x'", "!"},
    {"ArrayLike", "Tags LIKE 'x%'", "!"},
    {"IsaOnAPlainProperty", "Name ISA 'Sim_Disk'", "!"},
    {"ThisCompared", "__this = 'x'", "!"},
};
INSTANTIATE_TEST_SUITE_P(Refused, WhereOnDisks, testing::ValuesIn(kWhereOnDisksRefused),
                         [](const auto& i) { return RowName(i.param.Name); });

// ---------------------------------------------------------------------------------------------
struct InvalidCase {
    const char* Name;
    const char* Text;
};
void PrintTo(const InvalidCase& c, std::ostream* os) {
    *os << c.Name;
}

// These rows go through Parse alone, with no object or class behind them, so names such as X and A
// need not exist. Every refusal here is one of grammar.
class InvalidQueries : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidQueries, RaiseInvalidQuery) {
    try {
        hostsim::wql::Parse(QString::fromUtf8(GetParam().Text));
        // Reached only when Parse returns normally. Without it an accepted query would leave the
        // test with nothing checked, and it would pass.
        ADD_FAILURE() << "accepted: " << GetParam().Text;
    } catch (const wmi::Error& e) {
        EXPECT_EQ(e.Code(), wmi::codes::InvalidQuery);
        // The text is checked as well as the code, since callers can see both.
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid query"));
    }
}

// Property list and class are both required, "*" cannot be mixed with names, and exactly one class
// may follow FROM. Anything left over after a complete statement is refused rather than ignored.
const InvalidCase kInvalidQueriesSelect[] = {
    {"Empty", ""},
    {"OnlyBlanks", " \t\r\n "},
    {"UnknownStatement", "DELETE FROM Sim_Disk"},
    {"SelectAlone", "SELECT"},
    {"MissingFrom", "SELECT * Sim_Disk"},
    {"MissingClass", "SELECT * FROM"},
    {"MissingList", "SELECT FROM Sim_Disk"},
    {"DanglingComma", "SELECT Name, FROM Sim_Disk"},
    {"ListWithoutComma", "SELECT Name Count FROM Sim_Disk"},
    {"StarAndName", "SELECT *, Name FROM Sim_Disk"},
    {"TrailingGarbage", "SELECT * FROM Sim_Disk extra"},
    {"TwoClasses", "SELECT * FROM Sim_Disk, Sim_Host"},
};
INSTANTIATE_TEST_SUITE_P(Select, InvalidQueries, testing::ValuesIn(kInvalidQueriesSelect),
                         [](const auto& i) { return RowName(i.param.Name); });

// A comparison needs one property and one constant, so 1 = 1 and A = B both fail. In "abc\" the
// backslash makes the last quote part of the text, and the string never ends. 0x10000000000000000
// is 2^64, one more than the largest uint64, and is refused instead of wrapping to 0. An unclosed
// LIKE set already fails here, before there is any row to match.
const InvalidCase kInvalidQueriesWhere[] = {
    {"EmptyWhere", "SELECT * FROM X WHERE"},
    {"UnterminatedString", "SELECT * FROM X WHERE A = 'abc"},
    {"EscapedClosingQuote", R"(SELECT * FROM X WHERE A = "abc\")"},
    {"UnclosedParenthesis", "SELECT * FROM X WHERE (A = 1"},
    {"ExtraParenthesis", "SELECT * FROM X WHERE A = 1)"},
    {"EmptyParentheses", "SELECT * FROM X WHERE ()"},
    {"DanglingAnd", "SELECT * FROM X WHERE A = 1 AND"},
    {"DanglingOr", "SELECT * FROM X WHERE A = 1 OR"},
    {"DanglingNot", "SELECT * FROM X WHERE NOT"},
    {"MissingValue", "SELECT * FROM X WHERE A ="},
    {"MissingOperator", "SELECT * FROM X WHERE A 5"},
    {"BareProperty", "SELECT * FROM X WHERE A"},
    {"TwoConstants", "SELECT * FROM X WHERE 1 = 1"},
    {"TwoProperties", "SELECT * FROM X WHERE A = B"},
    {"UnknownOperator", "SELECT * FROM X WHERE A == 1"},
    {"StrayCharacter", "SELECT * FROM X WHERE A # 1"},
    {"NumberGluedToName", "SELECT * FROM X WHERE A = 5abc"},
    {"HexadecimalWithoutDigits", "SELECT * FROM X WHERE A = 0x"},
    {"HexadecimalTooLarge", "SELECT * FROM X WHERE A = 0x10000000000000000"},
    {"LikeWithoutText", "SELECT * FROM X WHERE A LIKE 5"},
    {"LikeUnclosedSet", "SELECT * FROM X WHERE A LIKE '[ab'"},
    {"LikeConstantFirst", "SELECT * FROM X WHERE 'a' LIKE A"},
    {"IsWithoutNull", "SELECT * FROM X WHERE A IS 5"},
    {"IsNotWithoutNull", "SELECT * FROM X WHERE A IS NOT"},
    {"IsaWithoutClass", "SELECT * FROM X WHERE __this ISA"},
    {"KeywordAsProperty", "SELECT * FROM X WHERE AND = 1"},
};
INSTANTIATE_TEST_SUITE_P(Where, InvalidQueries, testing::ValuesIn(kInvalidQueriesWhere),
                         [](const auto& i) { return RowName(i.param.Name); });

// The keywords after WHERE follow one another separated by white space, without AND, and each may
// appear once. A closing brace inside quotes belongs to the path, so {X.Name="a}" is still open at
// the end of the text. REFERENCES OF refuses ResultRole, AssocClass and RequiredAssocQualifier,
// which ASSOCIATORS OF accepts.
const InvalidCase kInvalidQueriesAssociations[] = {
    {"MissingOf", "ASSOCIATORS {X.Id=1}"},
    {"MissingBraces", "ASSOCIATORS OF X.Id=1"},
    {"EmptyPath", "ASSOCIATORS OF {  }"},
    {"UnclosedBrace", "ASSOCIATORS OF {X.Id=1"},
    {"BraceOnlyInsideQuotes", R"(ASSOCIATORS OF {X.Name="a}")"},
    {"GarbageAfterPath", "ASSOCIATORS OF {X.Id=1} KeysOnly"},
    {"EmptyWhere", "ASSOCIATORS OF {X.Id=1} WHERE"},
    {"UnknownKeyword", "ASSOCIATORS OF {X.Id=1} WHERE Bogus = Y"},
    {"KeywordWithoutValue", "ASSOCIATORS OF {X.Id=1} WHERE AssocClass"},
    {"KeywordWithoutValueAfterEquals", "ASSOCIATORS OF {X.Id=1} WHERE AssocClass ="},
    {"EmptyQuotedValue", "ASSOCIATORS OF {X.Id=1} WHERE AssocClass = ''"},
    {"JoinedWithAnd", "ASSOCIATORS OF {X.Id=1} WHERE AssocClass = A AND ResultClass = B"},
    {"RepeatedKeyword", "ASSOCIATORS OF {X.Id=1} WHERE Role = A Role = B"},
    {"ClassDefsAndSchemaOnly", "ASSOCIATORS OF {X.Id=1} WHERE ClassDefsOnly SchemaOnly"},
    {"ReferencesWithResultRole", "REFERENCES OF {X.Id=1} WHERE ResultRole = Dependent"},
    {"ReferencesWithAssocClass", "REFERENCES OF {X.Id=1} WHERE AssocClass = Sim_Link"},
    {"ReferencesWithAssocQualifier", "REFERENCES OF {X.Id=1} WHERE RequiredAssocQualifier = Q"},
};
INSTANTIATE_TEST_SUITE_P(Associations, InvalidQueries, testing::ValuesIn(kInvalidQueriesAssociations),
                         [](const auto& i) { return RowName(i.param.Name); });

// ---------------------------------------------------------------------------------------------
// Parentheses and NOTs nest at most 256 deep; deeper text is refused before it can exhaust the stack.
struct NestingCase {
    const char* Name;
    const char* Open;   // one level's opening text
    const char* Close;  // its closing text
    // Counts repetitions of Open, not nesting levels: "NOT (" opens two levels each time, so 128
    // repetitions already reach the bound of 256.
    int Levels;
    const char* Matches;
};
void PrintTo(const NestingCase& c, std::ostream* os) {
    *os << c.Name;
}

class Nesting : public testing::TestWithParam<NestingCase> {};

TEST_P(Nesting, IsBoundedAt256Levels) {
    const auto& c = GetParam();
    // Two levels of "(" would give ((Count = 5)). The innermost comparison selects A, so a result
    // of "A" shows that the nested text was both accepted and evaluated correctly.
    QString where;
    for (int i = 0; i < c.Levels; ++i) where += QString::fromLatin1(c.Open);
    where += QStringLiteral("Count = 5");
    for (int i = 0; i < c.Levels; ++i) where += QString::fromLatin1(c.Close);
    EXPECT_EQ(Matching(where), c.Matches);
}

// Rows with NOT that expect "A" need an even number of repetitions, so that the negations cancel
// out; 256 and 128 both do. 129 times "NOT (" makes 258 levels and is refused. In
// SiblingsDoNotAddUp each level adds a Count = 1 term, which matches no disk and costs no depth,
// so 256 levels still pass and only A remains. The 8000-level rows go far past the bound to show
// that the refusal comes before deep recursion.
const NestingCase kNestingDepths[] = {
    {"ParenthesesAtTheBound", "(", ")", 256, "A"},
    {"ParenthesesOverTheBound", "(", ")", 257, "!"},
    {"EightThousandParentheses", "(", ")", 8000, "!"},
    {"NotsAtTheBound", "NOT ", "", 256, "A"},
    {"NotsOverTheBound", "NOT ", "", 257, "!"},
    {"EightThousandNots", "NOT ", "", 8000, "!"},
    {"NotAndParenthesisAtTheBound", "NOT (", ")", 128, "A"},
    {"NotAndParenthesisOverTheBound", "NOT (", ")", 129, "!"},
    {"SiblingsDoNotAddUp", "(Count = 1 OR ", ")", 256, "A"},
};
INSTANTIATE_TEST_SUITE_P(Depths, Nesting, testing::ValuesIn(kNestingDepths),
                         [](const auto& i) { return RowName(i.param.Name); });

// The bound applies to levels open at the same time, not to the total in the text. This condition
// opens 256, closes them, opens 256 more, closes them, and ends with NOT and one parenthesis: 514
// levels in all, but never more than 256 at once. A depth counter that was not lowered on closing
// would refuse the second group.
TEST(NestingBound, ClosedLevelsFreeTheirDepth) {
    QString deep;
    for (int i = 0; i < 256; ++i) deep += QLatin1Char('(');
    deep += QStringLiteral("Count = 5");
    for (int i = 0; i < 256; ++i) deep += QLatin1Char(')');
    EXPECT_EQ(Matching(deep + QStringLiteral(" OR ") + deep + QStringLiteral(" AND NOT (Count = 1)")), "A");
}

// ---------------------------------------------------------------------------------------------
struct SelectCase {
    const char* Name;
    const char* Text;
    const char* ClassName;
    const char* Properties;  // comma-separated as written; empty for "*"
    bool HasWhere;
};
void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << c.Name;
}

class SelectParsing : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectParsing, KeepsClassAndList) {
    const auto& c = GetParam();
    const Query q = hostsim::wql::Parse(QString::fromUtf8(c.Text));
    EXPECT_EQ(q.kind, Query::Kind::Select);
    EXPECT_EQ(q.ClassName, QString::fromUtf8(c.ClassName));
    // The list is joined without blanks, so "Name, Count" in the query is expected as
    // "Name,Count". For "*" the list is empty, the same form in which Project takes "keep
    // everything".
    EXPECT_EQ(q.Properties.join(QLatin1Char(',')), QString::fromUtf8(c.Properties));
    // Where is null when the statement has no WHERE clause, so code that evaluates it has to test
    // it first, as Matching does.
    EXPECT_EQ(q.Where != nullptr, c.HasWhere);
}

// Class and property names keep the spelling of the query: select name from sim_disk gives
// sim_disk and name. Matching them to the declared spelling is left to later steps such as
// Project, which ignores case.
const SelectCase kSelectParsingForms[] = {
    {"Star", "SELECT * FROM Sim_Disk", "Sim_Disk", "", false},
    {"List", "SELECT Name, Count FROM Sim_Disk", "Sim_Disk", "Name,Count", false},
    {"ListWithoutBlanks", "SELECT Name,Count FROM Sim_Disk WHERE Count=5", "Sim_Disk", "Name,Count", true},
    {"LowerCaseKeywords", "select name from sim_disk where count = 5", "sim_disk", "name", true},
    {"FreeWhiteSpace", "\r\n SELECT\t*\nFROM\r\n\tSim_Disk \n", "Sim_Disk", "", false},
    {"NoBlankAroundStar", "SELECT*FROM Sim_Disk", "Sim_Disk", "", false},
    {"SystemProperty", "SELECT __PATH, Name FROM Sim_Disk", "Sim_Disk", "__PATH,Name", false},
};
INSTANTIATE_TEST_SUITE_P(Forms, SelectParsing, testing::ValuesIn(kSelectParsingForms),
                         [](const auto& i) { return RowName(i.param.Name); });

// ---------------------------------------------------------------------------------------------
struct AssociationCase {
    // All but Kind are C strings filled by position, so a value in the wrong column still compiles
    // and shows only as a failed expectation. The columns follow the order of the members; an
    // empty string means the keyword was absent.
    const char* Name;
    const char* Text;
    Query::Kind Kind;
    const char* Path;
    const char* AssocClass;
    const char* ResultClass;
    const char* ResultRole;
    const char* Role;
    const char* RequiredQualifier;
    const char* RequiredAssocQualifier;
    const char* Flags;  // C ClassDefsOnly, S SchemaOnly, K KeysOnly
};
void PrintTo(const AssociationCase& c, std::ostream* os) {
    *os << c.Name;
}

class AssociationParsing : public testing::TestWithParam<AssociationCase> {};

TEST_P(AssociationParsing, KeepsPathAndKeywords) {
    const auto& c = GetParam();
    const Query q = hostsim::wql::Parse(QString::fromUtf8(c.Text));
    EXPECT_EQ(q.kind, c.Kind);
    EXPECT_EQ(q.ObjectPath, QString::fromUtf8(c.Path));
    EXPECT_EQ(q.AssocClass, QString::fromUtf8(c.AssocClass));
    EXPECT_EQ(q.ResultClass, QString::fromUtf8(c.ResultClass));
    EXPECT_EQ(q.ResultRole, QString::fromUtf8(c.ResultRole));
    EXPECT_EQ(q.Role, QString::fromUtf8(c.Role));
    EXPECT_EQ(q.RequiredQualifier, QString::fromUtf8(c.RequiredQualifier));
    EXPECT_EQ(q.RequiredAssocQualifier, QString::fromUtf8(c.RequiredAssocQualifier));
    // The letters are appended in the fixed order C, S, K whatever the order in the query, so the
    // table has to write them that way, as in "CK".
    std::string flags;
    if (q.ClassDefsOnly) flags += 'C';
    if (q.SchemaOnly) flags += 'S';
    if (q.KeysOnly) flags += 'K';
    EXPECT_EQ(flags, c.Flags);
    // The WHERE of an association query holds keywords, not a condition. They go into their own
    // fields, and the condition stays null even when the text contains WHERE.
    EXPECT_EQ(q.Where, nullptr);
}

constexpr auto Assoc = Query::Kind::Associators;
constexpr auto Refs = Query::Kind::References;

// Blanks around the path inside the braces are trimmed, but the path itself stays verbatim, with
// its quotes and escapes. In "a}b\"}c" neither brace ends the path, because the escaped quote does
// not close the quoted key. Quoted keyword values, in contrast, lose their quotes: "Sim_Link" and
// Sim_Link give the same AssocClass.
const AssociationCase kAssociationParsingForms[] = {
    {"PathOnly", R"(ASSOCIATORS OF {Sim_Host.Name="HV1"})", Assoc, R"(Sim_Host.Name="HV1")", "", "", "", "",
     "", "", ""},
    {"FullPathTrimmedAndVerbatim", "associators of {  \\\\HV1\\root\\sim:Sim_Host.Name=\"HV1\"\t}", Assoc,
     R"(\\HV1\root\sim:Sim_Host.Name="HV1")", "", "", "", "", "", "", ""},
    {"BraceInsideQuotedKey", R"(ASSOCIATORS OF {Sim_File.Name="a}b\"}c"} WHERE KeysOnly)", Assoc,
     R"(Sim_File.Name="a}b\"}c")", "", "", "", "", "", "", "K"},
    {"EveryKeyword",
     "ASSOCIATORS OF {X.Id=1} WHERE AssocClass = Sim_Link ResultClass=Sim_Disk ResultRole = Dependent "
     "Role = Antecedent RequiredQualifier = Key RequiredAssocQualifier = Association ClassDefsOnly "
     "KeysOnly",
     Assoc, "X.Id=1", "Sim_Link", "Sim_Disk", "Dependent", "Antecedent", "Key", "Association", "CK"},
    {"CaseAndQuotedValues",
     "Associators Of {X.Id=1} where assocclass = \"Sim_Link\" RESULTCLASS='Sim_Disk' schemaonly", Assoc,
     "X.Id=1", "Sim_Link", "Sim_Disk", "", "", "", "", "S"},
    {"References",
     "REFERENCES OF {X.Id=1} WHERE ResultClass = Sim_Link Role = Antecedent RequiredQualifier = Q "
     "ClassDefsOnly",
     Refs, "X.Id=1", "", "Sim_Link", "", "Antecedent", "Q", "", "C"},
    {"LineBreaks", "REFERENCES\nOF\n{X.Id=1}\r\nWHERE\n\tKeysOnly\n", Refs, "X.Id=1", "", "", "", "", "", "",
     "K"},
};
INSTANTIATE_TEST_SUITE_P(Forms, AssociationParsing, testing::ValuesIn(kAssociationParsingForms),
                         [](const auto& i) { return RowName(i.param.Name); });

// ---------------------------------------------------------------------------------------------
struct LikeCase {
    const char* Name;
    const char* Text;
    const char* Pattern;
    bool Matches;
};
void PrintTo(const LikeCase& c, std::ostream* os) {
    *os << c.Name;
}

// Calls the matcher directly, without a query around it, so the pattern is not unescaped as a
// string literal first. The backslash that a query would have to double is an ordinary character
// here.
class LikePatterns : public testing::TestWithParam<LikeCase> {};

TEST_P(LikePatterns, Match) {
    const auto& c = GetParam();
    EXPECT_EQ(hostsim::wql::Like(QString::fromUtf8(c.Text), QString::fromUtf8(c.Pattern)), c.Matches)
        << c.Text << " LIKE " << c.Pattern;
}

// A pattern has to cover the whole text, so "ab" does not match "abc". In "%_b" against "ab" the
// percent sign must settle for nothing, leaving a for the underscore. A closing bracket right
// after the opening one is a member, so "[]]" matches "]"; a dash at the end of a set is a member
// too. In the last row C++ turns "a\\_" into a\_, where the backslash matches itself and the
// underscore matches b.
const LikeCase kLikePatternsEdges[] = {
    {"EmptyMatchesEmpty", "", "", true},
    {"EmptyPatternOnly", "a", "", false},
    {"PercentMatchesEmpty", "", "%", true},
    {"UnderscoreNeedsOne", "", "_", false},
    {"WholeTextOnly", "abc", "ab", false},
    {"Backtracking", "aXbYbZc", "a%b%c", true},
    {"BacktrackingFails", "aXbYbZ", "a%b%c", false},
    {"RunBeforeOne", "ab", "%_b", true},
    {"CaseInsensitive", "VmSwitch", "vMsWITCH", true},
    {"RangeIgnoringCase", "B", "[a-c]", true},
    {"OutsideRange", "d", "[a-c]", false},
    {"NegatedRange", "d", "[^a-c]", true},
    {"NegatedRangeMember", "b", "[^a-c]", false},
    {"SetTakesOneCharacter", "ab", "[ab]", false},
    {"ClosingBracketFirstIsMember", "]", "[]]", true},
    {"DashAtEndIsMember", "-", "[a-]", true},
    {"ClosingBracketOutsideSet", "a]", "a]", true},
    {"BackslashIsPlain", "a\\b", "a\\_", true},
};
INSTANTIATE_TEST_SUITE_P(Edges, LikePatterns, testing::ValuesIn(kLikePatternsEdges),
                         [](const auto& i) { return RowName(i.param.Name); });

TEST(LikePatternErrors, UnclosedSetIsInvalidQuery) {
    // "[]" counts as unclosed because a bracket in first place is a member of the set, the same
    // rule that makes "[]]" valid in the table above.
    for (const char* pattern : {"[", "[^", "a[bc", "[]"}) {
        try {
            hostsim::wql::Like(QStringLiteral("abc"), QString::fromUtf8(pattern));
            ADD_FAILURE() << "accepted " << pattern;
        } catch (const wmi::Error& e) {
            EXPECT_EQ(e.Code(), wmi::codes::InvalidQuery) << pattern;
        }
    }
}

// ---------------------------------------------------------------------------------------------
TEST(ReferencedProperties, ListsEachUserPropertyOnceAndNoSystemProperty) {
    // Names are compared ignoring case and reported in the spelling and order of their first
    // appearance, so COUNT adds nothing after Count. __CLASS and __this are left out. Missing is
    // found on the right of its comparison and is listed although no disk has it, since only the
    // condition is examined.
    const Query q = hostsim::wql::Parse(QStringLiteral(
        "SELECT * FROM Sim_Disk WHERE Count = 5 OR (owner IS NULL AND NOT Name LIKE 'x%') OR COUNT > 1 "
        "OR __CLASS = 'X' OR __this ISA 'Y' OR 3 < Missing"));
    // An assertion rather than an expectation: the next statement dereferences the condition, so
    // the test must stop here if there is none.
    ASSERT_TRUE(q.Where);
    EXPECT_EQ(hostsim::wql::ReferencedProperties(*q.Where),
              QStringList({QStringLiteral("Count"), QStringLiteral("owner"), QStringLiteral("Name"),
                           QStringLiteral("Missing")}));
}

// ---------------------------------------------------------------------------------------------
// The texts a source may rely on to skip rows: only those no object of the class can escape, and
// none when the condition could fail for some object of the class.
struct RequiredCase {
    const char* Name;
    const char* Where;
    const char* Required;  // "Property=text;..." as RequiredTexts gives them
};
void PrintTo(const RequiredCase& c, std::ostream* os) {
    *os << c.Name;
}

class RequiredTexts : public testing::TestWithParam<RequiredCase> {};

TEST_P(RequiredTexts, AreOnlyTheOnesEveryMatchMustHave) {
    const Query q = hostsim::wql::Parse(QStringLiteral("SELECT * FROM Sim_Disk WHERE ") +
                                        QString::fromUtf8(GetParam().Where));
    ASSERT_TRUE(q.Where);
    QStringList found;
    // Disk A stands for its class, supplying declared names and types; its values play no part, as
    // Name = 'x' is reported although A's Name differs. Texts come in the order of the condition,
    // each with the property name as declared.
    for (const auto& [name, text] : hostsim::wql::RequiredTexts(*q.Where, Disks().front()))
        found << name + "=" + text;
    EXPECT_EQ(found.join(QLatin1Char(';')), QString::fromUtf8(GetParam().Required));
}

// A term under OR or NOT is not required of every match, so it yields nothing. Numeric properties
// are left out because different texts can mean the same value: Count = '0x10' finds 16. The last
// three rows give up even Name = 'a': evaluating such a condition raises an error, and a source
// that skipped rows by name could return an empty result instead of the error.
const RequiredCase kRequiredTexts[] = {
    {"Equality", "Name = 'x'", "Name=x"},
    {"PropertyNameAsDeclared", "name = \"X y\"", "Name=X y"},
    {"ConstantFirst", "'x' = Owner", "Owner=x"},
    {"EachAndedTerm", "Name = 'a' AND Count > 3 AND Owner = 'b'", "Name=a;Owner=b"},
    {"InsideParentheses", "(Name = 'a' AND Owner = 'b')", "Name=a;Owner=b"},
    {"NotUnderOr", "Name = 'a' OR Owner = 'b'", ""},
    {"NotUnderNot", "NOT Name = 'a'", ""},
    {"NotInequality", "Name <> 'a'", ""},
    {"NotANumberLiteral", "Name = 5", ""},
    {"NotANumericProperty", "Count = '5'", ""},
    {"NotADateTime", "Created = '20240115103000.000000+000'", ""},
    {"NotAReference", "Host = 'x'", ""},
    {"NoneWhenAnArrayIsCompared", "Name = 'a' AND Tags = 'x'", ""},
    {"NoneWhenAPropertyIsMissing", "Name = 'a' AND Missing = 1", ""},
    {"NoneWhenThisIsCompared", "Name = 'a' AND __this = 'x'", ""},
};
INSTANTIATE_TEST_SUITE_P(Conditions, RequiredTexts, testing::ValuesIn(kRequiredTexts),
                         [](const auto& i) { return RowName(i.param.Name); });

// ---------------------------------------------------------------------------------------------
struct ProjectCase {
    const char* Name;
    // Names as a SELECT list gives them, in any case and order; empty means "*".
    QStringList Listed;
    const char* Kept;  // in the class's order
    bool HasPath;      // the row still names its instance
};
void PrintTo(const ProjectCase& c, std::ostream* os) {
    *os << c.Name;
}

class Projection : public testing::TestWithParam<ProjectCase> {};

TEST_P(Projection, KeepsListedPropertiesInClassOrderAndAPathOnlyWithTheKeys) {
    const wmi::ObjectData& disk = Disks().front();
    const wmi::ObjectData projected = hostsim::wql::Project(disk, GetParam().Listed);
    QStringList kept;
    for (const wmi::PropertyData& p : projected.Properties) kept << p.Name;
    EXPECT_EQ(kept.join(QLatin1Char(',')), QString::fromUtf8(GetParam().Kept));
    // The relative path is built from the key, so a row projected without Id can no longer name
    // its instance and its path is empty.
    EXPECT_EQ(projected.RelPath(), GetParam().HasPath ? disk.RelPath() : QString());
    // Putting the original properties back leaves only the rest of the object to differ, so the
    // comparison catches a projection that changes, say, the class name or the server along the
    // way.
    wmi::ObjectData rest = projected;  // all but the properties stays the object's own
    rest.Properties = disk.Properties;
    EXPECT_EQ(rest, disk);
}

// The listed names only choose; order and spelling come from the class, so count, NAME gives
// Name,Count. Listing __PATH or __RELPATH keeps Id as well, since the path could not be formed
// without it. An unknown name is silently dropped here, whereas in a WHERE condition it refuses
// the query.
const ProjectCase kProjectionLists[] = {
    {"ClassOrderIgnoringCase", {QStringLiteral("count"), QStringLiteral("NAME")}, "Name,Count", false},
    {"UnknownIgnored", {QStringLiteral("Nope"), QStringLiteral("Ratio")}, "Ratio", false},
    {"KeyListedOnce", {QStringLiteral("ID")}, "Id", true},
    {"KeyAmongOthers", {QStringLiteral("Name"), QStringLiteral("id")}, "Id,Name", true},
    {"PathBringsTheKey", {QStringLiteral("__PATH"), QStringLiteral("Name")}, "Id,Name", true},
    {"RelPathBringsTheKey", {QStringLiteral("__relpath")}, "Id", true},
    {"StarKeepsAll", {}, "Id,Name,Size,Capacity,Owner,Enabled,Tags,Created,Host,Count,Ratio", true},
};
INSTANTIATE_TEST_SUITE_P(Lists, Projection, testing::ValuesIn(kProjectionLists),
                         [](const auto& i) { return RowName(i.param.Name); });

}  // namespace
