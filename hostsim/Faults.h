// Faults on demand for one simulated computer, optionally narrowed to one class and one method
// (empty means any). Operations: the connection (class and method empty), queries and gets of a
// class (method empty), method calls (class and method), puts and deletes (class, method "Put" /
// "Delete"). The "down" fault is Computer::SetReachable(false).
// Any thread. Hanging calls wait on a condition released by Release() from any thread; a World
// releases every hang of its computers when it is destroyed or uninstalled, and a released
// Faults object never hangs again until Rearm().
#pragma once

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace hostsim {

struct FaultScope {
    QString Class;   // a class name (matches the class and its subclasses); empty: any
    QString Method;  // a method name, "Put" or "Delete"; empty: any operation
};

// How a method's answer of one element per item asked departs from the order of the items, as the
// platform allows: the elements reversed, each element's Name in lower case, no element for the
// names listed (compared ignoring case). Applied by the handlers that answer so
// (GetSummaryInformation).
struct AnswerVariation {
    bool Reversed = false;
    bool LowerCaseNames = false;
    QStringList Omitted;
};

class Faults {
public:
    // Every matching operation first waits ms of scaled time (ui::Sleep).
    void SetSlow(std::int64_t ms, const FaultScope& scope = {});
    // Every matching operation blocks until Release().
    void SetHang(const FaultScope& scope = {});
    // Lets every blocked operation go on and removes the hang faults.
    void Release();
    int Waiting() const;  // operations blocked right now
    // Waits (real time, bounded) until at least count operations are blocked; for tests.
    bool WaitForWaiting(int count, int timeoutMs = 5000) const;
    // A matching method call returns this ReturnValue without running its handler.
    void SetMethodResult(const FaultScope& scope, quint32 returnValue);
    // A matching operation fails with this error (the platform's text for the code when empty).
    void SetError(const FaultScope& scope, quint32 code, const QString& message = {});
    // Jobs started by a matching method end in exception with this error.
    void SetJobError(const FaultScope& scope, quint16 errorCode, const QString& description);
    // A matching method call's answer varies so (of several that match, the last one set).
    void SetAnswerVariation(const FaultScope& scope, const AnswerVariation& variation);
    // Connections to the namespace fail with the code (0x80041003 "Access denied" by default).
    void RefuseNamespace(const QString& nameSpace, quint32 code = 0x80041003);
    void Clear();           // every fault, releasing hangs
    void ReleaseForever();  // releases and stops all future hangs (used at world shutdown)
    void Rearm();           // hangs may be set again after ReleaseForever

    // Used by the session: applies slow/hang/error faults of the operation (raises wmi::Error).
    // className empty for a connection. Never call with a lock held.
    void Apply(const QString& className, const QStringList& classDerivation, const QString& method);
    std::optional<quint32> MethodResult(const QStringList& classAndDerivation, const QString& method) const;
    bool JobError(const QStringList& classAndDerivation, const QString& method, quint16& code,
                  QString& description) const;
    bool NamespaceRefused(const QString& nameSpace, quint32& code) const;
    std::optional<AnswerVariation> Variation(const QStringList& classAndDerivation,
                                             const QString& method) const;

private:
    struct Rule {
        enum class Kind { Slow, Hang, Result, Error, Job } kind;
        FaultScope Scope;
        std::int64_t Ms = 0;
        quint32 Code = 0;
        QString Text;
    };
    static bool Matches(const FaultScope& scope, const QStringList& classes, const QString& method);
    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::vector<Rule> FRules;
    std::vector<std::pair<QString, quint32>> FRefused;
    std::vector<std::pair<FaultScope, AnswerVariation>> FVariations;
    std::uint64_t FReleases = 0;
    int FWaiting = 0;
    bool FNeverHang = false;
};

}  // namespace hostsim
