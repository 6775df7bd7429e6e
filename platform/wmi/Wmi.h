// The WMI scripting API: locator, services, objects, properties, methods, object sets and paths.
// Every class here is a cheap handle; copies share the object they denote, as the scripting API's
// references do. All of it is safe to use from several threads; an Object serialises its own use.
#pragma once

#include "Error.h"
#include "NamedValueSet.h"
#include "ObjectData.h"
#include "Provider.h"
#include "Variant.h"

#include <QString>
#include <memory>
#include <vector>

namespace wmi {

class ProviderSession;
class Object;
class ObjectSet;

// Flags of the scripting API that callers pass.
constexpr qint32 wbemFlagReturnImmediately = 0x10;
constexpr qint32 wbemFlagForwardOnly = 0x20;
constexpr qint32 wbemConnectFlagUseMaxWait = 0x80;

struct Security {
    int AuthenticationLevel = 0;  // wbemAuthenticationLevelDefault
    int ImpersonationLevel = 3;   // wbemImpersonationLevelImpersonate
};

// An object path: \\SERVER\NAMESPACE:Class.Key="value". Also "namespace:Class...", a relative
// "Class.Key=...", a singleton "Class=@", a class with one key written without its name
// "Class="value"" (kept with an empty key name), a class "Class" and a namespace "\\SERVER\ns".
// The server prefix is written only together with a namespace.
class ObjectPath {
public:
    ObjectPath() = default;
    // Parses; an unparsable text raises "Invalid object path". An empty text is the empty path.
    explicit ObjectPath(const QString& path);
    QString Path() const;     // the full text
    QString RelPath() const;  // Class.Key="value"
    QString Class() const;
    QString Server() const;
    QString Namespace() const;
    bool IsClass() const;                                   // no key part
    bool IsSingleton() const;                               // Class=@
    std::vector<std::pair<QString, QString>> Keys() const;  // key names and unquoted value texts
    static ObjectPath Make(const QString& server, const QString& nameSpace, const QString& relPath);
    // The path of an instance that has none yet (no keys, or keys without values): Class, Server and
    // Namespace tell where it belongs, Path and RelPath are empty, IsClass is false.
    static ObjectPath Keyless(const QString& server, const QString& nameSpace, const QString& className);

private:
    QString FServer, FNamespace, FClass;
    std::vector<std::pair<QString, QString>> FKeys;
    std::vector<bool> FQuoted;  // per key: its value was written in quotes (a text, not a number)
    bool FSingleton = false;
    bool FKeyless = false;
};

class Property {  // one property of an Object (a live view: setting it changes the object)
public:
    QString Name() const;
    Variant Value() const;
    void SetValue(const Variant& value);  // coerced to the property's CIM type
    CimType CIMType() const;
    bool IsArray() const;
    QString Origin() const;

private:
    friend class Object;
    friend class PropertySet;
    std::shared_ptr<struct ObjectImpl> FObject;
    QString FName;
};

class PropertySet {
public:
    int Count() const;
    Property Item(const QString& name) const;  // raises "Not found"
    Property operator[](int index) const;      // in the object's property order
    std::vector<Property> All() const;

private:
    friend class Object;
    std::shared_ptr<struct ObjectImpl> FObject;
};

class Method {
public:
    QString Name() const;
    Object InParameters() const;  // the in-parameters' class (a "__PARAMETERS" class); null Object when none
    Object OutParameters() const;

private:
    friend class Object;
    std::shared_ptr<struct ObjectImpl> FObject;
    MethodData FData;
};

// An object holds its data (copy-on-write under its own lock: Data() is a snapshot that later
// changes do not touch) and the session it came from. Reading and writing properties, Clone_,
// GetText_, SpawnInstance_ and Data work without a session (an embedded object); everything that
// talks to the provider raises "Generic failure" without one, and any use of a null Object does too.
class Object {
public:
    Object() = default;  // a null object
    explicit Object(std::shared_ptr<const ObjectData> data,
                    std::shared_ptr<ProviderSession> session = nullptr);
    bool IsNull() const { return !FImpl; }
    explicit operator bool() const { return !IsNull(); }

    PropertySet Properties_() const;
    Variant Value(const QString& name) const;  // Properties_().Item(name).Value()
    void SetValue(const QString& name,
                  const Variant& value);  // raises "Not found" for a property the class lacks
    bool HasProperty(const QString& name) const;

