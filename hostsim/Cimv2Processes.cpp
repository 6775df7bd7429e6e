// root\CIMV2's processes: Win32_Process, its rows computed from the computer's process table
// (Processes.h) each time they are read, its static Create and its Terminate with the platform's
// return values (0 done, 2 access denied, 8 unknown failure, 9 path not found, 21 invalid
// parameter), and Win32_ProcessStartup, the class of Create's startup information.
#include "hostsim/Cimv2Detail.h"

#include "hostsim/CimSchema.h"
#include "hostsim/Computer.h"
#include "hostsim/Processes.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/Error.h"

namespace hostsim::cimv2 {

namespace {

using wmi::CimType;

// The keys of a Get by path ("Win32_Process.Handle=\"4\""), or the text a query's WHERE requires.
const QString* HandleAsked(const InstanceRequest& r) {
    // A key with an empty name comes from a path that gives just a value, as Win32_Process="4"
    // does, and counts as the Handle. The pointer returned leads into the request's own keys, so
    // it must not outlive the request.
    for (const auto& [name, value] : r.Keys)
        if (name.isEmpty() || name.compare(QLatin1String("Handle"), Qt::CaseInsensitive) == 0) return &value;
    // Reached when the path gave no usable key. A null result means that no one process was asked
    // for, and ProcessRows then leaves its Handle filter off.
    return r.RequiredText(QStringLiteral("Handle"));
}

// Builds one object for each process that passes the filters; a process must pass both when both
// are given, and with neither the whole table is returned. Filtering comes before NewInstance, so
// a Get of one process builds one object and not the whole table. No match gives an empty list,
// not an error.
std::vector<wmi::ObjectData> ProcessRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    // A copy, so that every row of one answer is built from the same drive, caption and version
    // even if the computer changes meanwhile.
    const ComputerInfo info = host->Info();
    const QString* handle = HandleAsked(r);
    const QString* name = r.RequiredText(QStringLiteral("Name"));
    const QString windows = info.SystemDrive + QStringLiteral("\\Windows");
    // Caption, Windows folder and device joined by bars. With a SystemDrive of "C:" the middle
    // part is C:\Windows.
    const QString osName =
        info.OsCaption + QLatin1Char('|') + windows + QStringLiteral("|\\Device\\Harddisk0\\Partition2");
    // Read once before the loop, so that the times of all rows are measured to the same moment.
    const std::int64_t now = ui::NowMSecsSinceEpoch();
    std::vector<wmi::ObjectData> rows;
    for (const ProcessInfo& p : Processes::Of(*host).List()) {
        const QString id = QString::number(p.ProcessId);
        // Compared as text with the plain decimal form of the id: "4" finds process 4, but "04" or
        // " 4" finds nothing.
        if (handle && *handle != id) continue;
        if (name && p.Name.compare(*name, Qt::CaseInsensitive) != 0) continue;
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        SetValue(o, "Handle", id);
        SetValue(o, "ProcessId", static_cast<qint64>(p.ProcessId));
        SetValue(o, "ParentProcessId", static_cast<qint64>(p.ParentProcessId));
        SetValue(o, "Name", p.Name);
        SetValue(o, "Caption", p.Name);
        SetValue(o, "Description", p.Name);
        // The test is for null, not for empty: an empty but non-null command line is still set as
        // an empty text, while a null one leaves the property as NewInstance made it. The same
        // holds for the path below.
        if (!p.CommandLine.isNull()) SetValue(o, "CommandLine", p.CommandLine);
        if (!p.ExecutablePath.isNull()) SetValue(o, "ExecutablePath", p.ExecutablePath);
        SetValue(o, "CreationDate", p.CreationDateText);
        SetValue(o, "CreationClassName", QStringLiteral("Win32_Process"));
        SetValue(o, "CSCreationClassName", QStringLiteral("Win32_ComputerSystem"));
        SetValue(o, "CSName", host->PathName());
        SetValue(o, "OSCreationClassName", QStringLiteral("Win32_OperatingSystem"));
        SetValue(o, "OSName", osName);
        SetValue(o, "WindowsVersion", info.OsVersion);
        SetValue(o, "SessionId", static_cast<qint64>(p.SessionId));
        SetValue(o, "ThreadCount", static_cast<qint64>(p.ThreadCount));
        SetValue(o, "HandleCount", static_cast<qint64>(p.HandleCount));
        SetValue(o, "Priority", static_cast<qint64>(p.Priority));
        SetValue(o, "WorkingSetSize", static_cast<qint64>(p.WorkingSetSize));
        // In KB, a quarter above the working set, which is in bytes: 8388608 bytes give 8192 +
        // 2048 = 10240. Both divisions round down.
        SetValue(o, "PeakWorkingSetSize",
                 static_cast<qint64>(p.WorkingSetSize / 1024 + p.WorkingSetSize / 4096));
        // Also in KB, three quarters of the working set: 8388608 / 1024 = 8192, then * 3 / 4 =
        // 6144. The peak in the next line is the full 8192, so the usage never exceeds its peak.
        SetValue(o, "PageFileUsage", static_cast<qint64>(p.WorkingSetSize / 1024 * 3 / 4));
        SetValue(o, "PeakPageFileUsage", static_cast<qint64>(p.WorkingSetSize / 1024));
        // Bytes here, unlike the page file figures above: 8388608 gives 6291456.
        SetValue(o, "PrivatePageCount", static_cast<qint64>(p.WorkingSetSize * 3 / 4));
        // Bytes: eight times the working set on top of a base of 64 MiB, so even a process with an
        // empty working set shows some address space. A working set of 8 MiB gives 64 + 64 = 128
        // MiB, and the peak, with nine times, 136 MiB.
        SetValue(o, "VirtualSize", static_cast<qint64>(p.WorkingSetSize * 8 + (64ll << 20)));
        SetValue(o, "PeakVirtualSize", static_cast<qint64>(p.WorkingSetSize * 9 + (64ll << 20)));
        // Processor time in 100 ns units: a small, steady share of one processor since the start.
        const std::int64_t age = std::max<std::int64_t>(0, now - p.CreationDate.toMSecsSinceEpoch());
        // The age is in milliseconds, and one millisecond is 10000 units, so 200 units stand for
        // 2% of a processor and the 120 below for 1.2%. A process 10 seconds old shows 2000000
        // units, or 0.2 s, of user time. A start later than the present counts as age 0, which
        // keeps a negative number out of these unsigned properties.
        SetValue(o, "UserModeTime", static_cast<qint64>(age * 200));
        SetValue(o, "KernelModeTime", static_cast<qint64>(age * 120));
        // One fault for each 4096-byte page of the working set and one more for each full second
        // of age: 8 MiB after 10 seconds give 2048 + 10 = 2058.
        SetValue(o, "PageFaults", static_cast<qint64>(p.WorkingSetSize / 4096 + age / 1000));
        // Set to an explicit 0, so that a reader who adds up or compares these counters finds a
        // number in each row.
        for (const char* zero : {"ReadOperationCount", "WriteOperationCount", "OtherOperationCount",
                                 "ReadTransferCount", "WriteTransferCount", "OtherTransferCount"})
            SetValue(o, QLatin1String(zero), 0);
        rows.push_back(std::move(o));
    }
    return rows;
}

// Checks the startup information first and only then asks the process table, so a refused argument
// starts nothing. Bad arguments and failed starts are reported through the method's return value;
// an exception is thrown here just for a call without a computer.
void Create(MethodCall& call) {
    if (!call.Host) throw wmi::Error(wmi::codes::Failed);
    constexpr quint32 invalidParameter = 21;
    const QString startupName = QStringLiteral("ProcessStartupInformation");
    // The argument is optional: the checks apply only when the caller gave one.
    if (call.HasArg(startupName)) {
        std::shared_ptr<const wmi::ObjectData> startup;
        try {
            startup = call.Embedded(startupName);
        } catch (const wmi::Error&) {
            return call.Return(invalidParameter);  // a text that is no instance at all
        }
        // Refuses an empty object, a class passed in place of an instance, and an instance of
        // another class. The class name itself is compared, ignoring case, so an instance of a
        // class derived from Win32_ProcessStartup is refused too.
        if (!startup || startup->IsClass ||
            startup->ClassName.compare(QLatin1String("Win32_ProcessStartup"), Qt::CaseInsensitive) != 0)
            return call.Return(invalidParameter);
    }
    const wmi::Variant line = call.Arg(QStringLiteral("CommandLine"));
    const wmi::Variant folder = call.Arg(QStringLiteral("CurrentDirectory"));
    quint32 id = 0;
    // Missing, null and empty arguments all reach the process table as a null text, so it has one
    // form of "not given" to deal with. The new process's id comes back through the last argument.
    const quint32 rc = Processes::Of(*call.Host)
                           .Create(line.IsEmptyOrNull() ? QString() : line.ToString(),
                                   folder.IsEmptyOrNull() ? QString() : folder.ToString(), id);
    // The out parameter is set on success alone; after a failure the caller gets the return value
    // without a ProcessId, not an id of 0.
    if (rc == Processes::Success) call.Set(QStringLiteral("ProcessId"), static_cast<qint64>(id));
    call.Return(rc);
}

// Needs an instance as well as a computer, since the process to end is known only from the target
// object. The id is read from Handle, the key of the class, and the process is looked up afresh in
// the table.
void Terminate(MethodCall& call) {
    if (!call.Host || !call.Target) throw wmi::Error(wmi::codes::Failed);
    bool ok = false;
    // The conversion fails for an empty text, for one that is not a decimal number such as "abc",
    // and for a number above 4294967295. No process can have such a handle, so the answer is the
    // same as for an unknown one.
    const quint32 id = GetValue(*call.Target, QStringLiteral("Handle")).ToString().toUInt(&ok);
    if (!ok) throw wmi::Error(wmi::codes::NotFound);
    const wmi::Variant reason = call.Arg(QStringLiteral("Reason"));
    // Without a Reason the process ends with exit code 0. The value is cut to 32 bits and then
    // read as signed, so a Reason of 4294967295 becomes exit code -1.
    const int exitCode =
        reason.IsEmptyOrNull() ? 0 : static_cast<int>(static_cast<quint32>(reason.ToInt64()));
    // The result is optional: empty means that the table has no such process, while a value is the
    // method's own return value, which may still be a refusal.
    const auto rc = Processes::Of(*call.Host).Terminate(id, exitCode);
    // Ended between the caller's read and this call: the instance is gone, as a Get would find.
    if (!rc) throw wmi::Error(wmi::codes::NotFound);
    call.Return(*rc);
}

}  // namespace

