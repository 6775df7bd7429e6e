// The worlds the detail pages are tested on, as the virtualization namespaces serve them: snapshot
// trees of several roots (as a removed root snapshot leaves them) and deep chains, each setting's
// Parent naming its parent's setting or null for a root; and the replication settings a fixture
// gives each side of a relationship, null where it says so, defaults where it says nothing.
#include "tests/hostsim/virt/VirtTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace virttest;

// ORRIN_FIXTURES_DIR is joined to the slash at compile time, so it must expand to a string
// literal; a variable would not compile here.
QString FixturePath(const char* name) {
    return QStringLiteral(ORRIN_FIXTURES_DIR "/") + QLatin1String(name);
}

// Each test puts a world in place with Use, connects to it through Space, and reads it back
// through queries. Tree reduces a machine's settings to a sorted list of links, so that a whole
// tree is compared in one expectation.
class Worlds : public VirtTest {
protected:
    // The old world is uninstalled before the member lets go of it. The new one is installed from
    // the member, so a test that changes the model through World changes the same world its
    // clients read. Tests call this before Space.
    void Use(std::shared_ptr<hostsim::World> world) {
        hostsim::UninstallWorld();
        World = std::move(world);
        hostsim::InstallWorld(World);
    }
    // Generation 1 or 2 chooses the namespace. The account is fixed, so a world built by hand must
    // list the same user and password, as the deep chain's does.
    wmi::Services Space(const char* host, int generation) {
        return Connect(QLatin1String(host), hostsim::virt::NamespaceOf(generation), QStringLiteral("admin"),
                       QStringLiteral("secret"));
    }
    // A machine's settings, each as "name<parent name" ("<" alone for a root, whose Parent must be
    // null, not an empty text); the realized setting is "*". The parent is found by the InstanceID
    // key of the Parent path, as a client reads it.
    static QStringList Tree(const wmi::Services& s, int generation, const QString& id) {
        // The class has the same name in both generations, but the property naming the owning
        // machine differs: SystemName in the first, VirtualSystemIdentifier in the second.
        const QString query =
            generation == 1
                ? QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE SystemName = '%1'")
                      .arg(id)
                : QStringLiteral(
                      "SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemIdentifier "
                      "= '%1'")
                      .arg(id);
        const wmi::ObjectSet rows = s.ExecQuery(query);
        // All names are gathered before any link is resolved, because a child's row may come ahead
        // of its parent's.
        QMap<QString, QString> names;
        for (int i = 0; i < rows.Count(); ++i) {
            const QString instance = rows[i].Value("InstanceID").ToString();
            // The realized setting is the one whose InstanceID is "Microsoft:" followed by the
            // machine's own id. Case is ignored, so the spelling of the id's hex letters does not
            // matter.
            const bool realized =
                instance.compare(QStringLiteral("Microsoft:") + id, Qt::CaseInsensitive) == 0;
            names[instance] = realized ? QStringLiteral("*") : rows[i].Value("ElementName").ToString();
        }
        QStringList tree;
        for (int i = 0; i < rows.Count(); ++i) {
            // Only a null Parent leaves the name empty and gives "Installed<". Anything else
            // starts as "?", so an empty text, a path without an InstanceID key or a parent that
            // is not among the rows gives "Installed<?" and cannot pass for a root.
            const wmi::Variant parent = rows[i].Value("Parent");
            QString parentName;
            if (!parent.IsNull()) {
                parentName = QStringLiteral("?");
                for (const auto& [key, value] : wmi::ObjectPath(parent.ToString()).Keys())
                    if (key == QLatin1String("InstanceID"))
                        parentName = names.value(value, QStringLiteral("?"));
            }
            tree << names[rows[i].Value("InstanceID").ToString()] + u'<' + parentName;
        }
        // Row order is not under test. Expected lists must be in the same plain text order, in
        // which "*" comes before letters.
        tree.sort();
        return tree;
    }
};

// These are the machine ids used in snapshot-trees.json. The deep chain's fixture takes the second
// one again for a machine of its own.
constexpr const char* kFresh = "6A1E0C2D-0000-4000-8000-000000000001";
constexpr const char* kWeb = "6A1E0C2D-0000-4000-8000-000000000002";
constexpr const char* kLab = "6A1E0C2D-0000-4000-8000-000000000003";

