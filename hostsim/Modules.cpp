// The registry of namespace modules, and the modules linked into this library.
#include "hostsim/World.h"

#include <map>
#include <mutex>

#if ORRIN_HOSTSIM_HAS_VIRT
namespace hostsim::virt {
void RegisterModule();  // defined by the virtualization module
}
#endif

namespace hostsim {

namespace {
std::mutex modulesMutex;
std::map<QString, NamespaceModule>& Modules() {
    static std::map<QString, NamespaceModule> modules;
    return modules;
}
}  // namespace

void RegisterNamespaceModule(const QString& section, NamespaceModule module) {
    std::scoped_lock lock(modulesMutex);
    if (module)
        Modules()[section.toLower()] = std::move(module);
    else
        Modules().erase(section.toLower());  // an empty module unregisters the section
}

bool HasNamespaceModule(const QString& section) {
    std::scoped_lock lock(modulesMutex);
    return Modules().count(section.toLower()) != 0;
}

NamespaceModule FindNamespaceModule(const QString& section) {
    std::scoped_lock lock(modulesMutex);
    auto it = Modules().find(section.toLower());
    return it == Modules().end() ? NamespaceModule() : it->second;
}

void EnsureBuiltinModules() {
    static std::once_flag once;
    std::call_once(once, [] {
#if ORRIN_HOSTSIM_HAS_VIRT
        virt::RegisterModule();
#endif
    });
}

}  // namespace hostsim
