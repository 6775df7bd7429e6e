// A host's registry, processes and files through its root\CIMV2: the registry helpers, the process
// start, wait and check, the file delete, rename and listing, and the folder creation.
#include "model/HostRemote.h"

#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/THyperVServerItem.h"

#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"

namespace {

// Reads and writes a host's registry, runs and watches its processes, and deletes, renames and
// lists its files, all through WMI. A typical method wraps its work in engine::HostCall, whose
// lambda holds the host by shared pointer and its arguments by value, then opens a fresh
// connection with ConnectCimv2. The registry members swallow failures through Quietly, while the
// process and file members let them reach the caller. Creating a folder chains two members:
// CreateRemoteProcess yields a process id, which WaitForRemoteProcess polls until the process is
// gone or the time is up.
const QString kRegistry = QStringLiteral("StdRegProv");

// One StdRegProv method on HKEY_LOCAL_MACHINE (the provider's default hive: none is passed).
wmi::Object RegCall(const wmi::Services& cimv2, const QString& method, const QString& subKey,
                    const std::function<void(wmi::Object&)>& fill = {}) {
    const wmi::Object registry = cimv2.Get(kRegistry);
    // The method's parameter object is spawned from its class definition, so a method that takes
    // no sValueName or sValue is called without them. fill adds the extra ones before the call and
    // is not kept afterwards, so it may capture by reference.
    wmi::Object in = registry.Methods_(method).InParameters().SpawnInstance_();
    in.SetValue(QStringLiteral("sSubKeyName"), subKey);
    if (fill) fill(in);
    return cimv2.ExecMethod(kRegistry, method, in);
}

// Reads the sNames array that both EnumKey and EnumValues answer with. A null answer, a missing
// property or a value that is no array all give an empty list.
QStringList NamesOf(const wmi::Object& out) {
    if (out.IsNull() || !out.HasProperty(QStringLiteral("sNames"))) return {};
    const wmi::Variant names = out.Value(QStringLiteral("sNames"));
    return names.IsArray() ? names.ToStringList() : QStringList();
}

// The registry helpers swallow every failure; only a thread left behind unwinds.
template <class F>
void Quietly(F fn) {
    try {
        fn();
    } catch (const wmi::ThreadAbandoned&) {
        // This handler has to come before the catch-all. Otherwise the inner Quietly in
        // WriteRegValue would swallow the unwinding and an abandoned thread would go on to write
        // the value.
        throw;
    } catch (...) {
    }
}

// The WQL escape of a path inside double quotes.
QString Quoted(const QString& text) {
    return u'"' + TKessavar::StringAsWQLString(text) + u'"';
}

}  // namespace

namespace hostremote {

// A missing value and an empty one both come back as an empty string. Connection and call failures
// are raised here; GetRegStr is what silences them.
QString RegStr(const wmi::Services& Cimv2, const QString& SubKey, const QString& ValueName) {
    const wmi::Object out = RegCall(Cimv2, QStringLiteral("GetStringValue"), SubKey, [&](wmi::Object& in) {
        in.SetValue(QStringLiteral("sValueName"), ValueName);
    });
    if (out.IsNull() || !out.HasProperty(QStringLiteral("sValue"))) return {};
    const wmi::Variant v = out.Value(QStringLiteral("sValue"));
    return v.IsEmptyOrNull() ? QString() : v.ToString();
}

QStringList RegMultiStr(const wmi::Services& Cimv2, const QString& SubKey, const QString& ValueName,
                        bool& IsMulti) {
    // Cleared before the call, so it is false on each early return and also when the call raises.
    // It turns true only once an array has arrived, which lets the caller tell an empty list from
    // no multi-string value.
    IsMulti = false;
    const wmi::Object out =
        RegCall(Cimv2, QStringLiteral("GetMultiStringValue"), SubKey,
                [&](wmi::Object& in) { in.SetValue(QStringLiteral("sValueName"), ValueName); });
    if (out.IsNull() || !out.HasProperty(QStringLiteral("sValue"))) return {};
    const wmi::Variant v = out.Value(QStringLiteral("sValue"));
    if (!v.IsArray()) return {};
    IsMulti = true;
    return v.ToStringList();
}

QStringList RegSubKeys(const wmi::Services& Cimv2, const QString& SubKey) {
    return NamesOf(RegCall(Cimv2, QStringLiteral("EnumKey"), SubKey));
}

void DeleteRegKey(const wmi::Services& Cimv2, const QString& SubKey) {
    // The answer is dropped, so returning normally means only that the call did not raise, not
    // that the provider removed the key.
    RegCall(Cimv2, QStringLiteral("DeleteKey"), SubKey);
}

}  // namespace hostremote

