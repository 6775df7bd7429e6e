// The value utilities the system relies on: the text of a property value, the CIM date-time
// conversion, and a query into a table of texts.
#pragma once

#include "Variant.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace wmi {

class Property;

// The text of a property value: array elements joined with "|", null as "NULL", Booleans as
// "True"/"False", numbers as decimal text, embedded objects as their CIM-XML text.
QString CimValueAsText(const Variant& value);
QString CimValueAsText(const Property& property);

// Runs a query and fills a table of texts: row 0 holds the property names (in the first object's
// order), each further row one object's value texts. Returns the number of objects, or a negative
// number with the error text in Table[0][0] when the connection or query failed.
int QueryToTable(const QString& server, const QString& nameSpace, const QString& user,
                 const QString& password, const QString& query, QList<QStringList>& table);

}  // namespace wmi
