// The WQL language of the simulated hosts: parsing a query text and evaluating its WHERE clause
// against an object. Pure functions, no state: the repository does the enumeration.
#pragma once

#include "platform/wmi/ObjectData.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace hostsim::wql {

struct Expression;  // a parsed WHERE condition (opaque)

struct Query {
    enum class Kind { Select, Associators, References };
    Kind kind = Kind::Select;
    // SELECT
    QStringList Properties;  // as written; empty for "*"
    QString ClassName;
    std::shared_ptr<const Expression> Where;  // null without WHERE
    // ASSOCIATORS OF {path} / REFERENCES OF {path} WHERE ...
    QString ObjectPath;
    QString AssocClass, ResultClass, ResultRole, Role, RequiredQualifier, RequiredAssocQualifier;
    bool ClassDefsOnly = false, SchemaOnly = false, KeysOnly = false;
};

// Raises wmi::Error(codes::InvalidQuery) for a text that is not a query the platform accepts.
Query Parse(const QString& text);

// The property names a condition refers to (for the "Invalid query" check against the class), each
// once, as first written. The system properties every object has (__CLASS, __SUPERCLASS, __DYNASTY,
// __GENUS, __SERVER, __NAMESPACE, __RELPATH, __PATH, __DERIVATION, __PROPERTY_COUNT) and __this
// are left out.
QStringList ReferencedProperties(const Expression& where);

// True when the object satisfies the condition. Comparisons follow the platform: strings ignore
// case, a quoted number compares with a numeric property as a number, a comparison with a null
// property is false except IS NULL, "= NULL"/"<> NULL" read as IS NULL/IS NOT NULL, Booleans
// compare with TRUE/FALSE. A property the object lacks raises wmi::Error(codes::InvalidQuery), and
// so does a comparison or LIKE on an array or embedded-object property (IS NULL is allowed), even in
// a branch AND/OR would skip. System properties (see ReferencedProperties) are computed from the
// object; "__this ISA 'Class'" tests the object's own class and its superclasses.
bool Evaluate(const Expression& where, const wmi::ObjectData& object);

// The texts that string properties must equal (ignoring case) in every object of the class that
// satisfies the condition: each comparison "Property = 'text'" the condition ANDs at its top level,
// on a property the prototype (an instance of the class, as the repository makes it) has with CIM
// type string. Empty unless the condition raises no error for any object of the class, so that an
// object left out for differing is one the query could neither return nor fail on.
std::vector<std::pair<QString, QString>> RequiredTexts(const Expression& where,
                                                       const wmi::ObjectData& prototype);

// LIKE: '%' any run, '_' one character, '[abc]', '[a-f]', '[^x]'; ignoring case. A ']' right after
// '[' or '[^' is a member, so '[]]' matches ']'; '[%]' and '[_]' match those characters. Raises
// wmi::Error(codes::InvalidQuery) for an unclosed '['.
bool Like(const QString& text, const QString& pattern);

// The object reduced to the listed properties (ignoring case, in the class's order); names the class
// lacks are ignored. Its path (and so __PATH, __RELPATH) stays only when every key property is
// listed, or __PATH or __RELPATH is (which brings the keys along); otherwise it is empty. An empty
// list (SELECT *) keeps every property.
wmi::ObjectData Project(const wmi::ObjectData& object, const QStringList& properties);

}  // namespace hostsim::wql