wmi::Services THyperVServerItem::ConnectCimv2(bool PacketAuthentication) const {
    const TConnectionData c = ConnectionData();
    wmi::Locator locator;
    // Packet authentication takes precedence: on this path the host's unencrypted-connection
    // setting is not consulted. The registry members and the process polling pass true; process
    // creation and the file listing pass false.
    if (PacketAuthentication) {
        engine::PreparePacketLocator(locator);
    } else {
        engine::PrepareHostLocator(locator, c.UnCryptedConnection);
    }
    return locator.ConnectServer(c.ServerNameOrIP, QStringLiteral("root\\CIMV2"), c.UserName, c.Password,
                                 QString(), QString(), wmi::wbemConnectFlagUseMaxWait, &NVS);
}

void THyperVServerItem::GetRegSubKeys(const QString& sSubKeyName, QStringList& Keys) {
    Quietly([&] {
        // The names are appended to what Keys already holds, and only after HostCall has returned.
        // The worker never touches the caller's list, and a failed call leaves it as it was.
        Keys += engine::HostCall(shared_from_this(), [self = shared_from_this(), sSubKeyName] {
            return hostremote::RegSubKeys(self->ConnectCimv2(true), sSubKeyName);
        });
    });
}

void THyperVServerItem::GetRegValueNames(const QString& sSubKeyName, QStringList& Keys) {
    Quietly([&] {
        Keys += engine::HostCall(shared_from_this(), [self = shared_from_this(), sSubKeyName] {
            return NamesOf(RegCall(self->ConnectCimv2(true), QStringLiteral("EnumValues"), sSubKeyName));
        });
    });
}

QString THyperVServerItem::GetRegStr(const QString& sSubKeyName, const QString& sValueName) {
    // Stays empty when the call fails, so the caller cannot tell a failure from a missing value.
    QString value;
    Quietly([&] {
        value = engine::HostCall(shared_from_this(), [self = shared_from_this(), sSubKeyName, sValueName] {
            return hostremote::RegStr(self->ConnectCimv2(true), sSubKeyName, sValueName);
        });
    });
    return value;
}

namespace {

// Creates the key (a failure there is ignored: the write is tried all the same), then writes the
// value with the method unless the value name is empty. Never raises.
void WriteRegValue(const std::shared_ptr<THyperVServerItem>& host, const QString& method,
                   const QString& subKey, const QString& valueName, const wmi::Variant& value) {
    Quietly([&] {
        engine::HostCall(host, [host, method, subKey, valueName, value] {
            const wmi::Services cimv2 = host->ConnectCimv2(true);
            // The nested Quietly confines a CreateKey failure to this line, so the value write
            // below still runs.
            Quietly([&] { RegCall(cimv2, QStringLiteral("CreateKey"), subKey); });
            // CreateRegKey relies on this exit: it passes an empty value name so that only the key
            // is created.
            if (valueName.isEmpty()) return;
            RegCall(cimv2, method, subKey, [&](wmi::Object& in) {
                in.SetValue(QStringLiteral("sValueName"), valueName);
                in.SetValue(QStringLiteral("sValue"), value);
            });
        });
    });
}

}  // namespace

void THyperVServerItem::SetRegStr(const QString& sSubKeyName, const QString& sValueName,
                                  const QString& AValue) {
    WriteRegValue(shared_from_this(), QStringLiteral("SetStringValue"), sSubKeyName, sValueName, AValue);
}

