// The namespace modules' registry as the loader uses it. Internal to hostsim.
#pragma once

#include "hostsim/World.h"

namespace hostsim {

NamespaceModule FindNamespaceModule(const QString& section);  // empty when none registered
void EnsureBuiltinModules();  // registers the modules linked into the library, once

// Sections of modules that are part of the system but may not be linked into a given program;
// an entry with such a section loads without it.
inline bool IsKnownModuleSection(const QString& section) {
    return section.compare(QLatin1String("virtualization"), Qt::CaseInsensitive) == 0 ||
           section.compare(QLatin1String("cluster"), Qt::CaseInsensitive) == 0;
}

}  // namespace hostsim
