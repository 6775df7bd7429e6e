// The machine and host collections, the name lists and the links between machines, hosts and
// clusters, in a manager without any host behind it.
#include "manager/TKessavar.h"

#include "platform/ui/Clock.h"
#include "platform/ui/Wait.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <ostream>

// Checks how the manager's collections of machines, hosts and clusters stay consistent as items
// are added, moved, selected and deleted. The fixture starts a manager with two unconnected hosts,
// and most tests add machines to them through one helper. The manager's machine collection decides
// which machines exist, while hosts and clusters keep name lists that point into it. Tests change
// one side of a link and then read the other, so they show which setters and deletions update
// both.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

class ModelLists : public testing::Test {
protected:
    // The log folder is set before the manager is created, so that the manager starts with the
    // temporary folder already in place.
    void SetUp() override {
        TKessavar::SetLogFolder(Folder.path());
        Manager = std::make_unique<TKessavar>(nullptr, QStringList{"orrin"});
        HostA = Manager->HyperVServerCollection.Add(false);
        HostA->ServerNameOrIP = "HV-A";
        HostB = Manager->HyperVServerCollection.Add(false);
        HostB->ServerNameOrIP = "HV-B";
    }
    // The manager goes first, while its log folder still exists; the temporary folder is a fixture
    // member and is removed only after TearDown. The path is then cleared so that it does not
    // carry over into later tests.
    void TearDown() override {
        Manager.reset();
        TKessavar::SetLogFolder({});
    }
    // The name is assigned after Add, so the host's list has already stored an entry with an empty
    // string. Lookups through ItemByName work all the same because they read the machine's current
    // name.
    std::shared_ptr<TVirtualMachineItem> Machine(const std::shared_ptr<THyperVServerItem>& host,
                                                 const QString& name, const QString& element = {}) {
        auto vm = Manager->VirtualMachineCollection.Add(host, host->ServerVersion());
        vm->Name = name;
        vm->ElementName = element;
        return vm;
    }
    QTemporaryDir Folder;
    std::unique_ptr<TKessavar> Manager;
    std::shared_ptr<THyperVServerItem> HostA, HostB;
};

// Both hosts have a machine with the same names, so the host alone decides which one is found, and
// a null host finds none. ItemByName ignores case; ItemByElementName does not.
TEST_F(ModelLists, MachineLookupsByHostNameAndElementName) {
    auto abc = Machine(HostA, "ABC", "Web");
    Machine(HostB, "ABC", "Web");
    auto& all = Manager->VirtualMachineCollection;
    EXPECT_EQ(all.ItemByName(HostA, "abc"), abc);
    EXPECT_EQ(all.ItemByName(HostB, "abc"), all.Items(1));
    EXPECT_EQ(all.ItemByName(nullptr, "abc"), nullptr);
    EXPECT_EQ(all.ItemByElementName(HostA, "Web"), abc);
    EXPECT_EQ(all.ItemByElementName(HostA, "web"), nullptr);
    EXPECT_EQ(all.IndexOf(abc), 0);
    EXPECT_EQ(all.NewItem.lock(), all.Items(1));
}

TEST_F(ModelLists, AMachineListedBeforeItsNameIsFoundByItsCurrentName) {
    auto vm = Manager->VirtualMachineCollection.Add(HostA, wmi2016);  // listed with an empty name
    vm->Name = "1B2C-GUID";
    EXPECT_EQ(HostA->VMList.ItemByName("1b2c-guid"), vm);
    // ItemByStrName searches the string stored when the machine was listed, which is still empty.
    EXPECT_EQ(HostA->VMList.ItemByStrName("1B2C-GUID"), nullptr);
    EXPECT_EQ(HostA->VMList.Strings(0), "");
    EXPECT_EQ(vm->wmiVersion, wmi2016);
}

TEST_F(ModelLists, MovingAMachineToAnotherHostLeavesTheOldList) {
    auto vm = Machine(HostA, "M1");
    // One call updates both ends: the entry leaves the list of HostA and appears in that of HostB.
    vm->SetHost(HostB);
    EXPECT_EQ(HostA->VMList.Count(), 0);
    EXPECT_EQ(HostB->VMList.ItemByName("M1"), vm);
    EXPECT_EQ(vm->Host(), HostB);
    HostB->VMList.Delete(0);  // a host list's delete also clears the machine's host
    EXPECT_EQ(vm->Host(), nullptr);
}

