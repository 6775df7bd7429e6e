// The recorder sees every connection, query and call a world receives, with what was sent, and
// never a password.
#include "SimTest.h"

namespace {

using hostsim::Record;

class Recorder : public simtest::SimTest {};

// Searches the text fields, each value both as a single string and as a list, and the context
// entries. Numeric fields such as flags and error codes are left out, and the match is
// case-sensitive.
bool Mentions(const Record& r, const QString& text) {
    QStringList fields{r.Server,    r.Computer, r.Namespace, r.User,  r.Locale,
                       r.Authority, r.Text,     r.Language,  r.Method};
    // A value is read in both forms so that a password inside a string array would be found as
    // well.
    for (const auto& [name, value] : r.Values) fields << name << value.ToString() << value.ToStringList();
    for (const auto& [name, value] : r.Context.Items()) fields << name << value.ToString();
    for (const QString& f : fields)
        if (f.contains(text)) return true;
    return false;
}

TEST_F(Recorder, SeesWhatWasSentButNoPassword) {
    // The computer is registered as HV1 but reached as hv1, which lets the checks tell the server
    // name as sent from the name of the computer that answered.
    World->AddComputer("HV1", "CORP\\admin", "Pa55-word");
    wmi::Locator locator;
    locator.Security_().AuthenticationLevel = 6;
    locator.Security_().ImpersonationLevel = 3;
    wmi::NamedValueSet context;
    context.Add("__ProviderArchitecture", 64);
    auto s = locator.ConnectServer("hv1", "root\\default", "CORP\\admin", "Pa55-word", "MS_409", {},
                                   wmi::wbemConnectFlagUseMaxWait, &context);
    // The query is meant to fail; catching the failure here lets the test go on and check that a
    // failed query is recorded with its code.
    simtest::FailureOf([&] {
        s.ExecQuery("SELECT Name FROM StdRegProv", "WQL",
                    wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
    });
    auto in = InParams(s, "StdRegProv", "EnumKey");
    in.SetValue("sSubKeyName", "SOFTWARE");
    s.ExecMethod("StdRegProv", "EnumKey", in);
    // The wrong password begins with the same Pa55 as the right one, so a single search at the end
    // covers both.
    simtest::FailureOf([&] { locator.ConnectServer("hv1", "root\\cimv2", "CORP\\admin", "Pa55-wrong"); });

    const auto connects = World->GetRecorder().Connections();
    ASSERT_EQ(connects.size(), 2u);
    const Record& c = connects[0];
    EXPECT_EQ(c.Server, "hv1");
    EXPECT_EQ(c.Computer, "HV1");
    EXPECT_EQ(c.Namespace, "root\\default");
    EXPECT_EQ(c.User, "CORP\\admin");
    EXPECT_EQ(c.Locale, "MS_409");
    EXPECT_EQ(c.AuthenticationLevel, 6);
    EXPECT_EQ(c.ImpersonationLevel, 3);
    EXPECT_EQ(c.Flags, wmi::wbemConnectFlagUseMaxWait);
    EXPECT_EQ(c.Context.Value("__ProviderArchitecture").ToInt(), 64);
    EXPECT_EQ(c.ErrorCode, 0u);
    // The refused connection is recorded too, after the successful one.
    EXPECT_EQ(connects[1].ErrorCode, wmi::codes::AccessDenied);

    const auto queries = World->GetRecorder().Queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].Text, "SELECT Name FROM StdRegProv");
    EXPECT_EQ(queries[0].Language, "WQL");
    EXPECT_EQ(queries[0].Flags, wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
    EXPECT_EQ(queries[0].ErrorCode, wmi::codes::InvalidQuery);  // StdRegProv has no Name

    const auto calls = World->GetRecorder().Calls();
    // One call only: fetching the parameter object with InParams does not count as a call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Text, "StdRegProv");
    EXPECT_EQ(calls[0].Method, "EnumKey");
    // Stays false if the parameter was not recorded at all, so a missing value fails the test just
    // as a different one does.
    bool sawSubKey = false;
    for (const auto& [name, value] : calls[0].Values)
        if (name == "sSubKeyName") sawSubKey = value.ToString() == "SOFTWARE";
    EXPECT_TRUE(sawSubKey);

    for (const Record& r : World->GetRecorder().All())
        EXPECT_FALSE(Mentions(r, "Pa55")) << r.Text.toStdString();
    World->GetRecorder().Clear();
    EXPECT_TRUE(World->GetRecorder().All().empty());
}

}  // namespace
