// The CIM repository of one namespace of one simulated computer: class definitions with typed
// properties, keys, inheritance and methods (each method with its C++ handler), the stored
// instances, and classes whose instances are computed on demand. The session that serves the WMI
// layer (queries, gets, method calls, puts, deletes, associations) works on top of this.
//
// Threads: every member of Namespace may be called from any thread; it locks its computer's mutex
// (Computer::Lock) for the length of the call only. Method handlers and dynamic instance sources are
// called with no lock held, so they may call back into any Namespace/Computer member; for a
// read-modify-write that must be atomic, take Computer::Lock() (recursive) around it. Never hold one
// computer's lock while locking another computer's.
#pragma once

#include "platform/wmi/NamedValueSet.h"
#include "platform/wmi/ObjectData.h"
#include "platform/wmi/Provider.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace hostsim {

namespace wql {
struct Query;
}

class Computer;
class Namespace;
struct ClassDef;

// Sets a property of an object, coerced to the property's CIM type (wmi::CoerceToCim). Raises
// wmi::Error(codes::NotFound) when the object has no such property.
void SetValue(wmi::ObjectData& object, const QString& name, const wmi::Variant& value);
// The same for a property found already.
void SetValue(wmi::PropertyData& property, const wmi::Variant& value);
// A property's value; Variant::Null() when the object lacks it.
wmi::Variant GetValue(const wmi::ObjectData& object, const QString& name);

// A parameter or property definition (for ClassDef::Method's parameter lists).
wmi::PropertyData Param(const QString& name, wmi::CimType type = wmi::CimType::String, bool isArray = false,
                        const QString& referenceClass = {});
// An in-parameter with a documented default, used when the caller omits it.
wmi::PropertyData ParamWithDefault(const QString& name, wmi::CimType type, const wmi::Variant& defaultValue);

// ---------------------------------------------------------------------------------------------
// A method call as its handler sees it. The handler reads In, fills Out (out-parameters and
// ReturnValue) and returns; raising wmi::Error fails the whole call with that error instead.
struct MethodCall {
    std::shared_ptr<Computer> Host;    // the computer called (owned for the call)
    std::shared_ptr<Namespace> Space;  // the namespace called in
    QString ClassName;                 // the class the call was made on (the instance's own class)
    QString MethodName;                // as the method is defined
    std::shared_ptr<const wmi::ObjectData> Target;  // the instance's current snapshot; null for a static call
    wmi::ObjectData In;  // "__PARAMETERS": every in-parameter, typed; omitted ones hold their default or null
    wmi::ObjectData Out;  // "__PARAMETERS": ReturnValue first and the out-parameters, all null at first
    wmi::NamedValueSet Context;

    wmi::Variant Arg(const QString& name) const;  // an in-parameter's value (null when absent)
    bool HasArg(const QString& name) const;       // present and not null
    // An in-parameter holding an embedded instance: CIM-XML text (parsed by wmi::cimxml) or an
    // object value. Null when the parameter is null; raises wmi::Error(InvalidParameter) for bad text.
    std::shared_ptr<const wmi::ObjectData> Embedded(const QString& name) const;
    std::vector<std::shared_ptr<const wmi::ObjectData>> EmbeddedArray(const QString& name) const;
    void Set(const QString& name, const wmi::Variant& value);  // an out-parameter, coerced to its type
    void Return(quint32 code);                                 // ReturnValue
};
using MethodHandler = std::function<void(MethodCall&)>;

// What a dynamic class's source is asked for: all current instances of that one class (its
// subclasses are asked separately). Query is the SELECT being answered when there is one, so a
// source such as the ping status can read the conditions it needs; the engine still filters the
// rows with the query's WHERE afterwards. Keys are set when a single instance is asked by path.
struct InstanceRequest {
    std::shared_ptr<Computer> Host;
    std::shared_ptr<Namespace> Space;
    QString ClassName;                              // the dynamic class asked
    const wql::Query* Query = nullptr;              // null outside a SELECT
    QString QueryText;                              // the SELECT's text, empty outside one
    std::vector<std::pair<QString, QString>> Keys;  // key names and value texts of a Get by path
    // Texts the SELECT's WHERE requires of string properties (name, text; ignoring case), found by
    // the engine such that a row whose value differs can neither be answered nor fail the query
    // (wql::RequiredTexts): a source may skip building such rows. The WHERE is applied in full anyway.
    std::vector<std::pair<QString, QString>> Required;
    // The text Required holds for the property; null when none.
    const QString* RequiredText(const QString& property) const;
};
// Produces instances made with Namespace::NewInstance. Raising wmi::Error fails the query or get.
using InstanceSource = std::function<std::vector<wmi::ObjectData>(const InstanceRequest&)>;

