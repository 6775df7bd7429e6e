// A provider that wraps another (the simulated world) and measures what its calls cost the
// calling thread: the thread CPU time and the wall time spent inside connect, query, get, method,
// put and delete, kept per thread and summed over all threads. A thread may also collect the
// requests it makes itself, so that one operation's requests can be told apart from those of the
// threads running meanwhile. Any thread.
#pragma once

#include "hostsim/Recorder.h"

#include "platform/wmi/Provider.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

struct CallTime {
    std::int64_t CpuNs = 0;   // CLOCK_THREAD_CPUTIME_ID of the calling threads
    std::int64_t WallNs = 0;  // steady clock
};

// CLOCK_THREAD_CPUTIME_ID and CLOCK_PROCESS_CPUTIME_ID now, in nanoseconds.
std::int64_t ThreadCpuNs();
std::int64_t ProcessCpuNs();

class TimedProvider : public wmi::Provider {
public:
    explicit TimedProvider(std::shared_ptr<wmi::Provider> inner);

    // The time spent in calls of every TimedProvider so far: on this thread, and on all threads.
    static CallTime ThisThread();
    static CallTime AllThreads();
    // From now on this thread's requests are added to list (with kind, server as written or the
    // session's computer, namespace, text or path, method), until it is set to null. Not owned.
    static void CollectThisThread(std::vector<hostsim::Record>* list);

    bool Serves(const QString& server) const override;
    std::shared_ptr<wmi::ProviderSession> Connect(const wmi::ConnectRequest& request) override;

private:
    std::shared_ptr<wmi::Provider> FInner;
};

}  // namespace bench