    Method Methods_(const QString& name) const;  // raises "Not found"; reads the class from the provider
    // Of a class: a new instance with its defaults (same session). Of an instance: "Invalid operation".
    Object SpawnInstance_() const;
    Object Clone_() const;  // an independent copy
    // Runs the method on this instance's path, or on the class (a class object or a static method
    // the object's data declares); returns the out-parameters, or a null Object when there are none.
    // An instance without a path raises "Invalid object path".
    Object ExecMethod_(const QString& method, const Object& inParameters = Object()) const;
    ObjectPath Put_(qint32 flags = 0);  // writes the instance; returns the provider's path for it
    void Delete_();
    // The data's path; server and namespace from the session when the data has none. An instance
    // without keys gives ObjectPath::Keyless.
    ObjectPath Path_() const;
    QString GetText_(int format = 1) const;  // 1: CIM-XML DTD 2.0; others "Not supported"
    // "ASSOCIATORS OF {RelPath} WHERE AssocClass = .. ResultClass = .. ResultRole = .. Role = .."
    // with only the parts given, run as WQL on the object's session.
    ObjectSet Associators_(const QString& assocClass = {}, const QString& resultClass = {},
                           const QString& resultRole = {}, const QString& role = {}) const;
    // "REFERENCES OF {RelPath} WHERE ResultClass = .. Role = ..".
    ObjectSet References_(const QString& resultClass = {}, const QString& role = {}) const;

    std::shared_ptr<const ObjectData> Data() const;  // a snapshot of the current data
    std::shared_ptr<ProviderSession> Session() const;

private:
    std::shared_ptr<struct ObjectImpl> FImpl;
};

// The items never change once made. Each item is one Object for the life of the set, so
// ItemIndex(i) twice denotes the same object (a change made through one handle shows through the
// other). Copies share the set, and with it a forward-only set's position.
//
// A set returned by a query made with wbemFlagForwardOnly can be walked once, forward only, as on
// the platform: Count fails with wbemErrFailed, so does a second enumeration (a second begin(),
// or All() after one), and so does ItemIndex of an index before one already handed out.
class ObjectSet {
public:
    ObjectSet() = default;
    ObjectSet(ObjectList objects, std::shared_ptr<ProviderSession> session, bool forwardOnly = false);
    int Count() const;
    Object ItemIndex(int index) const;  // raises "Not found" out of range
    Object operator[](int index) const { return ItemIndex(index); }
    std::vector<Object> All() const;  // an enumeration of its own
    bool ForwardOnly() const;
    // Range-for support: begin() starts an enumeration.
    struct Iterator {
        const ObjectSet* Set;
        int Index;
        Object operator*() const { return Set->ItemIndex(Index); }
        Iterator& operator++() {
            ++Index;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return Index != o.Index; }
    };
    Iterator begin() const;
    Iterator end() const { return {this, Size()}; }

private:
    struct State;
    int Size() const;
    std::shared_ptr<State> FState;
};

// The last object of a set, walking it once (so a forward-only set serves too); a null Object
// when the set is empty.
Object LastOf(const ObjectSet& set);

class Services {
public:
    Services() = default;
    bool IsNull() const { return !FSession; }
    explicit operator bool() const { return !IsNull(); }

    // Every call raises "Generic failure" on a null Services. A language other than WQL raises
    // "Invalid parameter"; so does Get of an empty path (the platform would hand back an empty class,
    // which no caller of ours wants).
    ObjectSet ExecQuery(const QString& query, const QString& language = QStringLiteral("WQL"),
                        qint32 flags = wbemFlagReturnImmediately,
                        const NamedValueSet* context = nullptr) const;
    Object Get(const QString& path, qint32 flags = 0, const NamedValueSet* context = nullptr) const;
    Object ExecMethod(const QString& path, const QString& method, const Object& inParameters = Object(),
                      const NamedValueSet* context = nullptr) const;
    ObjectSet AssociatorsOf(const QString& path, const QString& assocClass = {},
                            const QString& resultClass = {}, const QString& resultRole = {},
                            const QString& role = {}) const;
    void Delete(const QString& path) const;
    Security& Security_() { return FSecurity; }
    const Security& Security_() const { return FSecurity; }
    QString Server() const;
    QString Namespace() const;
    std::shared_ptr<ProviderSession> Session() const { return FSession; }

private:
    friend class Locator;
    std::shared_ptr<ProviderSession> FSession;
    Security FSecurity;
};

class Locator {
public:
    Security& Security_() { return FSecurity; }
    // Raises wmi::Error with the platform's code and text: "The RPC server is unavailable." (no
    // provider or the computer is down), "Access is denied.", "Invalid namespace".
    // An empty server means "." and an empty namespace "root\\cimv2". The provider receives the
    // Security_ levels and a copy of the context; the Services keep a copy of Security_ as it was.
    Services ConnectServer(const QString& server = QStringLiteral("."),
                           const QString& nameSpace = QStringLiteral("root\\cimv2"), const QString& user = {},
                           const QString& password = {}, const QString& locale = {},
                           const QString& authority = {}, qint32 securityFlags = 0,
                           const NamedValueSet* context = nullptr);

private:
    Security FSecurity;
};

}  // namespace wmi
