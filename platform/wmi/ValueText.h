// The value utilities the system relies on: the text of a property value, the CIM date-time
// conversion, and a query into a table of texts.
#pragma once

#include "Variant.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace wmi {

class Property;

// The text of a property value: array elements joined with "|" (an empty array is ""), null as
// "NULL", empty as "", Booleans as "True"/"False", numbers as decimal text (reals shortest),
// strings as they are, embedded objects as their CIM-XML text.
QString CimValueAsText(const Variant& value);
// The property's value as delivered: a uint32 above 2147483647 is already negative then, and so is
// its text ("-1" for 4294967295), as on the platform.
QString CimValueAsText(const Property& property);

// Runs a query and fills a table of texts: row 0 holds the property names (in the first object's
// order; empty when no object came), each further row one object's value texts ("" where an object
// lacks a property). Connects with the locator's defaults. Returns the number of objects, or a
// negative number (the platform's error code, which has its top bit set) with the error text in
// Table[0][0] when the connection or query failed.
int QueryToTable(const QString& server, const QString& nameSpace, const QString& user,
                 const QString& password, const QString& query, QList<QStringList>& table);

}  // namespace wmi
