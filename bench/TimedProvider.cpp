// The timed provider and its session.
#include "bench/TimedProvider.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace bench {

namespace {

// Wraps a provider and its sessions so that connecting and each session request are timed and, if
// the thread asks for it, recorded. A wrapped call first runs Collect and then creates a Timed,
// whose destructor adds the elapsed CPU and wall time to the thread's totals and to those of all
// threads. Both look at the thread's depth, so a wrapped call made inside another adds neither
// time nor a record. The order matters: Collect run after Timed would find the depth above zero
// and record nothing.
std::int64_t ClockNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::atomic<std::int64_t> gCpuNs{0};
std::atomic<std::int64_t> gWallNs{0};
thread_local CallTime tThread;
// The list must stay alive until the thread sets another one or null, since Collect appends
// through this pointer.
thread_local std::vector<hostsim::Record>* tCollect = nullptr;
thread_local int tDepth = 0;  // a call made from inside another is counted with the outer one

// Times one call on the calling thread.
class Timed {
public:
    Timed() {
        // The depth rises even when nothing is measured, because each destructor lowers it again.
        if (tDepth++ > 0) return;
        FCpu = ThreadCpuNs();
        FWall = std::chrono::steady_clock::now();
    }
    ~Timed() {
        // Only the outermost object brings the depth back to zero, and it is the one that took the
        // start times.
        if (--tDepth > 0) return;
        const std::int64_t cpu = ThreadCpuNs() - FCpu;
        const std::int64_t wall =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - FWall)
                .count();
        tThread.CpuNs += cpu;
        tThread.WallNs += wall;
        gCpuNs += cpu;
        gWallNs += wall;
    }
    // A copy would lower the depth on destruction without having raised it.
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

private:
    std::int64_t FCpu = 0;
    std::chrono::steady_clock::time_point FWall;
};

void Collect(hostsim::Record::Kind kind, const QString& server, const QString& nameSpace, const QString& text,
             const QString& method = {}) {
    if (!tCollect || tDepth > 0) return;
    hostsim::Record r;
    r.kind = kind;
    r.Server = server;
    // HostOf prefers Computer to Server, so with both alike a collected request is filed under
    // this name.
    r.Computer = server;
    r.Namespace = nameSpace;
    r.Text = text;
    r.Method = method;
    tCollect->push_back(std::move(r));
}

class TimedSession : public wmi::ProviderSession {
public:
    explicit TimedSession(std::shared_ptr<wmi::ProviderSession> inner) : FInner(std::move(inner)) {}
    wmi::ObjectList ExecQuery(const QString& q, const QString& l, qint32 f,
                              const wmi::NamedValueSet& c) override {
        Collect(hostsim::Record::Kind::Query, ServerName(), NamespaceName(), q);
        // The destructor runs after the inner call has produced its result, and also when an
        // exception passes through, so failed calls are timed as well.
        Timed t;
        return FInner->ExecQuery(q, l, f, c);
    }
    std::shared_ptr<const wmi::ObjectData> Get(const QString& p, qint32 f,
                                               const wmi::NamedValueSet& c) override {
        Collect(hostsim::Record::Kind::Get, ServerName(), NamespaceName(), p);
        Timed t;
        return FInner->Get(p, f, c);
    }
    std::shared_ptr<const wmi::ObjectData> ExecMethod(const QString& p, const QString& m,
                                                      const wmi::ObjectData* in,
                                                      const wmi::NamedValueSet& c) override {
        Collect(hostsim::Record::Kind::ExecMethod, ServerName(), NamespaceName(), p, m);
        Timed t;
        return FInner->ExecMethod(p, m, in, c);
    }
    QString Put(const wmi::ObjectData& o, qint32 f, const wmi::NamedValueSet& c) override {
        // A put has no path argument, so the record's text stays empty and WhatOf labels it
        // without a class.
        Collect(hostsim::Record::Kind::Put, ServerName(), NamespaceName(), {});
        Timed t;
        return FInner->Put(o, f, c);
    }
    void Delete(const QString& p, const wmi::NamedValueSet& c) override {
        Collect(hostsim::Record::Kind::Delete, ServerName(), NamespaceName(), p);
        Timed t;
        FInner->Delete(p, c);
    }
    QString ServerName() const override { return FInner->ServerName(); }
    QString NamespaceName() const override { return FInner->NamespaceName(); }

private:
    std::shared_ptr<wmi::ProviderSession> FInner;
};

}  // namespace

// Two readings can be subtracted only when both were taken on the same thread.
std::int64_t ThreadCpuNs() {
    return ClockNs(CLOCK_THREAD_CPUTIME_ID);
}

std::int64_t ProcessCpuNs() {
    return ClockNs(CLOCK_PROCESS_CPUTIME_ID);
}

TimedProvider::TimedProvider(std::shared_ptr<wmi::Provider> inner) : FInner(std::move(inner)) {}

CallTime TimedProvider::ThisThread() {
    return tThread;
}

// The two totals are loaded one after the other, so they belong together exactly only while no
// call is ending.
CallTime TimedProvider::AllThreads() {
    return {gCpuNs.load(), gWallNs.load()};
}

void TimedProvider::CollectThisThread(std::vector<hostsim::Record>* list) {
    tCollect = list;
}

bool TimedProvider::Serves(const QString& server) const {
    return FInner->Serves(server);
}

std::shared_ptr<wmi::ProviderSession> TimedProvider::Connect(const wmi::ConnectRequest& request) {
    Collect(hostsim::Record::Kind::Connect, request.Server, request.Namespace, {});
    Timed t;
    return std::make_shared<TimedSession>(FInner->Connect(request));
}

}  // namespace bench
