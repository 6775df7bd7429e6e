// The text of a property value, and a query into a table of such texts.
#include "platform/wmi/ValueText.h"

#include "platform/wmi/CimXml.h"
#include "platform/wmi/Wmi.h"

namespace wmi {

QString CimValueAsText(const Variant& value) {
    switch (value.Type()) {
        case VarType::Empty:
            return QString();
        case VarType::Null:
            return QStringLiteral("NULL");
        case VarType::Object:
            return cimxml::WriteInstance(*value.ToObjectData());
        case VarType::Array: {
            QStringList texts;
            for (const Variant& e : value.ToArray()) texts.append(CimValueAsText(e));
            return texts.join(QLatin1Char('|'));
        }
        default:
            return value.ToString();  // True/False, decimal numbers, shortest reals, strings as is
    }
}

QString CimValueAsText(const Property& property) {
    return CimValueAsText(property.Value());
}

int QueryToTable(const QString& server, const QString& nameSpace, const QString& user,
                 const QString& password, const QString& query, QList<QStringList>& table) {
    table.clear();
    try {
        Locator locator;
        const Services services = locator.ConnectServer(server, nameSpace, user, password);
        const ObjectSet objects = services.ExecQuery(query);
        QStringList names;
        if (objects.Count() > 0)
            for (const Property& p : objects[0].Properties_().All()) names.append(p.Name());
        table.append(names);
        for (const Object& o : objects) {
            const auto data = o.Data();
            QStringList row;
            row.reserve(names.size());
            for (const QString& name : names) {
                const PropertyData* p = data->Find(name);
                row.append(p ? CimValueAsText(p->Value) : QString());
            }
            table.append(row);
        }
        return objects.Count();
    } catch (const Error& e) {
        table = {QStringList{e.Text()}};
        // The platform's codes all have the top bit set, so the code itself is the negative result.
        const auto code = static_cast<qint32>(e.Code());
        return code < 0 ? code : -1;
    } catch (const std::exception& e) {
        table = {QStringList{QString::fromUtf8(e.what())}};
        return -1;
    }
}

}  // namespace wmi
