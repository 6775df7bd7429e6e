// One simulated computer: identity, accounts, namespaces and the jobs that run on it.
#include "hostsim/Computer.h"

#include <QRegularExpression>

#include "hostsim/World.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/DateTime.h"
#include "platform/wmi/Error.h"

#include <QRegularExpression>
#include <QUuid>
#include <algorithm>

namespace hostsim {

namespace {

QString UserPart(const QString& user) {
    const int slash = user.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? user : user.mid(slash + 1);
}

// Counterpart of UserPart: "CONTOSO\admin" gives "CONTOSO". A name without a backslash gives an
// empty text, which SameDomain takes as "domain not stated".
QString DomainPart(const QString& user) {
    const int slash = user.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? QString() : user.left(slash);
}

// The short and the DNS form of a domain both name it ("CONTOSO" and "contoso.test").
bool SameDomain(const QString& a, const QString& b) {
    // An unstated domain on either side matches, so a logon as "admin" finds the account
    // "CONTOSO\admin" and the other way round.
    if (a.isEmpty() || b.isEmpty()) return true;
    if (a.compare(b, Qt::CaseInsensitive) == 0) return true;
    // Compares only the label before the first dot: "contoso.test" is cut to "contoso" and so
    // equals "CONTOSO", which has no dot and stays whole.
    return a.section(QLatin1Char('.'), 0, 0)
               .compare(b.section(QLatin1Char('.'), 0, 0), Qt::CaseInsensitive) == 0;
}

}  // namespace

// A job that has not ended yet. It is held by shared_ptr because RunPendingJobs keeps working on
// it from a list of its own after the lock is released, while FJobs may grow or shrink.
struct Computer::Job {
    // Weak, so a running job does not keep a removed namespace alive; RunPendingJobs ends the job
    // early when this no longer locks.
    std::weak_ptr<Namespace> Space;
    QString Path;
    // Tick count at the start, on the same clock as FinishedJob::End. The date texts in the job
    // object come from ui::Now() and are not used to measure progress.
    std::int64_t Start = 0;
    JobSpec Spec;
    // Set under the lock and not reset. The job stays in FJobs meanwhile, so a second
    // RunPendingJobs, from another thread or from within a callback, skips it instead of ending it
    // twice.
    bool Claimed = false;  // its end is being applied
};

// What is left of a job once its end has been applied: enough to find its stored object again and
// to tell how long it has been over. The JobSpec with its callbacks is not carried along.
struct Computer::FinishedJob {
    std::weak_ptr<Namespace> Space;
    QString Path;
    std::int64_t End = 0;  // tick count at which it ended
};

// The file system and the registry are given this computer's mutex, so FMutex has to stay declared
// before them in the class: members are built in declaration order. No namespace can be added
// here, since AddNamespace needs shared_from_this(), which works only once a shared_ptr owns the
// computer.
Computer::Computer(const std::shared_ptr<World>& world, const ComputerInfo& info)
    : FWorld(world), FInfo(info), FFiles(FMutex), FRegistry(FMutex) {
    // Without a usable boot time the computer appears to have been started an hour before it was
    // built.
    if (!FInfo.BootTime.isValid()) FInfo.BootTime = ui::Now().addSecs(-3600);
    // The folders every Windows installation has, which programs and scripts write into.
    const QString windows = FInfo.SystemDrive + QStringLiteral("\\Windows");
    // The paths follow FInfo.SystemDrive, so a system drive "D:" gives "D:\Windows\System32".
    FFiles.AddDirectory(windows + QStringLiteral("\\System32"));
    FFiles.AddDirectory(windows + QStringLiteral("\\Temp"));
}

// Defined here and not in the header because destroying FFinished needs the complete FinishedJob,
// which only this file defines.
Computer::~Computer() = default;

QString Computer::Name() const {
    auto lock = Lock();
    return FInfo.Name;
}

QString Computer::PathName() const {
    return Name().toUpper();
}

QString Computer::Domain() const {
    auto lock = Lock();
    return FInfo.Domain;
}

QString Computer::Fqdn() const {
    auto lock = Lock();
    return (FInfo.Domain.isEmpty() ? FInfo.Name : FInfo.Name + QLatin1Char('.') + FInfo.Domain).toLower();
}

// Lists the addresses in adapter order, including those of adapters that are not IP-enabled;
// PrimaryAddress leaves such adapters out.
QStringList Computer::Addresses() const {
    auto lock = Lock();
    QStringList list;
    for (const auto& a : FInfo.Adapters)
        for (const auto& ip : a.IPAddress) list << ip;
    return list;
}

QString Computer::PrimaryAddress() const {
    auto lock = Lock();
    // A colon marks an IPv6 address, so the first address without one is taken. The result is
    // empty when no IP-enabled adapter has such an address.
    for (const auto& a : FInfo.Adapters)
        if (a.IPEnabled)
            for (const auto& ip : a.IPAddress)
                if (!ip.contains(QLatin1Char(':'))) return ip;
    return {};
}

bool Computer::IsLocal() const {
    auto lock = Lock();
    return FInfo.Local;
}

// Decides whether a server name typed by a user means this computer. Each comparison is on the
// text, ignoring case; nothing is resolved, so an IPv6 address has to be spelled as the adapter or
// alias spells it.
bool Computer::Answers(const QString& server) const {
    const QString s = server.trimmed();
    // No server given means the computer the console runs on.
    if (s.isEmpty()) return IsLocal();
    auto lock = Lock();
    // These names mean "this machine" to whoever uses them, so only the local computer may answer;
    // otherwise every computer would claim them.
    if (FInfo.Local &&
        (s == QLatin1String(".") || s.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
         s == QLatin1String("127.0.0.1") || s == QLatin1String("::1")))
        return true;
    if (s.compare(FInfo.Name, Qt::CaseInsensitive) == 0) return true;
    // Needs the domain check: with an empty domain the text built here would be the name with a
    // trailing dot.
    if (!FInfo.Domain.isEmpty() &&
        s.compare(FInfo.Name + QLatin1Char('.') + FInfo.Domain, Qt::CaseInsensitive) == 0)
        return true;
    for (const auto& a : FInfo.Aliases)
        if (s.compare(a, Qt::CaseInsensitive) == 0) return true;
    for (const auto& a : FInfo.Adapters)
        for (const auto& ip : a.IPAddress)
            if (s.compare(ip, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Returns a copy, so the caller can read it without the lock, but does not see later changes in
// it.
ComputerInfo Computer::Info() const {
    auto lock = Lock();
    return FInfo;
}

// Runs the change on the live data with the lock held, so other threads see all of it or nothing.
// The mutex is recursive, so the callback may call other members of this computer.
void Computer::UpdateInfo(const std::function<void(ComputerInfo&)>& change) {
    auto lock = Lock();
    const QString name = FInfo.Name;
    change(FInfo);
    FInfo.Name = name;  // the name is the computer's identity in the world
}

bool Computer::Reachable() const {
    auto lock = Lock();
    return FInfo.Reachable;
}

void Computer::SetReachable(bool reachable) {
    auto lock = Lock();
    FInfo.Reachable = reachable;
}

// Gives major * 100 + minor: "10.0.14393" becomes 1000 and "6.1.7601" becomes 601, so newer
// systems compare greater, which the texts would not ("10.0" sorts before "6.1"). The build number
// is ignored, and a missing or unreadable part counts as 0.
int Computer::OsLevel() const {
    const QStringList parts = Info().OsVersion.split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    return major * 100 + minor;
}

// Accounts are told apart by the full text, ignoring case. "admin" and "CONTOSO\admin" are
// therefore two entries with their own passwords, although CheckCredentials may match both for one
// logon.
void Computer::AddAccount(const QString& user, const QString& password) {
    auto lock = Lock();
    for (auto& a : FAccounts)
        if (a.User.compare(user, Qt::CaseInsensitive) == 0) {
            a.Password = password;
            return;
        }
    FAccounts.push_back({user, password});
}

// Matches the full text as AddAccount does: removing "admin" leaves "CONTOSO\admin" in place. An
// unknown user changes nothing.
void Computer::RemoveAccount(const QString& user) {
    auto lock = Lock();
    std::erase_if(FAccounts,
                  [&](const Account& a) { return a.User.compare(user, Qt::CaseInsensitive) == 0; });
}

bool Computer::CheckCredentials(const QString& user, const QString& password) const {
    auto lock = Lock();
    // For the console's own logon the password is not looked at; whether it is accepted depends on
    // the computer alone.
    if (user.isEmpty()) return FInfo.Local || FInfo.TrustsConsoleUser;
    for (const auto& a : FAccounts) {
        if (UserPart(a.User).compare(UserPart(user), Qt::CaseInsensitive) != 0) continue;
        if (!SameDomain(DomainPart(a.User), DomainPart(user))) continue;
        // A wrong password does not end the search, because a later entry can match the same user,
        // for example one with the domain and one without. Passwords are compared with case.
        if (a.Password == password) return true;
    }
    return false;
}

// Looks up and adds under one lock, so two threads asking for the same new name get the same
// namespace. FindNamespace locks again, which the recursive mutex allows. The computer must
// already be owned by a shared_ptr.
std::shared_ptr<Namespace> Computer::AddNamespace(const QString& name) {
    const QString normalized = NormalizeNamespace(name);
    auto lock = Lock();
    if (auto existing = FindNamespace(normalized)) return existing;
    auto space = std::make_shared<Namespace>(shared_from_this(), normalized);
    FNamespaces.push_back(space);
    return space;
}

// Both sides of the comparison are in normalized form: the stored names were normalized by
// AddNamespace, the requested one is normalized here.
std::shared_ptr<Namespace> Computer::FindNamespace(const QString& name) const {
    const QString normalized = NormalizeNamespace(name);
    auto lock = Lock();
    for (const auto& n : FNamespaces)
        if (n->Name().compare(normalized, Qt::CaseInsensitive) == 0) return n;
    return nullptr;
}

void Computer::RemoveNamespace(const QString& name) {
    const QString normalized = NormalizeNamespace(name);
    auto lock = Lock();
    // The backslash added to the prefix limits the match to real children: removing
    // "root\virtualization" also removes "root\virtualization\v2", but not "root\virtualization2".
    std::erase_if(FNamespaces, [&](const std::shared_ptr<Namespace>& n) {
        const bool gone = n->Name().compare(normalized, Qt::CaseInsensitive) == 0 ||
                          n->Name().startsWith(normalized + QLatin1Char('\\'), Qt::CaseInsensitive);
        // Callers may still hold a shared_ptr to the namespace, so dropping it from the list does
        // not end it; it has to be told that it no longer belongs to the computer.
        if (gone) n->Detach();
        return gone;
    });
}

QStringList Computer::NamespaceNames() const {
    auto lock = Lock();
    QStringList names;
    for (const auto& n : FNamespaces) names << n->Name();
    return names;
}

// Keys are lowered here and in SetAttachment, so their case does not matter. The returned pointer
// shares ownership, so the data stays valid for the caller even when the attachment is replaced
// meanwhile.
std::shared_ptr<void> Computer::Attachment(const QString& key) const {
    auto lock = Lock();
    auto it = FAttachments.find(key.toLower());
    return it == FAttachments.end() ? nullptr : it->second;
}

void Computer::SetAttachment(const QString& key, std::shared_ptr<void> data) {
    auto lock = Lock();
    // Null removes the entry, so a stored attachment is not null and a null from Attachment means
    // there is none.
    if (data)
        FAttachments[key.toLower()] = std::move(data);
    else
        FAttachments.erase(key.toLower());
}

// ---------------------------------------------------------------------------------------------
// Jobs

namespace {

// Writes milliseconds as a CIM interval, the form IntervalMs reads back. For example 90061500 ms
// is 1 day, 1 hour, 1 minute and 1.5 seconds: "00000001010101.500000:000".
QString Interval(std::int64_t ms) {
    // A negative time would put minus signs into the fixed-width fields.
    if (ms < 0) ms = 0;
    // Each unit is divided out and then reduced by the next larger one; days have no upper unit
    // and keep the rest. The milliseconds left over are multiplied by 1000 to fill the six
    // microsecond digits.
    const std::int64_t days = ms / 86400000, hours = ms / 3600000 % 24, minutes = ms / 60000 % 60,
                       seconds = ms / 1000 % 60, micros = ms % 1000 * 1000;
    return QStringLiteral("%1%2%3%4.%5:000")
        .arg(days, 8, 10, QLatin1Char('0'))
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

// Job classes differ in the properties they declare. Setting only those the object has lets the
// same code serve each class without adding properties its class does not know.
void SetIfPresent(wmi::ObjectData& o, const char* name, const wmi::Variant& v) {
    if (o.Find(QLatin1String(name))) SetValue(o, QLatin1String(name), v);
}

// Like SetIfPresent, but keeps a value the new instance already has, so what the class provides
// wins over the value given here.
void SetIfNull(wmi::ObjectData& o, const char* name, const wmi::Variant& v) {
    const wmi::PropertyData* p = o.Find(QLatin1String(name));
    if (p && p->Value.IsEmptyOrNull()) SetValue(o, QLatin1String(name), v);
}

// "ddddddddHHMMSS.mmmmmm:000" in milliseconds; -1 for a text that is no interval.
std::int64_t IntervalMs(const QString& text) {
    // Compiled once, on first use. The fixed ":000" at the end tells an interval from a CIM date
    // and time, which ends in a signed offset from UTC.
    static const QRegularExpression form(QStringLiteral("^(\\d{8})(\\d{2})(\\d{2})(\\d{2})\\.(\\d{6}):000$"));
    const auto m = form.match(text);
    if (!m.hasMatch()) return -1;
    const std::int64_t days = m.captured(1).toLongLong(), hours = m.captured(2).toLongLong(),
                       minutes = m.captured(3).toLongLong(), seconds = m.captured(4).toLongLong(),
                       micros = m.captured(5).toLongLong();
    // Works from the largest unit down: "00000000000500.000000:000" has 5 minutes, so 5 * 60
    // seconds * 1000 gives 300000. Microseconds below a full millisecond are dropped.
    return (((days * 24 + hours) * 60 + minutes) * 60 + seconds) * 1000 + micros / 1000;
}

// Five minutes, used twice: StartJob writes it into a job whose class gives no TimeBeforeRemoval,
// and RemoveExpiredJobs falls back to it when the stored text is no interval.
constexpr std::int64_t kDefaultTimeBeforeRemovalMs = 5 * 60 * 1000;

}  // namespace

// Stores a job object in its starting state and registers it; no callback other than Fill runs
// here. Even a job with duration 0 ends only at the next RunPendingJobs. Namespace and class are
// checked first, so a call that throws for them leaves nothing behind.
QString Computer::StartJob(JobSpec spec) {
    auto space = FindNamespace(spec.Namespace);
    if (!space) throw wmi::Error(wmi::codes::InvalidNamespace);
    const QString cls = space->ClassNameOf(spec.ClassName);
    if (cls.isEmpty()) throw wmi::Error(wmi::codes::InvalidClass);
    // Asks the faults whether a job of this origin is to fail. The origin class is passed along
    // with its derivation. A job without any origin is not asked about.
    if (!spec.OriginClass.isEmpty() || !spec.OriginMethod.isEmpty()) {
        QStringList classes;
        if (!spec.OriginClass.isEmpty()) classes << spec.OriginClass << space->Derivation(spec.OriginClass);
        quint16 code = 0;
        QString text;
        // The fault replaces any error the caller put into the spec. The job still starts
        // normally; the nonzero code takes effect when its time is up.
        if (FFaults.JobError(classes, spec.OriginMethod, code, text)) {
            spec.ErrorCode = code;
            spec.ErrorDescription = text;
        }
    }
    if (spec.InstanceId.isEmpty())
        spec.InstanceId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Jobs entered from here have a duration of 0 or more, where 0 means due at once.
    if (spec.DurationMs < 0) spec.DurationMs = 0;

    // Filled in completely before Add, so nobody who reads the namespace meets a half-built job.
    wmi::ObjectData job = space->NewInstance(cls);
    const QString now = wmi::LocalToCimDateTime(ui::Now());
    SetIfPresent(job, "InstanceID", spec.InstanceId);
    SetIfPresent(job, "JobState", jobstate::Starting);
    SetIfPresent(job, "PercentComplete", 0);
    SetIfPresent(job, "ErrorCode", 0);
    SetIfPresent(job, "TimeSubmitted", now);
    SetIfPresent(job, "StartTime", now);
    SetIfPresent(job, "ElapsedTime", Interval(0));
    SetIfPresent(job, "JobStatus", QStringLiteral("Job is starting"));
    SetIfPresent(job, "Status", QStringLiteral("OK"));
    SetIfPresent(job, "TimeOfLastStateChange", now);
    SetIfPresent(job, "OperationalStatus", wmi::Variant(QList<wmi::Variant>{wmi::Variant(2)}));
    SetIfPresent(job, "StatusDescriptions", wmi::Variant::Strings({QStringLiteral("OK")}));
    SetIfPresent(job, "HealthState", 5);
    // These two only fill gaps, unlike the properties above; RemoveExpiredJobs later reads both
    // from the stored object.
    SetIfNull(job, "TimeBeforeRemoval", Interval(kDefaultTimeBeforeRemovalMs));
    SetIfNull(job, "DeleteOnCompletion", true);
    // Runs after the defaults and before the object is stored, so the caller can override any of
    // them, even the InstanceID.
    if (spec.Fill) spec.Fill(job);
    const QString relPath = space->Add(job);

    auto entry = std::make_shared<Job>();
    entry->Space = space;
    entry->Path = relPath;
    // Progress is measured from here, after the object has been stored.
    entry->Start = ui::TickCount();
    // Moving empties the callbacks in spec, so this has to come after the last use of spec.Fill.
    entry->Spec = std::move(spec);
    {
        auto lock = Lock();
        // From here on RunPendingJobs can see the job. The object is already stored by then, so
        // its updates find a target.
        FJobs.push_back(entry);
    }
    // Add returns the path as the repository uses it; callers get the full path of the stored
    // object. If the object is already gone again, the relative path is returned.
    auto stored = space->Find(relPath);
    return stored ? stored->Path() : relPath;
}

// Works in two steps. Under the lock it updates the running jobs and claims those that are due;
// then, without holding the lock itself, it runs their callbacks and writes their final state.
// Callbacks can therefore start new jobs or take time without blocking other threads, and jobs
// they start wait for the next call.
void Computer::RunPendingJobs() {
    std::vector<std::shared_ptr<Job>> due;
    {
        auto lock = Lock();
        const std::int64_t now = ui::TickCount();
        for (const auto& job : FJobs) {
            if (job->Claimed) continue;
            auto space = job->Space.lock();
            // A job whose namespace is gone ends now, whatever its duration. Its callback still
            // runs below, but there is no object left to update.
            if (!space) {
                job->Claimed = true;
                due.push_back(job);
                continue;
            }
            const std::int64_t elapsed = now - job->Start;
            if (elapsed >= job->Spec.DurationMs) {
                job->Claimed = true;
                due.push_back(job);
                continue;
            }
            // The first tenth of the duration counts as starting: with 5000 ms, 499 ms is starting
            // and 500 ms is running. Durations below 10 ms give a limit of 0, so such a job goes
            // straight to running.
            const bool starting = elapsed < job->Spec.DurationMs / 10;
            // With 2500 of 5000 ms elapsed this gives 50. It stays below 100 while the job runs,
            // so a client can take 100 as the sign of a completed job.
            const int percent =
                job->Spec.DurationMs > 0
                    ? static_cast<int>(std::min<std::int64_t>(99, elapsed * 100 / job->Spec.DurationMs))
                    : 0;
            space->Update(job->Path, [&](wmi::ObjectData& o) {
                const int state = starting ? jobstate::Starting : jobstate::Running;
                // Compared before JobState is overwritten, because the time may only move when the
                // state really changes and not on each progress update.
                if (GetValue(o, QStringLiteral("JobState")).IsEmptyOrNull() ||
                    GetValue(o, QStringLiteral("JobState")).ToInt() != state)
                    SetIfPresent(o, "TimeOfLastStateChange", wmi::LocalToCimDateTime(ui::Now()));
                SetIfPresent(o, "JobState", state);
                SetIfPresent(o, "PercentComplete", percent);
                SetIfPresent(o, "ElapsedTime", Interval(elapsed));
                SetIfPresent(o, "JobStatus",
                             starting ? QStringLiteral("Job is starting") : QStringLiteral("Job is running"));
            });
        }
    }
    for (const auto& job : due) {
        JobSpec& spec = job->Spec;
        // A nonzero code, from the caller or from a fault, decided at the start that this job
        // fails. Its OnCompleted is then not called, so the work it stands for does not happen.
        bool failed = spec.ErrorCode != 0;
        quint16 code = spec.ErrorCode;
        QString description = spec.ErrorDescription;
        try {
            // The work of a successful job happens here, before its object says so: a client that
            // sees the job completed also finds its results. When this throws, the job becomes a
            // failed one, but OnFailed is passed over, since control goes straight to a handler.
            if (!failed && spec.OnCompleted) spec.OnCompleted();
            if (failed && spec.OnFailed) spec.OnFailed();
        } catch (const wmi::Error& e) {
            failed = true;
            // Errors thrown by a callback share this one code; the message tells them apart.
            code = 32768;
            description = e.Message();
        } catch (const std::exception& e) {
            failed = true;
            code = 32768;
            description = QString::fromUtf8(e.what());
        }
        // Locked again rather than kept from the first step, because a callback may have removed
        // the namespace.
        if (auto space = job->Space.lock()) {
            // Reports the planned duration, not the time until somebody looked: a 5000 ms job
            // noticed after 8000 ms shows 5 seconds. This agrees with the end time recorded below.
            const std::int64_t elapsed = std::max<std::int64_t>(spec.DurationMs, 0);
            space->Update(job->Path, [&](wmi::ObjectData& o) {
                SetIfPresent(o, "JobState", failed ? jobstate::Exception : jobstate::Completed);
                SetIfPresent(o, "TimeOfLastStateChange", wmi::LocalToCimDateTime(ui::Now()));
                // A failed job keeps the percentage it had last reached.
                if (!failed) SetIfPresent(o, "PercentComplete", 100);
                SetIfPresent(o, "ElapsedTime", Interval(elapsed));
                SetIfPresent(o, "ErrorCode", static_cast<int>(failed ? code : 0));
                if (failed) SetIfPresent(o, "ErrorDescription", description);
                if (failed) SetIfPresent(o, "ErrorSummaryDescription", description);
                SetIfPresent(
                    o, "JobStatus",
                    failed ? QStringLiteral("Job failed") : QStringLiteral("Job completed successfully"));
                SetIfPresent(o, "Status", failed ? QStringLiteral("Error") : QStringLiteral("OK"));
                if (failed) {
                    SetIfPresent(o, "OperationalStatus", wmi::Variant(QList<wmi::Variant>{wmi::Variant(6)}));
                    SetIfPresent(o, "StatusDescriptions", wmi::Variant::Strings({QStringLiteral("Error")}));
                }
            });
        }
        // Taken once the final state is written, so ActiveJobs counts the job until then. The lock
        // ends with this pass of the loop and is not held during the next job's callbacks. Both
        // lists change under it, so no other thread finds the job in neither.
        auto lock = Lock();
        std::erase(FJobs, job);
        // Its time before removal counts from when it ended, even when nobody looked until later.
        FFinished.push_back({job->Space, job->Path, job->Start + std::max<std::int64_t>(spec.DurationMs, 0)});
    }
    // Comes last so that jobs ended just now are looked at too: one with a removal time of zero,
    // or one that ended long before this call, is deleted in the same call.
    RemoveExpiredJobs();
}

void Computer::RemoveExpiredJobs() {
    // An ended job is kept for its TimeBeforeRemoval, then deleted when it asks for that
    // (DeleteOnCompletion); one that does not stays until a client deletes it.
    std::vector<FinishedJob> finished;
    {
        auto lock = Lock();
        // Takes the whole list out, so the namespaces are searched and changed without this lock
        // being held over the loop. Jobs that end on another thread meanwhile go into the emptied
        // list.
        finished.swap(FFinished);
    }
    const std::int64_t now = ui::TickCount();
    std::vector<FinishedJob> kept;
    for (FinishedJob& f : finished) {
        auto space = f.Space.lock();
        // Nothing is left to delete once the namespace is gone or, below, once a client has
        // deleted the job itself; the entry is simply dropped.
        if (!space) continue;
        auto job = space->Find(f.Path);
        if (!job) continue;
        // Read from the stored object on each call, so a client's change to it counts while the
        // job is still waiting. A job that does not ask for deletion leaves the list here and is
        // not looked at again.
        const wmi::Variant remove = GetValue(*job, QStringLiteral("DeleteOnCompletion"));
        if (remove.IsEmptyOrNull() || !remove.ToBool()) continue;
        std::int64_t keepMs = IntervalMs(GetValue(*job, QStringLiteral("TimeBeforeRemoval")).ToString());
        // IntervalMs gives -1 for an empty or malformed text; taken as it is, that would delete
        // the job at once.
        if (keepMs < 0) keepMs = kDefaultTimeBeforeRemovalMs;
        // A job that ended at tick 10000 and is kept for 300000 ms is removed by the first call at
        // tick 310000 or later; until then it goes back into the list.
        if (now - f.End >= keepMs)
            space->Remove(f.Path);
        else
            kept.push_back(std::move(f));
    }
    auto lock = Lock();
    // Adds to the list instead of replacing it, since other threads may have put newly ended jobs
    // there after the swap.
    FFinished.insert(FFinished.end(), std::make_move_iterator(kept.begin()),
                     std::make_move_iterator(kept.end()));
}

// Counts jobs that still run and those whose end is being applied. Ended jobs waiting for their
// removal are not included, though their objects can still be read.
int Computer::ActiveJobs() const {
    auto lock = Lock();
    return static_cast<int>(FJobs.size());
}

QString StartJob(Computer& host, JobSpec spec) {
    return host.StartJob(std::move(spec));
}

QString StartJob(MethodCall& call, JobSpec spec) {
    if (spec.Namespace.isEmpty() && call.Space) spec.Namespace = call.Space->Name();
    if (spec.OriginClass.isEmpty()) spec.OriginClass = call.ClassName;
    if (spec.OriginMethod.isEmpty()) spec.OriginMethod = call.MethodName;
    return call.Host->StartJob(std::move(spec));
}

}  // namespace hostsim