void THyperVServerItem::CreateRegKey(const QString& sSubKeyName) {
    SetRegStr(sSubKeyName, QString(), QString());
}

void THyperVServerItem::SetMultiRegStr(const QString& sSubKeyName, const QString& sValueName,
                                       const QStringList& AValue) {
    WriteRegValue(shared_from_this(), QStringLiteral("SetMultiStringValue"), sSubKeyName, sValueName,
                  wmi::Variant::Strings(AValue));
}

void THyperVServerItem::DelRegKey(const QString& sSubKeyName) {
    Quietly([&] {
        engine::HostCall(shared_from_this(), [self = shared_from_this(), sSubKeyName] {
            hostremote::DeleteRegKey(self->ConnectCimv2(true), sSubKeyName);
        });
    });
}

// Returns the new process's id, or 0 when the answer carries none. WaitForRemoteProcess takes 0 as
// nothing to wait for, so the two can be chained without a check. Connection and call errors are
// raised.
int THyperVServerItem::CreateRemoteProcess(const QString& CommandLine) {
    return engine::HostCall(shared_from_this(), [self = shared_from_this(), CommandLine] {
        const wmi::Services cimv2 = self->ConnectCimv2(false);
        wmi::Object startup = cimv2.Get(QStringLiteral("Win32_ProcessStartup")).SpawnInstance_();
        // Show-window value 0 is SW_HIDE: the process starts without a visible window.
        startup.SetValue(QStringLiteral("ShowWindow"), 0);
        const wmi::Object process = cimv2.Get(QStringLiteral("Win32_Process"));
        wmi::Object in = process.Methods_(QStringLiteral("Create")).InParameters().SpawnInstance_();
        in.SetValue(QStringLiteral("CommandLine"), CommandLine);
        in.SetValue(QStringLiteral("CurrentDirectory"), wmi::Variant::Null());
        // The startup settings travel as an object embedded in the Create parameters, hence the
        // variant around the object's data.
        in.SetValue(QStringLiteral("ProcessStartupInformation"), wmi::Variant(startup.Data()));
        const wmi::Object out = process.ExecMethod_(QStringLiteral("Create"), in);
        if (out.IsNull() || !out.HasProperty(QStringLiteral("ProcessId"))) return 0;
        const wmi::Variant id = out.Value(QStringLiteral("ProcessId"));
        return id.IsEmptyOrNull() ? 0 : id.ToInt();
    });
}

namespace {

QString ProcessQuery(int APid) {
    return QStringLiteral("SELECT * FROM Win32_Process Where ProcessID=") + QString::number(APid);
}

}  // namespace

// The forward-only set is read to its end with All() and the rows are counted from that list. Only
// the process id is compared, not the program behind it.
bool THyperVServerItem::RemoteProcessExist(int APid) {
    return engine::HostCall(shared_from_this(), [self = shared_from_this(), APid] {
        return self->ConnectCimv2(true)
                   .ExecQuery(ProcessQuery(APid), QStringLiteral("WQL"), engine::kQueryFlags)
                   .All()
                   .size() > 0;
    });
}

