// The computer systems of the virtualization namespaces: the host and its machines, planned
// machines, the integration components of running machines, and the associations between systems
// and their devices or the systems they depend on.
#include "hostsim/virt/ClassFamilies.h"

namespace hostsim::virt::rows {

using wmi::CimType;

namespace {

// The fixed last part of each component's DeviceID. It is the same for all machines; the machine's
// id in front of it makes the whole value unique.
constexpr const char* HeartbeatDevice = "84EAAE65-2F2E-45F5-9BB5-0E857DC8EB47";
constexpr const char* ShutdownDevice = "9F8233AC-BE49-4C79-8EE3-E7E1985B2077";

// Declares the properties in which the two generations differ along with the shared ones.
// HostSystem and MachineSystem set the second generation's properties only when s.Gen is 2, so a
// property moved between the branches here has to move there too.
void ComputerSystemProperties(ClassDef& c, int gen) {
    c.Key("CreationClassName")
        .Key("Name")
        .Property("OnTimeInMilliseconds", CimType::UInt64)
        .Property("ProcessID", CimType::UInt32)
        .Property("TimeOfLastConfigurationChange", CimType::DateTime);
    if (gen == 1) {
        c.Array("AssignedNumaNodeList", CimType::UInt16);
    } else {
        c.Property("NumberOfNumaNodes", CimType::UInt16)
            .Property("ReplicationState", CimType::UInt16)
            .Property("ReplicationHealth", CimType::UInt16)
            .Property("ReplicationMode", CimType::UInt16)
            .Property("FailedOverReplicationType", CimType::UInt16)
            .Property("LastReplicationType", CimType::UInt16)
            .Property("LastApplicationConsistentReplicationTime", CimType::DateTime)
            .Property("LastReplicationTime", CimType::DateTime)
            .Property("LastSuccessfulBackupTime", CimType::DateTime)
            .Property("EnhancedSessionModeState", CimType::UInt16);
    }
}

// A component exists when integration services as a whole and the one asked for are both on, and
// the machine is in a state that can have it. Paused passes, as do the passing states other than
// Starting. The component rows and the links to them both rely on this test.
bool HasComponent(const Machine& m, bool heartbeat) {
    if (!m.IntegrationServices || !(heartbeat ? m.Heartbeat : m.Shutdown)) return false;
    return m.State != MachineState::Off && m.State != MachineState::Saved &&
           m.State != MachineState::Starting;
}

// Builds the row of one component. SystemName takes the machine's id, which is the Name key of its
// Msvm_ComputerSystem row, so a client can go from one to the other.
wmi::ObjectData Component(const Scope& s, const Machine& m, bool heartbeat) {
    const QString cls =
        heartbeat ? QStringLiteral("Msvm_HeartbeatComponent") : QStringLiteral("Msvm_ShutdownComponent");
    wmi::ObjectData o = s.Space.NewInstance(cls);
    const QString name = heartbeat ? QStringLiteral("Heartbeat") : QStringLiteral("Shutdown");
    Set(o, "CreationClassName", cls);
    // The doubled backslash is one character in the result: a machine with id A gets
    // "Microsoft:A\" followed by the device's id.
    Set(o, "DeviceID",
        QStringLiteral("Microsoft:%1\\%2")
            .arg(m.Id, QLatin1String(heartbeat ? HeartbeatDevice : ShutdownDevice)));
    Set(o, "SystemCreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "SystemName", m.Id);
    Set(o, "Caption", name);
    Set(o, "ElementName", name);
    Set(o, "Name", name);
    Set(o, "Description",
        heartbeat ? QStringLiteral("Microsoft Heartbeat Service")
                  : QStringLiteral("Microsoft Shutdown Service"));
    // Having a component and being in contact are separate: a paused machine still has its
    // heartbeat row, but with status 12 and "No Contact". Only Running gives 2 and "OK".
    const bool talking = m.State == MachineState::Running;
    Set(o, "OperationalStatus", talking ? U16s({2}) : U16s({12}));
    Set(o, "StatusDescriptions",
        wmi::Variant::Strings({talking ? QStringLiteral("OK") : QStringLiteral("No Contact")}));
    Set(o, "HealthState", 5);
    Set(o, "EnabledState", 2);
    Set(o, "EnabledDefault", 2);
    Set(o, "RequestedState", 12);
    return o;
}

}  // namespace

// The host shares its class with the machines. Its Name is the host's name where a machine's is an
// id, and its Caption differs, which is how a client tells them apart.
wmi::ObjectData HostSystem(const Scope& s) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "CreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "Name", s.HostName);
    Set(o, "ElementName", s.HostName);
    Set(o, "Caption", QStringLiteral("Hosting Computer System"));
    Set(o, "Description", QStringLiteral("Microsoft Hosting Computer System"));
    Set(o, "EnabledState", 2);
    Set(o, "EnabledDefault", 2);
    Set(o, "RequestedState", 12);
    Set(o, "HealthState", 5);
    Set(o, "OperationalStatus", U16s({2}));
    Set(o, "StatusDescriptions", wmi::Variant::Strings({QStringLiteral("OK")}));
    Set(o, "Dedicated", U16s({0}));
    Set(o, "ResetCapability", 1);
    // The first generation's class does not declare this property, so it is set for the second
    // only.
    if (s.Gen == 2) Set(o, "NumberOfNumaNodes", 1);
    return o;
}

// Name holds the id and ElementName the name people see. The same machine gives different numbers
// in the two namespaces, because the state codes depend on s.Gen.
wmi::ObjectData MachineSystem(const Scope& s, const Machine& m) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "CreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "Name", m.Id);
    Set(o, "ElementName", m.Name);
    Set(o, "Caption", QStringLiteral("Virtual Machine"));
    Set(o, "Description", QStringLiteral("Microsoft Virtual Machine"));
    Set(o, "EnabledState", EnabledStateCode(m.State, s.Gen));
    Set(o, "EnabledDefault", 2);
    quint16 requested = 12;
    // Translates the last request into the code of the namespace being read. Save, for example, is
    // 32769 in the first generation and 6 in the second, while Start is 2 in both.
    switch (m.LastRequest) {
        case Machine::Request::None:
            requested = 12;
            break;
        case Machine::Request::Start:
            requested = 2;
            break;
        case Machine::Request::TurnOff:
            requested = 3;
            break;
        case Machine::Request::ShutDown:
            // In the second generation a shutdown has the same code as TurnOff, 3, so
            // RequestedState alone does not tell the two apart there; in the first they are 4 and
            // 3.
            requested = s.Gen == 1 ? 4 : 3;
            break;
        case Machine::Request::Save:
            requested = s.Gen == 1 ? 32769 : 6;
            break;
        case Machine::Request::Pause:
            requested = s.Gen == 1 ? 32768 : 9;
            break;
        case Machine::Request::Reboot:
            requested = 10;
            break;
        case Machine::Request::Reset:
            requested = 11;
            break;
    }
    Set(o, "RequestedState", requested);
    // Set only while the machine is between states; in a stable state the property stays as
    // NewInstance left it.
    if (!IsStable(m.State)) Set(o, "TransitioningToState", EnabledStateCode(m.TransitionTo, s.Gen));
    Set(o, "HealthState", 5);
    Set(o, "OperationalStatus", U16s({2}));
    Set(o, "StatusDescriptions", wmi::Variant::Strings({QStringLiteral("Operating normally")}));
    Set(o, "OnTimeInMilliseconds", U64(static_cast<quint64>(m.OnTimeMs(s.Now))));
    Set(o, "TimeOfLastStateChange", Time(s, m.LastStateChange));
    Set(o, "TimeOfLastConfigurationChange", Time(s, m.Created));
    Set(o, "InstallDate", Time(s, m.Created));
    // A process id of zero means there is no process, and is reported as null, not as the number
    // 0.
    Set(o, "ProcessID", m.ProcessId ? wmi::Variant(static_cast<qint64>(m.ProcessId)) : wmi::Variant::Null());
    Set(o, "ResetCapability", 1);
    if (s.Gen == 2) {
        Set(o, "NumberOfNumaNodes", 1);
        Set(o, "ReplicationState", m.Replication.State);
        Set(o, "ReplicationHealth", m.Replication.Health);
        Set(o, "ReplicationMode", m.Replication.Mode);
        Set(o, "FailedOverReplicationType", m.Replication.FailedOverType);
        Set(o, "LastReplicationType", 0);
        Set(o, "LastReplicationTime", Time(s, m.Replication.LastReplication));
        Set(o, "LastApplicationConsistentReplicationTime",
            Time(s, m.Replication.LastApplicationConsistentReplication));
        Set(o, "EnhancedSessionModeState", 3);
    }
    return o;
}