// Writes through Put_ on a class that handles its own writes (instead of plain storage). Receives
// the object as sent and the Put flags; returns the stored object's relative path.
using PutHandler = std::function<QString(Namespace& space, const wmi::ObjectData& object, qint32 flags)>;
// Deletes through Delete_ on a class that handles its own deletes; receives the instance snapshot.
using DeleteHandler = std::function<void(Namespace& space, const wmi::ObjectData& instance)>;

// ---------------------------------------------------------------------------------------------
// A class definition, written fluently and handed to Namespace::DefineClass:
//
//   space.DefineClass(ClassDef("Win32_Processor", "CIM_Processor")
//       .Key("DeviceID")
//       .Property("NumberOfCores", wmi::CimType::UInt32)
//       .StaticMethod("Create", {Param("CommandLine")}, {Param("ProcessId", wmi::CimType::UInt32)},
//       handler));
//
// Properties and methods listed here are the ones this class declares; inherited ones come from the
// superclass, which must be defined first. Redeclaring an inherited property overrides its default.
// A value type: copy freely.
struct ClassDef {
    ClassDef() = default;
    explicit ClassDef(const QString& name, const QString& superclass = {});

    QString Name;
    QString Superclass;          // empty for a root class
    bool IsSingleton = false;    // no keys; its one instance's path is "Class=@"
    bool IsAbstract = false;     // never has instances of its own
    bool IsAssociation = false;  // its reference properties link instances
    bool CanCreate = false, CanUpdate = false, CanDelete = false;  // through Put_/Delete_ (plain storage)
    std::vector<wmi::PropertyData> Properties;  // declared here; Origin is filled in by DefineClass
    std::vector<wmi::MethodData> Methods;       // declared here; ReturnValue (uint32) is added when missing
    std::map<QString, MethodHandler> Handlers;  // by method name in lower case
    InstanceSource Source;                      // set: a dynamic class, instances computed on demand
    PutHandler OnPut;                           // set: Put_ goes here instead of plain storage
    DeleteHandler OnDelete;                     // set: Delete_ goes here instead of plain removal

    ClassDef& Key(const QString& name, wmi::CimType type = wmi::CimType::String);
    ClassDef& Property(const QString& name, wmi::CimType type = wmi::CimType::String,
                       const wmi::Variant& defaultValue = wmi::Variant::Null());
    ClassDef& Array(const QString& name, wmi::CimType type = wmi::CimType::String);
    ClassDef& Reference(const QString& name, const QString& referenceClass, bool isKey = false);
    // An embedded-object property (CIM type object), optionally naming the class it holds.
    ClassDef& Object(const QString& name, const QString& objectClass = {}, bool isArray = false);
    ClassDef& Method(const QString& name, std::vector<wmi::PropertyData> in,
                     std::vector<wmi::PropertyData> out, MethodHandler handler);
    ClassDef& StaticMethod(const QString& name, std::vector<wmi::PropertyData> in,
                           std::vector<wmi::PropertyData> out, MethodHandler handler);
    ClassDef& Singleton();
    ClassDef& Abstract();
    ClassDef& Association();
    ClassDef& Writable(bool create = true, bool update = true, bool remove = true);
    ClassDef& Dynamic(InstanceSource source);
    ClassDef& HandlePut(PutHandler handler);
    ClassDef& HandleDelete(DeleteHandler handler);
};

