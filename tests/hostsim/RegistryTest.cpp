// StdRegProv over a simulated computer's registry, called as a script calls it: static methods on
// the class, the hive as either form of its number or omitted (HKLM), and the registry's return codes.
#include "SimTest.h"

namespace {

// Held in 64 bits because 0x80000002 is 2147483650, which is above the largest signed 32-bit
// number.
constexpr qint64 HKLM = 0x80000002;
// 2147483650 - 4294967296 = -2147483646, so the low 32 bits are the same as those of HKLM.
constexpr int HKLMSigned = -2147483646;  // the same handle as the scripting API delivers a uint32
// Return values are compared through ToInt, so the code is kept in its signed form, -2147217403.
constexpr int TypeMismatch = static_cast<int>(0x80041005);

// One method call and what it must give back. Steps in a table run in order on one registry, so a
// step may rely on what earlier ones left there.
struct Step {
    const char* Name;
    const char* Method;
    QList<std::pair<const char*, wmi::Variant>> In;  // hDefKey omitted unless listed
    int ReturnValue;
    // When null, only the return code is checked and Expected is ignored.
    const char* Out = nullptr;  // an out-parameter to check
    wmi::Variant Expected = wmi::Variant();
};

class StdRegProv : public simtest::SimTest {
protected:
    // The base SetUp comes first because World is used straight after it. The two seeded values go
    // directly into the registry, since the steps below read these types but do not write them.
    void SetUp() override {
        SimTest::SetUp();
        Host = World->AddComputer(simtest::HostInfo("HV1", "10.1.0.5", true));
        Host->GetRegistry().Seed("HKLM\\SOFTWARE\\Seeded", "Big", hostsim::reg::REG_QWORD,
                                 static_cast<qint64>(0x123456789A));
        Host->GetRegistry().Seed("HKLM\\SOFTWARE\\Seeded", "Path", hostsim::reg::REG_EXPAND_SZ,
                                 "%SystemRoot%\\x");
    }

    // Fills only the parameters the step lists; the rest stay unset, which is how a step leaves
    // out hDefKey. ReturnValue is not checked here, so the caller has to compare it.
    wmi::Object Call(const wmi::Services& s, const Step& step) {
        auto in = InParams(s, "StdRegProv", step.Method);
        for (const auto& [name, value] : step.In) in.SetValue(name, value);
        return s.ExecMethod("StdRegProv", step.Method, in);
    }