void DefineComputerSystems(Namespace& space, int gen) {
    // The host and its machines.
    {
        ClassDef c(QStringLiteral("Msvm_ComputerSystem"), QStringLiteral("CIM_ComputerSystem"));
        ComputerSystemProperties(c, gen);
        c.Method(QStringLiteral("RequestStateChange"),
                 {Param(QStringLiteral("RequestedState"), CimType::UInt16),
                  Param(QStringLiteral("TimeoutPeriod"), CimType::DateTime)},
                 {Param(QStringLiteral("Job"), CimType::Reference, false, QStringLiteral("CIM_ConcreteJob"))},
                 [gen](MethodCall& call) { RequestStateChange(call, gen); });
        // Rows are built anew for each request from the model, the host first and then its
        // machines in the model's order.
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest& r,
                                 std::vector<wmi::ObjectData>& out) {
            // The rows a WHERE on Name or ElementName rules out are never built.
            const QString* name = r.RequiredText(QStringLiteral("Name"));
            const QString* elementName = r.RequiredText(QStringLiteral("ElementName"));
            // A null pointer means the query sets no condition on that property, so any value
            // passes. The comparison ignores case, as WQL does for strings; a stricter one would
            // drop rows that the query should return.
            const auto admits = [](const QString* required, const QString& value) {
                return !required || value.compare(*required, Qt::CaseInsensitive) == 0;
            };
            if (Wanted(r, "Name", s.HostName) && admits(name, s.HostName) && admits(elementName, s.HostName))
                out.push_back(HostSystem(s));
            // The Name condition is held against the id and ElementName against the machine's
            // name, matching what MachineSystem writes. With ElementName = 'web01' only the
            // machines of that name are built.
            for (const Machine& m : s.Model.MachineList())
                if (!m.Planned && Wanted(r, "Name", m.Id) && admits(name, m.Id) &&
                    admits(elementName, m.Name))
                    out.push_back(MachineSystem(s, m));
        }));
        Define(space, std::move(c));
    }
    // Planned machines have a class of their own in the second generation only. The first
    // generation's namespace does not show them at all, since the source above skips them.
    if (gen == 2) {
        ClassDef c(QStringLiteral("Msvm_PlannedComputerSystem"), QStringLiteral("CIM_ComputerSystem"));
        c.Key("CreationClassName").Key("Name");
        // The request is not consulted, so a query with a condition still gets a row for each
        // planned machine from this source.
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            for (const Machine& m : s.Model.MachineList()) {
                if (!m.Planned) continue;
                wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_PlannedComputerSystem"));
                Set(o, "CreationClassName", QStringLiteral("Msvm_PlannedComputerSystem"));
                Set(o, "Name", m.Id);
                Set(o, "ElementName", m.Name);
                Set(o, "Caption", QStringLiteral("Planned Virtual Machine"));
                // A constant and not a translation of the machine's state: a planned machine
                // reports 3 whatever its State holds.
                Set(o, "EnabledState", 3);
                Set(o, "HealthState", 5);
                out.push_back(std::move(o));
            }
        }));
        Define(space, std::move(c));
    }
}

