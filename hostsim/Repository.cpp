// The CIM repository of one namespace: class definitions, their flattened view, stored instances
// keyed by identity, and the dynamic sources.
#include "hostsim/Repository.h"

#include "hostsim/Computer.h"
#include "hostsim/PathText.h"
#include "hostsim/Wql.h"

#include "platform/wmi/CimXml.h"
#include "platform/wmi/Error.h"

#include <QHash>
#include <algorithm>
#include <optional>

namespace hostsim {

namespace {

// Lower-case form under which class names, method handlers and identity texts are keyed, so that
// lookups by them ignore case.
QString Lower(const QString& s) {
    return s.toLower();
}

// Brings a value to the type its property declares. Empty and null both become Null, so later
// checks meet one form. A single object value for an Object property is passed through as it is;
// arrays and the remaining types go through the CIM conversion, which depends on both Type and
// IsArray.
wmi::Variant Coerced(const wmi::Variant& value, const wmi::PropertyData& p) {
    if (value.IsEmptyOrNull()) return wmi::Variant::Null();
    if (p.Type == wmi::CimType::Object && !p.IsArray && value.IsObject()) return value;
    return wmi::CoerceToCim(value, p.Type, p.IsArray);
}

}  // namespace

void SetValue(wmi::ObjectData& object, const QString& name, const wmi::Variant& value) {
    wmi::PropertyData* p = object.Find(name);
    // An unknown name is an error here, while GetValue answers Null for it; a misspelt
    // out-parameter therefore fails the call instead of being lost.
    if (!p) throw wmi::Error(wmi::codes::NotFound);
    p->Value = Coerced(value, *p);
}

void SetValue(wmi::PropertyData& property, const wmi::Variant& value) {
    property.Value = Coerced(value, property);
}

// A missing property and one holding null both come back as Null, so a caller that must tell them
// apart has to use Find on the object.
wmi::Variant GetValue(const wmi::ObjectData& object, const QString& name) {
    const wmi::PropertyData* p = object.Find(name);
    return p ? p->Value : wmi::Variant::Null();
}

wmi::PropertyData Param(const QString& name, wmi::CimType type, bool isArray, const QString& referenceClass) {
    wmi::PropertyData p;
    p.Name = name;
    p.Type = type;
    p.IsArray = isArray;
    p.ReferenceClass = referenceClass;
    return p;
}

// The default sits in Value, the same field that later holds a real value. It is coerced now, so
// the definition carries it in the declared type.
wmi::PropertyData ParamWithDefault(const QString& name, wmi::CimType type, const wmi::Variant& defaultValue) {
    wmi::PropertyData p = Param(name, type);
    p.Value = Coerced(defaultValue, p);
    return p;
}

// ---------------------------------------------------------------------------------------------
// MethodCall

wmi::Variant MethodCall::Arg(const QString& name) const {
    return GetValue(In, name);
}

// Also false for a parameter that was passed explicitly as null, because the test looks at the
// value and not at whether the name exists.
bool MethodCall::HasArg(const QString& name) const {
    return !Arg(name).IsEmptyOrNull();
}

namespace {
// Turns one value into an instance: an object is handed over directly, text is parsed as CIM-XML.
// Blank text counts as no instance and gives a null pointer before the parser sees it; other text
// that the parser rejects raises from here.
std::shared_ptr<const wmi::ObjectData> EmbeddedFrom(const wmi::Variant& v) {
    if (v.IsEmptyOrNull()) return nullptr;
    if (v.IsObject()) return v.ToObjectData();
    const QString text = v.ToString();
    if (text.trimmed().isEmpty()) return nullptr;
    return wmi::cimxml::ParseInstance(text);
}
}  // namespace

std::shared_ptr<const wmi::ObjectData> MethodCall::Embedded(const QString& name) const {
    return EmbeddedFrom(Arg(name));
}

// Accepts a lone value as well as an array, treating it as a list of one. Null or blank elements
// are left out, so positions may shift: three elements with a blank second one give two results,
// and the third element is then at index 1.
std::vector<std::shared_ptr<const wmi::ObjectData>> MethodCall::EmbeddedArray(const QString& name) const {
    std::vector<std::shared_ptr<const wmi::ObjectData>> result;
    const wmi::Variant v = Arg(name);
    if (v.IsEmptyOrNull()) return result;
    if (!v.IsArray()) {
        if (auto o = EmbeddedFrom(v)) result.push_back(o);
        return result;
    }
    for (const wmi::Variant& e : v.ToArray())
        if (auto o = EmbeddedFrom(e)) result.push_back(o);
    return result;
}

void MethodCall::Set(const QString& name, const wmi::Variant& value) {
    SetValue(Out, name, value);
}

void MethodCall::Return(quint32 code) {
    // The code is widened to 64 bits first so that large codes stay positive: 3000000000 would
    // turn negative as a signed 32-bit number. SetValue then coerces it to the declared type of
    // ReturnValue.
    SetValue(Out, QStringLiteral("ReturnValue"), static_cast<qint64>(code));
}

// The first entry whose name matches wins. The returned pointer refers to text inside Required, so
// it holds only while the request lives and that list is unchanged.
const QString* InstanceRequest::RequiredText(const QString& property) const {
    for (const auto& [name, text] : Required)
        if (name.compare(property, Qt::CaseInsensitive) == 0) return &text;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// ClassDef

ClassDef::ClassDef(const QString& name, const QString& superclass) : Name(name), Superclass(superclass) {}

namespace {
// Adds a property to a definition, or replaces one of the same name at its old position. The
// replacement is total: calling Key("Id") and then Property("Id") within one definition leaves Id
// without the key flag. Between a superclass and a subclass the rule differs, as FlatClass keeps
// the key there.
void Declare(std::vector<wmi::PropertyData>& list, wmi::PropertyData p) {
    for (auto& existing : list)
        if (existing.Name.compare(p.Name, Qt::CaseInsensitive) == 0) {
            existing = std::move(p);
            return;
        }
    list.push_back(std::move(p));
}
}  // namespace

ClassDef& ClassDef::Key(const QString& name, wmi::CimType type) {
    wmi::PropertyData p = Param(name, type);
    p.IsKey = true;
    Declare(Properties, std::move(p));
    return *this;
}

ClassDef& ClassDef::Property(const QString& name, wmi::CimType type, const wmi::Variant& defaultValue) {
    wmi::PropertyData p = Param(name, type);
    // Coerced here because this value becomes the starting value of new instances, which are
    // copied from the flattened class.
    p.Value = Coerced(defaultValue, p);
    Declare(Properties, std::move(p));
    return *this;
}

ClassDef& ClassDef::Array(const QString& name, wmi::CimType type) {
    Declare(Properties, Param(name, type, true));
    return *this;
}

// Builds a property holding the path of another instance. The Reference type matters beyond
// storage: KeyIdentity reduces such a key to its canonical path before comparing.
ClassDef& ClassDef::Reference(const QString& name, const QString& referenceClass, bool isKey) {
    wmi::PropertyData p = Param(name, wmi::CimType::Reference, false, referenceClass);
    p.IsKey = isKey;
    Declare(Properties, std::move(p));
    return *this;
}

ClassDef& ClassDef::Object(const QString& name, const QString& objectClass, bool isArray) {
    Declare(Properties, Param(name, wmi::CimType::Object, isArray, objectClass));
    return *this;
}

namespace {
// Builds the method description with ReturnValue as the first out-parameter. It is added as UInt32
// when missing and moved to the front when listed later: {ProcessId, ReturnValue} becomes
// {ReturnValue, ProcessId}. A declaration by the caller keeps its own type.
wmi::MethodData MakeMethod(const QString& name, std::vector<wmi::PropertyData> in,
                           std::vector<wmi::PropertyData> out, bool isStatic) {
    wmi::MethodData m;
    m.Name = name;
    m.IsStatic = isStatic;
    m.InParameters = std::move(in);
    auto rv = std::find_if(out.begin(), out.end(), [](const wmi::PropertyData& p) {
        return p.Name.compare(QLatin1String("ReturnValue"), Qt::CaseInsensitive) == 0;
    });
    if (rv == out.end()) {
        out.insert(out.begin(), Param(QStringLiteral("ReturnValue"), wmi::CimType::UInt32));
    } else if (rv != out.begin()) {
        // Copied out before the erase, which invalidates the iterator.
        wmi::PropertyData r = *rv;
        out.erase(rv);
        out.insert(out.begin(), r);
    }
    m.OutParameters = std::move(out);
    return m;
}

// Declares the method, replacing one of that name, and sets its handler.
ClassDef& DeclareMethod(ClassDef& def, const QString& name, std::vector<wmi::PropertyData> in,
                        std::vector<wmi::PropertyData> out, MethodHandler handler, bool isStatic) {
    // A method declared again loses its old place and goes to the end of the list. Description and
    // handler are replaced together, so the two stay in step under the same name.
    std::erase_if(def.Methods,
                  [&](const wmi::MethodData& m) { return m.Name.compare(name, Qt::CaseInsensitive) == 0; });
    def.Methods.push_back(MakeMethod(name, std::move(in), std::move(out), isStatic));
    // Keyed in lower case, so a lookup must lower the method name first.
    def.Handlers[Lower(name)] = std::move(handler);
    return def;
}
}  // namespace

ClassDef& ClassDef::Method(const QString& name, std::vector<wmi::PropertyData> in,
                           std::vector<wmi::PropertyData> out, MethodHandler handler) {
    return DeclareMethod(*this, name, std::move(in), std::move(out), std::move(handler), false);
}

ClassDef& ClassDef::StaticMethod(const QString& name, std::vector<wmi::PropertyData> in,
                                 std::vector<wmi::PropertyData> out, MethodHandler handler) {
    return DeclareMethod(*this, name, std::move(in), std::move(out), std::move(handler), true);
}

ClassDef& ClassDef::Singleton() {
    IsSingleton = true;
    return *this;
}
ClassDef& ClassDef::Abstract() {
    IsAbstract = true;
    return *this;
}
ClassDef& ClassDef::Association() {
    IsAssociation = true;
    return *this;
}
// Sets the three permissions together, so a second call replaces the first one's settings instead
// of adding to them.
ClassDef& ClassDef::Writable(bool create, bool update, bool remove) {
    CanCreate = create;
    CanUpdate = update;
    CanDelete = remove;
    return *this;
}
// Setting a source changes where instances come from: Add refuses the class, and Find and
// Enumerate call the source instead of looking in the stores.
ClassDef& ClassDef::Dynamic(InstanceSource source) {
    Source = std::move(source);
    return *this;
}
ClassDef& ClassDef::HandlePut(PutHandler handler) {
    OnPut = std::move(handler);
    return *this;
}
ClassDef& ClassDef::HandleDelete(DeleteHandler handler) {
    OnDelete = std::move(handler);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Namespace

namespace {

// Rows are found in two steps: identity text to sequence number, then number to row. The number
// gives the order of enumeration, and a row can be swapped for a new one under the same number
// without losing its place.
struct Store {  // one class's own stored instances, in insertion order
    std::map<quint64, std::shared_ptr<const wmi::ObjectData>> Items;
    QHash<QString, quint64> ByIdentity;
};

}  // namespace

// State behind a Namespace. Its methods take no lock themselves, so callers hold Guard() around
// them, including the const ones, which may fill the caches.
struct Namespace::Impl {
    mutable std::recursive_mutex OwnMutex;                 // serves only once the computer is gone
    // The position of a class here is its identity for both indexes and the derived data.
    // Replacing a class reuses its slot, so the positions stay valid.
    std::vector<std::shared_ptr<const ClassDef>> Classes;  // definition order
    QHash<QString, std::size_t> ClassIndex;                // lower-case name → index
    // Spares lowering the name when the caller uses a spelling the class was defined with. Earlier
    // spellings stay in it after a redefinition and still lead to the same slot.
    QHash<QString, std::size_t> ExactIndex;                // the name as defined → index
    std::map<QString, Store> Stores;                       // lower-case class name
    // One counter for the stores of all classes; it is raised before use, so the first row gets 1,
    // and a removed row's number is not used again.
    quint64 Sequence = 0;
    bool Attached = true;
    QString Server;  // the computer's path name, captured at creation

    // What the definitions imply, worked out once after each change of a definition: the chain of
    // superclasses, the subclasses and the flattened class of every class, by index.
    struct Derived {
        // Kept so that Enumerate can look up the store without lowering the name each time.
        QString LowerName;
        std::vector<std::size_t> Chain;                    // the class then its superclasses
        std::vector<std::size_t> Subclasses;               // deep, in definition order
        // Built with the namespace name passed by the first caller and then reused whatever name
        // is passed, so callers must pass the same one; here that is FName.
        std::shared_ptr<const wmi::ObjectData> Flat;       // the class as the WMI layer sees it; lazily
        std::shared_ptr<const wmi::ObjectData> Prototype;  // a new instance of it; lazily
    };
    mutable std::vector<Derived> Info;
    mutable bool InfoValid = false;

    // Drops the derived data of the whole namespace, since one definition can affect its
    // subclasses too. References into Info end here, but flattened classes already handed out live
    // on through their shared pointers.
    void Changed() {
        InfoValid = false;
        Info.clear();
    }

    // Tries the exact spelling first and falls back to lower case, so "WIN32_Processor" still
    // finds Win32_Processor. No result means the class is undefined; raising is left to the
    // caller.
    std::optional<std::size_t> IndexOf(const QString& name) const {
        if (auto it = ExactIndex.constFind(name); it != ExactIndex.constEnd()) return *it;
        if (auto it = ClassIndex.constFind(Lower(name)); it != ClassIndex.constEnd()) return *it;
        return std::nullopt;
    }
    const ClassDef* Def(const QString& name) const {
        const auto i = IndexOf(name);
        return i ? Classes[*i].get() : nullptr;
    }
    // Rebuilds chains and subclass lists for all classes in one pass when a definition has
    // changed. With A, B under A and C under B at positions 0, 1 and 2, C gets the chain {2, 1,
    // 0}, A gets the subclasses {1, 2} and B gets {2}.
    std::vector<Derived>& Derivations() const {
        if (InfoValid) return Info;
        // Sized for every class up front, because the loop below also writes into the entries of
        // superclasses, which may come after the class being worked on.
        Info.assign(Classes.size(), Derived());
        for (std::size_t i = 0; i < Classes.size(); ++i) {
            Derived& d = Info[i];
            d.LowerName = Lower(Classes[i]->Name);
            // A redefinition may have made a loop; the chain stops where the loop would repeat.
            for (std::optional<std::size_t> c = i; c;) {
                d.Chain.push_back(*c);
                // Tested after the push, so a chain holds at most 65 entries.
                if (d.Chain.size() > 64) break;
                const QString& super = Classes[*c]->Superclass;
                // A superclass name that is empty or not found ends the chain.
                c = super.isEmpty() ? std::nullopt : IndexOf(super);
            }
            for (std::size_t k = 1; k < d.Chain.size(); ++k) {
                auto& subs = Info[d.Chain[k]].Subclasses;
                // A looped chain can name the class itself or the same ancestor twice; a class is
                // not its own subclass and is listed once. As i only grows, the lists come out in
                // definition order.
                if (d.Chain[k] != i && std::find(subs.begin(), subs.end(), i) == subs.end())
                    subs.push_back(i);
            }
        }
        InfoValid = true;
        return Info;
    }
    QStringList Chain(const QString& name) const {  // the class then its superclasses
        QStringList chain;
        const auto i = IndexOf(name);
        if (!i) return chain;
        for (std::size_t c : Derivations()[*i].Chain) chain << Classes[c]->Name;
        return chain;
    }
    // True for the class itself as well, since its chain starts with it. An undefined class or
    // base gives false rather than an error.
    bool IsA(const QString& cls, const QString& base) const {
        const auto i = IndexOf(cls);
        if (!i) return false;
        for (std::size_t c : Derivations()[*i].Chain)
            if (Classes[c]->Name.compare(base, Qt::CaseInsensitive) == 0) return true;
        return false;
    }
    // An instance path resolved to the classes that may hold it (the class named and its
    // subclasses) and its keys; raises "Invalid object path" / "Invalid class".
    struct Located {
        std::vector<const ClassDef*> Candidates;
        std::vector<std::pair<QString, QString>> Keys;
    };
    Located Locate(const QString& path) const {
        const PathText parsed = PathText::Parse(path);
        // A path to a class has no instance to find, so it is refused like malformed text.
        if (!parsed.Valid || parsed.IsClass) throw wmi::Error(wmi::codes::InvalidObjectPath);
        const ClassDef* def = Def(parsed.Class);
        if (!def) throw wmi::Error(wmi::codes::InvalidClass);
        // The named class comes first and its subclasses follow in definition order, which is the
        // order in which the searches try them. The keys are still the texts from the path, not
        // yet matched to properties.
        return {WithSubclasses(def->Name, true), parsed.Keys};
    }
    // The stored instance at a path: the store of its class and its entry there; none when the path
    // is invalid or no class that may hold it stores it.
    struct StoredEntry {
        // Points into Stores, so it holds only until that store is erased; the iterator beside it
        // must be used before entries are added to or taken from the hash.
        Store* Owner;
        QHash<QString, quint64>::iterator Entry;
    };
    // Search shared by Update and Remove. A bad path or unknown class raised by Locate becomes
    // "not found" here, which is why both return false in those cases while Find lets the error
    // through.
    std::optional<StoredEntry> FindStored(const QString& path, const QString& nameSpace) {
        Located loc;
        try {
            loc = Locate(path);
        } catch (const wmi::Error&) {
            return std::nullopt;
        }
        for (const ClassDef* def : loc.Candidates) {
            // Rows of a dynamic class are computed by its source, so there is nothing stored to
            // change or remove.
            if (def->Source) continue;
            auto sit = Stores.find(Lower(def->Name));
            if (sit == Stores.end()) continue;
            // Worked out again for each candidate, because a subclass may declare keys that the
            // class named in the path lacks.
            const QString identity = IdentityFromKeys(*Prototype(def->Name, nameSpace), loc.Keys);
            auto it = sit->second.ByIdentity.find(identity);
            if (it != sit->second.ByIdentity.end()) return StoredEntry{&sit->second, it};
        }
        return std::nullopt;
    }
    std::vector<const ClassDef*> WithSubclasses(const QString& name, bool deep) const {
        std::vector<const ClassDef*> list;
        const auto i = IndexOf(name);
        if (!i) return list;
        list.push_back(Classes[*i].get());
        if (!deep) return list;
        const auto& subs = Derivations()[*i].Subclasses;
        for (std::size_t c : subs) list.push_back(Classes[c].get());
        return list;
    }
    // The flattened class; raises InvalidClass.
    std::shared_ptr<const wmi::ObjectData> FlatClass(const QString& name, const QString& nameSpace) const;
    std::shared_ptr<const wmi::ObjectData> Prototype(const QString& name, const QString& nameSpace) const;
};

// A null owner is allowed: the server name then stays empty and Guard() falls back to the
// namespace's own mutex.
Namespace::Namespace(const std::shared_ptr<Computer>& owner, const QString& name)
    : FImpl(std::make_unique<Impl>()), FName(NormalizeNamespace(name)), FHost(owner) {
    if (owner) FImpl->Server = owner->PathName();
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Namespace::~Namespace() = default;

std::shared_ptr<Computer> Namespace::Host() const {
    return FHost.lock();
}

// The computer's mutex while it lives; the namespace's own once it is gone.
std::unique_lock<std::recursive_mutex> Namespace::Guard() const {
    // Both mutexes are recursive, so a member holding the guard may call another that takes it
    // again, as Add does with NewInstance.
    if (auto h = FHost.lock()) return std::unique_lock(h->Mutex());
    return std::unique_lock(FImpl->OwnMutex);
}

bool Namespace::Attached() const {
    auto lock = Guard();
    // Two separate ways to be detached: removed from the computer by Detach, or the computer
    // itself is gone.
    return FImpl->Attached && !FHost.expired();
}

// Checks the superclass, fills in origins, then puts the definition in place. The check comes
// before anything is changed, so a failed call leaves the namespace as it was.
void Namespace::DefineClass(ClassDef definition) {
    auto lock = Guard();
    if (!definition.Superclass.isEmpty()) {
        const ClassDef* super = FImpl->Def(definition.Superclass);
        if (!super) throw wmi::Error(wmi::codes::InvalidClass);
        // Stored in the superclass's own spelling, so later steps up the chain hit the exact
        // index.
        definition.Superclass = super->Name;
    }
    for (auto& p : definition.Properties)
        if (p.Origin.isEmpty()) p.Origin = definition.Name;
    for (auto& m : definition.Methods)
        if (m.Origin.isEmpty()) m.Origin = definition.Name;
    // Both forms of the name are taken now, because the definition is moved away two lines further
    // down.
    const QString key = Lower(definition.Name);
    const QString exact = definition.Name;
    auto shared = std::make_shared<const ClassDef>(std::move(definition));
    if (auto it = FImpl->ClassIndex.constFind(key); it != FImpl->ClassIndex.constEnd()) {
        // The new definition takes the old slot, keeping indexes and definition order. Stores are
        // keyed by lower-case name and are not touched, so stored instances survive, with the
        // properties they had when stored.
        FImpl->Classes[*it] = shared;
        FImpl->ExactIndex.insert(exact, *it);
    } else {
        FImpl->ClassIndex.insert(key, FImpl->Classes.size());
        FImpl->ExactIndex.insert(exact, FImpl->Classes.size());
        FImpl->Classes.push_back(shared);
    }
    FImpl->Changed();
}

void Namespace::ExtendClass(const QString& name, const std::function<void(ClassDef&)>& change) {
    auto lock = Guard();
    const auto index = FImpl->IndexOf(name);
    if (!index) throw wmi::Error(wmi::codes::InvalidClass);
    // Edits a copy, since definitions already handed out are shared and must not change under
    // their holders. If the change raises, the old definition remains. The change must keep Name:
    // the indexes are not updated here.
    ClassDef copy = *FImpl->Classes[*index];
    change(copy);
    for (auto& p : copy.Properties)
        if (p.Origin.isEmpty()) p.Origin = copy.Name;
    for (auto& m : copy.Methods)
        if (m.Origin.isEmpty()) m.Origin = copy.Name;
    FImpl->Classes[*index] = std::make_shared<const ClassDef>(std::move(copy));
    FImpl->Changed();
}

bool Namespace::HasClass(const QString& name) const {
    auto lock = Guard();
    return FImpl->Def(name) != nullptr;
}

// The returned definition stays usable after a redefinition; the holder then simply has the
// earlier one.
std::shared_ptr<const ClassDef> Namespace::FindClass(const QString& name) const {
    auto lock = Guard();
    const auto index = FImpl->IndexOf(name);
    return index ? FImpl->Classes[*index] : nullptr;
}

QString Namespace::ClassNameOf(const QString& name) const {
    auto lock = Guard();
    const ClassDef* d = FImpl->Def(name);
    return d ? d->Name : QString();
}

QStringList Namespace::Classes() const {
    auto lock = Guard();
    QStringList names;
    for (const auto& c : FImpl->Classes) names << c->Name;
    return names;
}

QStringList Namespace::Derivation(const QString& name) const {
    auto lock = Guard();
    QStringList chain = FImpl->Chain(name);
    // The chain begins with the class itself, which is not its own superclass. For an undefined
    // class the chain is empty and there is nothing to remove.
    if (!chain.isEmpty()) chain.removeFirst();
    return chain;
}

QStringList Namespace::Subclasses(const QString& name, bool deep) const {
    auto lock = Guard();
    QStringList names;
    const auto index = FImpl->IndexOf(name);
    if (!index) return names;
    const ClassDef* root = FImpl->Classes[*index].get();
    for (std::size_t c : FImpl->Derivations()[*index].Subclasses) {
        const ClassDef* sub = FImpl->Classes[c].get();
        // The derived list is deep, so a shallow request keeps just those whose declared
        // superclass is this class: with A, B under A and C under B, asking for A gives B and C
        // when deep, and B alone otherwise.
        if (deep || sub->Superclass.compare(root->Name, Qt::CaseInsensitive) == 0) names << sub->Name;
    }
    return names;
}

bool Namespace::IsA(const QString& className, const QString& baseName) const {
    auto lock = Guard();
    return FImpl->IsA(className, baseName);
}

// Merges the definitions along the chain into one class object and caches it until a definition
// changes. Going from the root down lets a subclass override what it inherits while inherited
// members keep their positions.
std::shared_ptr<const wmi::ObjectData> Namespace::Impl::FlatClass(const QString& name,
                                                                  const QString& nameSpace) const {
    const auto index = IndexOf(name);
    if (!index) throw wmi::Error(wmi::codes::InvalidClass);
    Derived& derived = Derivations()[*index];
    if (derived.Flat) return derived.Flat;
    const std::vector<std::size_t>& chain = derived.Chain;
    wmi::ObjectData cls;
    cls.IsClass = true;
    cls.ClassName = Classes[chain.front()]->Name;
    for (std::size_t k = 1; k < chain.size(); ++k) cls.Derivation << Classes[chain[k]]->Name;
    cls.Server = Server;
    cls.Namespace = nameSpace;
    for (auto it = chain.crbegin(); it != chain.crend(); ++it) {  // root first: inherited properties lead
        const ClassDef* d = Classes[*it].get();
        // Being a singleton is inherited: one such class in the chain is enough.
        cls.Singleton = cls.Singleton || d->IsSingleton;
        for (const auto& p : d->Properties) {
            // A redeclared property takes the new type and default but stays a key if it was one
            // above. If a base declares Key("Id") and a subclass Property("Id") with a default,
            // the result is a key with that default and the base as its origin.
            if (wmi::PropertyData* existing = cls.Find(p.Name)) {
                const QString origin = existing->Origin;
                const bool key = existing->IsKey || p.IsKey;
                *existing = p;
                existing->Origin = origin;  // the declaring class stays the origin
                existing->IsKey = key;
            } else {
                cls.Properties.push_back(p);
            }
        }
        for (const auto& m : d->Methods) {
            // Methods follow the same rule as properties: the nearest definition wins, in the
            // inherited position and with the inherited origin. Handlers are not part of this
            // object and stay with the class definitions.
            auto found = std::find_if(cls.Methods.begin(), cls.Methods.end(), [&](const wmi::MethodData& e) {
                return e.Name.compare(m.Name, Qt::CaseInsensitive) == 0;
            });
            if (found != cls.Methods.end()) {
                const QString origin = found->Origin;
                *found = m;
                found->Origin = origin;
            } else {
                cls.Methods.push_back(m);
            }
        }
    }
    derived.Flat = std::make_shared<const wmi::ObjectData>(std::move(cls));
    return derived.Flat;
}

// Derives the template for new instances from the flattened class: the defaults become the
// starting values and the methods are dropped. It is cached beside the flattened class and
// discarded with it.
std::shared_ptr<const wmi::ObjectData> Namespace::Impl::Prototype(const QString& name,
                                                                  const QString& nameSpace) const {
    // Must run first: it raises for an undefined class and makes sure Info is filled, which the
    // next line relies on when it indexes directly.
    auto flat = FlatClass(name, nameSpace);
    Derived& derived = Info[*IndexOf(name)];
    if (!derived.Prototype) {
        wmi::ObjectData obj = *flat;
        obj.IsClass = false;
        obj.Methods.clear();
        derived.Prototype = std::make_shared<const wmi::ObjectData>(std::move(obj));
    }
    return derived.Prototype;
}

wmi::ObjectData Namespace::ClassObject(const QString& name) const {
    auto lock = Guard();
    // Gives the caller a copy to change freely; ClassSnapshot shares the cached object and avoids
    // the copying.
    return *FImpl->FlatClass(name, FName);
}

std::shared_ptr<const wmi::ObjectData> Namespace::ClassSnapshot(const QString& name) const {
    auto lock = Guard();
    return FImpl->FlatClass(name, FName);
}

wmi::ObjectData Namespace::NewInstance(const QString& className) const {
    auto lock = Guard();
    return *FImpl->Prototype(className, FName);
}

// Stores a row built from a fresh instance and the caller's values. The checks that can fail on
// the caller's input come before the store is touched, so a refused instance leaves nothing
// behind.
QString Namespace::Add(wmi::ObjectData instance) {
    auto lock = Guard();
    const ClassDef* def = FImpl->Def(instance.ClassName);
    if (!def || def->Source || def->IsAbstract) throw wmi::Error(wmi::codes::InvalidClass);
    // Starting from the definition gives defaults to properties the caller left out, and takes
    // server, namespace and derivation from the class, not from the object passed in.
    wmi::ObjectData stored = NewInstance(def->Name);
    for (const auto& p : instance.Properties) {
        if (p.IsSystem()) continue;
        wmi::PropertyData* target = stored.Find(p.Name);
        if (!target) throw wmi::Error(wmi::codes::NotFound);
        // A null sent by the caller does replace the default; defaults survive only for properties
        // missing from the object.
        target->Value = Coerced(p.Value, *target);
    }
    bool hasKey = false;
    for (const auto& p : stored.Properties) {
        if (!p.IsKey) continue;
        hasKey = true;
        // Looks at the merged row, so a key filled by its default passes even when the caller did
        // not give it.
        if (p.Value.IsEmptyOrNull()) throw wmi::Error(wmi::codes::InvalidParameter);
    }
    if (!hasKey && !stored.Singleton) {
        // A class without keys that is not a singleton holds at most one row too.
        stored.Singleton = true;
    }
    const QString identity = KeyIdentity(stored);
    Store& store = FImpl->Stores[Lower(def->Name)];
    auto ptr = std::make_shared<const wmi::ObjectData>(std::move(stored));
    if (auto it = store.ByIdentity.constFind(identity); it != store.ByIdentity.constEnd()) {
        // Same keys: the new row takes over the old number and so its place in the enumeration.
        // Readers holding the earlier row keep it unchanged.
        store.Items[*it] = ptr;
    } else {
        const quint64 seq = ++FImpl->Sequence;
        store.Items.emplace(seq, ptr);
        store.ByIdentity.insert(identity, seq);
    }
    return ptr->RelPath();
}

bool Namespace::Update(const QString& path, const std::function<void(wmi::ObjectData&)>& change) {
    auto lock = Guard();
    const auto stored = FImpl->FindStored(path, FName);
    if (!stored) return false;
    // A reference to the pointer inside the map, so assigning to it below swaps the row while its
    // number and identity entry stay as they are. This is why the keys must not change: the row
    // would still be filed under its old identity.
    auto& slot = stored->Owner->Items[*stored->Entry];
    wmi::ObjectData copy = *slot;
    // Works on a copy while the lock is held. If it raises, the slot still holds the old row, and
    // readers with that row do not see a half-made change.
    change(copy);
    // The callback can write Value directly, past SetValue, so the types are restored here.
    for (auto& p : copy.Properties) p.Value = Coerced(p.Value, p);
    slot = std::make_shared<const wmi::ObjectData>(std::move(copy));
    return true;
}

bool Namespace::Remove(const QString& path) {
    auto lock = Guard();
    const auto stored = FImpl->FindStored(path, FName);
    if (!stored) return false;
    // The row goes first, because its number is read from the identity entry that the next line
    // erases.
    stored->Owner->Items.erase(*stored->Entry);
    stored->Owner->ByIdentity.erase(stored->Entry);
    return true;
}

void Namespace::RemoveAll(const QString& className) {
    auto lock = Guard();
    // Rows of subclasses sit in their own stores and remain. A name without a store is ignored.
    FImpl->Stores.erase(Lower(className));
}

// Looks through the stores under the lock first and returns at the first match; dynamic sources
// are asked afterwards with the lock released. A stored row therefore wins over a dynamic one,
// even of a class earlier in the candidate order.
std::shared_ptr<const wmi::ObjectData> Namespace::Find(const QString& path) const {
    std::vector<const ClassDef*> dynamicClasses;
    std::vector<std::pair<QString, QString>> keys;
    {
        auto lock = Guard();
        const Impl::Located loc = FImpl->Locate(path);
        keys = loc.Keys;
        for (const ClassDef* def : loc.Candidates) {
            if (def->Source) {
                dynamicClasses.push_back(def);
                continue;
            }
            auto sit = FImpl->Stores.find(Lower(def->Name));
            if (sit == FImpl->Stores.end()) continue;
            const QString identity = IdentityFromKeys(NewInstance(def->Name), keys);
            auto it = sit->second.ByIdentity.constFind(identity);
            if (it != sit->second.ByIdentity.constEnd()) return sit->second.Items.at(*it);
        }
    }
    // Class definitions are immutable once shared, but the pointers above live in the namespace's
    // list; keep them alive while the sources run unlocked.
    std::vector<std::shared_ptr<const ClassDef>> held;
    for (const ClassDef* d : dynamicClasses) held.push_back(FindClass(d->Name));
    for (const auto& def : held) {
        if (!def) continue;
        InstanceRequest request;
        request.Host = Host();
        request.Space = std::const_pointer_cast<Namespace>(shared_from_this());
        request.ClassName = def->Name;
        request.Keys = keys;
        // Computed once per class and compared with the rows below.
        const QString identity = IdentityFromKeys(NewInstance(def->Name), keys);
        for (auto& row : def->Source(request)) {
            // A source may ignore Keys and return its full set, so the rows are matched again
            // here. The first with the same identity is the answer.
            if (KeyIdentity(row) == identity) return std::make_shared<const wmi::ObjectData>(std::move(row));
        }
    }
    return nullptr;
}

wmi::ObjectList Namespace::Instances(const QString& className, bool deep) const {
    // With no Query in the request, sources get no conditions and return their full set.
    InstanceRequest request;
    return Enumerate(className, deep, request);
}

wmi::ObjectList Namespace::FindBy(const QString& className, const QString& property,
                                  const wmi::Variant& value) const {
    wmi::ObjectList result;
    for (auto& obj : Instances(className, true)) {
        const wmi::Variant v = GetValue(*obj, property);
        // Null matches nothing, not even a null value asked for.
        if (v.IsEmptyOrNull()) continue;
        // If either side is a string, the texts are compared ignoring case, so a numeric 5 can
        // match "5". Otherwise equal variants match, and two numbers of different variant types
        // match when their 64-bit integer values agree.
        const bool same =
            (v.Type() == wmi::VarType::String || value.Type() == wmi::VarType::String)
                ? v.ToString().compare(value.ToString(), Qt::CaseInsensitive) == 0
                : v == value || (v.IsNumber() && value.IsNumber() && v.ToInt64() == value.ToInt64());
        if (same) result.push_back(obj);
    }
    return result;
}

// Works in two phases: under the lock it collects the stored rows and the dynamic definitions,
// then it calls the sources unlocked. Results follow class order, the named class first, with
// stored rows in insertion order.
wmi::ObjectList Namespace::Enumerate(const QString& className, bool deep,
                                     const InstanceRequest& request) const {
    wmi::ObjectList result;
    struct Part {
        std::shared_ptr<const ClassDef> Dynamic;
        std::shared_ptr<const wmi::ObjectData> Prototype;  // of a dynamic class, for the query's hints
        std::vector<std::shared_ptr<const wmi::ObjectData>> Rows;
    };
    std::vector<Part> parts;
    {
        auto lock = Guard();
        const auto index = FImpl->IndexOf(className);
        if (!index) throw wmi::Error(wmi::codes::InvalidClass);
        std::vector<std::size_t> classes{*index};
        if (deep) {
            const auto& subs = FImpl->Derivations()[*index].Subclasses;
            classes.insert(classes.end(), subs.begin(), subs.end());
        }
        for (std::size_t c : classes) {
            const auto& def = FImpl->Classes[c];
            Part part;
            if (def->Source) {
                part.Dynamic = def;
                // The prototype is needed just to work out the texts a WHERE requires, so it is
                // fetched while the lock is still held and only for such a query.
                if (request.Query && request.Query->Where)
                    part.Prototype = FImpl->Prototype(def->Name, FName);
            } else if (!def->IsAbstract) {
                auto sit = FImpl->Stores.find(FImpl->Derivations()[c].LowerName);
                // Copies pointers, not rows. An update swaps the pointer in the store, so the rows
                // gathered here keep the state they had at this moment.
                if (sit != FImpl->Stores.end())
                    for (const auto& [seq, row] : sit->second.Items) part.Rows.push_back(row);
            }
            parts.push_back(std::move(part));
        }
    }
    for (auto& part : parts) {
        if (part.Dynamic) {
            // A copy per source: the query and its text are passed on, while host, namespace,
            // class name and required texts are set for the class being asked.
            InstanceRequest r = request;
            r.Host = Host();
            r.Space = std::const_pointer_cast<Namespace>(shared_from_this());
            r.ClassName = part.Dynamic->Name;
            // A prototype was stored only when the query has a WHERE, so the dereference is
            // covered by this test.
            if (part.Prototype) r.Required = wql::RequiredTexts(*request.Query->Where, *part.Prototype);
            for (auto& row : part.Dynamic->Source(r)) {
                // Sources may write values directly, so types are brought in line before the rows
                // are shared as read-only.
                for (auto& p : row.Properties) p.Value = Coerced(p.Value, p);
                result.push_back(std::make_shared<const wmi::ObjectData>(std::move(row)));
            }
        } else {
            for (auto& row : part.Rows) result.push_back(std::move(row));
        }
    }
    return result;
}

// Only the flag changes: classes and rows stay, so a session still holding the namespace can go on
// reading them.
void Namespace::Detach() {
    auto lock = Guard();
    FImpl->Attached = false;
}

// ---------------------------------------------------------------------------------------------

QString NormalizeNamespace(const QString& name) {
    // Works on a copy, giving one spelling for comparisons: "/root/cimv2/" becomes "root\cimv2".
    // Trailing separators go as well as leading ones, and a name made of separators alone becomes
    // empty.
    QString n = name;
    n.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (n.startsWith(QLatin1Char('\\'))) n.remove(0, 1);
    while (n.endsWith(QLatin1Char('\\'))) n.chop(1);
    return n;
}

// Builds name and text pairs from the key properties in lower case, so a DeviceID of "CPU0" gives
// deviceid and cpu0. Without keys the list is empty, so two rows of a keyless class share one
// identity and the later replaces the earlier in Add.
QString KeyIdentity(const wmi::ObjectData& object) {
    std::vector<std::pair<QString, QString>> keys;
    for (const auto& p : object.Properties) {
        if (!p.IsKey) continue;
        // A null key and an empty text give the same identity.
        QString text = p.Value.IsEmptyOrNull() ? QString() : p.Value.ToString();
        // Reduced before lowering, so that different spellings of a path to the same instance
        // compare equal.
        if (p.Type == wmi::CimType::Reference) text = PathText::Canonical(text);
        keys.emplace_back(Lower(p.Name), Lower(text));
    }
    return JoinIdentity(std::move(keys));
}

// Decides by namespace, class and keys in turn, the cheap tests first. A malformed path or a path
// to a class names no instance and gives false.
bool ReferenceNames(const QString& reference, const wmi::ObjectData& object, const Namespace& space) {
    const PathText ref = PathText::Parse(reference);
    if (!ref.Valid || ref.IsClass) return false;
    // Namespaces are compared only when both sides carry one; a relative reference or an object
    // without a namespace passes this test.
    if (!ref.Namespace.isEmpty() &&
        NormalizeNamespace(ref.Namespace).compare(object.Namespace, Qt::CaseInsensitive) != 0 &&
        !object.Namespace.isEmpty())
        return false;
    // The class in the path may be the object's own, one of its superclasses, or a class derived
    // from the object's. The last case needs the namespace, as the object knows only its own
    // superclasses.
    if (ref.Class.compare(object.ClassName, Qt::CaseInsensitive) != 0 && !object.IsA(ref.Class) &&
        !space.IsA(ref.Class, object.ClassName))
        return false;
    // The path's keys are read against the object's own properties, so both sides are in the same
    // form before they are compared.
    return IdentityFromKeys(object, ref.Keys) == KeyIdentity(object);
}

}  // namespace hostsim
