// The readers the summary poll and the host item call: a host's machines (through the summary
// poll), a machine's memory settings, the host's service settings and a machine's thumbnail.
//
// Every WMI call is made without the model lock; what they read is stored under it.
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"

#include "platform/rtl/Text.h"

using engine::kQueryFlags;
using engine::TextOf;

// Fills AServer's machine list through the summary poll. A failure reaches the caller only as an
// exception, which is why the refresh in CreateVirtualMachineInt wraps this call in a try.
bool TKessavar::GetVirtualMachinesInt(wmi::Services wmiServices,
                                      const std::shared_ptr<THyperVServerItem>& AServer, const QString&,
                                      bool) {
    GetVMSummaryInformationInt(wmiServices, QString(), AServer, QStringLiteral("3"), StandardReqInfo(),
                               nullptr, nullptr);
    return true;
}

// Returns false when the host is not connected or the query cannot be made. After that it returns
// true, even if a row could not be read or the machine is not in the list, so true alone does not
// promise new figures.
bool TKessavar::GetVirtualMachineMemoryInt(wmi::Services wmiServices, const QString& MachineName,
                                           const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer || AServer->Status != ssConnected) return false;
    wmi::ObjectSet rows;
    try {
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        // InstanceID holds the machine's identifier inside a longer text, so the pattern has a
        // wildcard on both sides.
        rows = wmiServices.ExecQuery(
            QStringLiteral("SELECT * FROM Msvm_MemorySettingData WHERE InstanceID LIKE \"%") +
                StringAsWQLString(MachineName) + QStringLiteral("%\" "),
            QStringLiteral("WQL"), kQueryFlags);
    } catch (const std::exception&) {
        return false;
    }
    std::scoped_lock lock(ModelLock);
    const auto vm = AServer->VMList.ItemByName(MachineName);
    // Every failure while reading ends the reader silently; a text that is not an integer is one.
    try {
        for (const wmi::Object& o : rows) {
            if (!vm) continue;
            vm->DynamicMemoryEnabled = rtl::Trim(TextOf(o, QStringLiteral("DynamicMemoryEnabled")));
            // Turns a text that is no integer into a TypeMismatch, which the catch below takes. A
            // Limit of "2048" becomes 2048.0, while an empty one ends the reading.
            auto strict = [&](const char* n) {
                qint64 v = 0;
                if (!rtl::TryStrToInt64(TextOf(o, QLatin1String(n)), v))
                    throw wmi::Error(wmi::codes::TypeMismatch);
                return static_cast<double>(v);
            };
            vm->MemoryLimit = strict("Limit");
            vm->MemoryReservation = strict("Reservation");
            vm->SetMemoryVirtualQuantity(strict("VirtualQuantity"));
            // Set last, once all values of the row are stored. If Reservation fails to parse,
            // MemoryLimit is already new but this line is not reached.
            vm->GotMemInfo = true;
        }
    } catch (const wmi::Error&) {
    }
    return true;
}

// Has no try and no test of AServer: the caller must pass a valid host and be ready for an
// exception from the connection or the query. Without rows the stored paths stay as they were.
bool TKessavar::GetServiceSettings(wmi::Services wmiServices,
                                   const std::shared_ptr<THyperVServerItem>& AServer) {
    if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
    const wmi::ObjectSet rows =
        wmiServices.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementServiceSettingData"),
                              QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately);
    for (const wmi::Object& o : rows) {
        // Both texts are read before the lock is taken, so the lock covers just the two
        // assignments and a reader holding it sees paths from the same row.
        const QString vmPath = TextOf(o, QStringLiteral("DefaultExternalDataRoot"));
        const QString vhdPath = TextOf(o, QStringLiteral("DefaultVirtualHardDiskPath"));
        std::scoped_lock lock(ModelLock);
        AServer->DefaultVMPath = vmPath;
        AServer->DefaultVHDPath = vhdPath;
    }
    return true;
}

// The picture comes back through ABitmap, which the caller owns and sizes need not be set on
// beforehand.
bool TKessavar::GetVirtualSystemThumbnailImageInt(wmi::Services wmiServices,
                                                  const std::shared_ptr<THyperVServerItem>& AServer,
                                                  const QString& AMachineName, TThumbnail& ABitmap, int Xres,
                                                  int YRes) {
    if (!AServer || AServer->Status != ssConnected) return false;
    // Any failure ends the reader quietly; the bitmap keeps what was drawn.
    try {
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        const wmi::ObjectSet services =
            wmiServices.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"),
                                  QStringLiteral("WQL"), kQueryFlags);
        // The last row of each query, taken in the one walk a forward-only set allows.
        const wmi::Object service = wmi::LastOf(services);
        if (service.IsNull()) throw wmi::Error(wmi::codes::NotFound);
        const wmi::ObjectSet settings = wmiServices.ExecQuery(
            QStringLiteral("SELECT * FROM Msvm_VirtualSystemsettingData WHERE InstanceID LIKE \"%") +
                StringAsWQLString(AMachineName) + QStringLiteral("%\" "),
            QStringLiteral("WQL"), kQueryFlags);
        const wmi::Object target = wmi::LastOf(settings);
        if (target.IsNull()) throw wmi::Error(wmi::codes::NotFound);
        wmi::Object in = service.Methods_(QStringLiteral("GetVirtualSystemThumbnailImage"))
                             .InParameters()
                             .SpawnInstance_();
        // The same Xres and YRes size the bitmap below and must stay in step with it: a request
        // for 160 by 120 is copied into a bitmap of 160 by 120.
        in.SetValue(QStringLiteral("WidthPixels"), wmi::Variant(Xres));
        in.SetValue(QStringLiteral("HeightPixels"), wmi::Variant(YRes));
        in.SetValue(QStringLiteral("TargetSystem"), wmi::Variant(target.Path_().Path()));
        const wmi::Object out = service.ExecMethod_(QStringLiteral("GetVirtualSystemThumbnailImage"), in);
        const wmi::Variant image = out.Value(QStringLiteral("ImageData"));
        // Resized only after the host has answered, so a failure before this point leaves the
        // previous picture untouched.
        ABitmap.SetSize(Xres, YRes);
        // An answer without image data is not a failure: it gives a grey picture of the requested
        // size.
        if (image.IsEmptyOrNull())
            ABitmap.FillGrey();
        else
            ABitmap.CopyFrom(image.ToBytes());
    } catch (const std::exception&) {
    }
    return false;
}
