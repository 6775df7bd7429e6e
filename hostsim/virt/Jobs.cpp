// The jobs of the virtualization namespaces: the job class, whose instances the core's job helper
// stores, and the association from each job to the machine it acts on.
#include "hostsim/virt/ClassFamilies.h"

namespace hostsim::virt::rows {

using wmi::CimType;

void DefineJobs(Namespace& space, int gen) {
    ClassDef c(QStringLiteral("Msvm_ConcreteJob"), QStringLiteral("CIM_ConcreteJob"));
    c.Key("InstanceID").Property("Cancellable", CimType::Boolean).Property("ErrorSummaryDescription");
    if (gen == 2) c.Property("JobType", CimType::UInt16);
    Define(space, std::move(c));
}

// Both generations link each job to the machine it acts on.
void DefineJobLinks(Namespace& space, int gen) {
    ClassDef j(QStringLiteral("Msvm_AffectedJobElement"), QStringLiteral("CIM_AffectedJobElement"));
    j.Reference(QStringLiteral("AffectedElement"), QStringLiteral("CIM_ManagedElement"), true)
        .Reference(QStringLiteral("AffectingElement"), QStringLiteral("CIM_Job"), true)
        .Association();
    j.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
        for (const Machine& m : s.Model.MachineList())
            for (const QString& job : m.Jobs) {
                wmi::ObjectPath path(job);
                if (path.Namespace().compare(s.Space.Name(), Qt::CaseInsensitive) != 0) continue;
                if (!s.Space.Find(job)) continue;
                wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_AffectedJobElement"));
                Set(o, "AffectedElement", SystemPath(s, m.Id));
                Set(o, "AffectingElement", job);
                Set(o, "ElementEffects", U16s({5}));
                out.push_back(std::move(o));
            }
    }));
    Define(space, std::move(j));
}

}  // namespace hostsim::virt::rows