// ---------------------------------------------------------------------------------------------
// One namespace of one computer. Owned by its Computer (shared, so that a session keeps it alive);
// holds its computer weakly.
class Namespace : public std::enable_shared_from_this<Namespace> {
public:
    Namespace(const std::shared_ptr<Computer>& owner, const QString& name);
    ~Namespace();
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    QString Name() const { return FName; }   // normalised: "root\\virtualization\\v2"
    std::shared_ptr<Computer> Host() const;  // null once the computer is gone
    bool Attached() const;                   // false once removed from its computer

    // Classes. Names ignore case. DefineClass replaces a class of that name (keeping its instances)
    // and raises wmi::Error(InvalidClass) when the superclass is not defined yet.
    void DefineClass(ClassDef definition);
    // Changes a defined class in place (add a property, a method, a handler); raises InvalidClass.
    void ExtendClass(const QString& name, const std::function<void(ClassDef&)>& change);
    bool HasClass(const QString& name) const;
    std::shared_ptr<const ClassDef> FindClass(const QString& name) const;  // null when undefined
    QString ClassNameOf(const QString& name) const;     // the class's own spelling; empty when undefined
    QStringList Classes() const;                        // in definition order
    QStringList Derivation(const QString& name) const;  // superclasses, nearest first
    QStringList Subclasses(const QString& name, bool deep = true) const;  // in definition order
    bool IsA(const QString& className, const QString& baseName) const;    // same class or derived
    // The class as the WMI layer sees it: IsClass, all properties (inherited first) with defaults,
    // all methods (inherited ones included). Raises InvalidClass.
    wmi::ObjectData ClassObject(const QString& name) const;
    // The same, shared: an immutable snapshot kept until the class definitions change.
    std::shared_ptr<const wmi::ObjectData> ClassSnapshot(const QString& name) const;
    // A new instance of the class with every property at its default, Server/Namespace/Derivation
    // set; not stored. Raises InvalidClass.
    wmi::ObjectData NewInstance(const QString& className) const;

    // Stored instances. Add stores the instance (of a defined, non-dynamic, non-abstract class),
    // replacing one with the same keys; its values are coerced to their types, Server/Namespace/
    // Derivation are set; returns its relative path. Raises InvalidClass / InvalidParameter (a key
    // left null in a keyed class).
    QString Add(wmi::ObjectData instance);
    // Changes a stored instance in place, atomically; false when there is none at that path. The
    // change must not alter the keys.
    bool Update(const QString& path, const std::function<void(wmi::ObjectData&)>& change);
    bool Remove(const QString& path);          // a stored instance; false when none
    void RemoveAll(const QString& className);  // the class's own stored instances

    // Reading: stored and dynamic instances alike. Paths may be relative or full and may name a
    // superclass of the instance's class ("CIM_LogicalFile.Name=..."); keys compare ignoring case.
    std::shared_ptr<const wmi::ObjectData> Find(const QString& path) const;  // null when none
    // The class's instances and, when deep, those of every subclass, each as its own class.
    wmi::ObjectList Instances(const QString& className, bool deep = true) const;
    // Instances of the class (and subclasses) whose property equals the value (ignoring case for
    // strings): a convenience for handlers.
    wmi::ObjectList FindBy(const QString& className, const QString& property,
                           const wmi::Variant& value) const;

    // The lower-level enumeration the query engine uses: the dynamic sources receive the request.
    wmi::ObjectList Enumerate(const QString& className, bool deep, const InstanceRequest& request) const;

    struct Impl;  // private to Repository.cpp

private:
    friend class Computer;
    std::unique_lock<std::recursive_mutex> Guard() const;  // the computer's mutex
    void Detach();                                         // removed from its computer
    std::unique_ptr<Impl> FImpl;
    QString FName;
    std::weak_ptr<Computer> FHost;
};

// Normalises a namespace name: leading '\' dropped, '/' read as '\', case kept as written.
QString NormalizeNamespace(const QString& name);

// The canonical text of an instance's identity for comparisons: class-free key list in lower case
// (references reduced to their relative paths). Two paths naming the same instance give the same text.
QString KeyIdentity(const wmi::ObjectData& object);

// True when the reference value (a path text, full or relative) names the object.
bool ReferenceNames(const QString& reference, const wmi::ObjectData& object, const Namespace& space);

}  // namespace hostsim
