// Object path texts as the simulated repository reads them: \\SERVER\NAMESPACE:Class.Key="v",K2=5,
// Class="v" (the one key unnamed), Class=@ (a singleton) and Class (the class itself); values in
// double or single quotes with '\' escaping, or unquoted (numbers, TRUE/FALSE). Internal to hostsim.
#pragma once

#include "platform/wmi/ObjectData.h"

#include <QString>
#include <utility>
#include <vector>

namespace hostsim {

struct PathText {
    bool Valid = false;
    QString Server, Namespace, Class;
    bool IsClass = false;                           // no key part
    bool Singleton = false;                         // "=@"
    std::vector<std::pair<QString, QString>> Keys;  // names (empty for the unnamed key) and unquoted texts

    static PathText Parse(const QString& text);
    // The identity a reference's target has, for comparisons: its key list in lower case and key-name
    // order, without server, namespace or class. Texts that are not paths compare as themselves.
    static QString Canonical(const QString& path);
};

// Sorted "name=value" list in lower case; the identity that KeyIdentity gives too.
QString JoinIdentity(std::vector<std::pair<QString, QString>> keys);
// The identity the object would have with the given path keys (its key properties' types decide how
// each text compares); a value that can never match when the keys do not fit the class's keys.
QString IdentityFromKeys(const wmi::ObjectData& probe, const std::vector<std::pair<QString, QString>>& keys);

}  // namespace hostsim