// Returns 0 when the process is gone, the id is below 1 or the manager is going away; 1 when the
// process still runs at the deadline and was not ended; 2 when it was terminated. Failures of the
// connection or the polling query are raised unless the manager is going.
int THyperVServerItem::WaitForRemoteProcess(int APid, int ATimeOut, bool KillOnTimeOut) {
    if (APid < 1) return 0;
    // The timeout is in seconds and the tick count in milliseconds: 10 sets the deadline 10000
    // ticks ahead. A timeout below 1 gives -1, which means waiting without limit.
    const std::int64_t deadline = ATimeOut < 1 ? -1 : ui::TickCount() + std::int64_t(ATimeOut) * 1000;
    const std::shared_ptr<THyperVServerItem> self = shared_from_this();
    // The manager may go while the UI thread serves events here; its flag outlives it.
    const std::shared_ptr<const std::atomic<bool>> alive =
        MyBrackwell ? MyBrackwell->AliveFlag() : std::make_shared<const std::atomic<bool>>(true);
    // The order matters: the alive flag is tested first, so MyBrackwell is not dereferenced once
    // the manager is gone.
    auto destroying = [&] { return !alive->load() || (MyBrackwell && MyBrackwell->Destroying()); };
    if (destroying()) return 0;
    wmi::Services cimv2;
    try {
        cimv2 = engine::HostCall(self, [self] { return self->ConnectCimv2(true); });
    } catch (const wmi::Error&) {
        if (destroying()) return 0;
        throw;
    }
    const QString query = ProcessQuery(APid);
    while (!destroying()) {
        std::vector<wmi::Object> rows;
        try {
            // Connection and query are captured by value because the call may outlive this wait if
            // its deadline passes.
            rows = engine::HostCall(self, [cimv2, query] {
                return cimv2.ExecQuery(query, QStringLiteral("WQL"), engine::kQueryFlags).All();
            });
        } catch (const wmi::Error&) {
            if (destroying()) return 0;  // the manager went while the call ran
            throw;
        }
        if (rows.empty()) return 0;
        // Tested only after a query that still found the process, so one that ended late but
        // before this poll counts as gone and gives 0.
        if (deadline >= 0 && ui::TickCount() > deadline) {
            if (!KillOnTimeOut) return 1;
            // A process the host would not end runs on: the wait says so instead of trying again.
            try {
                const wmi::Object out = engine::HostCall(
                    self, [row = rows.front()] { return row.ExecMethod_(QStringLiteral("Terminate")); });
                // An answer without a ReturnValue counts as success; only a nonzero value is a
                // refusal.
                const bool refused = !out.IsNull() && out.HasProperty(QStringLiteral("ReturnValue")) &&
                                     out.Value(QStringLiteral("ReturnValue")).ToInt() != 0;
                return refused ? 1 : 2;
            } catch (const wmi::ThreadAbandoned&) {
                throw;
            } catch (...) {
                return 1;
            }
        }
        if (ui::IsUiThread()) {
            // On the UI thread the pause keeps serving events, and one of them may destroy the
            // manager, so the flag is read again right after it. Other threads simply sleep.
            ui::SleepProcessing(50);
            if (!alive->load()) return 0;
        } else {
            ui::Sleep(50);
        }
    }
    return 0;
}

// Hands back the provider's ReturnValue, where 0 means deleted. Nothing is swallowed here, so a
// failed connection or lookup raises.
int THyperVServerItem::DeleteFile(const QString& FileName) {
    return engine::HostCall(shared_from_this(), [self = shared_from_this(), FileName] {
        const wmi::Object file =
            self->ConnectCimv2(true).Get(QStringLiteral("CIM_DataFile.Name=") + Quoted(FileName));
        return file.ExecMethod_(QStringLiteral("Delete")).Value(QStringLiteral("ReturnValue")).ToInt();
    });
}

int THyperVServerItem::RenameFile(const QString& OldName, const QString& NewName) {
    return engine::HostCall(shared_from_this(), [self = shared_from_this(), OldName, NewName] {
        const wmi::Object file =
            self->ConnectCimv2(true).Get(QStringLiteral("CIM_DataFile.Name=") + Quoted(OldName));
        wmi::Object in = file.Methods_(QStringLiteral("Rename")).InParameters().SpawnInstance_();
        // The new name is a method parameter, not part of an object path, so it goes in without
        // the escaping that the old name gets.
        in.SetValue(QStringLiteral("FileName"), NewName);
        return file.ExecMethod_(QStringLiteral("Rename"), in).Value(QStringLiteral("ReturnValue")).ToInt();
    });
}

