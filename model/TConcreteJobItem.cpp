// The host WMI job list: the collection, the host's job poll (general and migration passes, with
// the completion events) and the count of recent jobs that the selected-machine thread asks for.
#include "model/TConcreteJobItem.h"

#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/PollThreads.h"
#include "model/THyperVServerItem.h"

#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"
#include "platform/ui/Clock.h"
#include "platform/wmi/DateTime.h"
#include "platform/wmi/ValueText.h"

#include <algorithm>
#include <array>

std::shared_ptr<TConcreteJobItem> TConcreteJobCollection::Insert(int Index) {
    auto item = std::make_shared<TConcreteJobItem>();
    item->CreatedDateTime = ui::Now();
    FItems.insert(FItems.begin() + qBound(0, Index, Count()), item);
    NewJob = item;
    return item;
}

void TConcreteJobCollection::MoveUp(int Index) {
    if (Index > 0 && Index < Count())
        std::swap(FItems[static_cast<std::size_t>(Index)], FItems[static_cast<std::size_t>(Index - 1)]);
}

int TConcreteJobCollection::IndexOf(const std::shared_ptr<TConcreteJobItem>& AItem) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<std::size_t>(i)] == AItem) return i;
    return -1;
}

std::shared_ptr<TConcreteJobItem> TConcreteJobCollection::ItemByInstanceID(const QString& AInstanceID) const {
    for (const auto& item : FItems)
        if (item->InstanceID == AInstanceID) return item;
    return nullptr;
}