    std::shared_ptr<hostsim::Computer> Host;
};

TEST_F(StdRegProv, KeysAndValuesThroughTheWholeLifeCycle) {
    const QString key = "SOFTWARE\\Orrin\\Test";
    // The order matters. Creating Test\Deep also creates Orrin and Test, so values can be set in
    // Test at once. Mask is written as 4294967295 and read back as -1. Names and Types from
    // EnumValues pair up by position: List is fourth and has type 7. Nothing to list gives null,
    // not an empty array. Deleting Test gives 5 while Deep exists and leaves the values alone, as
    // the next step still finds Level; once Deep is gone it gives 0. The 64-bit value comes back
    // as decimal text, 78187493530.
    const std::vector<Step> steps = {
        {"CreateChain", "CreateKey", {{"hDefKey", HKLM}, {"sSubKeyName", key + "\\Deep"}}, 0},
        {"SetStringDefaultHive",
         "SetStringValue",
         {{"sSubKeyName", key}, {"sValueName", "Name"}, {"sValue", "alpha"}},
         0},
        {"GetStringSignedHiveOtherCase",
         "GetStringValue",
         {{"hDefKey", HKLMSigned}, {"sSubKeyName", "software\\ORRIN\\test"}, {"sValueName", "NAME"}},
         0,
         "sValue",
         "alpha"},
        {"SetDword", "SetDWORDValue", {{"sSubKeyName", key}, {"sValueName", "Level"}, {"uValue", 7}}, 0},
        {"GetDword", "GetDWORDValue", {{"sSubKeyName", key}, {"sValueName", "Level"}}, 0, "uValue", 7},
        {"SetDwordHighBit",
         "SetDWORDValue",
         {{"sSubKeyName", key}, {"sValueName", "Mask"}, {"uValue", qint64(0xFFFFFFFF)}},
         0},
        {"GetDwordAsSigned",
         "GetDWORDValue",
         {{"sSubKeyName", key}, {"sValueName", "Mask"}},
         0,
         "uValue",
         -1},
        {"SetMulti",
         "SetMultiStringValue",
         {{"sSubKeyName", key}, {"sValueName", "List"}, {"sValue", wmi::Variant::Strings({"a", "b"})}},
         0},
        {"GetMulti",
         "GetMultiStringValue",
         {{"sSubKeyName", key}, {"sValueName", "List"}},
         0,
         "sValue",
         wmi::Variant::Strings({"a", "b"})},
        {"WrongType",
         "GetStringValue",
         {{"sSubKeyName", key}, {"sValueName", "Level"}},
         TypeMismatch,
         "sValue",
         wmi::Variant::Null()},
        {"EnumKey", "EnumKey", {{"sSubKeyName", key}}, 0, "sNames", wmi::Variant::Strings({"Deep"})},
        {"EnumKeyOfLeafIsNull",
         "EnumKey",
         {{"sSubKeyName", key + "\\Deep"}},
         0,
         "sNames",
         wmi::Variant::Null()},
        {"EnumValuesNames",
         "EnumValues",
         {{"sSubKeyName", key}},
         0,
         "sNames",
         wmi::Variant::Strings({"Name", "Level", "Mask", "List"})},
        {"EnumValuesTypes",
         "EnumValues",
         {{"sSubKeyName", key}},
         0,
         "Types",
         wmi::Variant(QList<wmi::Variant>{1, 4, 4, 7})},
        {"EnumValuesOfEmptyKeyIsNull",
         "EnumValues",
         {{"sSubKeyName", key + "\\Deep"}},
         0,
         "sNames",
         wmi::Variant::Null()},
        {"DeleteKeyWithSubkeys", "DeleteKey", {{"sSubKeyName", key}}, 5},
        {"DeleteValue", "DeleteValue", {{"sSubKeyName", key}, {"sValueName", "Level"}}, 0},
        {"DeleteMissingValue", "DeleteValue", {{"sSubKeyName", key}, {"sValueName", "Level"}}, 2},
        {"GetMissingValue", "GetDWORDValue", {{"sSubKeyName", key}, {"sValueName", "Level"}}, 2},
        {"DeleteLeaf", "DeleteKey", {{"sSubKeyName", key + "\\Deep"}}, 0},
        {"DeleteNowEmpty", "DeleteKey", {{"sSubKeyName", key}}, 0},
        {"GetFromMissingKey", "GetStringValue", {{"sSubKeyName", key}, {"sValueName", "Name"}}, 2},
        {"SetInMissingKey",
         "SetStringValue",
         {{"sSubKeyName", key}, {"sValueName", "Name"}, {"sValue", "x"}},
         2},
        {"EnumMissingKey", "EnumKey", {{"sSubKeyName", key}}, 2, "sNames", wmi::Variant::Null()},
        {"QwordAsText",
         "GetQWORDValue",
         {{"sSubKeyName", "SOFTWARE\\Seeded"}, {"sValueName", "Big"}},
         0,
         "uValue",
         QString::number(0x123456789A)},
        {"ExpandedString",
         "GetExpandedStringValue",
         {{"sSubKeyName", "SOFTWARE\\Seeded"}, {"sValueName", "Path"}},
         0,
         "sValue",
         "%SystemRoot%\\x"},
        {"OtherHiveIsSeparate",
         "GetQWORDValue",
         {{"hDefKey", qint64(0x80000001)}, {"sSubKeyName", "SOFTWARE\\Seeded"}, {"sValueName", "Big"}},
         2},
    };
    auto s = Connect(".", "root\\default");
    for (const Step& step : steps) {
        // Names the step in failure messages. The checks do not stop the loop, so one failing step
        // can make later steps that build on it fail as well.
        SCOPED_TRACE(step.Name);
        auto out = Call(s, step);
        EXPECT_EQ(out.Value("ReturnValue").ToInt(), step.ReturnValue);
        if (step.Out) {
            EXPECT_EQ(out.Value(step.Out), step.Expected);
        }
    }
}

// Writes through one namespace and reads through the other, so the test would fail if each
// namespace kept its own registry.
TEST_F(StdRegProv, AlsoServedInCimv2OnTheSameRegistry) {
    auto cimv2 = Connect(".", "root\\cimv2");
    auto regDefault = Connect(".", "root\\default");
    EXPECT_EQ(Call(cimv2, {"Create", "CreateKey", {{"sSubKeyName", "SOFTWARE\\Both"}}, 0})
                  .Value("ReturnValue")
                  .ToInt(),
              0);
    // Looks in the computer's registry directly, without the provider, and in lower case to show
    // that key names ignore case.
    EXPECT_TRUE(Host->GetRegistry().KeyExists(hostsim::reg::HKEY_LOCAL_MACHINE, "software\\both"));
    // EnumKey lists direct subkeys only, with the case they were created in. Seeded comes from
    // SetUp and Both from the call above, and the comparison depends on that order.
    EXPECT_EQ(Call(regDefault, {"Enum", "EnumKey", {{"sSubKeyName", "SOFTWARE"}}, 0})
                  .Value("sNames")
                  .ToStringList(),
              (QStringList{"Seeded", "Both"}));
}

}  // namespace