void DefineIntegrationComponents(Namespace& space, int gen) {
    // Integration services of the running machines.
    for (bool heartbeat : {true, false}) {
        // Both classes have the same keys and properties and differ only in name, rows and the
        // shutdown method, so one loop defines them.
        ClassDef c(
            heartbeat ? QStringLiteral("Msvm_HeartbeatComponent") : QStringLiteral("Msvm_ShutdownComponent"),
            QStringLiteral("CIM_LogicalDevice"));
        c.Key("CreationClassName")
            .Key("DeviceID")
            .Key("SystemCreationClassName")
            .Key("SystemName")
            .Property("TotalPowerOnHours", CimType::UInt64)
            .Property("PowerOnHours", CimType::UInt64)
            .Array("AdditionalAvailability", CimType::UInt16)
            .Property("MaxQuiesceTime", CimType::UInt64)
            .Array("IdentifyingDescriptions")
            .Array("OtherIdentifyingInfo");
        // Only the shutdown component can be asked to act; the heartbeat class gets no method.
        if (!heartbeat)
            c.Method(QStringLiteral("InitiateShutdown"),
                     {Param(QStringLiteral("Force"), CimType::Boolean), Param(QStringLiteral("Reason"))}, {},
                     [gen](MethodCall& call) { InitiateShutdown(call, gen); });
        // The flag is captured by value because the source is called long after the loop variable
        // has gone. Each class thus keeps its own kind.
        c.Dynamic(Source(
            gen, [heartbeat](const Scope& s, const InstanceRequest& r, std::vector<wmi::ObjectData>& out) {
                // The condition on SystemName is tested before the row is built, so a query for
                // one machine's component does not build those of the others.
                for (const Machine& m : s.Model.MachineList())
                    if (!m.Planned && HasComponent(m, heartbeat) && Wanted(r, "SystemName", m.Id))
                        out.push_back(Component(s, m, heartbeat));
            }));
        Define(space, std::move(c));
    }
}

