// Connecting to simulated computers: names, reachability, credentials and namespaces, checked in
// the platform's order (the host first, then the account, then the namespace).
#include "SimTest.h"

namespace {

using simtest::FailureOf;

// Each case feeds one Connect call with a server name, namespace and account, then checks the
// error code and text or, on success, which computer answered. The cases share a world of one
// local computer and three remote ones, set up so that each reason for refusal can be met alone or
// together with another, which pins down the order of the checks. ConnectLater builds its own
// small worlds and covers what a table cannot: sessions already open when a computer or namespace
// goes away, and a cluster name that moves to another node.
struct ConnectCase {
    const char* Name;
    const char* Server;
    const char* Namespace;
    const char* User;
    const char* Password;
    quint32 Code;         // 0: connects
    const char* Text;     // the platform's text of the error
    const char* Answers;  // the computer that answers, when it connects
};
void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.Name;
}

class Connection : public simtest::SimTest, public testing::WithParamInterface<ConnectCase> {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // The local computer, reached by the dot, localhost, its name or its full name. It is
        // given no account, so the case that uses its address with a user is denied.
        World->AddComputer(simtest::HostInfo("LocalPC", "10.1.0.1", true));
        auto hv = World->AddComputer(simtest::HostInfo("HV1", "10.1.0.5"));
        // One account serves the spellings CORP\admin, corp.test\admin and plain admin in any
        // case; the password must match exactly.
        hv->AddAccount("CORP\\admin", "Secret1");
        hv->UpdateInfo([](hostsim::ComputerInfo& i) { i.Aliases << "hv1-mgmt"; });
        hv->AddNamespace("root\\outer\\inner");  // root\outer only as part of the name
        auto down = World->AddComputer(simtest::HostInfo("Down1", "10.1.0.6"));
        // The account is valid, so a failure on Down1 can be put down to its being unreachable.
        down->AddAccount("CORP\\admin", "Secret1");
        down->SetReachable(false);
        auto trusting = World->AddComputer(simtest::HostInfo("Trusting", "10.1.0.7"));
        // Lets a logon with empty user and password in. HV1 lacks this setting and denies the same
        // logon.
        trusting->UpdateInfo([](hostsim::ComputerInfo& i) { i.TrustsConsoleUser = true; });
    }
};

// Also the code FailureOf reports when nothing failed, so one comparison covers both outcomes.
constexpr quint32 kOk = 0;
constexpr const char* kDenied = "Access is denied.";
constexpr const char* kRpc = "The RPC server is unavailable.";
constexpr const char* kNs = "Invalid namespace";
// Expected when a user name is given for the local computer. A password alone does not cause it:
// LocalPasswordWithoutUser connects.
constexpr quint32 kLocalCredentials = 0x80041064;
constexpr const char* kLocal = "User credentials cannot be used for local connections";

TEST_P(Connection, AnswersAsThePlatformDoes) {
    const ConnectCase& c = GetParam();
    // Declared outside the lambda so that the session is still there for the checks after the
    // connect.
    wmi::Services s;
    const auto f = FailureOf([&] { s = Connect(c.Server, c.Namespace, c.User, c.Password); });
    EXPECT_EQ(f.Code, c.Code) << f.Text.toStdString();
    if (c.Code != kOk) {
        EXPECT_EQ(f.Text, QString::fromUtf8(c.Text));
    } else {
        EXPECT_EQ(s.Server(), QString::fromUtf8(c.Answers));
        // The session really serves: the computer's own name comes back.
        if (s.Namespace().compare("root\\cimv2", Qt::CaseInsensitive) == 0) {
            // Asked in root\cimv2 alone, where this class is read; sessions on root\default or
            // root\outer\inner are checked by server name and nothing more.
            EXPECT_EQ(s.ExecQuery("SELECT Name FROM Win32_ComputerSystem")[0].Value("Name").ToString(),
                      QString::fromUtf8(c.Answers));
        }
    }
}