// Goes from the base classes down, so that each class finds its base already defined. The rows and
// methods above take effect only through the definitions here.
void DefineProcessClasses(Namespace& s) {
    EnsureCimClass(s, QStringLiteral("CIM_LogicalElement"));
    // Win32_Process inherits the key Handle and the other properties here, which is why
    // ProcessRows sets names that its own definition below does not list.
    s.DefineClass(ClassDef("CIM_Process", "CIM_LogicalElement")
                      .Property("CreationClassName")
                      .Property("CreationDate", CimType::DateTime)
                      .Property("CSCreationClassName")
                      .Property("CSName")
                      .Property("ExecutionState", CimType::UInt16)
                      .Key("Handle")
                      .Property("KernelModeTime", CimType::UInt64)
                      .Property("OSCreationClassName")
                      .Property("OSName")
                      .Property("Priority", CimType::UInt32)
                      .Property("TerminationDate", CimType::DateTime)
                      .Property("UserModeTime", CimType::UInt64)
                      .Property("WorkingSetSize", CimType::UInt64)
                      .Abstract());
    // Ties the class to the functions above: ProcessRows supplies its instances, Create is static
    // and so never looks at a target, and Terminate works on one instance. The parameter names
    // must stay the same as the texts these functions pass to Arg and Set.
    s.DefineClass(ClassDef("Win32_Process", "CIM_Process")
                      .Property("CommandLine")
                      .Property("ExecutablePath")
                      .Property("HandleCount", CimType::UInt32)
                      .Property("MaximumWorkingSetSize", CimType::UInt32)
                      .Property("MinimumWorkingSetSize", CimType::UInt32)
                      .Property("OtherOperationCount", CimType::UInt64)
                      .Property("OtherTransferCount", CimType::UInt64)
                      .Property("PageFaults", CimType::UInt32)
                      .Property("PageFileUsage", CimType::UInt32)
                      .Property("ParentProcessId", CimType::UInt32)
                      .Property("PeakPageFileUsage", CimType::UInt32)
                      .Property("PeakVirtualSize", CimType::UInt64)
                      .Property("PeakWorkingSetSize", CimType::UInt32)
                      .Property("PrivatePageCount", CimType::UInt64)
                      .Property("ProcessId", CimType::UInt32)
                      .Property("QuotaNonPagedPoolUsage", CimType::UInt32)
                      .Property("QuotaPagedPoolUsage", CimType::UInt32)
                      .Property("QuotaPeakNonPagedPoolUsage", CimType::UInt32)
                      .Property("QuotaPeakPagedPoolUsage", CimType::UInt32)
                      .Property("ReadOperationCount", CimType::UInt64)
                      .Property("ReadTransferCount", CimType::UInt64)
                      .Property("SessionId", CimType::UInt32)
                      .Property("ThreadCount", CimType::UInt32)
                      .Property("VirtualSize", CimType::UInt64)
                      .Property("WindowsVersion")
                      .Property("WriteOperationCount", CimType::UInt64)
                      .Property("WriteTransferCount", CimType::UInt64)
                      .StaticMethod("Create",
                                    {Param("CommandLine"), Param("CurrentDirectory"),
                                     Param("ProcessStartupInformation", CimType::Object, false,
                                           "Win32_ProcessStartup")},
                                    {Param("ProcessId", CimType::UInt32)}, Create)
                      .Method("Terminate", {Param("Reason", CimType::UInt32)}, {}, Terminate)
                      .Dynamic(ProcessRows));

    // Classes that only carry a method's parameters: never instances of the repository's own.
    s.DefineClass(ClassDef("Win32_MethodParameterClass").Abstract());
    // Create compares the startup object's class with this name, so a change of the name must be
    // made in both places.
    s.DefineClass(ClassDef("Win32_ProcessStartup", "Win32_MethodParameterClass")
                      .Property("CreateFlags", CimType::UInt32)
                      .Array("EnvironmentVariables")
                      .Property("ErrorMode", CimType::UInt16, 1)
                      .Property("FillAttribute", CimType::UInt32)
                      .Property("PriorityClass", CimType::UInt32)
                      .Property("ShowWindow", CimType::UInt16)
                      .Property("Title")
                      .Property("WinstationDesktop")
                      .Property("X", CimType::UInt32)
                      .Property("XCountChars", CimType::UInt32)
                      .Property("XSize", CimType::UInt32)
                      .Property("Y", CimType::UInt32)
                      .Property("YCountChars", CimType::UInt32)
                      .Property("YSize", CimType::UInt32)
                      .Abstract());
}

}  // namespace hostsim::cimv2
