// The text of values, and a query into a table of texts.
#include "platform/wmi/CimXml.h"
#include "platform/wmi/ValueText.h"
#include "platform/wmi/Wmi.h"
#include "tests/platform/wmi/TestProvider.h"
#include "tests/platform/wmi/WmiTestUtil.h"

using namespace wmi;
using wmitest::ScopedProvider;
using wmitest::TestProvider;

namespace {

// Builds a new object on each call. The Object case below calls it twice, so its value and its
// expected text come from separate objects with equal content.
std::shared_ptr<const ObjectData> Embedded() {
    auto d = std::make_shared<ObjectData>();
    d->ClassName = QStringLiteral("Test_Embedded");
    d->Properties.push_back(wmitest::Prop("Name", CimType::String, Variant("a|b")));
    return d;
}

struct TextCase {
    const char* Name;
    Variant Value;
    QString Text;
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.Name;
}

class ValueText : public testing::TestWithParam<TextCase> {};

TEST_P(ValueText, IsWhatTheTableShows) {
    EXPECT_EQ(CimValueAsText(GetParam().Value), GetParam().Text);
}

// Array elements are joined with "|", and an empty last element still gets its separator: a, b and
// "" give "a|b|". An empty array and an empty value both give no text, while null gives NULL, also
// inside an array. Bytes are written unsigned, so 0xff is 255. The Object case takes its expected
// text from WriteInstance, so it checks that the two agree and not what the XML looks like.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueText,
    testing::Values(TextCase{"Empty", Variant(), ""}, TextCase{"Null", Variant::Null(), "NULL"},
                    TextCase{"True", Variant(true), "True"}, TextCase{"False", Variant(false), "False"},
                    TextCase{"Negative", Variant(-5), "-5"}, TextCase{"Byte", Variant::UInt8(200), "200"},
                    TextCase{"Short", Variant::Int16(-2), "-2"}, TextCase{"Real", Variant(1.5), "1.5"},
                    TextCase{"WholeReal", Variant(100.0), "100"},
                    TextCase{"Real32", Variant::Real32(0.1f), "0.1"},
                    TextCase{"UInt64Text", Variant("18446744073709551615"), "18446744073709551615"},
                    TextCase{"Text", Variant(" as is "), " as is "}, TextCase{"EmptyText", Variant(""), ""},
                    TextCase{"Array", Variant::Strings({"a", "b", ""}), "a|b|"},
                    TextCase{"EmptyArray", Variant(QList<Variant>{}), ""},
                    TextCase{"MixedArray",
                             Variant(QList<Variant>{Variant(1), Variant::Null(), Variant(true)}),
                             "1|NULL|True"},
                    TextCase{"Bytes", Variant::Bytes(QByteArray("\x01\xff", 2)), "1|255"},
                    TextCase{"Object", Variant(Embedded()), cimxml::WriteInstance(*Embedded())}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(ValueTextOfProperty, UInt32AboveSignedRangeIsNegativeAsDelivered) {
    Object o(std::make_shared<const ObjectData>(TestProvider::Machine("VM1", "x")));
    // A UInt32 property is delivered as a signed 32-bit integer with the same bits, and 4294967295
    // - 4294967296 is -1. The table text shows that form, whereas an object path writes the
    // unsigned number.
    o.SetValue("Flags", Variant(4294967295LL));
    EXPECT_EQ(CimValueAsText(o.Properties_().Item("Flags")), "-1");
    o.SetValue("Notes", Variant::Strings({"x", "y"}));
    EXPECT_EQ(CimValueAsText(o.Properties_().Item("Notes")), "x|y");
}

class QueryTable : public testing::Test {
protected:
    // Must be declared before Registration, whose initializer uses it. Members are destroyed in
    // reverse order, so the provider is unregistered before this reference goes.
    std::shared_ptr<TestProvider> Provider = std::make_shared<TestProvider>(QStringList{"TESTHOST"});
    ScopedProvider Registration{Provider};
};

TEST_F(QueryTable, HeaderThenOneRowPerObject) {
    // The leftover row shows that the call replaces the table's contents instead of adding to
    // them.
    QList<QStringList> table{{"stale"}};
    const int n = QueryToTable("TESTHOST", "root\\test", "u", "p", "SELECT * FROM Test_Machine", table);
    ASSERT_EQ(n, 2);
    // One more than the returned count, because the header takes the first row.
    ASSERT_EQ(table.size(), 3);
    EXPECT_EQ(table[0], (QStringList{"CreationClassName", "Name", "ElementName", "EnabledState", "Flags",
                                     "MemoryMB", "Notes"}));
    // EnabledState is 2, the value Machine() sets, not the class default of 3. The last three
    // properties were not set and show as NULL.
    EXPECT_EQ(table[1], (QStringList{"Test_Machine", "VM1", "first", "2", "NULL", "NULL", "NULL"}));
    EXPECT_EQ(table[2][1], "VM2");
    EXPECT_EQ(Provider->Connects().back().User, "u");
}

TEST_F(QueryTable, NothingFoundGivesOnlyAnEmptyHeader) {
    QList<QStringList> table;
    EXPECT_EQ(QueryToTable("TESTHOST", "root\\test", "", "", "SELECT * FROM Test_Nothing", table), 0);
    // The table holds one row without columns, so a caller can read table[0] but must not expect
    // names in it.
    EXPECT_EQ(table, (QList<QStringList>{QStringList{}}));
}

// A failure comes back through the same return value as the row count: the error code cast to a
// signed 32-bit number, which is negative for these codes. The table then has a single cell with
// the error text. A caller has to test the sign before treating the result as a count.
TEST_F(QueryTable, FailureGivesTheCodeAndText) {
    QList<QStringList> table;
    EXPECT_EQ(QueryToTable("NOSUCHHOST", "root\\test", "", "", "SELECT * FROM Test_Machine", table),
              static_cast<qint32>(codes::RpcUnavailable));
    EXPECT_EQ(table, (QList<QStringList>{{"The RPC server is unavailable."}}));
    // Uses the table that still holds the previous message, so the check below also shows that a
    // second failure overwrites the first.
    EXPECT_LT(QueryToTable("TESTHOST", "root\\test", "", TestProvider::BadPassword,
                           "SELECT * FROM Test_Machine", table),
              0);
    EXPECT_EQ(table[0][0], "Access is denied.");
}

}  // namespace