bool THyperVServerItem::FolderNameAllowed(const QString& FolderName) {
    if (FolderName.trimmed().isEmpty()) return false;
    for (int i = 0; i < FolderName.size(); ++i) {
        const QChar ch = FolderName[i];
        // The name ends up inside a quoted cmd command line: a quote would close the quoting, and
        // a percent sign could start a variable expansion.
        if (ch.unicode() < 0x20 || ch == u'"' || ch == u'%' || ch == u'<' || ch == u'>' || ch == u'|' ||
            ch == u'?' || ch == u'*')
            return false;
        // A colon passes only as the second character after a letter: C:\VMs is accepted, C:\a:b
        // is refused.
        if (ch == u':' && !(i == 1 && FolderName[0].isLetter())) return false;
    }
    return true;
}

void THyperVServerItem::CreateFolder(const QString& FolderName) {
    if (!FolderNameAllowed(FolderName)) {
        Log(QStringLiteral("Create Folder"), TLogSeverity::Error,
            QStringLiteral("Folder name refused: ") + FolderName);
        return;
    }
    // For C:\VMs the line reads: cmd /C "MD """C:\VMs"""".
    const QString line = QStringLiteral("cmd /C \"MD \"\"\"") + FolderName + QStringLiteral("\"\"\"\"");
    // Waits at most about ten seconds, then asks the host to end the command. The outcome is not
    // reported, so a caller that needs the folder has to look for it.
    WaitForRemoteProcess(CreateRemoteProcess(line), 10, true);
}

// C:\VMs gives C:, and \\srv\share\vm gives \\srv\share. A share path with nothing after the
// server or share comes back whole; a relative path gives an empty string.
QString ExtractDriveOrShare(const QString& Path) {
    if (Path.size() < 2) return {};
    if (Path[1] == u':') return Path.left(2);
    if (!Path.startsWith(QLatin1String("\\\\"))) return {};
    const int serverEnd = Path.indexOf(u'\\', 2);
    if (serverEnd < 0) return Path;
    const int shareEnd = Path.indexOf(u'\\', serverEnd + 1);
    return shareEnd < 0 ? Path : Path.left(shareEnd);
}

namespace {

void ListRemoteFolder(const wmi::Services& cimv2, const QString& drive, const QString& folder,
                      const QString& extension, QStringList& result) {
    // The Path property ends in a backslash, so the folder is given one if it lacks it; without it
    // the comparison would match nothing.
    const QString where = QStringLiteral(" Where Drive=") + Quoted(drive) + QStringLiteral(" AND Path=") +
                          Quoted(folder.endsWith(u'\\') ? folder : folder + u'\\');
    for (const wmi::Object& dir :
         cimv2.ExecQuery(QStringLiteral("SELECT Name,path FROM CIM_Directory") + where, QStringLiteral("WQL"),
                         engine::kQueryFlags)) {
        // Name is a full path such as c:\vms\a; cutting its first two characters leaves \vms\a,
        // the drive-less form that Path needs. Subfolders are walked first, so their files precede
        // this folder's own in the result.
        ListRemoteFolder(cimv2, drive, engine::TextOf(dir, QStringLiteral("Name")).mid(2) + u'\\', extension,
                         result);
    }
    QString files = QStringLiteral("SELECT Name,FileType,path FROM CIM_DataFile") + where;
    // The Extension property holds no leading dot, so the caller passes vhd rather than .vhd. An
    // empty extension lists files of every kind.
    if (!extension.isEmpty()) files += QStringLiteral(" AND Extension = ") + Quoted(extension);
    for (const wmi::Object& file : cimv2.ExecQuery(files, QStringLiteral("WQL"), engine::kQueryFlags))
        result << engine::TextOf(file, QStringLiteral("Name"));
}

}  // namespace

QStringList FindRemoteFiles(const std::shared_ptr<THyperVServerItem>& Server, const QString& Path,
                            const QString& Extension) {
    if (!Server) return {};
    const QString drive = ExtractDriveOrShare(Path);
    QString folder = Path.mid(2);
    if (!folder.endsWith(u'\\')) folder += u'\\';
    return engine::HostCall(Server, [Server, drive, folder, Extension] {
        // The list is built inside the call and returned whole, so an error in one subfolder
        // raises and no partial list reaches the caller.
        QStringList result;
        ListRemoteFolder(Server->ConnectCimv2(false), drive, folder, Extension, result);
        return result;
    });
}
