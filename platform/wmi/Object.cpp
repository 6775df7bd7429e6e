// Objects, their properties and methods, and object sets.
#include "platform/wmi/CallGate.h"
#include "platform/wmi/CimXml.h"
#include "platform/wmi/Provider.h"
#include "platform/wmi/WmiImpl.h"

#include <mutex>

namespace wmi {

namespace {

ObjectImpl& Need(const std::shared_ptr<ObjectImpl>& impl) {
    if (!impl) throw Error(codes::Failed);
    return *impl;
}

// The provider behind an object; an embedded object has none.
ProviderSession& NeedSession(const std::shared_ptr<ObjectImpl>& impl) {
    ObjectImpl& o = Need(impl);
    if (!o.Session) throw Error(codes::Failed);
    return *o.Session;
}

const PropertyData& NeedProperty(const ObjectData& data, const QString& name) {
    const PropertyData* p = data.Find(name);
    if (!p) throw Error(codes::NotFound);
    return *p;
}

void SetProperty(ObjectImpl& o, const QString& name, const Variant& value) {
    const auto data = o.Snapshot();
    const PropertyData& p = NeedProperty(*data, name);
    // Converted before the change so that a value that does not convert leaves the object as it was.
    const Variant coerced = CoerceToCim(value, p.Type, p.IsArray);
    o.Modify([&](ObjectData& d) {
        if (PropertyData* target = d.Find(name)) target->Value = coerced;
    });
}

Object ParametersClass(const std::vector<PropertyData>& parameters,
                       const std::shared_ptr<ProviderSession>& session) {
    if (parameters.empty()) return Object();
    auto data = std::make_shared<ObjectData>();
    data->IsClass = true;
    data->ClassName = QStringLiteral("__PARAMETERS");
    data->Properties = parameters;
    for (PropertyData& p : data->Properties) p.Value = Variant::Null();
    return Object(std::move(data), session);
}

QString Clause(const QString& name, const QString& value) {
    return value.isEmpty() ? QString() : QLatin1Char(' ') + name + QStringLiteral(" = ") + value;
}

QString WithWhere(const QString& head, const QString& clauses) {
    return clauses.isEmpty() ? head : head + QStringLiteral(" WHERE") + clauses;
}

QString NeedRelPath(const ObjectData& data) {
    const QString rel = data.RelPath();
    if (rel.isEmpty()) throw Error(codes::InvalidObjectPath);
    return rel;
}

}  // namespace

QString AssociatorsQuery(const QString& path, const QString& assocClass, const QString& resultClass,
                         const QString& resultRole, const QString& role) {
    return WithWhere(QStringLiteral("ASSOCIATORS OF {") + path + QLatin1Char('}'),
                     Clause(QStringLiteral("AssocClass"), assocClass) +
                         Clause(QStringLiteral("ResultClass"), resultClass) +
                         Clause(QStringLiteral("ResultRole"), resultRole) +
                         Clause(QStringLiteral("Role"), role));
}

QString ReferencesQuery(const QString& path, const QString& resultClass, const QString& role) {
    return WithWhere(
        QStringLiteral("REFERENCES OF {") + path + QLatin1Char('}'),
        Clause(QStringLiteral("ResultClass"), resultClass) + Clause(QStringLiteral("Role"), role));
}

// --- Property

QString Property::Name() const {
    return FName;
}

Variant Property::Value() const {
    return NeedProperty(*Need(FObject).Snapshot(), FName).Value;
}

void Property::SetValue(const Variant& value) {
    SetProperty(Need(FObject), FName, value);
}

CimType Property::CIMType() const {
    return NeedProperty(*Need(FObject).Snapshot(), FName).Type;
}

bool Property::IsArray() const {
    return NeedProperty(*Need(FObject).Snapshot(), FName).IsArray;
}

QString Property::Origin() const {
    return NeedProperty(*Need(FObject).Snapshot(), FName).Origin;
}

// --- PropertySet

int PropertySet::Count() const {
    return static_cast<int>(Need(FObject).Snapshot()->Properties.size());
}

Property PropertySet::Item(const QString& name) const {
    Property p;
    p.FObject = FObject;
    p.FName = NeedProperty(*Need(FObject).Snapshot(), name).Name;
    return p;
}

Property PropertySet::operator[](int index) const {
    const auto data = Need(FObject).Snapshot();
    if (index < 0 || index >= static_cast<int>(data->Properties.size())) throw Error(codes::NotFound);
    Property p;
    p.FObject = FObject;
    p.FName = data->Properties[static_cast<size_t>(index)].Name;
    return p;
}

std::vector<Property> PropertySet::All() const {
    const auto data = Need(FObject).Snapshot();
    std::vector<Property> all;
    all.reserve(data->Properties.size());
    for (const PropertyData& d : data->Properties) {
        Property p;
        p.FObject = FObject;
        p.FName = d.Name;
        all.push_back(std::move(p));
    }
    return all;
}

// --- Method

QString Method::Name() const {
    return FData.Name;
}

Object Method::InParameters() const {
    return ParametersClass(FData.InParameters, FObject ? FObject->Session : nullptr);
}

Object Method::OutParameters() const {
    return ParametersClass(FData.OutParameters, FObject ? FObject->Session : nullptr);
}

// --- Object

Object::Object(std::shared_ptr<const ObjectData> data, std::shared_ptr<ProviderSession> session) {
    if (data) FImpl = std::make_shared<ObjectImpl>(std::move(data), std::move(session));
}

PropertySet Object::Properties_() const {
    Need(FImpl);
    PropertySet set;
    set.FObject = FImpl;
    return set;
}

Variant Object::Value(const QString& name) const {
    return NeedProperty(*Need(FImpl).Snapshot(), name).Value;
}

void Object::SetValue(const QString& name, const Variant& value) {
    SetProperty(Need(FImpl), name, value);
}

bool Object::HasProperty(const QString& name) const {
    return FImpl && FImpl->Snapshot()->Find(name);
}

Method Object::Methods_(const QString& name) const {
    const auto data = Need(FImpl).Snapshot();
    std::shared_ptr<const ObjectData> cls = data;
    if (!data->IsClass)
        cls = Gated([&] { return NeedSession(FImpl).Get(data->ClassName, 0, NamedValueSet()); });
    const MethodData* m = cls ? cls->FindMethod(name) : nullptr;
    if (!m) throw Error(codes::NotFound);
    Method method;
    method.FObject = FImpl;
    method.FData = *m;
    return method;
}

Object Object::SpawnInstance_() const {
    const auto data = Need(FImpl).Snapshot();
    if (!data->IsClass) throw Error(codes::InvalidOperation);
    auto instance = std::make_shared<ObjectData>(*data);
    instance->IsClass = false;
    instance->Methods.clear();
    return Object(std::move(instance), FImpl->Session);
}

Object Object::Clone_() const {
    ObjectImpl& o = Need(FImpl);
    return Object(o.Snapshot(), o.Session);  // snapshots never change, so sharing one is a deep copy
}

Object Object::ExecMethod_(const QString& method, const Object& inParameters) const {
    ProviderSession& session = NeedSession(FImpl);
    const auto data = FImpl->Snapshot();
    QString target;
    const MethodData* declared = data->FindMethod(method);
    if (data->IsClass || (declared && declared->IsStatic)) {
        target = data->ClassName;
    } else {
        target = data->Path();
        if (target.isEmpty()) throw Error(codes::InvalidObjectPath);
    }
    const auto in = inParameters.Data();
    return Object(Gated([&] { return session.ExecMethod(target, method, in.get(), NamedValueSet()); }),
                  FImpl->Session);
}

ObjectPath Object::Put_(qint32 flags) {
    ProviderSession& session = NeedSession(FImpl);
    return ObjectPath(Gated([&] { return session.Put(*FImpl->Snapshot(), flags, NamedValueSet()); }));
}

void Object::Delete_() {
    ProviderSession& session = NeedSession(FImpl);
    const QString path = FImpl->Snapshot()->Path();
    if (path.isEmpty()) throw Error(codes::InvalidObjectPath);
    Gated([&] { session.Delete(path, NamedValueSet()); });
}

ObjectPath Object::Path_() const {
    const auto data = Need(FImpl).Snapshot();
    QString server = data->Server;
    QString nameSpace = data->Namespace;
    if (server.isEmpty() && FImpl->Session) {
        server = FImpl->Session->ServerName();
        nameSpace = FImpl->Session->NamespaceName();
    }
    const QString rel = data->RelPath();
    if (rel.isEmpty()) return ObjectPath::Keyless(server, nameSpace, data->ClassName);
    return ObjectPath::Make(server, nameSpace, rel);
}

QString Object::GetText_(int format) const {
    const auto data = Need(FImpl).Snapshot();
    if (format != 1) throw Error(codes::NotSupported);
    return cimxml::WriteInstance(*data);
}

ObjectSet Object::Associators_(const QString& assocClass, const QString& resultClass,
                               const QString& resultRole, const QString& role) const {
    ProviderSession& session = NeedSession(FImpl);
    const QString query =
        AssociatorsQuery(NeedRelPath(*FImpl->Snapshot()), assocClass, resultClass, resultRole, role);
    return ObjectSet(Gated([&] {
                         return session.ExecQuery(query, QStringLiteral("WQL"), wbemFlagReturnImmediately,
                                                  NamedValueSet());
                     }),
                     FImpl->Session);
}

ObjectSet Object::References_(const QString& resultClass, const QString& role) const {
    ProviderSession& session = NeedSession(FImpl);
    const QString query = ReferencesQuery(NeedRelPath(*FImpl->Snapshot()), resultClass, role);
    return ObjectSet(Gated([&] {
                         return session.ExecQuery(query, QStringLiteral("WQL"), wbemFlagReturnImmediately,
                                                  NamedValueSet());
                     }),
                     FImpl->Session);
}

std::shared_ptr<const ObjectData> Object::Data() const {
    return FImpl ? FImpl->Snapshot() : nullptr;
}

std::shared_ptr<ProviderSession> Object::Session() const {
    return FImpl ? FImpl->Session : nullptr;
}

// --- ObjectSet

struct ObjectSet::State {
    std::vector<Object> Items;
    bool ForwardOnly = false;
    std::mutex Mutex;         // guards the position of a forward-only set
    bool Enumerated = false;  // an enumeration began
    int Passed = -1;          // the furthest index handed out
};

ObjectSet::ObjectSet(ObjectList objects, std::shared_ptr<ProviderSession> session, bool forwardOnly) {
    auto state = std::make_shared<State>();
    state->Items.reserve(objects.size());
    for (auto& data : objects)
        if (data) state->Items.emplace_back(std::move(data), session);
    state->ForwardOnly = forwardOnly;
    FState = std::move(state);
}

int ObjectSet::Size() const {
    return FState ? static_cast<int>(FState->Items.size()) : 0;
}

bool ObjectSet::ForwardOnly() const {
    return FState && FState->ForwardOnly;
}

int ObjectSet::Count() const {
    if (ForwardOnly()) throw Error(codes::Failed);
    return Size();
}

Object ObjectSet::ItemIndex(int index) const {
    if (index < 0 || index >= Size()) throw Error(codes::NotFound);
    if (FState->ForwardOnly) {
        std::scoped_lock lock(FState->Mutex);
        if (index < FState->Passed) throw Error(codes::Failed);
        FState->Passed = index;
    }
    return FState->Items[static_cast<size_t>(index)];
}

ObjectSet::Iterator ObjectSet::begin() const {
    if (ForwardOnly()) {
        std::scoped_lock lock(FState->Mutex);
        if (FState->Enumerated) throw Error(codes::Failed);
        FState->Enumerated = true;
    }
    return {this, 0};
}

std::vector<Object> ObjectSet::All() const {
    std::vector<Object> all;
    for (const Object& o : *this) all.push_back(o);
    return all;
}

Object LastOf(const ObjectSet& set) {
    Object last;
    for (const Object& o : set) last = o;
    return last;
}

}  // namespace wmi