TEST_F(ModelLists, ADeletedMachineLeavesEveryListAndTheSelection) {
    auto cluster = Manager->HyperVClusterCollection.Add();
    auto vm = Machine(HostA, "M1");
    auto other = Machine(HostA, "M2");
    vm->SetHyperVCluster(cluster);
    Manager->SelectMachine(vm);
    ASSERT_EQ(Manager->CurrentMachine(), vm);

    std::weak_ptr<TVirtualMachineItem> gone = vm;
    // This extra owner lets the test look at the machine after its deletion, when neither the
    // lists nor the selection refer to it any more.
    std::shared_ptr<TVirtualMachineItem> heldByAThread = vm;  // a worker that still works on it
    Manager->VirtualMachineCollection.Delete(Manager->VirtualMachineCollection.IndexOf(vm));
    vm.reset();

    EXPECT_EQ(HostA->VMList.Count(), 1);
    EXPECT_EQ(HostA->VMList.ItemByName("M1"), nullptr);
    EXPECT_EQ(cluster->VMList.Count(), 0);
    EXPECT_EQ(Manager->CurrentMachine(), nullptr);
    EXPECT_FALSE(heldByAThread->IsFocused);
    EXPECT_EQ(HostA->VMList.ItemByName("M2"), other);
    // Once the last owner here lets go, the object must be gone, which shows that no list, cluster
    // or selection still holds it.
    heldByAThread.reset();
    EXPECT_TRUE(gone.expired());
}

TEST_F(ModelLists, AMachineNoLongerInTheCollectionDropsOutOfAListThatStillPointsToIt) {
    auto vm = Machine(HostA, "M1");
    // The object stays alive through these pointers, so the zero count below cannot come from an
    // expired pointer: the list drops the entry because the collection no longer has the machine.
    auto strong = vm;
    Manager->VirtualMachineCollection.Delete(0);
    HostA->VMList.Add(strong);  // a stale entry, added behind the collection's back
    EXPECT_EQ(HostA->VMList.Count(), 0);
}

TEST_F(ModelLists, MovingBetweenClustersKeepsTheOtherEntriesAndTheHost) {
    auto a = Manager->HyperVClusterCollection.Add();
    auto b = Manager->HyperVClusterCollection.Add();
    auto m1 = Machine(HostA, "M1");
    auto m2 = Machine(HostA, "M2");
    m1->SetHyperVCluster(a);
    m2->SetHyperVCluster(a);
    // Only the entry of m1 moves from a to b; m2 stays in a, and the link to the host is
    // independent of the cluster.
    m1->SetHyperVCluster(b);
    EXPECT_EQ(a->VMList.Count(), 1);
    EXPECT_EQ(a->VMList.ItemByName("M2"), m2);
    EXPECT_EQ(b->VMList.ItemByName("M1"), m1);
    EXPECT_EQ(m1->Host(), HostA);
    EXPECT_EQ(HostA->VMList.ItemByName("M1"), m1);
    // A cluster that no longer lists the machine is forgotten by its getter.
    b->VMList.Remove(m1.get());
    EXPECT_EQ(m1->HyperVCluster(), nullptr);
}

TEST_F(ModelLists, HostLookupsAndClusterMembership) {
    auto cluster = Manager->HyperVClusterCollection.Add();
    HostA->ServerNameOrIP = "node1.corp.test";
    // Listing the host under a cluster also sets the host's own cluster, which is why the two
    // SetHVCluster calls that follow change nothing.
    cluster->ServerList.Add("NODE1", HostA);
    auto other = Manager->HyperVClusterCollection.Add();
    HostA->SetHVCluster(other);  // the first cluster keeps the host
    HostA->SetHVCluster(nullptr);
    EXPECT_EQ(HostA->HyperVCluster(), cluster);

    auto& hosts = Manager->HyperVServerCollection;
    // A null cluster restricts the search to hosts outside any cluster, so HostA is not found but
    // HV-B is. The overload without a cluster searches them all.
    EXPECT_EQ(hosts.ItemByName(nullptr, "NODE1.corp.test"), nullptr);
    EXPECT_EQ(hosts.ItemByName("NODE1.corp.test"), HostA);
    EXPECT_EQ(hosts.ItemByName(cluster, "node1.CORP.test"), HostA);
    EXPECT_EQ(hosts.ItemByName(nullptr, "hv-b"), HostB);
    // The short node name is kept in the cluster's list and has its own lookup. ItemByName goes by
    // the host's name, node1.corp.test, and does not accept the short form.
    EXPECT_EQ(cluster->ServerList.ItemByClusterSrvName("node1"), HostA);
    EXPECT_EQ(cluster->ServerList.ItemByName("node1"), nullptr);
    cluster->ServerList.Delete(0);
    EXPECT_EQ(HostA->HyperVCluster(), cluster);  // nil never clears it
}