TEST_F(Worlds, SnapshotTreesServeEveryRootOnBothGenerations) {
    Use(hostsim::World::FromFile(FixturePath("snapshot-trees.json")));
    struct Case {
        const char* Machine;
        QStringList Tree;
    };
    // The last machine has three roots: Rebuilt leads through Configured to the realized setting,
    // Installed has the children Joined and Tools with Patched below Joined, and Scratch stands
    // alone. The first machine has no snapshots, so its realized setting is itself a root.
    const std::vector<Case> cases = {
        {kFresh, {"*<"}},
        {kWeb, {"*<After update", "After update<Before update", "Before update<"}},
        {kLab,
         {"*<Configured", "Configured<Rebuilt", "Installed<", "Joined<Installed", "Patched<Joined",
          "Rebuilt<", "Scratch<", "Tools<Installed"}},
    };
    for (int generation : {1, 2}) {
        const wmi::Services s = Space("HV1", generation);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Machine << " generation " << generation);
            EXPECT_EQ(Tree(s, generation, QLatin1String(c.Machine)), c.Tree);
        }
    }
}

TEST_F(Worlds, RemovingARootSnapshotLeavesItsChildrenAsRoots) {
    Use(hostsim::World::FromFile(FixturePath("snapshot-trees.json")));
    // With no transition time the removal is over when the method returns, so the tree can be read
    // at once without waiting for a job.
    Model(World->Find(QStringLiteral("HV1")))->SetTransitionMs(0);
    const wmi::Services v1 = Space("HV1", 1);
    auto in = InParams(v1, QStringLiteral("Msvm_VirtualSystemManagementService"),
                       QStringLiteral("RemoveVirtualSystemSnapshot"));
    // The snapshot is handed over as an object path, with its InstanceID quoted inside the text.
    // It is the setting the earlier tree shows as Installed.
    in.SetValue(QStringLiteral("SnapshotSettingData"),
                QStringLiteral("Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:"
                               "6A1E0C2D-0000-4000-8000-000000000201\""));
    // Zero means completed, where a started job would return 4096. The assertion stops the test
    // here, since the trees below mean nothing if the removal did not happen.
    ASSERT_EQ(v1.ExecMethod(ServicePath(v1), QStringLiteral("RemoveVirtualSystemSnapshot"), in)
                  .Value("ReturnValue")
                  .ToInt(),
              0);
    // Installed is gone. Its direct children Joined and Tools now have a null Parent, while
    // Patched keeps Joined and the other two trees are unchanged.
    const QStringList expected{"*<Configured", "Configured<Rebuilt", "Joined<", "Patched<Joined",
                               "Rebuilt<",     "Scratch<",           "Tools<"};
    EXPECT_EQ(Tree(v1, 1, QLatin1String(kLab)), expected);
    // The removal went through the first generation's namespace, and the second must show the same
    // result, as both serve one model.
    EXPECT_EQ(Tree(Space("HV1", 2), 2, QLatin1String(kLab)), expected);
}

// A chain far deeper than any tree walk by recursion should meet, from a fixture of nested
// children: every link is served, the oldest snapshot the only root.
TEST_F(Worlds, ADeepChainIsServedWholeFromItsFixture) {
    // The snapshots are named S0 to S299, the number being the depth.
    constexpr int depth = 300;
    // The innermost snapshot is marked current, which makes it the parent of the realized setting.
    // The loop then wraps it from the inside out: S298 gets S299 as its only child, and so on
    // until the value holds S0 and everything below it.
    QJsonObject chain{{QStringLiteral("name"), QStringLiteral("S%1").arg(depth - 1)},
                      {QStringLiteral("current"), true}};
    for (int i = depth - 2; i >= 0; --i)
        chain = QJsonObject{{QStringLiteral("name"), QStringLiteral("S%1").arg(i)},
                            {QStringLiteral("children"), QJsonArray{chain}}};
    const QJsonObject fixture{
        {QStringLiteral("computers"),
         QJsonArray{QJsonObject{
             {QStringLiteral("name"), QStringLiteral("HV1")},
             {QStringLiteral("accounts"),
              QJsonArray{QJsonObject{{QStringLiteral("user"), QStringLiteral("admin")},
                                     {QStringLiteral("password"), QStringLiteral("secret")}}}},
             {QStringLiteral("os"), QJsonObject{{QStringLiteral("version"), QStringLiteral("10.0.14393")}}},
             {QStringLiteral("virtualization"),
              QJsonObject{{QStringLiteral("machines"),
                           QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("deep")},
                                                  {QStringLiteral("id"), QLatin1String(kWeb)},
                                                  {QStringLiteral("snapshots"), QJsonArray{chain}}}}}}}}}}};
    // Written out and read back, as a fixture file is.
    Use(hostsim::World::FromJson(QJsonDocument(fixture).toJson(QJsonDocument::Compact)));
    // There are 301 entries: the realized setting under S299, the root S0, and 299 links such as
    // "S1<S0".
    QStringList expected{QStringLiteral("*<S%1").arg(depth - 1), QStringLiteral("S0<")};
    for (int i = 1; i < depth; ++i) expected << QStringLiteral("S%1<S%2").arg(i).arg(i - 1);
    // The loop adds links by number, but text order puts "S10<S9" before "S2<S1", so the list is
    // sorted as Tree sorts its own.
    expected.sort();
    EXPECT_EQ(Tree(Space("HV1", 2), 2, QLatin1String(kWeb)), expected);
}

