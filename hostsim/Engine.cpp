// The query, get, method, put and delete operations on one namespace, as the platform answers them.
#include "hostsim/Engine.h"

#include "hostsim/Computer.h"
#include "hostsim/EngineDetail.h"
#include "hostsim/Faults.h"
#include "hostsim/PathText.h"
#include "hostsim/Wql.h"

#include "platform/wmi/Error.h"

#include <QSet>

namespace hostsim {

// Shared by PutObject and DeleteObject, which pass it along with codes::ProviderNotCapable so that
// each refusal carries the same wording.
QString ProviderNotCapableText() {
    return QStringLiteral("Provider is not capable of the attempted operation");
}

namespace {

// Names that begin with two underscores pass without a lookup, so a query may mention a system
// property that the class object doesn't list. Other names must be found on the class.
bool KnownProperty(const wmi::ObjectData& cls, const QString& name) {
    return name.startsWith(QLatin1String("__")) || cls.Find(name) != nullptr;
}

// A class counts as an association if it or some ancestor carries the flag, so a subclass needn't
// repeat it. A name with no definition ends the walk with false.
bool EffectiveAssociation(const Namespace& space, const QString& cls) {
    for (QString c = cls; !c.isEmpty();) {
        auto def = space.FindClass(c);
        if (!def) return false;
        if (def->IsAssociation) return true;
        c = def->Superclass;
    }
    return false;
}

// The namespace a path text names, relative to the one asked (its computer's namespaces).
std::shared_ptr<Namespace> SpaceOf(Namespace& space, const PathText& path) {
    // An empty namespace means the one being asked. The other form is normalized first and
    // compared without case, so spelling out the current namespace doesn't cause a host lookup.
    if (path.Namespace.isEmpty() ||
        NormalizeNamespace(path.Namespace).compare(space.Name(), Qt::CaseInsensitive) == 0)
        return space.shared_from_this();
    if (auto host = space.Host()) return host->FindNamespace(path.Namespace);
    return nullptr;
}

// Resolves one end of an association. Each failure gives null instead of an error: unparsable
// text, a class path, an unknown namespace or a missing object.
std::shared_ptr<const wmi::ObjectData> FindTarget(Namespace& space, const QString& reference) {
    const PathText p = PathText::Parse(reference);
    if (!p.Valid || p.IsClass) return nullptr;
    auto target = SpaceOf(space, p);
    if (!target) return nullptr;
    // A wmi::Error from the lookup becomes null, so one dangling reference drops only that end and
    // doesn't abort the caller's whole query.
    try {
        return target->Find(reference);
    } catch (const wmi::Error&) {
        return nullptr;
    }
}

// Scans the instances of each association class for reference properties that name the source. An
// association is listed once however many of its references match, while roles gets one entry per
// matching property; Associators needs that to know which end the source occupies.
wmi::ObjectList Associations(Namespace& space, const wmi::ObjectData& source, const QString& assocClass,
                             const QString& role,
                             std::vector<std::pair<std::shared_ptr<const wmi::ObjectData>, QString>>* roles) {
    wmi::ObjectList list;
    for (const QString& cls : space.Classes()) {
        if (!EffectiveAssociation(space, cls)) continue;
        // The filter goes through IsA, so naming a base association class also admits the classes
        // derived from it.
        if (!assocClass.isEmpty() && !space.IsA(cls, assocClass)) continue;
        for (const auto& assoc : space.Instances(cls, false)) {
            bool linked = false;
            for (const auto& p : assoc->Properties) {
                if (p.Type != wmi::CimType::Reference || p.Value.IsEmptyOrNull()) continue;
                if (!role.isEmpty() && p.Name.compare(role, Qt::CaseInsensitive) != 0) continue;
                if (!ReferenceNames(p.Value.ToString(), source, space)) continue;
                linked = true;
                if (roles) roles->emplace_back(assoc, p.Name);
            }
            if (linked) list.push_back(assoc);
        }
    }
    return list;
}

// Gives one class object per distinct class, in order of first appearance and ignoring case. Five
// objects of two classes yield two entries.
wmi::ObjectList ClassDefs(Namespace& space, const wmi::ObjectList& objects) {
    wmi::ObjectList list;
    QSet<QString> seen;
    for (const auto& o : objects) {
        if (seen.contains(o->ClassName.toLower())) continue;
        seen.insert(o->ClassName.toLower());
        list.push_back(std::make_shared<const wmi::ObjectData>(space.ClassObject(o->ClassName)));
    }
    return list;
}

// The listed objects are shared and const, so the non-key properties are erased from a copy.
wmi::ObjectList KeysOnly(const wmi::ObjectList& objects) {
    wmi::ObjectList list;
    for (const auto& o : objects) {
        wmi::ObjectData copy = *o;
        std::erase_if(copy.Properties, [](const wmi::PropertyData& p) { return !p.IsKey; });
        list.push_back(std::make_shared<const wmi::ObjectData>(std::move(copy)));
    }
    return list;
}

wmi::ObjectList Select(Namespace& space, const wql::Query& q, const QString& text) {
    if (!space.HasClass(q.ClassName)) throw wmi::Error(wmi::codes::InvalidClass);
    const auto cls = space.ClassSnapshot(q.ClassName);
    // Property names in the select list and the condition are checked before enumeration, so an
    // unknown name fails with InvalidQuery even when the class has no instances.
    for (const QString& name : q.Properties)
        if (!KnownProperty(*cls, name)) throw wmi::Error(wmi::codes::InvalidQuery);
    if (q.Where)
        for (const QString& name : wql::ReferencedProperties(*q.Where))
            if (!KnownProperty(*cls, name)) throw wmi::Error(wmi::codes::InvalidQuery);
    InstanceRequest request;
    // The request holds only a pointer to the caller's query, so it must not be kept beyond this
    // call.
    request.Query = &q;
    request.QueryText = text;
    wmi::ObjectList result;
    for (auto& obj : space.Enumerate(q.ClassName, true, request)) {
        // The condition is evaluated here on each object although Enumerate was also given the
        // query, so correctness doesn't depend on the enumeration having filtered.
        if (q.Where && !wql::Evaluate(*q.Where, *obj)) continue;
        if (q.Properties.isEmpty())
            result.push_back(std::move(obj));
        else
            result.push_back(std::make_shared<const wmi::ObjectData>(wql::Project(*obj, q.Properties)));
    }
    return result;
}

// Goes from the source through each association to the objects at its other ends. With an
// association whose Antecedent is A and Dependent is B, asking for A records the pair
// (association, Antecedent); the inner loop then skips Antecedent and resolves Dependent to B.
wmi::ObjectList Associators(Namespace& space, const wql::Query& q) {
    auto source = GetObject(space, q.ObjectPath);
    if (source->IsClass) return {};
    std::vector<std::pair<std::shared_ptr<const wmi::ObjectData>, QString>> roles;
    // The returned list is ignored because the roles pairs already hold each association together
    // with the source's property name.
    Associations(space, *source, q.AssocClass, q.Role, &roles);
    wmi::ObjectList result;
    QSet<QString> seen;
    for (const auto& [assoc, sourceRole] : roles) {
        for (const auto& p : assoc->Properties) {
            if (p.Type != wmi::CimType::Reference || p.Value.IsEmptyOrNull()) continue;
            // Only the property that matched the source is skipped, by name. If both ends name the
            // source, there are two pairs, each yields the source through the other property, and
            // the seen set keeps one.
            if (p.Name.compare(sourceRole, Qt::CaseInsensitive) == 0) continue;
            if (!q.ResultRole.isEmpty() && p.Name.compare(q.ResultRole, Qt::CaseInsensitive) != 0) continue;
            auto target = FindTarget(space, p.Value.ToString());
            if (!target) continue;
            if (!q.ResultClass.isEmpty() && !target->IsA(q.ResultClass)) continue;
            // Identity joins namespace, class and keys, so objects with equal keys in different
            // classes or namespaces stay distinct, while one reached through several associations
            // appears once.
            const QString id = target->Namespace.toLower() + QLatin1Char(':') + target->ClassName.toLower() +
                               QLatin1Char('|') + KeyIdentity(*target);
            if (seen.contains(id)) continue;
            seen.insert(id);
            result.push_back(target);
        }
    }
    // Reduction comes last because the filters above need full objects. Class definitions win if
    // both options are set.
    if (q.ClassDefsOnly) return ClassDefs(space, result);
    if (q.KeysOnly) return KeysOnly(result);
    return result;
}

wmi::ObjectList References(Namespace& space, const wql::Query& q) {
    auto source = GetObject(space, q.ObjectPath);
    if (source->IsClass) return {};
    wmi::ObjectList result;
    // No association class is passed, so all of them are searched; for this query ResultClass
    // restricts the association objects themselves.
    for (auto& assoc : Associations(space, *source, {}, q.Role, nullptr))
        if (q.ResultClass.isEmpty() || assoc->IsA(q.ResultClass)) result.push_back(assoc);
    if (q.ClassDefsOnly) return ClassDefs(space, result);
    if (q.KeysOnly) return KeysOnly(result);
    return result;
}

// The class that declares or overrides the method's handler, nearest first.
MethodHandler HandlerFor(const Namespace& space, const QString& cls, const QString& method) {
    for (QString c = cls; !c.isEmpty();) {
        auto def = space.FindClass(c);
        if (!def) break;
        // The lookup uses the lowercased name, so handlers must be stored under lowercase keys. An
        // entry holding an empty handler doesn't stop the walk; the superclass is tried next.
        if (auto it = def->Handlers.find(method.toLower()); it != def->Handlers.end() && it->second)
            return it->second;
        c = def->Superclass;
    }
    return nullptr;
}

wmi::ObjectData Parameters(const std::vector<wmi::PropertyData>& list) {
    wmi::ObjectData o;
    o.ClassName = QStringLiteral("__PARAMETERS");
    o.Properties = list;
    return o;
}

}  // namespace

wmi::ObjectList ExecParsedQuery(Namespace& space, const wql::Query& query, const QString& text) {
    switch (query.kind) {
        case wql::Query::Kind::Select:
            return Select(space, query, text);
        case wql::Query::Kind::Associators:
            return Associators(space, query);
        case wql::Query::Kind::References:
            return References(space, query);
    }
    return {};
}

wmi::ObjectList ExecQuery(Namespace& space, const QString& text) {
    const wql::Query q = wql::Parse(text);
    return ExecParsedQuery(space, q, text);
}

// The error tells which step failed: InvalidObjectPath for unparsable text, InvalidNamespace for
// an unknown namespace, NotFound for a missing instance. A class path returns the class object, so
// callers that need an instance must test IsClass.
std::shared_ptr<const wmi::ObjectData> GetObject(Namespace& space, const QString& path) {
    const PathText p = PathText::Parse(path);
    if (!p.Valid) throw wmi::Error(wmi::codes::InvalidObjectPath);
    auto target = SpaceOf(space, p);
    if (!target) throw wmi::Error(wmi::codes::InvalidNamespace);
    if (p.IsClass) return std::make_shared<const wmi::ObjectData>(target->ClassObject(p.Class));
    auto found = target->Find(path);
    if (!found) throw wmi::Error(wmi::codes::NotFound);
    return found;
}

std::shared_ptr<const wmi::ObjectData> ExecMethod(Namespace& space, const QString& path,
                                                  const QString& method, const wmi::ObjectData* inParameters,
                                                  const wmi::NamedValueSet& context) {
    return ExecMethodWith(space, path, method, inParameters, context, nullptr);
}

std::shared_ptr<const wmi::ObjectData> ExecMethodWith(Namespace& space, const QString& path,
                                                      const QString& method,
                                                      const wmi::ObjectData* inParameters,
                                                      const wmi::NamedValueSet& context,
                                                      const Faults* faults) {
    const PathText p = PathText::Parse(path);
    if (!p.Valid) throw wmi::Error(wmi::codes::InvalidObjectPath);
    if (!space.HasClass(p.Class)) throw wmi::Error(wmi::codes::InvalidClass);
    std::shared_ptr<const wmi::ObjectData> target;
    QString cls = space.ClassNameOf(p.Class);
    if (!p.IsClass) {
        target = space.Find(path);
        if (!target) throw wmi::Error(wmi::codes::NotFound);
        // The instance's own class replaces the one written in the path, so the method lookup, the
        // fault chain and the handler search all start from it.
        cls = target->ClassName;
    }
    // def is obtained from this local object and is used until the handler lookup, so the object
    // has to stay alive that long.
    const wmi::ObjectData classObject = space.ClassObject(cls);
    const wmi::MethodData* def = classObject.FindMethod(method);
    if (!def) throw wmi::Error(wmi::codes::InvalidMethod);
    // A class path can run only static methods, since there is no target instance to hand over.
    if (p.IsClass && !def->IsStatic) throw wmi::Error(wmi::codes::InvalidMethodParameters);

    MethodCall call;
    call.Host = space.Host();
    call.Space = space.shared_from_this();
    call.ClassName = cls;
    call.MethodName = def->Name;
    call.Target = target;
    // In starts from the declared parameters with their declared values, which serve as defaults.
    // Out has its values cleared just below, so whatever a handler leaves unset comes back null.
    call.In = Parameters(def->InParameters);
    call.Out = Parameters(def->OutParameters);
    for (auto& param : call.Out.Properties) param.Value = wmi::Variant::Null();
    call.Context = context;
    if (inParameters) {
        for (const auto& given : inParameters->Properties) {
            if (given.IsSystem()) continue;
            wmi::PropertyData* slot = call.In.Find(given.Name);
            // An argument the method doesn't declare rejects the call, even when its value is
            // null, because this test precedes the null check.
            if (!slot) throw wmi::Error(wmi::codes::InvalidMethodParameters);
            if (given.Value.IsEmptyOrNull()) continue;  // not given: the parameter's default stands
            SetValue(call.In, slot->Name, given.Value);
        }
    }
    // Faults are consulted after validation, so a malformed call still gets its usual error, and
    // before the handler, so a configured result skips the handler and its side effects.
    if (faults) {
        QStringList chain;
        chain << cls << space.Derivation(cls);
        if (auto code = faults->MethodResult(chain, def->Name)) {
            call.Return(*code);
            return std::make_shared<const wmi::ObjectData>(std::move(call.Out));
        }
    }
    MethodHandler handler = HandlerFor(space, cls, def->Name);
    // The method is declared but no class in the chain implements it, unlike InvalidMethod above,
    // which means it isn't declared.
    if (!handler) throw wmi::Error(wmi::codes::NotSupported);
    handler(call);
    return std::make_shared<const wmi::ObjectData>(std::move(call.Out));
}

// With neither flag set, the object is created or updated as needed. Returns the full path of the
// stored object.
QString PutObject(Namespace& space, const wmi::ObjectData& object, qint32 flags) {
    constexpr qint32 updateOnly = 1, createOnly = 2;
    auto def = space.FindClass(object.ClassName);
    if (!def) throw wmi::Error(wmi::codes::InvalidClass);
    QString relPath;
    // A class with its own put hook takes over completely: the capability and flag checks in the
    // other branch don't run, so the hook receives the flags.
    if (def->OnPut) {
        relPath = def->OnPut(space, object, flags);
    } else {
        // Submitted values are laid over a new instance of the class, and names it doesn't have
        // are skipped. This must precede the existence test, which uses the probe's path.
        wmi::ObjectData probe = space.NewInstance(def->Name);
        for (const auto& p : object.Properties)
            if (!p.IsSystem())
                if (auto* slot = probe.Find(p.Name)) slot->Value = p.Value;
        const bool exists = space.Find(probe.RelPath()) != nullptr;
        if (exists) {
            // Capability is tested before the flags. A create-only put on an existing object gives
            // AlreadyExists if the class allows updates, but ProviderNotCapable if it doesn't.
            if (!def->CanUpdate) throw wmi::Error(codes::ProviderNotCapable, ProviderNotCapableText());
            if (flags & createOnly) throw wmi::Error(codes::AlreadyExists, QStringLiteral("Already exists"));
        } else {
            if (!def->CanCreate) throw wmi::Error(codes::ProviderNotCapable, ProviderNotCapableText());
            if (flags & updateOnly) throw wmi::Error(wmi::codes::NotFound);
        }
        relPath = space.Add(probe);
    }
    auto host = space.Host();
    const QString server = host ? host->PathName() : QString();
    // For server HOST1, namespace root\cimv2 and relative path X.Id="1" this gives
    // \\HOST1\root\cimv2:X.Id="1". Passing all three to one arg call keeps percent signs in a key
    // from being taken as placeholders.
    return QStringLiteral("\\\\%1\\%2:%3").arg(server, space.Name(), relPath);
}

void DeleteObject(Namespace& space, const QString& path) {
    auto found = GetObject(space, path);
    if (found->IsClass) throw wmi::Error(codes::ProviderNotCapable, ProviderNotCapableText());
    auto def = space.FindClass(found->ClassName);
    // A delete hook replaces the built-in removal, and CanDelete is not consulted for it.
    if (def && def->OnDelete) {
        def->OnDelete(space, *found);
        return;
    }
    if (!def || !def->CanDelete) throw wmi::Error(codes::ProviderNotCapable, ProviderNotCapableText());
    space.Remove(found->RelPath());
}

// Lists the path's class first, then its derivation. Unlike GetObject it doesn't throw for an
// invalid path or unknown class but returns an empty list, and it doesn't check that the instance
// exists.
QStringList ClassChainOfPath(const Namespace& space, const QString& path) {
    const PathText p = PathText::Parse(path);
    if (!p.Valid || !space.HasClass(p.Class)) return {};
    QStringList chain;
    chain << space.ClassNameOf(p.Class) << space.Derivation(p.Class);
    return chain;
}

QStringList ClassChainOfQuery(const Namespace& space, const wql::Query& query) {
    if (query.kind == wql::Query::Kind::Select) {
        if (!space.HasClass(query.ClassName)) return {};
        QStringList chain;
        chain << space.ClassNameOf(query.ClassName) << space.Derivation(query.ClassName);
        return chain;
    }
    // For associator and reference queries the chain describes the class of the source object, not
    // of the results.
    return ClassChainOfPath(space, query.ObjectPath);
}

}  // namespace hostsim