// The cases named Before carry two faults at once and show which is reported: a bad password hides
// an unknown namespace, an unreachable computer hides a bad password, and a user given for the
// local computer hides an unknown namespace. An empty server name counts as local, but the local
// computer's address counts as remote and so ends in a denied logon.
INSTANTIATE_TEST_SUITE_P(
    Cases, Connection,
    testing::Values(
        ConnectCase{"Healthy", "HV1", "root\\cimv2", "CORP\\admin", "Secret1", kOk, "", "HV1"},
        ConnectCase{"UserWithoutDomain", "HV1", "root\\cimv2", "admin", "Secret1", kOk, "", "HV1"},
        ConnectCase{"UserIgnoresCase", "HV1", "root\\cimv2", "corp\\ADMIN", "Secret1", kOk, "", "HV1"},
        ConnectCase{"DnsDomainOfUser", "HV1", "root\\cimv2", "corp.test\\admin", "Secret1", kOk, "", "HV1"},
        ConnectCase{"WrongPassword", "HV1", "root\\cimv2", "CORP\\admin", "wrong", wmi::codes::AccessDenied,
                    kDenied, ""},
        ConnectCase{"PasswordKeepsCase", "HV1", "root\\cimv2", "CORP\\admin", "secret1",
                    wmi::codes::AccessDenied, kDenied, ""},
        ConnectCase{"OtherDomain", "HV1", "root\\cimv2", "OTHER\\admin", "Secret1", wmi::codes::AccessDenied,
                    kDenied, ""},
        ConnectCase{"UnknownUser", "HV1", "root\\cimv2", "CORP\\guest", "Secret1", wmi::codes::AccessDenied,
                    kDenied, ""},
        ConnectCase{"ConsoleLogonOnRemote", "HV1", "root\\cimv2", "", "", wmi::codes::AccessDenied, kDenied,
                    ""},
        ConnectCase{"ConsoleLogonTrusted", "Trusting", "root\\cimv2", "", "", kOk, "", "TRUSTING"},
        ConnectCase{"UnknownNamespace", "HV1", "root\\nothing", "CORP\\admin", "Secret1",
                    wmi::codes::InvalidNamespace, kNs, ""},
        ConnectCase{"NamespaceWithBackslashAndCase", "HV1", "\\ROOT\\CimV2", "CORP\\admin", "Secret1", kOk,
                    "", "HV1"},
        ConnectCase{"RegistryNamespace", "HV1", "root\\default", "CORP\\admin", "Secret1", kOk, "", "HV1"},
        ConnectCase{"ParentOfANamespace", "HV1", "root\\outer", "CORP\\admin", "Secret1",
                    wmi::codes::InvalidNamespace, kNs, ""},
        ConnectCase{"ChildOfAParent", "HV1", "ROOT\\Outer\\Inner", "CORP\\admin", "Secret1", kOk, "", "HV1"},
        ConnectCase{"CredentialsBeforeNamespace", "HV1", "root\\nothing", "CORP\\admin", "x",
                    wmi::codes::AccessDenied, kDenied, ""},
        ConnectCase{"Unreachable", "Down1", "root\\cimv2", "CORP\\admin", "Secret1",
                    wmi::codes::RpcUnavailable, kRpc, ""},
        ConnectCase{"UnreachableBeforeCredentials", "Down1", "root\\cimv2", "CORP\\admin", "x",
                    wmi::codes::RpcUnavailable, kRpc, ""},
        ConnectCase{"UnknownServer", "Nowhere", "root\\cimv2", "CORP\\admin", "Secret1",
                    wmi::codes::RpcUnavailable, kRpc, ""},
        ConnectCase{"Dot", ".", "root\\cimv2", "", "", kOk, "", "LOCALPC"},
        ConnectCase{"Localhost", "LOCALHOST", "root\\cimv2", "", "", kOk, "", "LOCALPC"},
        ConnectCase{"LocalByName", "localpc", "root\\cimv2", "", "", kOk, "", "LOCALPC"},
        ConnectCase{"LocalByFqdn", "LocalPC.Corp.Test", "root\\cimv2", "", "", kOk, "", "LOCALPC"},
        ConnectCase{"DotWithUser", ".", "root\\cimv2", "CORP\\admin", "Secret1", kLocalCredentials, kLocal,
                    ""},
        ConnectCase{"LocalhostWithUser", "localhost", "root\\cimv2", "admin", "", kLocalCredentials, kLocal,
                    ""},
        ConnectCase{"LocalByNameWithUser", "LOCALPC", "root\\cimv2", "admin", "x", kLocalCredentials, kLocal,
                    ""},
        ConnectCase{"LocalByFqdnWithUser", "localpc.corp.test", "root\\cimv2", "admin", "x",
                    kLocalCredentials, kLocal, ""},
        ConnectCase{"NoServerWithUser", "", "root\\cimv2", "admin", "x", kLocalCredentials, kLocal, ""},
        ConnectCase{"LocalCredentialsBeforeNamespace", ".", "root\\nothing", "admin", "x", kLocalCredentials,
                    kLocal, ""},
        ConnectCase{"LocalPasswordWithoutUser", ".", "root\\cimv2", "", "x", kOk, "", "LOCALPC"},
        ConnectCase{"LocalByAddressIsRemote", "10.1.0.1", "root\\cimv2", "admin", "x",
                    wmi::codes::AccessDenied, kDenied, ""},
        ConnectCase{"RemoteByFqdn", "hv1.corp.test", "root\\cimv2", "admin", "Secret1", kOk, "", "HV1"},
        ConnectCase{"RemoteByAlias", "HV1-MGMT", "root\\cimv2", "admin", "Secret1", kOk, "", "HV1"},
        ConnectCase{"RemoteByAddress", "10.1.0.5", "root\\cimv2", "admin", "Secret1", kOk, "", "HV1"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Starts without the computers of the case table, so each test adds just those it needs.
class ConnectLater : public simtest::SimTest {};

TEST_F(ConnectLater, OpenSessionFailsOnceTheComputerGoesDownOrTheNamespaceGoes) {
    auto hv = World->AddComputer("HV1", "admin", "pw");
    auto space = hv->AddNamespace("root\\extra");
    // A class without instances is enough: the query returns zero rows while the namespace exists
    // and fails once it is gone.
    space->DefineClass(hostsim::ClassDef("Extra_Thing").Key("Id"));
    auto cimv2 = Connect("HV1", "root\\cimv2", "admin", "pw");
    // Both sessions are opened before anything changes, since the test is about sessions already
    // in use.
    auto extra = Connect("HV1", "root\\extra", "admin", "pw");
    EXPECT_EQ(extra.ExecQuery("SELECT * FROM Extra_Thing").Count(), 0);

    // Written in another case than when it was added; namespace names ignore case here as well.
    hv->RemoveNamespace("ROOT\\Extra");
    // The open session fails at its next query, with the same code a new connection gets below.
    EXPECT_EQ(FailureOf([&] { extra.ExecQuery("SELECT * FROM Extra_Thing"); }).Code,
              wmi::codes::InvalidNamespace);
    EXPECT_EQ(FailureOf([&] { Connect("HV1", "root\\extra", "admin", "pw"); }).Code,
              wmi::codes::InvalidNamespace);

    hv->SetReachable(false);
    const auto f = FailureOf([&] { cimv2.ExecQuery("SELECT * FROM Win32_OperatingSystem"); });
    EXPECT_EQ(f.Code, wmi::codes::RpcUnavailable);
    EXPECT_EQ(f.Text, "The RPC server is unavailable.");
    // No new connection is made: the same session must serve again once the computer is back.
    hv->SetReachable(true);
    EXPECT_EQ(cimv2.ExecQuery("SELECT * FROM Win32_OperatingSystem").Count(), 1);
}

TEST_F(ConnectLater, ClusterNameReachesItsFirstReachableNode) {
    // Kept so that the node can be taken down later. Both nodes have the same account, so the
    // logon succeeds whichever one answers.
    auto n1 = World->AddComputer("Node1", "admin", "pw");
    World->AddComputer("Node2", "admin", "pw");
    hostsim::ClusterData data;
    data.Name = "CL1";
    data.Domain = "corp.test";
    // The order matters: Node1 answers while it is reachable, and Node2 after that.
    data.Nodes = {"Node1", "Node2"};
    World->AddCluster(data);

    // The session reports the node that answered, not the cluster, and the cluster is found by
    // full name or short name.
    EXPECT_EQ(Connect("cl1.corp.test", "root\\cimv2", "admin", "pw").Server(), "NODE1");
    n1->SetReachable(false);
    EXPECT_EQ(Connect("CL1", "root\\cimv2", "admin", "pw").Server(), "NODE2");
}

}  // namespace
