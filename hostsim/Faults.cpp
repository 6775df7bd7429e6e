// Faults on demand for one simulated computer.
#include "hostsim/Faults.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/Error.h"

#include <chrono>

namespace hostsim {

// An empty scope part is a wildcard. The classes are the operation's class followed by its
// superclasses, so a rule on a base class also reaches its subclasses. A rule that names a method
// never fits a query or get, whose method is empty.
bool Faults::Matches(const FaultScope& scope, const QStringList& classes, const QString& method) {
    if (!scope.Method.isEmpty() && scope.Method.compare(method, Qt::CaseInsensitive) != 0) return false;
    if (scope.Class.isEmpty()) return true;
    for (const QString& c : classes)
        if (c.compare(scope.Class, Qt::CaseInsensitive) == 0) return true;
    return false;
}

void Faults::SetSlow(std::int64_t ms, const FaultScope& scope) {
    std::scoped_lock lock(FMutex);
    // At most one slow rule is kept per scope, so setting it again replaces the delay, and a delay
    // of 0 just removes it.
    std::erase_if(FRules, [&](const Rule& r) {
        return r.kind == Rule::Kind::Slow && r.Scope.Class.compare(scope.Class, Qt::CaseInsensitive) == 0 &&
               r.Scope.Method.compare(scope.Method, Qt::CaseInsensitive) == 0;
    });
    if (ms > 0) FRules.push_back({Rule::Kind::Slow, scope, ms, 0, {}});
}

void Faults::SetHang(const FaultScope& scope) {
    std::scoped_lock lock(FMutex);
    FRules.push_back({Rule::Kind::Hang, scope, 0, 0, {}});
}

// Removing the rules stops later operations from blocking, but those already waiting in Apply wake
// only because FReleases changes. Both steps are needed.
void Faults::Release() {
    {
        std::scoped_lock lock(FMutex);
        std::erase_if(FRules, [](const Rule& r) { return r.kind == Rule::Kind::Hang; });
        ++FReleases;
    }
    FChanged.notify_all();
}

int Faults::Waiting() const {
    std::scoped_lock lock(FMutex);
    return FWaiting;
}

// Apply signals FChanged after raising FWaiting, which wakes this wait. It returns false if the
// timeout passes first, and a count of 0 succeeds at once.
bool Faults::WaitForWaiting(int count, int timeoutMs) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FWaiting >= count; });
}

void Faults::SetMethodResult(const FaultScope& scope, quint32 returnValue) {
    std::scoped_lock lock(FMutex);
    FRules.push_back({Rule::Kind::Result, scope, 0, returnValue, {}});
}

void Faults::SetError(const FaultScope& scope, quint32 code, const QString& message) {
    std::scoped_lock lock(FMutex);
    FRules.push_back({Rule::Kind::Error, scope, 0, code, message});
}

// The code is kept in the rule's wider Code field and narrowed back by JobError without loss.
void Faults::SetJobError(const FaultScope& scope, quint16 errorCode, const QString& description) {
    std::scoped_lock lock(FMutex);
    FRules.push_back({Rule::Kind::Job, scope, 0, errorCode, description});
}

// Variations have their own list because Variation searches it from the end, whereas the rules are
// searched from the front.
void Faults::SetAnswerVariation(const FaultScope& scope, const AnswerVariation& variation) {
    std::scoped_lock lock(FMutex);
    FVariations.emplace_back(scope, variation);
}

void Faults::RefuseNamespace(const QString& nameSpace, quint32 code) {
    std::scoped_lock lock(FMutex);
    FRefused.emplace_back(nameSpace, code);
}

void Faults::Clear() {
    {
        std::scoped_lock lock(FMutex);
        FRules.clear();
        FRefused.clear();
        FVariations.clear();
        // The hang rules are already gone, but operations blocked in Apply need the new count to
        // go on. FNeverHang is left alone, so clearing does not undo ReleaseForever.
        ++FReleases;
    }
    FChanged.notify_all();
}

void Faults::ReleaseForever() {
    {
        std::scoped_lock lock(FMutex);
        // The flag also covers an operation that has matched a hang rule but is not waiting yet:
        // the wait in Apply tests it and returns immediately.
        FNeverHang = true;
        std::erase_if(FRules, [](const Rule& r) { return r.kind == Rule::Kind::Hang; });
        ++FReleases;
    }
    FChanged.notify_all();
}

