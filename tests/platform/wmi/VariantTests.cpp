// Automation conversions, the CIM form of values, error texts and named-value sets.
#include "platform/wmi/NamedValueSet.h"
#include "platform/wmi/ObjectData.h"
#include "platform/wmi/Variant.h"
#include "tests/platform/wmi/WmiTestUtil.h"

#include <limits>
#include <optional>

using namespace wmi;
using wmitest::ErrorCode;

namespace {

// Each call makes a separate object, so two calls with the same name give equal content at
// different addresses. The equality test depends on that.
std::shared_ptr<const ObjectData> Embedded(const QString& name) {
    auto d = std::make_shared<ObjectData>();
    d->ClassName = QStringLiteral("Test_Embedded");
    d->Properties.push_back(wmitest::Prop("Name", CimType::String, Variant(name)));
    return d;
}

// --- automation conversions

struct ConversionCase {
    const char* Name;
    Variant Value;
    std::optional<qint64> Integer;  // nullopt: ToInt64 raises type mismatch
    std::optional<bool> Boolean;    // nullopt: ToBool raises type mismatch
    QString Text;
};
void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.Name;
}

class Conversion : public testing::TestWithParam<ConversionCase> {};

// Text is compared in each case because ToString does not raise: null, arrays and objects give
// empty text where both other conversions report a type mismatch.
TEST_P(Conversion, FollowsTheAutomationRules) {
    const auto& c = GetParam();
    if (c.Integer)
        EXPECT_EQ(c.Value.ToInt64(), *c.Integer);
    else
        EXPECT_EQ(ErrorCode([&] { c.Value.ToInt64(); }), codes::TypeMismatch);
    if (c.Boolean)
        EXPECT_EQ(c.Value.ToBool(), *c.Boolean);
    else
        EXPECT_EQ(ErrorCode([&] { c.Value.ToBool(); }), codes::TypeMismatch);
    EXPECT_EQ(c.Value.ToString(), c.Text);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, Conversion,
    testing::Values(ConversionCase{"Empty", Variant(), 0, false, ""},
                    ConversionCase{"Null", Variant::Null(), std::nullopt, std::nullopt, ""},
                    ConversionCase{"True", Variant(true), -1, true, "True"},
                    ConversionCase{"False", Variant(false), 0, false, "False"},
                    ConversionCase{"NumericText", Variant("12"), 12, true, "12"},
                    ConversionCase{"BlanksAroundNumber", Variant(" -3 "), -3, true, " -3 "},
                    ConversionCase{"ZeroText", Variant("0"), 0, false, "0"},
                    ConversionCase{"RealText", Variant("2.5"), 2, true, "2.5"},
                    ConversionCase{"WordText", Variant("abc"), std::nullopt, std::nullopt, "abc"},
                    ConversionCase{"EmptyText", Variant(""), std::nullopt, std::nullopt, ""},
                    ConversionCase{"TrueText", Variant("true"), std::nullopt, true, "true"},
                    ConversionCase{"HalfToEvenDown", Variant(2.5), 2, true, "2.5"},
                    ConversionCase{"HalfToEvenUp", Variant(3.5), 4, true, "3.5"},
                    ConversionCase{"NegativeHalf", Variant(-2.5), -2, true, "-2.5"},
                    ConversionCase{"HalfToZero", Variant(0.5), 0, true, "0.5"},
                    ConversionCase{"BelowHalf", Variant(2.4999), 2, true, "2.4999"},
                    ConversionCase{"WholeReal", Variant(100.0), 100, true, "100"},
                    ConversionCase{"Real32Shortest", Variant::Real32(0.1f), 0, true, "0.1"},
                    ConversionCase{"Real32Half", Variant::Real32(1.5f), 2, true, "1.5"},
                    ConversionCase{"Byte", Variant::UInt8(200), 200, true, "200"},
                    ConversionCase{"Short", Variant::Int16(-5), -5, true, "-5"},
                    ConversionCase{"Int64", Variant(qint64(1) << 40), qint64(1) << 40, true, "1099511627776"},
                    ConversionCase{"Array", Variant::Strings({"1"}), std::nullopt, std::nullopt, ""},
                    ConversionCase{"Object", Variant(Embedded("x")), std::nullopt, std::nullopt, ""}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(VariantConversion, IntRangeAndDoubles) {
    EXPECT_EQ(Variant("12").ToInt(), 12);
    // The range applies to the rounded value: 2147483647.4 lies above the largest int but rounds
    // down to it, so it converts.
    EXPECT_EQ(Variant(2147483647.4).ToInt(), 2147483647);
    // 2 to the power of 40 fits ToInt64 but not ToInt, which raises instead of cutting off the
    // upper bits.
    EXPECT_EQ(ErrorCode([] { Variant(qint64(1) << 40).ToInt(); }), codes::TypeMismatch);
    EXPECT_EQ(ErrorCode([] { Variant(1e300).ToInt64(); }), codes::TypeMismatch);
    // NaN compares false with any bound, so a check that looks only for values too small or too
    // large would let it through.
    EXPECT_EQ(ErrorCode([] { Variant(std::numeric_limits<double>::quiet_NaN()).ToInt(); }),
              codes::TypeMismatch);

    EXPECT_DOUBLE_EQ(Variant("1.5").ToDouble(), 1.5);
    EXPECT_DOUBLE_EQ(Variant(true).ToDouble(), -1.0);
    // Empty and null differ here as well: empty is 0, null raises.
    EXPECT_DOUBLE_EQ(Variant().ToDouble(), 0.0);
    EXPECT_EQ(ErrorCode([] { Variant::Null().ToDouble(); }), codes::TypeMismatch);
    // A comma is not a decimal separator and the text is not read as far as it; the conversion
    // fails as a whole.
    EXPECT_EQ(ErrorCode([] { Variant("1,5").ToDouble(); }), codes::TypeMismatch);
    EXPECT_EQ(Variant(0.1 + 0.2).ToString(), "0.30000000000000004");  // shortest text that reads back
}

TEST(VariantConversion, ArraysGiveTheirElements) {
    // The length is passed explicitly because the first byte is zero; taken as a C string, the
    // data would end before it began.
    const Variant bytes = Variant::Bytes(QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(bytes.ToBytes(), QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(bytes.ToArray().at(1), Variant::UInt8(255));
    // Elements convert one by one under the ToString rules, so the boolean becomes "True".
    EXPECT_EQ(Variant(QList<Variant>{Variant(1), Variant("a"), Variant(true)}).ToStringList(),
              (QStringList{"1", "a", "True"}));
    // A value that is not an array gives an empty list, not a list of one. CoerceToCim differs: it
    // promotes a single value when the target is an array.
    EXPECT_TRUE(Variant("x").ToArray().isEmpty());
    EXPECT_TRUE(Variant(1).ToBytes().isEmpty());
}

// Equality is strict and converts nothing: kind and content must both match. Comparing a number
// with its text, or an int with an Int16 of the same value, gives unequal, so expected values in
// these tests must be built with the exact kind.
TEST(VariantEquality, KindsValuesElementsAndContent) {
    EXPECT_EQ(Variant(1), Variant(1));
    EXPECT_NE(Variant(1), Variant::Int16(1));  // same number, other kind
    EXPECT_NE(Variant(1), Variant("1"));
    EXPECT_NE(Variant(), Variant::Null());
    EXPECT_EQ(Variant::Strings({"a", ""}), Variant::Strings({"a", ""}));  // separate arrays, same elements
    EXPECT_NE(Variant::Strings({"a", ""}), Variant::Strings({"a"}));
    // An empty array is a value with no elements, which is different from having no value.
    EXPECT_NE(Variant(QList<Variant>{}), Variant::Null());
    EXPECT_EQ(Variant(Embedded("x")), Variant(Embedded("x")));  // by content
    EXPECT_NE(Variant(Embedded("x")), Variant(Embedded("y")));
    // A null object pointer becomes a Null variant, so code that finds an object kind need not
    // expect a null pointer from this constructor.
    EXPECT_TRUE(Variant(std::shared_ptr<const ObjectData>()).IsNull());
}

// --- the CIM form of values

struct CoerceCase {
    const char* Name;
    Variant Value;
    CimType Type;
    bool IsArray;
    std::optional<Variant> Expected;  // nullopt: raises type mismatch
};
void PrintTo(const CoerceCase& c, std::ostream* os) {
    *os << c.Name;
}

class Coerce : public testing::TestWithParam<CoerceCase> {};

// A case with an expected value is coerced twice, a case without one must raise. The second pass
// matters for forms that look out of range: 4294967295 as UInt32 becomes -1, and that -1 must be
// accepted for UInt32 and stay -1, although UInt8, UInt16 and UInt64 refuse it.
TEST_P(Coerce, DeliversTheScriptingApisForm) {
    const auto& c = GetParam();
    if (c.Expected) {
        const Variant v = CoerceToCim(c.Value, c.Type, c.IsArray);
        // Equality includes the kind, and two kinds can have the same text, such as an int 65 and
        // an Int16 65. The message prints both so that a mismatch can be understood.
        EXPECT_EQ(v, *c.Expected) << "got kind " << static_cast<int>(v.Type()) << " text "
                                  << v.ToString().toStdString();
        // Coercing the delivered form again changes nothing: values pass through the layer repeatedly.
        EXPECT_EQ(CoerceToCim(v, c.Type, c.IsArray), v);
    } else {
        EXPECT_EQ(ErrorCode([&] { CoerceToCim(c.Value, c.Type, c.IsArray); }), codes::TypeMismatch);
    }
}

// Being 64 bits wide, it allows UInt32Max + 1 to be the real 4294967296 in the overflow case
// instead of wrapping to 0.
const qint64 UInt32Max = 4294967295LL;

// SInt8, SInt16 and Char16 are delivered as Int16, UInt16 as a plain int, and 64-bit integers as
// decimal text. Values that exceed the signed range keep their bits: 2147483648 becomes
// -2147483648 as UInt32, and 65535 becomes -1 as Char16. Text is parsed before storing, so " 12 "
// ends as "12" for SInt64. Null stays null for a numeric type and empty becomes null. A single
// value is promoted to an array of one, but an array does not fit a scalar, and one bad element
// refuses the whole array.
INSTANTIATE_TEST_SUITE_P(
    Types, Coerce,
    testing::Values(
        CoerceCase{"UInt8FromText", Variant("200"), CimType::UInt8, false, Variant::UInt8(200)},
        CoerceCase{"UInt8HalfToEven", Variant(2.5), CimType::UInt8, false, Variant::UInt8(2)},
        CoerceCase{"UInt8TooBig", Variant(256), CimType::UInt8, false, std::nullopt},
        CoerceCase{"UInt8Negative", Variant(-1), CimType::UInt8, false, std::nullopt},
        CoerceCase{"SInt8", Variant(-128), CimType::SInt8, false, Variant::Int16(-128)},
        CoerceCase{"SInt8TooBig", Variant(128), CimType::SInt8, false, std::nullopt},
        CoerceCase{"SInt16FromText", Variant("-300"), CimType::SInt16, false, Variant::Int16(-300)},
        CoerceCase{"Char16Number", Variant(65), CimType::Char16, false, Variant::Int16(65)},
        CoerceCase{"Char16Letter", Variant("A"), CimType::Char16, false, Variant::Int16(65)},
        CoerceCase{"Char16Top", Variant(65535), CimType::Char16, false, Variant::Int16(-1)},
        CoerceCase{"UInt16", Variant(65535), CimType::UInt16, false, Variant(65535)},
        CoerceCase{"UInt16Negative", Variant(-1), CimType::UInt16, false, std::nullopt},
        CoerceCase{"SInt32FromText", Variant("-7"), CimType::SInt32, false, Variant(-7)},
        CoerceCase{"UInt32Max", Variant(UInt32Max), CimType::UInt32, false, Variant(-1)},
        CoerceCase{"UInt32MaxText", Variant("4294967295"), CimType::UInt32, false, Variant(-1)},
        CoerceCase{"UInt32AboveSigned", Variant(qint64(2147483648LL)), CimType::UInt32, false,
                   Variant(std::numeric_limits<int>::min())},
        CoerceCase{"UInt32Overflow", Variant(UInt32Max + 1), CimType::UInt32, false, std::nullopt},
        CoerceCase{"UInt32Word", Variant("abc"), CimType::UInt32, false, std::nullopt},
        CoerceCase{"SInt64Min", Variant(std::numeric_limits<qint64>::min()), CimType::SInt64, false,
                   Variant("-9223372036854775808")},
        CoerceCase{"SInt64FromText", Variant(" 12 "), CimType::SInt64, false, Variant("12")},
        CoerceCase{"UInt64MaxText", Variant("18446744073709551615"), CimType::UInt64, false,
                   Variant("18446744073709551615")},
        CoerceCase{"UInt64FromInt", Variant(5), CimType::UInt64, false, Variant("5")},
        CoerceCase{"UInt64Negative", Variant(-1), CimType::UInt64, false, std::nullopt},
        CoerceCase{"UInt64Overflow", Variant("18446744073709551616"), CimType::UInt64, false, std::nullopt},
        CoerceCase{"Real32", Variant("1.5"), CimType::Real32, false, Variant::Real32(1.5f)},
        CoerceCase{"Real32TooBig", Variant(1e39), CimType::Real32, false, std::nullopt},
        CoerceCase{"Real64FromInt", Variant(2), CimType::Real64, false, Variant(2.0)},
        CoerceCase{"BoolTitleText", Variant("True"), CimType::Boolean, false, Variant(true)},
        CoerceCase{"BoolLowerText", Variant("false"), CimType::Boolean, false, Variant(false)},
        CoerceCase{"BoolDigit", Variant("1"), CimType::Boolean, false, Variant(true)},
        CoerceCase{"BoolNumber", Variant(0), CimType::Boolean, false, Variant(false)},
        CoerceCase{"BoolWord", Variant("yes"), CimType::Boolean, false, std::nullopt},
        CoerceCase{"StringFromNumber", Variant(5), CimType::String, false, Variant("5")},
        CoerceCase{"StringFromBool", Variant(true), CimType::String, false, Variant("True")},
        CoerceCase{"DateTime", Variant("20231105093000.000000+060"), CimType::DateTime, false,
                   Variant("20231105093000.000000+060")},
        CoerceCase{"Reference", Variant("X.Name=\"a\""), CimType::Reference, false, Variant("X.Name=\"a\"")},
        CoerceCase{"ObjectStays", Variant(Embedded("x")), CimType::Object, false, Variant(Embedded("x"))},
        CoerceCase{"ObjectFromText", Variant("x"), CimType::Object, false, std::nullopt},
        CoerceCase{"NullStaysNull", Variant::Null(), CimType::UInt32, false, Variant::Null()},
        CoerceCase{"EmptyBecomesNull", Variant(), CimType::String, true, Variant::Null()},
        CoerceCase{"ArrayElementWise", Variant(QList<Variant>{Variant(UInt32Max), Variant("1")}),
                   CimType::UInt32, true, Variant(QList<Variant>{Variant(-1), Variant(1)})},
        CoerceCase{"SingleValuePromoted", Variant("a"), CimType::String, true, Variant::Strings({"a"})},
        CoerceCase{"EmptyArrayStays", Variant(QList<Variant>{}), CimType::UInt16, true,
                   Variant(QList<Variant>{})},
        CoerceCase{"ArrayForScalar", Variant::Strings({"1"}), CimType::UInt32, false, std::nullopt},
        CoerceCase{"ArrayBadElement", Variant::Strings({"1", "abc"}), CimType::UInt8, true, std::nullopt}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(CimTypeNames, MatchCimXmlAndReadBackIgnoringCase) {
    // The order matches the joined text expected below, so a new type has to be added at the same
    // place in both.
    const CimType all[] = {CimType::SInt8,    CimType::UInt8,     CimType::SInt16,  CimType::UInt16,
                           CimType::SInt32,   CimType::UInt32,    CimType::SInt64,  CimType::UInt64,
                           CimType::Real32,   CimType::Real64,    CimType::Boolean, CimType::String,
                           CimType::DateTime, CimType::Reference, CimType::Char16,  CimType::Object};
    QStringList names;
    for (CimType t : all) {
        names.append(CimTypeName(t));
        CimType back = CimType::String;
        // Reading the name back in upper case shows that the lookup ignores case. The assertion
        // stops the test if a name is unknown, since the comparison after it would then look at
        // the initial value.
        ASSERT_TRUE(CimTypeFromName(CimTypeName(t).toUpper(), back)) << CimTypeName(t).toStdString();
        EXPECT_EQ(back, t);
    }
    EXPECT_EQ(names.join(','),
              "sint8,uint8,sint16,uint16,sint32,uint32,sint64,uint64,real32,real64,"
              "boolean,string,datetime,reference,char16,object");
    CimType t = CimType::String;
    // "ref" is a second spelling accepted on reading; CimTypeName still writes "reference".
    EXPECT_TRUE(CimTypeFromName("ref", t));
    EXPECT_EQ(t, CimType::Reference);
    // An unknown name is reported through the return value and raises nothing, so callers have to
    // check it.
    EXPECT_FALSE(CimTypeFromName("uint128", t));
}

// --- errors

TEST(Errors, CarryThePlatformsTextAndCode) {
    // Two different codes cover refused access, and their texts differ: "Access denied" and
    // "Access is denied." with a full stop. The last entry is a code without a text of its own and
    // must give the general one.
    const std::pair<quint32, const char*> texts[] = {
        {codes::Failed, "Generic failure"},
        {codes::NotFound, "Not found"},
        {codes::AccessDeniedWbem, "Access denied"},
        {codes::TypeMismatch, "Type mismatch"},
        {codes::InvalidParameter, "Invalid parameter"},
        {codes::NotSupported, "Not supported"},
        {codes::InvalidNamespace, "Invalid namespace"},
        {codes::InvalidClass, "Invalid class"},
        {codes::InvalidOperation, "Invalid operation"},
        {codes::InvalidQuery, "Invalid query"},
        {codes::InvalidMethod, "Invalid method"},
        {codes::InvalidMethodParameters, "Invalid method Parameter(s)"},
        {codes::InvalidObjectPath, "Invalid object path"},
        {codes::AccessDenied, "Access is denied."},
        {codes::RpcUnavailable, "The RPC server is unavailable."},
        {codes::TimedOut, "Timed out"},
        {0x12345678, "Unknown error"},
    };
    for (const auto& [code, text] : texts) {
        const Error e(code);
        EXPECT_EQ(e.Text(), QString::fromUtf8(text));
        // EXPECT_STREQ compares characters; EXPECT_EQ on two char pointers would compare
        // addresses.
        EXPECT_STREQ(e.what(), text);
    }
    EXPECT_EQ(Error(codes::InvalidNamespace).CodeText(), "0x8004100E");
    // Small codes are padded to eight hexadecimal digits, so 5 becomes 0x00000005.
    EXPECT_EQ(Error(0x5).CodeText(), "0x00000005");
    // A text passed with the code takes the place of the standard one, here "Generic failure". The
    // letters outside ASCII show whether what() encodes the message correctly.
    const Error custom(codes::Failed, QStringLiteral("Größe überschritten"));
    EXPECT_EQ(custom.Message(), QStringLiteral("Größe überschritten"));
    EXPECT_STREQ(custom.what(), "Größe überschritten");  // UTF-8
}

// --- named values

TEST(NamedValues, NamesIgnoreCaseAndAddReplaces) {
    NamedValueSet set;
    set.Add("__ProviderArchitecture", Variant(32));
    set.Add("__providerarchitecture", Variant(64));
    set.Add("Other", Variant("x"));
    // Three calls to Add leave two entries, because the first two names differ only in case.
    ASSERT_EQ(set.Count(), 2);
    EXPECT_EQ(set.Items()[0].first, "__ProviderArchitecture");  // the first spelling stays
    // Found under a third spelling, with the value of the second Add: replacing changes the value
    // and leaves the stored name alone.
    EXPECT_EQ(set.Item("__PROVIDERARCHITECTURE"), Variant(64));
    // Item raises for a missing name, while Value returns the caller's default, so Value suits
    // optional entries.
    EXPECT_EQ(ErrorCode([&] { set.Item("Missing"); }), codes::NotFound);
    EXPECT_EQ(set.Value("Missing", Variant(7)), Variant(7));
    // Removal ignores case like the lookup, and the other entry stays.
    set.Remove("OTHER");
    EXPECT_FALSE(set.Contains("Other"));
    EXPECT_EQ(set.Count(), 1);
}

}  // namespace
