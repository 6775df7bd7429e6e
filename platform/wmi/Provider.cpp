// The registry of providers the locator asks, newest first.
#include "platform/wmi/Provider.h"

#include <algorithm>
#include <mutex>

namespace wmi {

namespace {

struct Registry {
    std::mutex Lock;
    std::vector<std::shared_ptr<Provider>> Providers;  // newest first
};

Registry& TheRegistry() {
    // Never destroyed: a thread left behind in a host call may still look up a provider at exit.
    static Registry& registry = *new Registry;
    return registry;
}

}  // namespace

void RegisterProvider(const std::shared_ptr<Provider>& provider) {
    if (!provider) return;
    Registry& r = TheRegistry();
    std::scoped_lock lock(r.Lock);
    // Registering again moves the provider to the front rather than listing it twice.
    std::erase(r.Providers, provider);
    r.Providers.insert(r.Providers.begin(), provider);
}

void UnregisterProvider(const std::shared_ptr<Provider>& provider) {
    Registry& r = TheRegistry();
    std::scoped_lock lock(r.Lock);
    std::erase(r.Providers, provider);
}

std::shared_ptr<Provider> FindProvider(const QString& server) {
    std::vector<std::shared_ptr<Provider>> providers;
    {
        Registry& r = TheRegistry();
        std::scoped_lock lock(r.Lock);
        providers = r.Providers;
    }
    // Asked outside the lock: a provider may take its time or register others while answering.
    for (const auto& p : providers)
        if (p->Serves(server)) return p;
    return nullptr;
}

}  // namespace wmi
