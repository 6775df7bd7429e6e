// The data of one CIM class or instance, as it travels between the WMI layer and a provider: the
// class name and its derivation, the typed properties with their values, the methods of a class,
// and where the object lives. The WMI layer's Object wraps one of these; a provider creates them.
// Plain value type: copy freely, share as std::shared_ptr<const ObjectData> between threads.
#pragma once

#include "Variant.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace wmi {

struct PropertyData {
    QString Name;
    CimType Type = CimType::String;
    bool IsArray = false;
    Variant Value = Variant::Null();  // in the form the scripting API delivers (see CoerceToCim)
    bool IsKey = false;
    QString ReferenceClass;  // the class a reference (or embedded object) refers to, if known
    QString Origin;          // the class that declares the property
    bool IsSystem() const { return Name.startsWith(QLatin1String("__")); }
    bool operator==(const PropertyData&) const = default;
};

struct MethodData {
    QString Name;
    QString Origin;  // the class that declares the method
    bool IsStatic = false;
    std::vector<PropertyData> InParameters;   // in the order of their ids
    std::vector<PropertyData> OutParameters;  // "ReturnValue" first when the method has one
    bool operator==(const MethodData&) const = default;
};

struct ObjectData {
    bool IsClass = false;    // a class definition rather than an instance
    QString ClassName;       // "Msvm_ComputerSystem"; "__PARAMETERS" for parameter objects
    QStringList Derivation;  // superclasses, nearest first ("CIM_ComputerSystem", "CIM_System", ...)
    QString Server;          // the computer's name as the platform writes it in paths; empty when embedded
    QString Namespace;       // "root\\virtualization\\v2"; empty when embedded
    std::vector<PropertyData> Properties;  // user properties (no "__" system properties here)
    std::vector<MethodData> Methods;       // classes only

    const PropertyData* Find(const QString& name) const;  // ignoring case; null when absent
    PropertyData* Find(const QString& name);
    const MethodData* FindMethod(const QString& name) const;
    bool IsA(const QString& className) const;  // this class or one it derives from, ignoring case

    // Key-based relative path in the platform's text: Class.Key1="v",Key2=5 with the keys in
    // alphabetical order, strings quoted with '\' escaping '"' and '\'; "Class=@" for a singleton
    // (a class that defines no keys but is flagged Singleton); empty for an embedded instance
    // without keys. For a class: the class name.
    // Numeric keys are written unquoted (a uint32 as unsigned), Booleans as TRUE/FALSE. An instance
    // with a null key value has no path yet (a spawned instance before it is written): empty.
    QString RelPath() const;
    QString Path() const;  // \\SERVER\NAMESPACE:RelPath, or RelPath when Server is empty
    bool Singleton = false;

    bool operator==(const ObjectData&) const = default;  // every member, properties in order
};

// Quotes a value as it stands in an object path's key list: "..." with '\' before '"' and '\'.
QString QuotePathValue(const QString& value);

}  // namespace wmi