TEST_F(ModelLists, HostCollectionAddSetsHiddenTemporaryAndManagerDefaults) {
    // The argument sets Hidden and Temporary together; Insert takes only a position and gives a
    // visible host.
    auto hidden = Manager->HyperVServerCollection.Add(true);
    EXPECT_TRUE(hidden->Hidden);
    EXPECT_TRUE(hidden->Temporary);
    EXPECT_EQ(hidden->MyBrackwell, Manager.get());
    EXPECT_EQ(hidden->Status, ssNotConnected);
    EXPECT_FALSE(hidden->Active);
    EXPECT_EQ(hidden->RDPPort, "2179");
    // Thirty-six characters are 32 hex digits and four hyphens, so the GUID comes without braces.
    EXPECT_EQ(hidden->InstanceGUID().size(), 36);
    EXPECT_EQ(hidden->NVS.Item("__ProviderArchitecture").ToInt(), 64);
    auto inserted = Manager->HyperVServerCollection.Insert(0);
    EXPECT_FALSE(inserted->Hidden);
    EXPECT_EQ(Manager->HyperVServerCollection.IndexOf(inserted), 0);
}

// The generation is 0 until a sub type is set, and a later sub type replaces the earlier result.
TEST_F(ModelLists, SubTypeDecidesTheMachineGeneration) {
    auto vm = Machine(HostA, "M1");
    EXPECT_EQ(vm->VMGeneration(), 0);
    vm->SetVirtualSystemSubType("Microsoft:Hyper-V:SubType:2");
    EXPECT_EQ(vm->VMGeneration(), 2);
    vm->SetVirtualSystemSubType("Microsoft:Hyper-V:SubType:1");
    EXPECT_EQ(vm->VMGeneration(), 1);
    vm->SetVirtualSystemSubType("Microsoft:Hyper-V:subtype:2");  // case-sensitive
    EXPECT_EQ(vm->VMGeneration(), 1);
}

TEST_F(ModelLists, StateTextFollowsTheHost) {
    auto vm = Machine(HostA, "M1");
    vm->EnabledState = 2;
    // A new host is not connected, and that takes precedence over the machine's own state. State 2
    // reads as Running only once the host is connected, and without a host the text is empty.
    EXPECT_EQ(vm->EnabledStateAsString(), "Host offline");
    HostA->Status = ssConnected;
    EXPECT_EQ(vm->EnabledStateAsString(), "Running");
    vm->SetHost(nullptr);
    EXPECT_EQ(vm->EnabledStateAsString(), "");
}

TEST_F(ModelLists, ClearMachinesOfOneHostResetsItsPolls) {
    Machine(HostA, "M1");
    Machine(HostB, "M2");
    HostA->LastPoll = ui::Now();
    Manager->ClearMachines(HostA);
    EXPECT_EQ(Manager->VirtualMachineCollection.Count(), 1);
    // Clearing moves LastPoll into the past, from the present to between 65 and 70 seconds ago.
    // The upper bound leaves almost five seconds for a slow run.
    EXPECT_LT(HostA->LastPoll.msecsTo(ui::Now()), 70000);
    EXPECT_GE(HostA->LastPoll.msecsTo(ui::Now()), 65000);
    // Null means the machines of every host, and the hosts' own lists are emptied too.
    Manager->ClearMachines(nullptr);
    EXPECT_EQ(Manager->VirtualMachineCollection.Count(), 0);
    EXPECT_EQ(HostB->VMList.Count(), 0);
}

TEST_F(ModelLists, FreeingAHostFreesItsMachines) {
    Machine(HostA, "M1");
    Machine(HostB, "M2");
    std::weak_ptr<THyperVServerItem> weak = HostA;
    std::shared_ptr<THyperVServerItem> extracted;
    {
        std::scoped_lock lock(Manager->ModelLock);
        // Extract hands the host over instead of destroying it, so the lock covers only the change
        // to the collection.
        extracted = Manager->HyperVServerCollection.Extract(Manager->HyperVServerCollection.IndexOf(HostA));
    }
    HostA.reset();
    // HostA was released just before, so this is the last pointer the test holds. Releasing it
    // under ModelLock could block the thread being waited for if that thread needs the lock.
    extracted.reset();  // outside the lock: the host waits for its thread
    // The host's thread may hold it for the rest of a cycle; whichever lets go last frees it and
    // its machines.
    EXPECT_TRUE(ui::WaitUntil(
        [&] {
            // The lock is taken anew for each check and released in between, so the host's thread
            // can get it and finish.
            std::scoped_lock lock(Manager->ModelLock);
            return weak.expired() && Manager->VirtualMachineCollection.Count() == 1;
        },
        10000));
    std::scoped_lock lock(Manager->ModelLock);
    // Stops here on a wrong count, because the next line reads item 0.
    ASSERT_EQ(Manager->VirtualMachineCollection.Count(), 1);
    EXPECT_EQ(Manager->VirtualMachineCollection.Items(0)->Name, "M2");
}

}  // namespace
