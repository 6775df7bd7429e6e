// The CIM-XML (DTD 2.0) text of an instance: written by Object::GetText_(1) and parsed by whoever
// receives an embedded instance (the simulated hosts). One writer and one reader, so every value is
// escaped the same way: a value holding '<', '&' or '"' cannot change the instance it travels in.
#pragma once

#include "ObjectData.h"

#include <QString>
#include <memory>

namespace wmi::cimxml {

// <INSTANCE CLASSNAME="..."> with PROPERTY, PROPERTY.ARRAY and PROPERTY.REFERENCE elements in the
// object's property order (system properties __CLASS, __PATH ... first, as the platform writes them).
QString WriteInstance(const ObjectData& object);
// Parses an instance text; raises wmi::Error "Invalid parameter" for a text that is not one.
// Embedded objects inside (EmbeddedObject="object") are parsed recursively.
std::shared_ptr<ObjectData> ParseInstance(const QString& text);

}  // namespace wmi::cimxml