void Faults::Rearm() {
    std::scoped_lock lock(FMutex);
    FNeverHang = false;
}

// Collects what applies under the lock, then acts on it without the lock in a fixed order: delay,
// hang, error. An operation can therefore be slow, block, and still fail after its release.
void Faults::Apply(const QString& className, const QStringList& classDerivation, const QString& method) {
    QStringList classes;
    if (!className.isEmpty()) classes << className << classDerivation;
    std::int64_t slow = 0;
    bool hang = false;
    // Held as a copy, since the rules may change or be cleared while this operation sleeps or
    // waits. The error found here is raised even then.
    std::optional<Rule> error;
    {
        std::scoped_lock lock(FMutex);
        for (const Rule& r : FRules) {
            // A connection (no class) is matched only by rules without class and method.
            if (className.isEmpty() && (!r.Scope.Class.isEmpty() || !r.Scope.Method.isEmpty())) continue;
            if (!Matches(r.Scope, classes, method)) continue;
            switch (r.kind) {
                case Rule::Kind::Slow:
                    // Delays of different scopes add up: 100 ms for any operation and 200 ms for
                    // the class make 300 ms.
                    slow += r.Ms;
                    break;
                case Rule::Kind::Hang:
                    hang = !FNeverHang;
                    break;
                case Rule::Kind::Error:
                    // The first matching error set wins; later ones are ignored until Clear.
                    if (!error) error = r;
                    break;
                // Result and Job rules don't act here; MethodResult and JobError look them up.
                default:
                    break;
            }
        }
    }
    // Sleeping must stay outside the lock, or every other operation and setter on this object
    // would be held up too.
    if (slow > 0) ui::Sleep(slow);
    if (hang) {
        std::unique_lock lock(FMutex);
        const std::uint64_t generation = FReleases;
        ++FWaiting;
        FChanged.notify_all();
        // Waiting for a changed number, not for the absence of hang rules, lets this operation go
        // on even if a new hang is set right after the release. The wait gives up the mutex, so
        // Release can take it.
        FChanged.wait(lock, [&] { return FReleases != generation || FNeverHang; });
        --FWaiting;
        FChanged.notify_all();
    }
    if (error) {
        if (error->Text.isEmpty()) throw wmi::Error(error->Code);
        throw wmi::Error(error->Code, error->Text);
    }
}

// Returns the first matching result in the order they were set, or nullopt when the handler's own
// answer should stand.
std::optional<quint32> Faults::MethodResult(const QStringList& classAndDerivation,
                                            const QString& method) const {
    std::scoped_lock lock(FMutex);
    for (const Rule& r : FRules)
        if (r.kind == Rule::Kind::Result && Matches(r.Scope, classAndDerivation, method)) return r.Code;
    return std::nullopt;
}

// The two out-parameters are written only when a rule matches; on false they keep the caller's
// values.
bool Faults::JobError(const QStringList& classAndDerivation, const QString& method, quint16& code,
                      QString& description) const {
    std::scoped_lock lock(FMutex);
    for (const Rule& r : FRules)
        if (r.kind == Rule::Kind::Job && Matches(r.Scope, classAndDerivation, method)) {
            code = static_cast<quint16>(r.Code);
            description = r.Text;
            return true;
        }
    return false;
}

std::optional<AnswerVariation> Faults::Variation(const QStringList& classAndDerivation,
                                                 const QString& method) const {
    std::scoped_lock lock(FMutex);
    // Searched backwards so that the latest matching variation wins, even over an earlier one with
    // a narrower scope.
    for (auto it = FVariations.rbegin(); it != FVariations.rend(); ++it)
        if (Matches(it->first, classAndDerivation, method)) return it->second;
    return std::nullopt;
}

bool Faults::NamespaceRefused(const QString& nameSpace, quint32& code) const {
    // Makes spellings comparable: "/root/cimv2" and "ROOT\CIMV2" name the same namespace once
    // slashes are unified, leading ones dropped and case ignored. A trailing separator is not
    // removed.
    auto norm = [](QString n) {
        n.replace(QLatin1Char('/'), QLatin1Char('\\'));
        while (n.startsWith(QLatin1Char('\\'))) n.remove(0, 1);
        return n;
    };
    std::scoped_lock lock(FMutex);
    for (const auto& [name, c] : FRefused)
        if (norm(name).compare(norm(nameSpace), Qt::CaseInsensitive) == 0) {
            code = c;
            return true;
        }
    return false;
}

}  // namespace hostsim
