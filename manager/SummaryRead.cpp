// The machine summary poll's section "3": the summary information of a host's machines in one
// call (one per machine when that call fails, and for one machine's poll), applied to each machine
// it names, with its job lines, memory figure and thumbnails; the management service kept per
// connection.
#include "manager/SummaryPollDetail.h"

#include "platform/rtl/StringList.h"
#include "platform/ui/Sync.h"

#include <QHash>
#include <optional>
#include <vector>

using namespace summarypoll;
using engine::kQueryFlags;
using engine::TextOf;

namespace {

// What a summary call answered: its ReturnValue (-1 when it gave none) and its elements.
struct SummaryAnswer {
    qint64 ReturnValue = -1;
    std::vector<wmi::Object> Elements;
};

SummaryAnswer CallSummary(const wmi::Object& service, const wmi::Object& inClass, const QStringList& paths,
                          const QList<wmi::Variant>& requested) {
    QList<wmi::Variant> settingData;
    for (const QString& path : paths) settingData.append(wmi::Variant(path));
    wmi::Object in = inClass.SpawnInstance_();
    in.SetValue(QStringLiteral("SettingData"), wmi::Variant(settingData));
    in.SetValue(QStringLiteral("RequestedInformation"), wmi::Variant(requested));
    const wmi::Object out = service.ExecMethod_(QStringLiteral("GetSummaryInformation"), in);
    SummaryAnswer answer;
    const wmi::Variant rv = out.Value(QStringLiteral("ReturnValue"));
    answer.ReturnValue = rv.IsEmptyOrNull() ? -1 : rv.ToInt64();
    const wmi::Variant summary = out.Value(QStringLiteral("SummaryInformation"));
    if (!summary.IsEmptyOrNull())
        for (const wmi::Variant& element : summary.ToArray())
            if (const auto data = element.ToObjectData()) answer.Elements.emplace_back(data);
    return answer;
}

bool SameSession(const std::weak_ptr<wmi::ProviderSession>& a,
                 const std::shared_ptr<wmi::ProviderSession>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

// One section "3" read: the host, the codes, the pass's identity and the service it calls.
struct TKessavar::TSummaryRead {
    struct Machine {
        QString Id;
        QString SettingPath;
    };
    wmi::Services& Services;
    const std::shared_ptr<THyperVServerItem>& Host;
    const QString HostName;
    const TWMIVersionType Gen;
    const bool ServicePack;
    const QSet<int> Listed;
    const QList<wmi::Variant> Requested;
    const QString& PassId;
    const QDateTime& PassTime;
    TServerThread* const FromThread;
    TSelectedMachineThread* const FromSelThread;
    const TKeptService Kept;
    const wmi::Object Service, InClass;
    std::vector<Machine> Machines;  // the realized configurations the pass asks about, in the host's order
    QSet<QString> Unread;           // the new machines this pass could not read
    // The host's machines by their upper-case id, taken in one walk by a pass that reads them all:
    // each look-up of the list walks all of it.
    QHash<QString, std::shared_ptr<TVirtualMachineItem>> Known;
};

std::shared_ptr<TVirtualMachineItem> TKessavar::PassMachine(const TSummaryRead& ARead, const QString& AId) {
    const auto known = ARead.Known.constFind(rtl::UpperCase(AId));
    // Still the host's: another pass may have removed it meanwhile.
    if (known != ARead.Known.constEnd() && known.value()->Collection() == &VirtualMachineCollection &&
        known.value()->Host() == ARead.Host)
        return known.value();
    return ARead.Host->VMList.ItemByName(AId);
}

TKessavar::TKeptService TKessavar::KeptSummaryService(const wmi::Services& AServices) {
    const std::shared_ptr<wmi::ProviderSession> session = AServices.Session();
    auto find = [&]() -> std::optional<TKeptService> {
        std::scoped_lock lock(FKeptServicesMutex);
        std::erase_if(FKeptServices, [](const TKeptService& k) { return k.Session.expired(); });
        for (const TKeptService& k : FKeptServices)
            if (SameSession(k.Session, session)) return k;
        return std::nullopt;
    };
    if (session)
        if (auto kept = find()) return *kept;

    const wmi::ObjectSet services = AServices.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"), kWql, kQueryFlags);
    // The last service, taken in the one walk a forward-only set allows.
    const wmi::Object service = wmi::LastOf(services);
    if (service.IsNull()) throw wmi::Error(wmi::codes::NotFound);
    const wmi::Object inClass = service.Methods_(QStringLiteral("GetSummaryInformation")).InParameters();
    const TKeptService asked{session, service.Data(), inClass.Data()};
    // Another pass on the same connection may have asked meanwhile: the entry kept first stays.
    if (auto kept = find()) return *kept;
    std::scoped_lock lock(FKeptServicesMutex);
    FKeptServices.push_back(asked);
    return asked;
}

void TKessavar::DropSummaryService(const TKeptService& AKept) {
    std::scoped_lock lock(FKeptServicesMutex);
    std::erase_if(FKeptServices, [&](const TKeptService& k) { return k.Service == AKept.Service; });
}

void TKessavar::ReadSummaries(wmi::Services& wmiServices, const QString& MachineName,
                              const std::shared_ptr<THyperVServerItem>& host, const QList<int>& codes,
                              const QString& passId, const QDateTime& passTime, TServerThread* FromThread,
                              TSelectedMachineThread* FromSelThread) {
    const TWMIVersionType gen = host->ServerVersion();
    const bool v2 = gen >= wmi2012;
    const TKeptService kept = KeptSummaryService(wmiServices);

    const QString key = v2 ? QStringLiteral("ConfigurationID") : QStringLiteral("SystemName");
    const QString type = v2 ? QStringLiteral("VirtualSystemType") : QStringLiteral("SettingType");
    // The rows' paths name the configurations asked about: the key InstanceID is selected for them.
    const QString select = QStringLiteral("SELECT ") + key + u',' + type +
                           QStringLiteral(",InstanceID FROM Msvm_VirtualSystemsettingData WHERE ");
    const wmi::ObjectSet rows = wmiServices.ExecQuery(
        select + (!MachineName.isEmpty()
                      ? key + QStringLiteral(" = \"") + StringAsWQLString(MachineName) + u'"'
                  // The type text of realized configurations belongs to the second generation; the
                  // first marks them by their setting type.
                  : v2 ? QStringLiteral("VirtualSystemType = \"Microsoft:Hyper-V:System:Realized\"")
                       : QStringLiteral("SettingType = 3")),
        kWql, kQueryFlags);

    QList<wmi::Variant> requested;
    for (int code : codes) requested.append(wmi::Variant(code));
    const std::shared_ptr<wmi::ProviderSession> session = wmiServices.Session();
    TSummaryRead read{wmiServices,
                      host,
                      host->ConnectionData().ServerNameOrIP,
                      gen,
                      gen >= wmi2008R2sp1,
                      QSet<int>(codes.begin(), codes.end()),
                      requested,
                      passId,
                      passTime,
                      FromThread,
                      FromSelThread,
                      kept,
                      wmi::Object(kept.Service, session),
                      kept.InClass ? wmi::Object(kept.InClass, session) : wmi::Object(),
                      {},
                      {},
                      {}};

    for (const wmi::Object& row : rows) {
        QString rowType;
        if (Row{row}.Str(type.toLatin1().constData(), rowType)) {
            if (v2 ? (rowType.contains(QLatin1String("Snapshot")) ||
                      rowType.contains(QLatin1String("Planned")))
                   : rtl::StrToIntDef(rowType, 0) == 5)
                continue;
        }
        read.Machines.push_back({TextOf(row, key), row.Path_().Path()});
    }

    const bool whole = MachineName.isEmpty();
    // A call without setting data would describe every machine: a host without any is not asked.
    // The one machine of a host that has one is asked in its own call, which is the same request.
    if (!(whole && read.Machines.size() > 1 && ReadAllSummaries(read))) {
        for (const TSummaryRead::Machine& m : read.Machines) {
            ReadMachineSummary(read, m.Id, m.SettingPath);
            PumpOnUiThread();
        }
    }
    // A whole-host pass forgets the new machines it no longer saw failing.
    if (whole) {
        std::scoped_lock lock(ModelLock);
        host->UnreadMachines = read.Unread;
    }
}

bool TKessavar::ReadAllSummaries(TSummaryRead& ARead) {
    {
        // Every machine the rows list is seen by this pass, also one the answer leaves out: it keeps
        // the fields it had.
        std::scoped_lock lock(ModelLock);
        const int count = ARead.Host->VMList.Count();
        for (int i = 0; i < count; ++i)
            if (auto vm = ARead.Host->VMList.Items(i)) ARead.Known.insert(rtl::UpperCase(vm->Name), vm);
        for (const TSummaryRead::Machine& m : ARead.Machines)
            if (auto vm = PassMachine(ARead, m.Id)) SeenBy(*vm, ARead.PassTime, ARead.PassId);
    }
    QStringList paths;
    for (const TSummaryRead::Machine& m : ARead.Machines) paths.append(m.SettingPath);
    SummaryAnswer answer;
    try {
        answer = CallSummary(ARead.Service, ARead.InClass, paths, ARead.Requested);
    } catch (const wmi::Error&) {
        answer.ReturnValue = -1;
    }
    if (answer.ReturnValue != 0) {
        DropSummaryService(ARead.Kept);
        return false;
    }
    // The platform promises neither the elements' order nor one element per path: each element goes
    // to the machine it names, and one that names none of them is nobody's.
    QHash<QString, std::vector<wmi::Object>> byMachine;
    for (const wmi::Object& element : answer.Elements) {
        QString name;
        if (Row{element}.Str("Name", name)) byMachine[rtl::UpperCase(name)].push_back(element);
    }
    for (const TSummaryRead::Machine& m : ARead.Machines) {
        const auto found = byMachine.constFind(rtl::UpperCase(m.Id));
        if (found != byMachine.constEnd()) StoreMachineSummary(ARead, m.Id, *found);
        PumpOnUiThread();
    }
    return true;
}

void TKessavar::ReadMachineSummary(TSummaryRead& ARead, const QString& AId, const QString& ASettingPath) {
    std::shared_ptr<TVirtualMachineItem> vm;
    {
        std::scoped_lock lock(ModelLock);
        vm = ARead.Host->VMList.ItemByName(AId);
        if (vm) SeenBy(*vm, ARead.PassTime, ARead.PassId);
    }
    SummaryAnswer answer;
    try {
        answer = CallSummary(ARead.Service, ARead.InClass, {ASettingPath}, ARead.Requested);
    } catch (const wmi::Error& e) {
        DropSummaryService(ARead.Kept);
        SummaryNotRead(ARead, AId, vm, e.Message());
        return;
    }
    if (answer.ReturnValue != 0) {
        DropSummaryService(ARead.Kept);
        SummaryNotRead(ARead, AId, vm, QStringLiteral("return value %1").arg(answer.ReturnValue));
        return;
    }
    StoreMachineSummary(ARead, AId, answer.Elements);
}

// One machine whose summary cannot be read does not end the poll of the others: a machine of the
// model is skipped (still stamped, so it stays), a new one waits for a later pass; either is logged
// once until it reads again.
void TKessavar::SummaryNotRead(TSummaryRead& ARead, const QString& AId,
                               const std::shared_ptr<TVirtualMachineItem>& AVM, const QString& AMessage) {
    bool first = false;
    {
        std::scoped_lock lock(ModelLock);
        if (AVM) {
            first = !AVM->SummaryFailed;
            AVM->SummaryFailed = true;
        } else {
            first = !ARead.Host->UnreadMachines.contains(AId);
            ARead.Host->UnreadMachines.insert(AId);
            ARead.Unread.insert(AId);
        }
    }
    if (first)
        Log(kTitle, TLogSeverity::Error,
            QStringLiteral("VM: ") + AId + QStringLiteral(" on host: ") + ARead.HostName +
                QStringLiteral(", summary information not read: ") + AMessage);
}

void TKessavar::StoreMachineSummary(TSummaryRead& ARead, const QString& AId,
                                    const std::vector<wmi::Object>& AElements) {
    const std::shared_ptr<THyperVServerItem>& host = ARead.Host;
    // The model's item of the machine. A machine the model does not hold yet gets an item only once
    // its summary has been read: filled first, then published in one step under the lock, so that
    // no reader (a window's tree, the definition's wait) sees it half made.
    std::shared_ptr<TVirtualMachineItem> vm;
    {
        std::scoped_lock lock(ModelLock);
        vm = PassMachine(ARead, AId);
        if (vm) SeenBy(*vm, ARead.PassTime, ARead.PassId);
    }
    auto failed = [&](const QString& message) { SummaryNotRead(ARead, AId, vm, message); };
    if (!vm) {
        if (AElements.empty()) return;  // nothing to fill a new item from
        auto fresh = std::make_shared<TVirtualMachineItem>();
        fresh->Name = AId;
        fresh->wmiVersion = ARead.Gen;
        fresh->LastUpdate = ARead.PassTime;
        fresh->LastUpdateGUID = ARead.PassId;
        try {
            bool readMemory = false;  // asked again by ApplySummary, once the item is published
            for (const wmi::Object& s : AElements)
                FillSummary(*fresh, s, ARead.Listed, ARead.ServicePack, readMemory);
        } catch (const wmi::Error& e) {
            failed(e.Message());
            return;
        }
        std::scoped_lock lock(ModelLock);
        host->UnreadMachines.remove(AId);
        // Another pass may have published the machine meanwhile: that item stays the one.
        vm = host->VMList.ItemByName(AId);
        if (!vm) {
            VirtualMachineCollection.Adopt(fresh, host);
            vm = fresh;
        }
    }
    // The rest of the work (job lines, memory settings, thumbnails and their events) needs the
    // machine in the model.
    for (const wmi::Object& s : AElements)
        if (!ApplySummary(ARead.Services, host, vm, s, ARead.Listed, ARead.ServicePack, ARead.PassId,
                          ARead.PassTime, ARead.FromThread, ARead.FromSelThread, failed))
            return;
    std::scoped_lock lock(ModelLock);
    vm->SummaryFailed = false;
}

bool TKessavar::ApplySummary(wmi::Services& wmiServices, const std::shared_ptr<THyperVServerItem>& host,
                             const std::shared_ptr<TVirtualMachineItem>& vm, const wmi::Object& s,
                             const QSet<int>& listed, bool servicePack, const QString& passId,
                             const QDateTime& passTime, TServerThread* FromThread,
                             TSelectedMachineThread* FromSelThread,
                             const std::function<void(const QString&)>& failed) {
    bool readMemory = false;
    QString name;
    {
        std::scoped_lock lock(ModelLock);
        // The machine's job lines from the host's job list, newest first.
        rtl::TStringList lines;
        int from = 0;
        while (auto job = host->ConcreteJobCollection.ItemByComputerSystemName(vm->Name, from)) {
            lines.Add(
                JobLine(job->Caption, job->PercentComplete, job->JobStatus, job->ErrorSummaryDescription));
            ++from;
        }
        vm->ConcreteJobs = lines.Count() ? lines.CommaText() : QString();
        vm->LatestJob = lines.Count() ? lines[0] : QString();
        vm->SetHost(host);
        SeenBy(*vm, passTime, passId);

        try {
            FillSummary(*vm, s, listed, servicePack, readMemory);
        } catch (const wmi::Error& e) {
            failed(e.Message());
            return false;
        }
        // The tree shows the stored memory figure and asks the host nothing, so the host thread's
        // poll reads it once for a running machine that has none. Only that poll: it sees every
        // machine within a cycle anyway, and the passes a caller waits for (a wrapper's, the
        // definition's, the selected machine's) stay one call per machine.
        if (FromThread && vm->EnabledState == 2 && vm->StoredMemoryVirtualQuantity() < 1 && !vm->GotMemInfo)
            readMemory = true;
        name = vm->Name;
    }

    if (readMemory) {
        try {
            GetVirtualMachineMemoryInt(wmiServices, name, host);
        } catch (const std::exception&) {
        }
    }

    static const struct { int Code, Width, Height; } sizes[] = {{5, 80, 60}, {6, 160, 120}, {7, 320, 240}};
    for (const auto& size : sizes) {
        if (!listed.contains(size.Code)) continue;
        bool complete = false;
        bool inModel = false;
        try {
            const wmi::Variant image = s.Value(QStringLiteral("ThumbnailImage"));
            std::scoped_lock lock(ModelLock);
            vm->FThumb.SetSize(size.Width, size.Height);
            if (image.IsEmptyOrNull()) {
                vm->FThumb.FillGrey();
                complete = true;
            } else {
                complete = vm->FThumb.CopyFrom(image.ToBytes());
            }
            inModel = vm->Collection() == &VirtualMachineCollection;
        } catch (const wmi::Error&) {
        }
        // A machine that left the model meanwhile is nobody's to show.
        if (!complete || !inModel) continue;
        if (FromThread) FromThread->BitmapChanged(vm);
        if (FromSelThread) FromSelThread->BitmapChanged(vm);
    }
    return true;
}
