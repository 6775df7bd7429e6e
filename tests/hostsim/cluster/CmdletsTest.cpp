// Add-ClusterVirtualMachineRole as the console's script runs it on a node: the machine becomes a
// group and a "Virtual Machine <name>" resource of the cluster, owned by the node it runs on, seen
// at once in root\MSCluster and the hive; an unknown or clustered machine is an error.
#include "ClusterTest.h"

#include "hostsim/PowerShell.h"

namespace {

using clustertest::ClusterTest;

class ClusterCmdlets : public ClusterTest {
protected:
    hostsim::ps::RunResult Run(const std::shared_ptr<hostsim::Computer>& on, const QString& name) {
        hostsim::ps::RunContext context;
        context.Host = on.get();
        context.Stop = std::make_shared<std::atomic<bool>>(false);
        return hostsim::ps::RunCommand(context,
                                       "Import-Module FailoverClusters\r\n"
                                       "Add-ClusterVirtualMachineRole -VirtualMachine " +
                                           name);
    }
};

TEST_F(ClusterCmdlets, AddsTheMachineOwnedByTheNodeItRunsOn) {
    // Run on N2, the machine is N1's and off.
    const auto result = Run(N2, "'loose'");
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_TRUE(result.Errors.isEmpty()) << result.Errors.join('\n').toStdString();

    const auto s = Cluster6();
    const auto rows =
        s.ExecQuery("SELECT * FROM MSCluster_Resource WHERE Name = 'Virtual Machine loose'").All();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Value("Type").ToString(), "Virtual Machine");
    EXPECT_EQ(rows[0].Value("OwnerGroup").ToString(), "loose");
    EXPECT_EQ(rows[0].Value("OwnerNode").ToString(), "N1");
    EXPECT_EQ(rows[0].Value("State").ToInt64(), 3);
    EXPECT_EQ(hostsim::GetValue(*rows[0].Value("PrivateProperties").ToObjectData(), "VmID").ToString(),
              Model(N1)->FindMachine("loose")->Id);
    EXPECT_EQ(Column(s, "SELECT GroupType FROM MSCluster_ResourceGroup WHERE Name = 'loose'", "GroupType"),
              QStringList({"111"}));
    const QString id = Cluster->Data().FindGroup("loose")->Id;
    EXPECT_TRUE(N2->GetRegistry().KeyExists(hostsim::reg::HKEY_LOCAL_MACHINE, "Cluster\\Groups\\" + id));
}

TEST_F(ClusterCmdlets, UnknownOrClusteredMachinesAreErrors) {
    struct Case {
        const char* Name;
        const char* Machine;
        const char* Says;
    };
    for (const Case& c : {Case{"Unknown", "'nosuch'", "There is no virtual machine named 'nosuch'"},
                          Case{"Clustered", "'web'", "already clustered"},
                          Case{"ClusteredByQuotedName", "'db \"main\"'", "already clustered"}}) {
        SCOPED_TRACE(c.Name);
        const size_t groups = Cluster->Data().Groups.size();
        const auto result = Run(N1, c.Machine);
        ASSERT_EQ(result.Errors.size(), 1);
        EXPECT_TRUE(result.Errors[0].contains(c.Says)) << result.Errors[0].toStdString();
        EXPECT_EQ(Cluster->Data().Groups.size(), groups);
    }
    // A computer that is no node has no cluster to add to.
    const auto console = World->ComputerNamed("CONSOLE");
    EXPECT_EQ(Run(console, "'loose'").Errors.size(), 1);
}

}  // namespace
