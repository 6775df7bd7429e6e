// The scoped variable store and the interval texts.
#include "model/CimInterval.h"
#include "model/MemoryUsage.h"
#include "model/TVariables.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Checks a store of scoped variables, the conversion between a number's text and interval text,
// and the memory figure. Reading from the store can change it, since GetValue appends an item for
// a name it does not find, so the tests check the count after reads. Each test builds its own
// store.
TEST(VariableStore, GetValueOfAMissingNameGrowsTheStoreInTheDefaultScope) {
    TVariables v;
    EXPECT_TRUE(v.GetValue("Port").IsEmpty());
    ASSERT_EQ(v.Count(), 1);
    EXPECT_EQ(v.Items(0).VariableScope, "<<<None>>>");
    EXPECT_EQ(v.Items(0).VariableName, "Port");
    v.GetValue("Port");
    EXPECT_EQ(v.Count(), 1);  // the second read finds that item
}

TEST(VariableStore, EmptyNamesAreNeverFound) {
    TVariables v;
    v.SetValue("", 5);
    EXPECT_EQ(v.Count(), 0);
    v.SetSValue("0", "", 5);
    v.SetSValue("0", "", 6);
    EXPECT_EQ(v.Count(), 2);  // each call appends: an empty name is never found
    EXPECT_EQ(v.IndexOfVariableName(""), -1);
}

TEST(VariableStore, AddUsesTheEmptyScopeWhichGetValueDoesNotSearch) {
    TVariables v;
    v.Add("Host", "HV1");
    EXPECT_EQ(v.IndexOfVariableName("Host"), 0);
    EXPECT_EQ(v.IndexOfVariableScope(""), 0);
    // Add filed the item under the empty scope, while GetValue looks in "<<<None>>>". The read
    // therefore misses it and appends a second item.
    EXPECT_TRUE(v.GetValue("Host").IsEmpty());
    EXPECT_EQ(v.Count(), 2);
}

TEST(VariableStore, ScopesSeparateValuesAndCountIgnoringCase) {
    TVariables v;
    v.SetSValue("0", "Metric", 1);
    v.SetSValue("1", "Metric", 2);
    v.SetSValue("A", "Metric", 3);
    v.SetSValue("a", "Metric", 4);
    EXPECT_EQ(v.CountScopes(), 3);
    EXPECT_EQ(v.GetSValue("1", "Metric").ToInt(), 2);
    EXPECT_EQ(v.NextIndexOfVariableName("Metric", 1), 1);
    // Only the scope count ignores case. Lookups tell "A" at index 2 from "a" at index 3, so value
    // 3 is not found under "a" below.
    EXPECT_EQ(v.NextIndexOfVariableScopeName("a", "Metric", 0), 3);
    v.SetSValue("1", "Metric", 20);
    EXPECT_EQ(v.GetSValue("1", "Metric").ToInt(), 20);
    EXPECT_EQ(v.IndexValue(20), 1);
    EXPECT_EQ(v.IndexValueAndScope(3, "a"), -1);
    v.ClearAllValues(20);
    EXPECT_EQ(v.Count(), 3);
}

TEST(IntervalText, RoundTripsAndEdgeTexts) {
    // Pads with zeros to 14 digits; longer input is kept whole, not cut.
    const std::pair<const char*, const char*> to[] = {
        {"90", "00000000000090.000000:000"},
        {"", "00000000000000.000000:000"},
        {"123456789012345", "123456789012345.000000:000"},
    };
    for (const auto& [in, out] : to) EXPECT_EQ(ToCimInterval(in), QString::fromLatin1(out));
    EXPECT_EQ(FromCimInterval("00000000000030.000000:000"), "30");
    // Only leading zeros are removed, so the zeros at the end of 200 stay.
    EXPECT_EQ(FromCimInterval("00000000000200.000000:000"), "200");
    EXPECT_EQ(FromCimInterval("7"), "7");
    EXPECT_EQ(FromCimInterval(ToCimInterval("120")), "120");
    EXPECT_THROW(FromCimInterval(""), std::invalid_argument);
    EXPECT_THROW(FromCimInterval("x.5"), std::invalid_argument);
}

TEST(MemoryFigure, IsThePositiveWorkingSet) {
    EXPECT_NE(CurrentMemoryUsage(), 0);
}

}  // namespace