std::shared_ptr<TConcreteJobItem> TConcreteJobCollection::ItemByComputerSystemName(const QString& AName,
                                                                                   int& StartIndex) const {
    for (int i = qMax(0, StartIndex); i < Count(); ++i) {
        if (FItems[static_cast<std::size_t>(i)]->ComputerSystemName.compare(AName, Qt::CaseInsensitive) ==
            0) {
            StartIndex = i;
            return FItems[static_cast<std::size_t>(i)];
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The job poll

namespace {

using engine::ModelLockOf;

// The job's properties as the list keeps them, read from the object before the model lock is taken.
// A read that fails part-way leaves the counts at the fields read before it.
struct JobRow {
    std::array<QString, 21> Texts;  // Caption .. TimeOfLastStateChange, in the order of kTextNames
    std::array<int, 14> Numbers{};  // HealthState .. Cancellable, in the order of kNumberNames
    std::size_t TextsRead = 0, NumbersRead = 0;
    // Migration jobs only: VirtualSystemName, DestinationHost, NewSystemSettingData,
    // NewResourceSettingData, then MigrationType, read before the job properties.
    bool Migration = false;
    std::array<QString, 4> MigrationTexts;
    int MigrationType = 0;
    std::size_t MigrationRead = 0;
};
constexpr std::array<const char*, 4> kMigrationNames = {"VirtualSystemName", "DestinationHost",
                                                        "NewSystemSettingData", "NewResourceSettingData"};

constexpr std::array<const char*, 21> kTextNames = {"Caption",
                                                    "Description",
                                                    "ElementName",
                                                    "InstanceID",
                                                    "OperationalStatus",
                                                    "StatusDescriptions",
                                                    "Status",
                                                    "JobStatus",
                                                    "TimeSubmitted",
                                                    "ScheduledStartTime",
                                                    "StartTime",
                                                    "ElapsedTime",
                                                    "RunStartInterval",
                                                    "UntilTime",
                                                    "Notify",
                                                    "Owner",
                                                    "ErrorDescription",
                                                    "ErrorSummaryDescription",
                                                    "OtherRecoveryAction",
                                                    "Name",
                                                    "TimeOfLastStateChange"};
constexpr std::array<const char*, 14> kNumberNames = {
    "HealthState", "JobRunTimes",     "RunMonth",           "RunDay",    "RunDayOfWeek",   "LocalOrUtcTime",
    "Priority",    "PercentComplete", "DeleteOnCompletion", "ErrorCode", "RecoveryAction", "JobState",
    "Cancellable", "MigrationType"};
constexpr int kJobStateIndex = 11;

QString TextOf(const wmi::Object& o, const char* name) {
    return wmi::CimValueAsText(o.Value(QLatin1String(name)));
}

int NumberOf(const QString& text) {
    int v = 0;
    return rtl::TryStrToInt(text, v) ? v : 0;
}

// A CIM date-time as the program's local date-time text; "" for a value that is no date-time.
QString LocalTimeText(const QString& cim) {
    const QDateTime local = wmi::CimDateTimeToLocal(cim);
    return local.isValid() ? rtl::DateTimeToStr(local) : QString();
}

// Reads every property the list keeps into row, in the list's order; a property the object lacks
// raises, as on the platform, and row then holds what was read before it.
void ReadRow(const wmi::Object& o, JobRow& row) {
    if (row.Migration) {
        for (; row.MigrationRead < kMigrationNames.size(); ++row.MigrationRead)
            row.MigrationTexts[row.MigrationRead] = TextOf(o, kMigrationNames[row.MigrationRead]);
        row.MigrationType = NumberOf(TextOf(o, "MigrationType"));
        ++row.MigrationRead;
    }
    for (; row.TextsRead < kTextNames.size(); ++row.TextsRead) {
        const std::size_t i = row.TextsRead;
        QString text = TextOf(o, kTextNames[i]);
        if (i == 8 || i == 10 || i == 20)
            text = LocalTimeText(text);  // TimeSubmitted, StartTime, TimeOfLastStateChange
        row.Texts[i] = text;
    }
    for (; row.NumbersRead + 1 < kNumberNames.size(); ++row.NumbersRead)
        row.Numbers[row.NumbersRead] = NumberOf(TextOf(o, kNumberNames[row.NumbersRead]));
}

// Stores the fields the row holds; the item keeps its others.
void Store(TConcreteJobItem& j, const JobRow& r) {
    QString* migration[] = {&j.ComputerSystemName, &j.DestinationHost, &j.NewSystemSettingData,
                            &j.NewResourceSettingData};
    for (std::size_t i = 0; i < std::min(r.MigrationRead, std::size(migration)); ++i)
        *migration[i] = r.MigrationTexts[i];
    if (r.MigrationRead > std::size(migration)) j.MigrationType = r.MigrationType;
    QString* texts[] = {&j.Caption,
                        &j.Description,
                        &j.ElementName,
                        &j.InstanceID,
                        &j.OperationalStatus,
                        &j.StatusDescriptions,
                        &j.Status,
                        &j.JobStatus,
                        &j.TimeSubmitted,
                        &j.ScheduledStartTime,
                        &j.StartTime,
                        &j.ElapsedTime,
                        &j.RunStartInterval,
                        &j.UntilTime,
                        &j.Notify,
                        &j.Owner,
                        &j.ErrorDescription,
                        &j.ErrorSummaryDescription,
                        &j.OtherRecoveryAction,
                        &j.Name,
                        &j.TimeOfLastStateChange};
    for (std::size_t i = 0; i < r.TextsRead; ++i) *texts[i] = r.Texts[i];
    int* numbers[] = {&j.HealthState,        &j.JobRunTimes,    &j.RunMonth,       &j.RunDay,
                      &j.RunDayOfWeek,       &j.LocalOrUtcTime, &j.Priority,       &j.PercentComplete,
                      &j.DeleteOnCompletion, &j.ErrorCode,      &j.RecoveryAction, &j.JobState,
                      &j.Cancellable};
    for (std::size_t i = 0; i < r.NumbersRead; ++i) *numbers[i] = r.Numbers[i];
}

// The instantly completed jobs of type 50 that 2016 hosts report are never listed.
bool Skipped(const wmi::Object& o) {
    if (TextOf(o, "JobType") != QLatin1String("50") || TextOf(o, "JobState") != QLatin1String("7"))
        return false;
    const QString elapsed = TextOf(o, "ElapsedTime");
    return elapsed.startsWith(QLatin1String("00000000000000.0001")) ||
           elapsed.startsWith(QLatin1String("00000000000000.0002"));
}

}  // namespace

void THyperVServerItem::GetConcreteJobs(const wmi::Services& wmiServices, TServerThread* FromThread) {
    if (Status != ssConnected) return;
    TKessavar* manager = MyBrackwell;
    const QDateTime passTime = NextPassTime();
    // Errors end the pass silently; the sweep below runs in any case.
    try {
        const wmi::ObjectSet jobs =
            wmiServices.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ConcreteJob"), QStringLiteral("WQL"),
                                  wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
        for (const wmi::Object& o : jobs) VisitJob(o, false, passTime, FromThread);
        if (ServerVersion() >= wmi2012) GetMigrationJobs(wmiServices, passTime, FromThread);
    } catch (const std::exception&) {
    }
    auto l = ModelLockOf(manager);
    for (int i = ConcreteJobCollection.Count() - 1; i >= 0; --i)
        if (ConcreteJobCollection.Items(i)->LastPoll < passTime) ConcreteJobCollection.Delete(i);
}

void THyperVServerItem::GetMigrationJobs(const wmi::Services& wmiServices, const QDateTime& PollDateTime,
                                         TServerThread* FromThread) {
    if (Status != ssConnected) return;
    try {
        const wmi::ObjectSet jobs =
            wmiServices.ExecQuery(QStringLiteral("SELECT * FROM Msvm_MigrationJob"), QStringLiteral("WQL"),
                                  wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
        for (const wmi::Object& o : jobs) VisitJob(o, true, PollDateTime, FromThread);
    } catch (const std::exception&) {
    }
}

void THyperVServerItem::VisitJob(const wmi::Object& o, bool Migration, const QDateTime& PassTime,
                                 TServerThread* FromThread) {
    TKessavar* manager = MyBrackwell;
    const QString instanceId = TextOf(o, "InstanceID");
    bool known = false;
    {
        auto l = ModelLockOf(manager);
        known = ConcreteJobCollection.ItemByInstanceID(instanceId) != nullptr;
    }
    if (!known && !Migration && ServerVersion() == wmi2016 && Skipped(o)) return;

    // Found (or listed) and stamped first, so a job whose properties then fail to read stays
    // listed with what was read: the error ends the pass, and the sweep keeps what it stamped.
    std::shared_ptr<TConcreteJobItem> job;
    int before = 0;
    {
        auto l = ModelLockOf(manager);
        job = ConcreteJobCollection.ItemByInstanceID(instanceId);
        if (!job) {
            job = ConcreteJobCollection.Insert(0);
            job->InstanceID = instanceId;  // found by it on the next pass, whatever this one reads
        }
        job->LastPoll = PassTime;
        before = job->JobState;
    }
    JobRow row;
    row.Migration = Migration;
    try {
        ReadRow(o, row);
    } catch (const std::exception&) {
        auto l = ModelLockOf(manager);
        Store(*job, row);
        throw;
    }

    bool marked = false;
    bool needMachine = false;
    {
        auto l = ModelLockOf(manager);
        Store(*job, row);
        // Finished now, not before (a new item holds 0): the completion event.
        if (before < 5 && row.Numbers[kJobStateIndex] > 4) marked = true;
        // Running jobs gather at the top; every step up is reported too.
        if (job->JobState == 4) {
            for (int at = ConcreteJobCollection.IndexOf(job);
                 at > 0 && ConcreteJobCollection.Items(at - 1)->JobState != 4; --at) {
                ConcreteJobCollection.MoveUp(at);
                marked = true;
            }
        }
        needMachine = job->ComputerSystemName.isEmpty();
    }
    if (needMachine) {
        // The machine the job works on, through the job's affected elements; the last one wins.
        try {
            QString machine;
            for (const wmi::Object& cs : o.Associators_(QStringLiteral("CIM_AffectedJobElement"),
                                                        QStringLiteral("CIM_ComputerSystem")))
                machine = TextOf(cs, "Name");
            if (!machine.isEmpty()) {
                auto l = ModelLockOf(manager);
                job->ComputerSystemName = machine;
            }
        } catch (const std::exception&) {
        }
    }
    if (marked && FromThread) FromThread->JobCompleted(job);
}

int THyperVServerItem::CountNewJobs(const QDateTime& NewerThan, const QString& WithJobState,
                                    const QString& WithElementName) {
    rtl::TStringList states, names;
    states.SetCommaText(WithJobState);
    names.SetCommaText(WithElementName);
    auto l = ModelLockOf(MyBrackwell);
    int count = 0;
    for (int i = 0; i < ConcreteJobCollection.Count(); ++i) {
        const auto job = ConcreteJobCollection.Items(i);
        if (job->CreatedDateTime < NewerThan) continue;
        bool stateOk = states.Count() == 0;
        for (int s = 0; !stateOk && s < states.Count(); ++s)
            stateOk = rtl::StrToIntDef(states[s], -1) == job->JobState;
        bool nameOk = names.Count() == 0;
        for (int n = 0; !nameOk && n < names.Count(); ++n) nameOk = names[n] == job->ElementName;
        if (stateOk && nameOk) ++count;
    }
    return count;
}
