// Host hardware inventory and files: the host's disk drives and volumes with their links, its
// logical processor count, its CD/DVD drives, and whether a file exists on it. Each reads over
// connections of its own on the calling thread and stores under the model lock afterwards.
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"

#include "platform/rtl/Text.h"
#include "platform/ui/Clock.h"
#include "platform/wmi/ValueText.h"

#include <functional>
#include <optional>

namespace {

// Asks the host's CIMV2 namespace for disk drives, volumes, the links between them, processors,
// optical drives and single files. The disk pass first copies each row into text structs, then
// applies them under ModelLock to items found by key, adding those that are new. Rows are read up
// to the first property that fails and applied in the same order, so the name lists and the field
// chains must match position by position. Links come last because they join volumes and drives
// that are already stored. The other queries only return their result to the caller, and errors
// end as a partial or empty answer instead of an exception.
constexpr double kGiB = 1073741824.0;
using engine::kQueryFlags;
using engine::TextOf;

// SCSI positions and link indexes pass -1 as the default because 0 is a real value there; media
// and partition counts pass 0.
int IntOr(const QString& text, int def) {
    int v = 0;
    return rtl::TryStrToInt(text, v) ? v : def;
}
double FloatOr(const QString& text, double def) {
    double v = 0;
    return rtl::TryStrToFloat(text, v) ? v : def;
}

// The value texts of one row, in the order given, up to the first property that cannot be read:
// the row's update then stops there and the item keeps its other fields.
QStringList ReadUpTo(const wmi::Object& o, std::initializer_list<const char*> names) {
    // The texts are matched to fields by position alone. Stopping at a failure is therefore
    // necessary: skipping one property would shift each later text into the wrong field.
    QStringList texts;
    try {
        for (const char* n : names) texts.append(TextOf(o, QLatin1String(n)));
    } catch (const std::exception&) {
    }
    return texts;
}

// A failed read gives nullopt, which stays distinct from a property whose text is empty.
std::optional<QString> Guarded(const wmi::Object& o, const char* name) {
    try {
        return TextOf(o, QLatin1String(name));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The host's root\CIMV2 over a connection of the reader's own, with the host's security and context.
wmi::Services ConnectCimv2(THyperVServerItem& host, const THyperVServerItem::TConnectionData& c) {
    wmi::Locator locator = host.HostLocator();
    return locator.ConnectServer(c.ServerNameOrIP, QStringLiteral("root\\CIMV2"), c.UserName, c.Password,
                                 QString(), QString(), wmi::wbemConnectFlagUseMaxWait, &host.NVS);
}

// The fields of a row applied in order while texts last.
class Applier {
public:
    // The calls to Next must come in the order in which ReadUpTo was given the names. Chained with
    // &&, they stop at the first missing text, and the fields from there on keep their old values.
    explicit Applier(const QStringList& texts) : FTexts(texts) {}
    bool Next(QString& field) {
        return Take([&](const QString& t) { field = t; });
    }
    bool Next(int& field, int def) {
        return Take([&](const QString& t) { field = IntOr(t, def); });
    }
    bool Next(double& field) {
        return Take([&](const QString& t) { field = FloatOr(t, 0); });
    }

private:
    bool Take(const std::function<void(const QString&)>& set) {
        // Once the texts have run out, each further call gives false and touches no field.
        if (FAt >= FTexts.size()) return false;
        set(FTexts[FAt++]);
        return true;
    }
    // Only a reference is held, so the list must outlive the Applier; a temporary list would leave
    // it dangling.
    const QStringList& FTexts;
    qsizetype FAt = 0;
};

// Size stands apart from Texts because it is read under its own guard: if it fails, the other
// fields are still applied.
struct DiskRow {
    QString Key;
    QStringList Texts;
    std::optional<QString> Size;
};
struct VolumeRow {
    QString Key;
    QStringList Texts;
    std::optional<QString> FreeSpace, Size;
    bool Full = false;  // every field before the guarded ones was read
};
struct LinkRow {
    // Kept as text; the conversion to numbers, with -1 for what does not parse, happens when the
    // link is stored.
    QString Drive, Disk, Partition;
};

// "...Win32_DiskPartition.DeviceID="Disk #0, Partition #1"" gives 0 and 1.
LinkRow ParseLink(const QString& antecedent, const QString& dependent) {
    LinkRow link;
    QString a = antecedent;
    const qsizetype disk = a.indexOf(QLatin1String("Disk #"));
    // 6 is the length of "Disk #". In the example this leaves: 0, Partition #1" and the text
    // before the comma, 0, becomes Disk.
    if (disk >= 0) a = a.mid(disk + 6);
    const qsizetype comma = a.indexOf(QLatin1String(", "));
    link.Disk = comma >= 0 ? a.left(comma) : a;
    const qsizetype part = a.indexOf(QLatin1String(", Partition #"));
    if (part >= 0) {
        // 13 is the length of ", Partition #". What remains is 1 followed by the path's closing
        // quote, which the chop removes.
        link.Partition = a.mid(part + 13);
        if (!link.Partition.isEmpty()) link.Partition.chop(1);
    }
    QString d = dependent;
    const qsizetype id = d.indexOf(QLatin1String(".DeviceID=\""));
    // 11 is the length of the marker up to and including its opening quote. A path ending in
    // .DeviceID="C:" leaves C: and a quote, and the chop below gives C:, the form in which the
    // volumes hold their DeviceID.
    if (id >= 0) d = d.mid(id + 11);
    if (!d.isEmpty()) d.chop(1);
    link.Drive = d;
    return link;
}

}  // namespace

// Fills the drives, unless OnlyLogical is set, then the volumes, then the links from volume to
// drive. Each step queries without the lock and takes it only to store.
void TKessavar::GetServerDisks(const std::shared_ptr<THyperVServerItem>& AServer, bool OnlyLogical) {
    if (!AServer || AServer->Status != ssConnected) return;
    // One stamp for the pass; the sweep at the end compares the volumes' LastPoll with it.
    const QDateTime passTime = AServer->NextPassTime();
    const THyperVServerItem::TConnectionData c = AServer->ConnectionData();
    // Only references are taken here; the collections themselves are used under ModelLock in the
    // blocks below.
    auto& disks = AServer->ServerPhysicalDisksCollection;
    auto& volumes = AServer->ServerLogicalDisksCollection;

    // One connection for the three queries. An error ends the steps after it, while the rows its
    // query gave before it are still stored; the sweep runs in any case.
    bool failed = false;
    const auto reading = [&](const std::function<void()>& read) {
        if (failed) return;
        try {
            read();
        } catch (const std::exception&) {
            failed = true;
        }
    };
    wmi::Services cimv2;
    // A failed connection sets failed, so the null services object is not used by the query blocks
    // that follow.
    reading([&] { cimv2 = ConnectCimv2(*AServer, c); });
    if (!OnlyLogical && !failed) {
        // Declared outside the lambda, so the rows gathered before an exception survive it and are
        // stored below.
        std::vector<DiskRow> rows;
        reading([&] {
            for (const wmi::Object& o : cimv2.ExecQuery(QStringLiteral("SELECT * FROM Win32_DiskDrive"),
                                                        QStringLiteral("WQL"), kQueryFlags)) {
                const std::optional<QString> key = Guarded(o, "PNPDeviceID");
                // Without a readable key the row cannot be matched to an item, so it is left out
                // and the walk goes on.
                if (!key) continue;
                DiskRow row;
                row.Key = *key;
                // These 33 names must stay in step with the 33 calls to Next below. If "Index",
                // the 17th, cannot be read, 16 texts remain: DIndex and the fields after it keep
                // their old values, and so does Size.
                row.Texts = ReadUpTo(o, {"Caption",         "Description",
                                         "DeviceID",        "FirmwareRevision",
                                         "InterfaceType",   "Manufacturer",
                                         "MediaLoaded",     "MediaType",
                                         "Model",           "Name",
                                         "NeedsCleaning",   "PNPDeviceID",
                                         "SerialNumber",    "Signature",
                                         "Status",          "StatusInfo",
                                         "Index",           "NumberOfMediaSupported",
                                         "Partitions",      "SCSIBus",
                                         "SCSILogicalUnit", "SCSIPort",
                                         "SCSITargetId",    "MaxBlockSize",
                                         "MaxMediaSize",    "MinBlockSize",
                                         "SectorsPerTrack", "TotalCylinders",
                                         "TotalHeads",      "TotalSectors",
                                         "TotalTracks",     "TracksPerCylinder",
                                         "BytesPerSector"});
                row.Size = Guarded(o, "Size");
                rows.push_back(std::move(row));
            }
        });
        std::scoped_lock lock(ModelLock);
        for (const DiskRow& row : rows) {
            // A new item gets its PNPDeviceID from the chain below, which is how the next pass
            // finds it again.
            auto d = disks.ItemByPNPDeviceID(row.Key);
            if (!d) d = disks.Add();
            d->LastPoll = passTime;
            Applier a(row.Texts);
            // The && chain stops at the first call without a text, so all is true only when the
            // complete row was applied.
            const bool all =
                a.Next(d->Caption) && a.Next(d->Description) && a.Next(d->DeviceID) &&
                a.Next(d->FirmwareRevision) && a.Next(d->InterfaceType) && a.Next(d->Manufacturer) &&
                a.Next(d->MediaLoaded) && a.Next(d->MediaType) && a.Next(d->Model) && a.Next(d->Name) &&
                a.Next(d->NeedsCleaning) && a.Next(d->PNPDeviceID) && a.Next(d->SerialNumber) &&
                a.Next(d->Signature) && a.Next(d->Status) && a.Next(d->StatusInfo) && a.Next(d->DIndex, 0) &&
                a.Next(d->NumberOfMediaSupported, 0) && a.Next(d->Partitions, 0) && a.Next(d->SCSIBus, -1) &&
                a.Next(d->SCSILogicalUnit, -1) && a.Next(d->SCSIPort, -1) && a.Next(d->SCSITargetId, -1) &&
                a.Next(d->MaxBlockSize) && a.Next(d->MaxMediaSize) && a.Next(d->MinBlockSize) &&
                a.Next(d->SectorsPerTrack) && a.Next(d->TotalCylinders) && a.Next(d->TotalHeads) &&
                a.Next(d->TotalSectors) && a.Next(d->TotalTracks) && a.Next(d->TracksPerCylinder) &&
                a.Next(d->BytesPerSector);
            double bytes = 0;
            // The host gives bytes and the model holds GiB: 536870912000 becomes 500. A text that
            // does not parse leaves the old size.
            if (all && row.Size && rtl::TryStrToFloat(*row.Size, bytes)) d->Size = bytes / kGiB;
        }
    }

    if (!failed) {
        std::vector<VolumeRow> rows;
        reading([&] {
            for (const wmi::Object& o : cimv2.ExecQuery(QStringLiteral("SELECT * FROM Win32_LogicalDisk"),
                                                        QStringLiteral("WQL"), kQueryFlags)) {
                const std::optional<QString> key = Guarded(o, "VolumeSerialNumber");
                if (!key) continue;
                VolumeRow row;
                row.Key = *key;
                row.Texts = ReadUpTo(o, {"VolumeSerialNumber", "Caption", "Compressed", "Description",
                                         "DeviceID", "FileSystem", "Name", "SupportsDiskQuotas",
                                         "SupportsFileBasedCompression", "VolumeName", "DriveType"});
                // 11 is the number of names in the list above and has to change with it.
                row.Full = row.Texts.size() == 11;
                row.FreeSpace = Guarded(o, "FreeSpace");
                if (row.Full) {
                    // MediaType is the 12th text, so it may be appended only to a complete list.
                    // After a shorter one it would be taken for an earlier field.
                    const QStringList media = ReadUpTo(o, {"MediaType"});
                    if (media.isEmpty())
                        row.Full = false;
                    else
                        row.Texts.append(media);
                }
                row.Size = Guarded(o, "Size");
                rows.push_back(std::move(row));
            }
        });
        {
            std::scoped_lock lock(ModelLock);
            for (const VolumeRow& row : rows) {
                auto v = volumes.ItemByVolumeSerialNumber(row.Key);
                if (!v) v = volumes.Add();
                v->LastPoll = passTime;
                Applier a(row.Texts);
                const bool upToDriveType = a.Next(v->VolumeSerialNumber) && a.Next(v->Caption) &&
                                           a.Next(v->Compressed) && a.Next(v->Description) &&
                                           a.Next(v->DeviceID) && a.Next(v->FileSystem) && a.Next(v->Name) &&
                                           a.Next(v->SupportsDiskQuotas) &&
                                           a.Next(v->SupportsFileBasedCompression) && a.Next(v->VolumeName) &&
                                           a.Next(v->DriveType, 0);
                // A row cut short ends here, and FreeSpace, MediaType and Size keep what the item
                // had.
                if (!upToDriveType) continue;
                double bytes = 0;
                if (row.FreeSpace && rtl::TryStrToFloat(*row.FreeSpace, bytes)) v->FreeSpace = bytes / kGiB;
                // FreeSpace has been stored by now; a missing MediaType holds back only itself and
                // Size.
                if (!a.Next(v->MediaType, 0)) continue;
                if (row.Size && rtl::TryStrToFloat(*row.Size, bytes)) v->Size = bytes / kGiB;
            }
        }
    }
    if (!failed) {
        std::vector<LinkRow> links;
        reading([&] {
            for (const wmi::Object& o :
                 cimv2.ExecQuery(QStringLiteral("SELECT * FROM Win32_LogicalDiskToPartition"),
                                 QStringLiteral("WQL"), kQueryFlags))
                links.push_back(ParseLink(TextOf(o, QStringLiteral("Antecedent")),
                                          TextOf(o, QStringLiteral("Dependent"))));
        });
        std::scoped_lock lock(ModelLock);
        for (const LinkRow& link : links) {
            // Matches by drive name, such as C:, against the DeviceID stored in the volume step. A
            // link whose volume is not in the collection is skipped, and if a volume has several
            // links, the last one wins.
            auto v = volumes.ItemByDeviceID(link.Drive);
            if (!v) continue;
            v->DiskIndex = IntOr(link.Disk, -1);
            v->PartitionIndex = IntOr(link.Partition, -1);
            // Looks the drive up by the index it got in the drive step; with OnlyLogical set, that
            // index comes from an earlier pass.
            if (auto d = disks.ItemByDiskIndex(v->DiskIndex)) {
                v->PhysicalDiskPNPDeviceID = d->PNPDeviceID;
                v->PhysicalDisk = d;
            }
        }
    }

    std::scoped_lock lock(ModelLock);
    // Goes backwards so that a deletion does not shift the items still to be checked. Volumes
    // stamped in this pass stay.
    for (int i = volumes.Count() - 1; i >= 0; --i)
        if (volumes.Items(i)->LastPoll < passTime) volumes.Delete(i);
}

int TKessavar::GetNrOfHostLogicalProcessors(const std::shared_ptr<THyperVServerItem>& AServer) {
    // 0 also stands for an unknown count: it is returned when the host is not connected or could
    // not be asked, so callers must not take it for a real number of processors.
    if (!AServer || AServer->Status != ssConnected) return 0;
    const THyperVServerItem::TConnectionData c = AServer->ConnectionData();
    int sum = 0;
    try {
        const wmi::Services cimv2 = ConnectCimv2(*AServer, c);
        for (const wmi::Object& o : cimv2.ExecQuery(QStringLiteral("SELECT * FROM Win32_Processor"),
                                                    QStringLiteral("WQL"), kQueryFlags)) {
            // Guarded row by row, so one unreadable processor adds nothing and the others still
            // count. Two rows of 16 give 32.
            try {
                sum += IntOr(TextOf(o, QStringLiteral("NumberOfLogicalProcessors")), 0);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    return sum;
}

void TKessavar::EnumeratePhysicalDVD(const std::shared_ptr<THyperVServerItem>& AServer,
                                     rtl::TStringList& ResultStr) {
    // Returns before the list is cleared, so for a host that is not connected the caller's list
    // stays as it was. After the clear, an error leaves the drives read so far.
    if (!AServer || AServer->Status != ssConnected) return;
    ResultStr.Clear();
    const THyperVServerItem::TConnectionData c = AServer->ConnectionData();
    try {
        const wmi::Services cimv2 = ConnectCimv2(*AServer, c);
        for (const wmi::Object& o : cimv2.ExecQuery(QStringLiteral("SELECT * FROM Win32_CDROMDrive"),
                                                    QStringLiteral("WQL"), kQueryFlags)) {
            try {
                // Both texts are read before the list is touched, so a drive whose id fails leaves
                // no half entry.
                const QString drive = TextOf(o, QStringLiteral("Drive"));
                const QString id = TextOf(o, QStringLiteral("DeviceID"));
                ResultStr.SetValues(drive, id);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
}

bool TKessavar::FileExistsInt(const std::shared_ptr<THyperVServerItem>& AServer, const QString& AFileName) {
    // False covers both a file that is not there and a host that could not be asked, so it is no
    // proof that the file is missing.
    if (!AServer || AServer->Status != ssConnected) return false;
    const THyperVServerItem::TConnectionData c = AServer->ConnectionData();
    bool found = false;
    try {
        wmi::Locator locator = AServer->HostLocator();
        const wmi::Services cimv2 =
            locator.ConnectServer(c.ServerNameOrIP, QStringLiteral("\\root\\cimv2"), c.UserName, c.Password,
                                  QString(), QString(), wmi::wbemConnectFlagUseMaxWait);
        // WQL takes a backslash in a quoted string as an escape, so a file path matches only after
        // StringAsWQLString has treated it.
        const wmi::ObjectSet rows =
            cimv2.ExecQuery(QStringLiteral("SELECT Name FROM CIM_DataFile WHERE Name  = \"") +
                                StringAsWQLString(AFileName) + u'"',
                            QStringLiteral("WQL"), kQueryFlags);
        // A forward-only set has no count: a row met on the walk is the answer.
        found = !wmi::LastOf(rows).IsNull();
    } catch (const std::exception&) {
    }
    return found;
}