// ---------------------------------------------------------------------------------------------
// Replication settings

TEST_F(Worlds, ReplicationSettingsComeFromEachSidesFixtureNullWhereItSaysSo) {
    Use(hostsim::World::FromFile(FixturePath("replication-settings.json")));
    struct Case {
        const char* Host;
        const char* Machine;
        QStringList Values;  // authentication, port, history, interval; "null" for null
    };
    // The first machine reads alike on both hosts. The second shows that each side has its own
    // values: null on HV1, where the fixture says so, and defaults on HV2.
    const std::vector<Case> cases = {
        {"HV1", "5F0C7B2E-41D6-4A8E-9C3B-2D7E1F0A6B94", {"2", "443", "4", "1"}},
        {"HV2", "5F0C7B2E-41D6-4A8E-9C3B-2D7E1F0A6B94", {"2", "443", "4", "1"}},
        {"HV1", "5F0C7B2E-41D6-4A8E-9C3B-2D7E1F0A6B95", {"null", "null", "null", "null"}},
        // Nothing given: Kerberos on the host's HTTP port, no further points, no interval.
        {"HV2", "5F0C7B2E-41D6-4A8E-9C3B-2D7E1F0A6B95", {"1", "8080", "0", "0"}},
        // A certificate without a port: the host's HTTPS port.
        {"HV2", "5F0C7B2E-41D6-4A8E-9C3B-2D7E1F0A6B97", {"2", "8443", "0", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Host << " " << c.Machine);
        const wmi::ObjectSet rows = Space(c.Host, 2).ExecQuery(
            QStringLiteral("SELECT * FROM Msvm_ReplicationSettingData WHERE VirtualSystemIdentifier = '%1'")
                .arg(QLatin1String(c.Machine)));
        // Exactly one settings object is expected for each side, and rows[0] is read only once
        // that is certain.
        ASSERT_EQ(rows.Count(), 1);
        QStringList values;
        // These names must stay in the order of Case::Values, because the two lists are compared
        // position by position.
        for (const char* name : {"AuthenticationType", "RecoveryServerPortNumber", "RecoveryHistory",
                                 "ApplicationConsistentSnapshotInterval"}) {
            const wmi::Variant v = rows[0].Value(QLatin1String(name));
            // Null is tested before the conversion, which keeps a null setting apart from a
            // default of 0.
            values << (v.IsNull() ? QStringLiteral("null") : QString::number(v.ToInt()));
        }
        EXPECT_EQ(values, c.Values);
    }
    // A machine outside any relationship has no settings at all.
    EXPECT_EQ(
        Space("HV1", 2)
            .ExecQuery(QStringLiteral("SELECT * FROM Msvm_ReplicationSettingData WHERE "
                                      "VirtualSystemIdentifier = '5F0C7B2E-41D6-4A8E-9C3B-2D7E1F0A6B96'"))
            .Count(),
        0);
}

// This needs no fixture class: loading is expected to throw, so no world is ever installed or
// connected to.
TEST(ReplicationSettingsFixture, AValueOfTheWrongKindFailsWithItsPlace) {
    struct Case {
        const char* Member;
        const char* Value;
        const char* Why;
    };
    // The raw strings keep their inner quotes and so become JSON texts where a number belongs.
    // 70000 is above 65535, the highest port, and -1 is below zero.
    const std::vector<Case> cases = {
        {"authenticationType", R"("password")", "not a number"},
        {"recoveryServerPort", "70000", "out of range"},
        {"recoveryHistory", R"("many")", "not a number"},
        {"applicationConsistentSnapshotInterval", "-1", "out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Member);
        // Both places are filled by one arg call. The second stands without quotes in the
        // template, so the case decides the JSON kind: the port's line becomes
        // "recoveryServerPort": 70000.
        const QByteArray fixture =
            QStringLiteral(R"({ "computers": [{ "name": "HV1", "os": { "version": "10.0.14393" },
                "virtualization": { "machines": [{ "name": "shop", "generation": 2,
                  "replication": { "mode": "primary", "%1": %2 } }] } }] })")
                .arg(QLatin1String(c.Member), QLatin1String(c.Value))
                .toUtf8();
        try {
            hostsim::World::FromJson(fixture, QStringLiteral("world.json"));
            // This is reached only if the load did not throw. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "loaded";
        } catch (const hostsim::WorldError& e) {
            // The message must hold the path and the reason together, such as
            // "replication.recoveryServerPort: out of range". What surrounds them is left open.
            EXPECT_TRUE(e.Message().contains(
                QStringLiteral("replication.%1: %2").arg(QLatin1String(c.Member), QLatin1String(c.Why))))
                << e.Message().toStdString();
        }
    }
}

}  // namespace