void DefineSystemDevices(Namespace& space, int gen) {
    DefineLink(space, gen, QStringLiteral("Msvm_SystemDevice"), QStringLiteral("CIM_SystemDevice"),
               {"GroupComponent", "CIM_ComputerSystem"}, {"PartComponent", "CIM_LogicalDevice"},
               [](const Scope& s, const AddLink& add) {
                   // Uses the same tests as the component classes, so a link never leads to a
                   // component that those classes would not list. The component is built in full
                   // just to obtain its path, which keeps the keys in step with the real row.
                   for (const Machine& m : s.Model.MachineList())
                       for (bool heartbeat : {true, false})
                           if (!m.Planned && HasComponent(m, heartbeat))
                               add(SystemPath(s, m.Id), Component(s, m, heartbeat).Path());
               });
}

// A test replica depends on the replica machine it was made from.
void DefineReplicaDependencies(Namespace& space, int gen) {
    DefineLink(space, gen, QStringLiteral("Msvm_ReplicaSystemDependency"), QStringLiteral("CIM_Dependency"),
               {"Antecedent", "CIM_ComputerSystem"}, {"Dependent", "CIM_ComputerSystem"},
               [](const Scope& s, const AddLink& add) {
                   // An empty TestReplicaOf marks a machine that is no test replica. The link is
                   // also left out when the replica cannot be found or the lookup leads back to
                   // the test machine, so no system depends on itself.
                   for (Machine& test : s.Model.MachineList()) {
                       if (test.Replication.TestReplicaOf.isEmpty()) continue;
                       const Machine* replica = s.Model.Locate(test.Replication.TestReplicaOf);
                       if (!replica || replica->Id == test.Id) continue;
                       // The argument order follows the ends declared above: the replica is the
                       // antecedent and the test machine the dependent.
                       add(SystemPath(s, replica->Id), SystemPath(s, test.Id));
                   }
               });
}

}  // namespace hostsim::virt::rows
