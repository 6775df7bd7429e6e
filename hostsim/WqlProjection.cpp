// The projection of a row to a SELECT's property list, with the platform's rule for its path.
#include "hostsim/WqlDetail.h"

namespace hostsim::wql {

wmi::ObjectData Project(const wmi::ObjectData& object, const QStringList& properties) {
    if (properties.isEmpty()) return object;
    const auto listed = [&](const QString& name) {
        for (const QString& p : properties)
            if (Same(p, name)) return true;
        return false;
    };
    // A path needs every key: the row has one only when they are all listed, or the path itself is.
    bool pathAsked = listed(QStringLiteral("__PATH")) || listed(QStringLiteral("__RELPATH"));
    bool allKeys = true;
    for (const wmi::PropertyData& p : object.Properties)
        if (p.IsKey && !listed(p.Name)) allKeys = false;
    const bool keepPath = pathAsked || allKeys;
    wmi::ObjectData result;  // everything but the properties, which are picked below
    result.IsClass = object.IsClass;
    result.ClassName = object.ClassName;
    result.Derivation = object.Derivation;
    result.Server = object.Server;
    result.Namespace = object.Namespace;
    result.Methods = object.Methods;
    result.Singleton = object.Singleton;
    for (const wmi::PropertyData& p : object.Properties) {
        if (!(listed(p.Name) || (p.IsKey && pathAsked))) continue;
        result.Properties.push_back(p);
        // A key listed without the others is an ordinary value of the row: it names no instance.
        if (!keepPath) result.Properties.back().IsKey = false;
    }
    return result;
}

}  // namespace hostsim::wql
