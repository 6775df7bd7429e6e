// StdRegProv: the registry provider's static methods over the computer's registry. Return values
// are the registry's Win32 codes (0, 2 not found, 5 for a key with subkeys); reading a value of
// another type returns the type-mismatch code, as the provider does.
#include "hostsim/Cimv2.h"

#include "hostsim/Computer.h"

#include "platform/wmi/Error.h"

namespace hostsim {

namespace {

using wmi::CimType;

// Goes back as the method's return value and is not thrown, so a type mismatch still leaves a
// completed call whose result the caller has to check.
constexpr quint32 TypeMismatch = 0x80041005;

// Picks the hive for the methods below. A missing or null hDefKey means HKEY_LOCAL_MACHINE, the
// same default that KeyParams declares, so the two have to change together.
quint32 Hive(const MethodCall& call) {
    const wmi::Variant v = call.Arg(QStringLiteral("hDefKey"));
    if (v.IsEmptyOrNull()) return reg::HKEY_LOCAL_MACHINE;
    // HKEY_LOCAL_MACHINE is 0x80000002, which a script may pass as 2147483650 or as -2147483646.
    // The second widens to 0xFFFFFFFF80000002, and the mask brings both back to 0x80000002.
    return static_cast<quint32>(v.ToInt64() & 0xFFFFFFFF);  // the signed and the unsigned form alike
}

QString SubKey(const MethodCall& call) {
    return call.Arg(QStringLiteral("sSubKeyName")).ToString();
}
QString ValueName(const MethodCall& call) {
    return call.Arg(QStringLiteral("sValueName")).ToString();
}

// Gives the live registry of the computer the call runs on, not a copy, so what a setter writes is
// there for later calls. The const on the call does not make the registry read-only.
Registry& RegistryOf(const MethodCall& call) {
    return call.Host->GetRegistry();
}

// Reads a value of one of the accepted types into out-parameter "out"; sets ReturnValue.
void GetTyped(MethodCall& call, std::initializer_list<int> types, const char* out) {
    RegistryValue value;
    const int rc = RegistryOf(call).GetValue(Hive(call), SubKey(call), ValueName(call), value);
    // A failed lookup passes the registry's own code on and leaves the out-parameter unset.
    if (rc != reg::Success) {
        call.Return(rc);
        return;
    }
    // The stored type has to equal one of the accepted types; nothing is converted. A
    // REG_EXPAND_SZ value read through GetStringValue therefore ends in TypeMismatch, since that
    // method accepts REG_SZ alone.
    bool accepted = false;
    for (int t : types) accepted = accepted || t == value.Type;
    if (!accepted) {
        call.Return(TypeMismatch);
        return;
    }
    // Reached only after both checks, so the out-parameter carries data just when the return value
    // is 0. The name has to match the out-parameter declared for the method in InstallStdRegProv.
    call.Set(QLatin1String(out), value.Data);
    call.Return(0);
}

// Brings the argument into the form that belongs to the registry type before storing it, so that
// GetTyped can later hand the stored data out unchanged.
void SetTyped(MethodCall& call, int type, const char* in) {
    wmi::Variant data = call.Arg(QLatin1String(in));
    switch (type) {
        case reg::REG_SZ:
        case reg::REG_EXPAND_SZ:
            data = data.ToString();
            break;
        case reg::REG_MULTI_SZ:
            data = wmi::Variant::Strings(data.ToStringList());
            break;
        case reg::REG_DWORD:
            // Keeps the low 32 bits as a non-negative number: -1 is stored as 4294967295 and
            // 4294967296 as 0. The mask belongs to the second branch only; an absent value becomes
            // 0.
            data = static_cast<qint64>(data.IsEmptyOrNull() ? 0 : data.ToInt64() & 0xFFFFFFFF);
            break;
        case reg::REG_QWORD:
            // Takes the whole 64-bit number, without the mask of the DWORD case.
            data = static_cast<qint64>(data.IsEmptyOrNull() ? 0 : data.ToInt64());
            break;
        case reg::REG_BINARY:
            data = wmi::Variant::Bytes(data.ToBytes());
            break;
        // The setters registered below pass only the six types handled above. Another type would
        // be stored with its data as it came.
        default:
            break;
    }
    call.Return(RegistryOf(call).SetValue(Hive(call), SubKey(call), ValueName(call), type, data));
}

// Builds a fresh list on each call, so ValueParams and With can append to it without touching
// another method's signature.
std::vector<wmi::PropertyData> KeyParams() {
    return {ParamWithDefault(QStringLiteral("hDefKey"), CimType::UInt32,
                             static_cast<qint64>(reg::HKEY_LOCAL_MACHINE)),
            Param(QStringLiteral("sSubKeyName"))};
}

std::vector<wmi::PropertyData> ValueParams() {
    auto p = KeyParams();
    p.push_back(Param(QStringLiteral("sValueName")));
    return p;
}

// Takes the list by value and returns it extended, which lets a setter add its data parameter
// within the registration expression.
std::vector<wmi::PropertyData> With(std::vector<wmi::PropertyData> list, wmi::PropertyData extra) {
    list.push_back(std::move(extra));
    return list;
}

}  // namespace

// Builds the whole class first and hands it to the namespace last. The handlers capture nothing
// and take their input from the MethodCall, so they depend on the parameter names declared here
// matching the names that the helpers above read and write.
void InstallStdRegProv(Namespace& space) {
    ClassDef c(QStringLiteral("StdRegProv"));
    c.StaticMethod(QStringLiteral("CreateKey"), KeyParams(), {}, [](MethodCall& call) {
        call.Return(RegistryOf(call).CreateKey(Hive(call), SubKey(call)));
    });
    c.StaticMethod(QStringLiteral("DeleteKey"), KeyParams(), {}, [](MethodCall& call) {
        call.Return(RegistryOf(call).DeleteKey(Hive(call), SubKey(call)));
    });
    c.StaticMethod(QStringLiteral("EnumKey"), KeyParams(),
                   {Param(QStringLiteral("sNames"), CimType::String, true)}, [](MethodCall& call) {
                       QStringList names;
                       const int rc = RegistryOf(call).EnumKey(Hive(call), SubKey(call), names);
                       // A key without subkeys returns success with sNames left unset, not set to
                       // an empty array.
                       if (rc == reg::Success && !names.isEmpty())
                           call.Set(QStringLiteral("sNames"), wmi::Variant::Strings(names));
                       call.Return(rc);
                   });
    c.StaticMethod(QStringLiteral("EnumValues"), KeyParams(),
                   {Param(QStringLiteral("sNames"), CimType::String, true),
                    Param(QStringLiteral("Types"), CimType::SInt32, true)},
                   [](MethodCall& call) {
                       std::vector<RegistryValue> values;
                       const int rc = RegistryOf(call).EnumValues(Hive(call), SubKey(call), values);
                       // Both arrays are set or neither is; a key without values still returns
                       // success.
                       if (rc == reg::Success && !values.empty()) {
                           QStringList names;
                           QList<wmi::Variant> types;
                           // One pass fills both lists, so equal positions describe the same
                           // value: a REG_SZ "A" followed by a REG_DWORD "B" gives names A, B and
                           // types 1, 4.
                           for (const auto& v : values) {
                               names << v.Name;
                               types << wmi::Variant(v.Type);
                           }
                           call.Set(QStringLiteral("sNames"), wmi::Variant::Strings(names));
                           call.Set(QStringLiteral("Types"), wmi::Variant(types));
                       }
                       call.Return(rc);
                   });
    c.StaticMethod(QStringLiteral("DeleteValue"), ValueParams(), {}, [](MethodCall& call) {
        call.Return(RegistryOf(call).DeleteValue(Hive(call), SubKey(call), ValueName(call)));
    });
    c.StaticMethod(QStringLiteral("GetStringValue"), ValueParams(), {Param(QStringLiteral("sValue"))},
                   [](MethodCall& call) { GetTyped(call, {reg::REG_SZ}, "sValue"); });
    c.StaticMethod(QStringLiteral("GetExpandedStringValue"), ValueParams(), {Param(QStringLiteral("sValue"))},
                   [](MethodCall& call) { GetTyped(call, {reg::REG_EXPAND_SZ}, "sValue"); });
    c.StaticMethod(QStringLiteral("GetMultiStringValue"), ValueParams(),
                   {Param(QStringLiteral("sValue"), CimType::String, true)},
                   [](MethodCall& call) { GetTyped(call, {reg::REG_MULTI_SZ}, "sValue"); });
    // The numeric and binary methods name their data uValue where the string methods use sValue;
    // the declaration and the handler have to agree on it.
    c.StaticMethod(QStringLiteral("GetDWORDValue"), ValueParams(),
                   {Param(QStringLiteral("uValue"), CimType::UInt32)},
                   [](MethodCall& call) { GetTyped(call, {reg::REG_DWORD}, "uValue"); });
    c.StaticMethod(QStringLiteral("GetQWORDValue"), ValueParams(),
                   {Param(QStringLiteral("uValue"), CimType::UInt64)},
                   [](MethodCall& call) { GetTyped(call, {reg::REG_QWORD}, "uValue"); });
    c.StaticMethod(QStringLiteral("GetBinaryValue"), ValueParams(),
                   {Param(QStringLiteral("uValue"), CimType::UInt8, true)},
                   [](MethodCall& call) { GetTyped(call, {reg::REG_BINARY}, "uValue"); });
    c.StaticMethod(QStringLiteral("SetStringValue"), With(ValueParams(), Param(QStringLiteral("sValue"))), {},
                   [](MethodCall& call) { SetTyped(call, reg::REG_SZ, "sValue"); });
    c.StaticMethod(QStringLiteral("SetExpandedStringValue"),
                   With(ValueParams(), Param(QStringLiteral("sValue"))), {},
                   [](MethodCall& call) { SetTyped(call, reg::REG_EXPAND_SZ, "sValue"); });
    c.StaticMethod(QStringLiteral("SetMultiStringValue"),
                   With(ValueParams(), Param(QStringLiteral("sValue"), CimType::String, true)), {},
                   [](MethodCall& call) { SetTyped(call, reg::REG_MULTI_SZ, "sValue"); });
    // The one setter that declares a default for its data, 3. The 0 in SetTyped applies only when
    // the argument arrives empty or null.
    c.StaticMethod(QStringLiteral("SetDWORDValue"),
                   With(ValueParams(), ParamWithDefault(QStringLiteral("uValue"), CimType::UInt32, 3)), {},
                   [](MethodCall& call) { SetTyped(call, reg::REG_DWORD, "uValue"); });
    c.StaticMethod(QStringLiteral("SetQWORDValue"),
                   With(ValueParams(), Param(QStringLiteral("uValue"), CimType::UInt64)), {},
                   [](MethodCall& call) { SetTyped(call, reg::REG_QWORD, "uValue"); });
    c.StaticMethod(QStringLiteral("SetBinaryValue"),
                   With(ValueParams(), Param(QStringLiteral("uValue"), CimType::UInt8, true)), {},
                   [](MethodCall& call) { SetTyped(call, reg::REG_BINARY, "uValue"); });
    // The definition is moved away here, so further methods have to be added above this line.
    space.DefineClass(std::move(c));
}

}  // namespace hostsim
