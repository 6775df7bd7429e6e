// The CIM-XML (DTD 2.0) text of an instance: written by Object::GetText_(1) and parsed by whoever
// receives an embedded instance (the simulated hosts). One writer and one reader, so every value is
// escaped the same way: a value holding '<', '&' or '"' cannot change the instance it travels in.
#pragma once

#include "ObjectData.h"

#include <QString>
#include <memory>

namespace wmi::cimxml {

// <INSTANCE CLASSNAME="..."> with PROPERTY, PROPERTY.ARRAY and PROPERTY.REFERENCE elements in the
// object's property order (system properties __CLASS, __SUPERCLASS, __DYNASTY, __RELPATH,
// __DERIVATION, __SERVER, __NAMESPACE, __PATH first, those that are known, as the platform writes them).
//  - a null property has no VALUE; uint32 and char16 are written unsigned, 64-bit integers as their
//    decimal text, Booleans TRUE/FALSE, reals in their shortest round-trip text;
//  - a reference: <PROPERTY.REFERENCE NAME=".." REFERENCECLASS=".."><VALUE.REFERENCE>path text
//    </VALUE.REFERENCE>; a reference array: PROPERTY.REFARRAY / VALUE.REFARRAY of VALUE.REFERENCE;
//  - an embedded object: <PROPERTY NAME=".." TYPE="string" EmbeddedObject="object"><VALUE> with the
//    inner instance's text (escaped) </VALUE>;
//  - a key property carries <QUALIFIER NAME="key">, a singleton instance <QUALIFIER NAME="singleton">,
//    so that the path survives the trip; a null array element is <VALUE.NULL/>;
//  - characters XML 1.0 forbids (and CR) are written as character references (&#x1;).
// A class is written as an instance holding its default values.
QString WriteInstance(const ObjectData& object);
// Parses an instance text; raises wmi::Error "Invalid parameter" for a text that is not one (also
// for a value that does not fit its TYPE). Embedded objects inside (EmbeddedObject="object" or
// "instance") are parsed recursively. Accepts what WriteInstance writes and also a reference held
// in a plain PROPERTY of TYPE "reference", a nested VALUE inside VALUE.REFERENCE, and character
// references to forbidden characters. Values are coerced to their types (CoerceToCim); ClassName,
// Derivation (from __DERIVATION), Server and Namespace are filled; the system properties are not
// in Properties.
std::shared_ptr<ObjectData> ParseInstance(const QString& text);

}  // namespace wmi::cimxml
