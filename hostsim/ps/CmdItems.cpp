// Items of the registry (HKLM:\, HKCU:\, Registry::) and of the file system: Get-Item,
// Get-ChildItem, Get-ItemProperty, Set-ItemProperty, New-Item, mkdir, Remove-Item, Test-Path.
// Set-ItemProperty chooses a value's kind as the registry provider does: -Type, else the existing
// value's kind, else the value's own type.
#include "hostsim/Computer.h"
#include "hostsim/ps/Runtime.h"

namespace hostsim::ps {

namespace {

// A path after Classify has sorted it. Registry decides which fields count: Hive and SubKey when
// it is true, File when it is false. Given is kept for error messages, which quote the user's own
// spelling.
struct ItemPath {
    bool Registry = false;
    quint32 Hive = 0;
    QString SubKey;
    QString File;   // absolute file-system path
    QString Given;  // as written
};

// Brings a subkey to the one form the rest of the code relies on: backslashes, none doubled, none
// at either end. "\Software//Test\" becomes "Software\Test", and a bare "\" becomes the empty
// string, which stands for the root of the hive.
QString CleanSubKey(QString s) {
    s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QStringList parts = s.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\'));
}

// Decides between registry and file system by the text alone; whether the item exists is left to
// the caller. Relative paths and anything not recognised as a registry path go to ResolvePath.
ItemPath Classify(const Runspace& rs, const QString& given) {
    ItemPath p;
    p.Given = given;
    QString t = given;
    // Searched for anywhere in the text, not just at the start, so that the longer
    // "Microsoft.PowerShell.Core\Registry::..." form that AddProviderProperties puts in PSPath can
    // be passed back in.
    const int provider = static_cast<int>(t.indexOf(QLatin1String("Registry::"), 0, Qt::CaseInsensitive));
    if (provider >= 0) {
        QString sub;
        // The 10 is the length of "Registry::". If the rest does not begin with a known hive,
        // control goes on to the tests below.
        if (reg::SplitKeyPath(t.mid(provider + 10), p.Hive, sub)) {
            p.Registry = true;
            p.SubKey = CleanSubKey(sub);
            return p;
        }
    }
    if (t.startsWith(QLatin1String("HKLM:"), Qt::CaseInsensitive) ||
        t.startsWith(QLatin1String("HKCU:"), Qt::CaseInsensitive)) {
        p.Registry = true;
        p.Hive = t.startsWith(QLatin1String("HKLM"), Qt::CaseInsensitive) ? reg::HKEY_LOCAL_MACHINE
                                                                          : reg::HKEY_CURRENT_USER;
        // Skips the five characters of "HKLM:" or "HKCU:"; CleanSubKey then removes the backslash
        // that follows.
        p.SubKey = CleanSubKey(t.mid(5));
        return p;
    }
    p.File = ResolvePath(rs, t);
    return p;
}

QString HiveName(quint32 hive) {
    switch (hive) {
        case reg::HKEY_LOCAL_MACHINE:
            return QStringLiteral("HKEY_LOCAL_MACHINE");
        case reg::HKEY_CURRENT_USER:
            return QStringLiteral("HKEY_CURRENT_USER");
        case reg::HKEY_CLASSES_ROOT:
            return QStringLiteral("HKEY_CLASSES_ROOT");
        case reg::HKEY_USERS:
            return QStringLiteral("HKEY_USERS");
        // Any hive without a case above is named HKEY_CURRENT_CONFIG, so a newly supported hive
        // needs its own case.
        default:
            return QStringLiteral("HKEY_CURRENT_CONFIG");
    }
}

// Gives the long form, such as "HKEY_LOCAL_MACHINE\Software\Test". For the root of a hive there is
// no trailing backslash, which ParentOf and PSChildName depend on.
QString FullKey(const ItemPath& p) {
    return HiveName(p.Hive) + (p.SubKey.isEmpty() ? QString() : QLatin1Char('\\') + p.SubKey);
}

// Cuts at the last backslash: "Software\Test" gives "Software". A text without a backslash has no
// parent and gives an empty string, which NewItem takes to mean a key directly under its hive.
QString ParentOf(const QString& s) {
    const int slash = static_cast<int>(s.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? QString() : s.left(slash);
}

// Adds the provider's own properties to a registry result. For HKLM:\Software\Test, PSPath ends in
// "Registry::HKEY_LOCAL_MACHINE\Software\Test", PSParentPath in
// "Registry::HKEY_LOCAL_MACHINE\Software", and PSChildName is "Test".
void AddProviderProperties(PsObject& o, const ItemPath& p) {
    const QString full = FullKey(p);
    const QString prefix = QStringLiteral("Microsoft.PowerShell.Core\\Registry::");
    o.Set(QStringLiteral("PSPath"), prefix + full);
    o.Set(QStringLiteral("PSParentPath"), prefix + ParentOf(full));
    // For a hive root lastIndexOf gives -1, so mid(0) takes the whole hive name.
    o.Set(QStringLiteral("PSChildName"), full.mid(full.lastIndexOf(QLatin1Char('\\')) + 1));
    o.Set(QStringLiteral("PSDrive"),
          p.Hive == reg::HKEY_CURRENT_USER ? QStringLiteral("HKCU") : QStringLiteral("HKLM"));
    o.Set(QStringLiteral("PSProvider"), QStringLiteral("Microsoft.PowerShell.Core\\Registry"));
}

// Describes a key by its value names and counts, not its data. The results of the two enumerations
// are not looked at, so callers make sure first that the key exists: by KeyExists, by having just
// listed it, or by having just created it.
Value KeyObject(Computer& host, const ItemPath& p) {
    auto o = std::make_shared<PsObject>();
    o->TypeName = QStringLiteral("Microsoft.Win32.RegistryKey");
    o->Text = FullKey(p);
    std::vector<RegistryValue> values;
    host.GetRegistry().EnumValues(p.Hive, p.SubKey, values);
    QStringList names, subkeys;
    // Names are taken as stored, so the key's default value appears as an empty string here, while
    // GetItemProperty shows it as "(default)".
    for (const auto& v : values) names << v.Name;
    host.GetRegistry().EnumKey(p.Hive, p.SubKey, subkeys);
    o->Set(QStringLiteral("Name"), FullKey(p));
    o->Set(QStringLiteral("Property"), Value::Strings(names));
    o->Set(QStringLiteral("SubKeyCount"), static_cast<int>(subkeys.size()));
    o->Set(QStringLiteral("ValueCount"), static_cast<int>(names.size()));
    o->Set(QStringLiteral("PSIsContainer"), true);
    AddProviderProperties(*o, p);
    return Value::Object(o);
}

Value FileObject(const FileEntry& e) {
    auto o = std::make_shared<PsObject>();
    o->TypeName =
        e.IsDirectory ? QStringLiteral("System.IO.DirectoryInfo") : QStringLiteral("System.IO.FileInfo");
    o->Text = e.Path;
    o->Set(QStringLiteral("Name"), e.Path.mid(e.Path.lastIndexOf(QLatin1Char('\\')) + 1));
    o->Set(QStringLiteral("FullName"), e.Path);
    // Directories get no Length property at all, rather than a zero.
    if (!e.IsDirectory) o->Set(QStringLiteral("Length"), static_cast<qint64>(e.Size));
    o->Set(QStringLiteral("PSIsContainer"), e.IsDirectory);
    o->Set(QStringLiteral("LastWriteTime"), e.Modified.toString(QStringLiteral("M/d/yyyy h:mm:ss AP")));
    o->Set(QStringLiteral("Mode"), e.IsDirectory ? QStringLiteral("d-----") : QStringLiteral("-a----"));
    return Value::Object(o);
}

// Turns stored data into the value a script sees; KindData is the way back. Kinds without a case,
// REG_SZ and REG_EXPAND_SZ among them, come out as text, and no variables are expanded here.
Value RegistryData(const RegistryValue& v) {
    switch (v.Type) {
        case reg::REG_MULTI_SZ:
            return Value::Strings(v.Data.ToStringList());
        case reg::REG_DWORD:
            // PowerShell shows a DWORD as a signed 32-bit integer, so stored 0xFFFFFFFF reads as
            // -1 and 0x80000000 as -2147483648.
            return static_cast<int>(static_cast<quint32>(v.Data.ToInt64()));
        case reg::REG_QWORD:
            return v.Data.ToInt64();
        case reg::REG_BINARY: {
            ValueList bytes;
            for (const char b : v.Data.ToBytes())
                bytes.emplace_back(static_cast<int>(static_cast<unsigned char>(b)));
            return Value::TypedArray(std::move(bytes), QStringLiteral("System.Byte"));
        }
        default:
            return v.Data.ToString();
    }
}

// Reports the error and returns normally, so the caller must skip the path itself. The command's
// name is made part of the error id.
void NotFound(Invocation& call, const QString& given) {
    call.Sink->Error(
        MakeErrorRecord(QStringLiteral("Cannot find path '%1' because it does not exist.").arg(given),
                        QStringLiteral("PathNotFound,") + call.Name, QStringLiteral("ObjectNotFound"), given,
                        QStringLiteral("System.Management.Automation.ItemNotFoundException")));
}

// -LiteralPath wins when both are given. When neither is, the list is empty; GetChildItem tests
// for that, and the other commands then do nothing.
ValueList PathsOf(const Invocation& call) {
    if (call.Has(QStringLiteral("LiteralPath"))) return call.Get(QStringLiteral("LiteralPath")).Enumerate();
    return call.Get(QStringLiteral("Path")).Enumerate();
}

// One object per path, in the order given. A path that does not exist produces an error and the
// loop goes on.
void GetItem(Invocation& call) {
    auto& rs = StateOf(call).In->RS;
    for (const auto& given : PathsOf(call)) {
        const ItemPath p = Classify(rs, given.ToText());
        if (p.Registry) {
            if (!call.Host->GetRegistry().KeyExists(p.Hive, p.SubKey)) {
                NotFound(call, p.Given);
                continue;
            }
            call.Write(KeyObject(*call.Host, p));
        } else if (const auto e = call.Host->Files().Entry(p.File)) {
            call.Write(FileObject(*e));
        } else {
            NotFound(call, p.Given);
        }
    }
}

void GetChildItem(Invocation& call) {
    auto& rs = StateOf(call).In->RS;
    ValueList paths = PathsOf(call);
    // Without a path the working directory is listed, as in a bare "dir".
    if (paths.empty()) paths.emplace_back(rs.Context.WorkingDirectory);
    for (const auto& given : paths) {
        const ItemPath p = Classify(rs, given.ToText());
        if (p.Registry) {
            QStringList names;
            // The listing itself serves as the existence test; a key without subkeys succeeds and
            // writes nothing.
            if (call.Host->GetRegistry().EnumKey(p.Hive, p.SubKey, names) != reg::Success) {
                NotFound(call, p.Given);
                continue;
            }
            for (const auto& n : names) {
                ItemPath child = p;
                // Under a hive root the subkey is the name alone; joining with a backslash there
                // would give a leading one, which CleanSubKey's form does not allow.
                child.SubKey = p.SubKey.isEmpty() ? n : p.SubKey + QLatin1Char('\\') + n;
                call.Write(KeyObject(*call.Host, child));
            }
        } else if (call.Host->Files().IsDirectory(p.File)) {
            // Reached for directories. A path that names a single file goes to the next branch and
            // yields that file itself.
            for (const auto& e : call.Host->Files().List(p.File)) call.Write(FileObject(e));
        } else if (const auto e = call.Host->Files().Entry(p.File)) {
            call.Write(FileObject(*e));
        } else {
            NotFound(call, p.Given);
        }
    }
}

// Writes one object per key with the values as properties. -Name limits them, compared without
// regard to case as the registry does. For files and directories -Name has no effect and the usual
// file object is written.
void GetItemProperty(Invocation& call) {
    auto& rs = StateOf(call).In->RS;
    const ValueList wanted = call.Get(QStringLiteral("Name")).Enumerate();
    for (const auto& given : PathsOf(call)) {
        const ItemPath p = Classify(rs, given.ToText());
        if (!p.Registry) {
            const auto e = call.Host->Files().Entry(p.File);
            if (!e) {
                NotFound(call, p.Given);
                continue;
            }
            call.Write(FileObject(*e));
            continue;
        }
        std::vector<RegistryValue> values;
        if (call.Host->GetRegistry().EnumValues(p.Hive, p.SubKey, values) != reg::Success) {
            NotFound(call, p.Given);
            continue;
        }
        auto o = std::make_shared<PsObject>();
        // Tells whether there is anything to show. With no -Name it starts as true, so a key
        // without values still yields an object with the provider properties.
        bool any = wanted.empty();
        for (const auto& w : wanted) {
            bool found = false;
            for (const auto& v : values)
                if (v.Name.compare(w.ToText(), Qt::CaseInsensitive) == 0) found = true;
            // Each missing name gets its own error, but the names that exist are still delivered.
            // With -Name A,B on a key that holds just A, there is one error for B and an object
            // with A.
            if (!found)
                call.WriteError(
                    QStringLiteral("Property %1 does not exist at path %2.").arg(w.ToText(), FullKey(p)),
                    QStringLiteral("System.Management.Automation.PSArgumentException"),
                    QStringLiteral("InvalidArgument"), w);
            any = any || found;
        }
        if (!any) continue;
        // Walks the stored values rather than the requested names, so properties are set in the
        // registry's order and a name asked for twice is set once.
        for (const auto& v : values) {
            bool take = wanted.empty();
            for (const auto& w : wanted)
                if (v.Name.compare(w.ToText(), Qt::CaseInsensitive) == 0) take = true;
            if (take) o->Set(v.Name.isEmpty() ? QStringLiteral("(default)") : v.Name, RegistryData(v));
        }
        AddProviderProperties(*o, p);
        call.Write(Value::Object(o));
    }
}

// The registry value kind a value gets when nothing else says: false with an error text for an
// array the registry cannot hold.
bool InferKind(const Value& v, int& kind, QString& error) {
    switch (v.GetKind()) {
        case Value::Kind::Int:
            kind = reg::REG_DWORD;
            return true;
        case Value::Kind::Long:
            kind = reg::REG_QWORD;
            return true;
        // Arrays are judged by their declared element type, not by their contents: an untyped
        // array that happens to hold strings is still refused.
        case Value::Kind::Array:
            if (v.ElementType() == QLatin1String("System.String")) {
                kind = reg::REG_MULTI_SZ;
                return true;
            }
            if (v.ElementType() == QLatin1String("System.Byte")) {
                kind = reg::REG_BINARY;
                return true;
            }
            error = QStringLiteral(
                        "RegistryKey.SetValue does not support arrays of type '%1'. Only Byte[] and String[] "
                        "are supported.")
                        .arg(v.TypeName().mid(7));
            return false;
        // Everything else is stored as text, a fractional number and null included.
        default:
            kind = reg::REG_SZ;
            return true;
    }
}

// Converts a value to the form stored for the given kind. A value that does not fit raises an
// error instead of being cut down; SetItemProperty catches it and reports it for the path
// concerned. For the number kinds null counts as 0, and for text as an empty string.
wmi::Variant KindData(const Value& v, int kind) {
    switch (kind) {
        case reg::REG_MULTI_SZ: {
            QStringList items;
            for (const auto& e : v.Enumerate()) items << e.ToText();
            return wmi::Variant::Strings(items);
        }
        case reg::REG_DWORD: {
            if (v.IsNull()) return static_cast<qint64>(0);
            const Value n = ToNumber(v);
            const qint64 i = n.GetKind() == Value::Kind::Double ? ToInt64(n) : n.Integer();
            // Both signed and unsigned spellings are allowed, from -2147483648 to 4294967295. The
            // test has to come before the cast, which would wrap 4294967296 round to 0.
            if (i < std::numeric_limits<qint32>::min() || i > 0xFFFFFFFFLL)
                Throw(QStringLiteral("Cannot convert value \"%1\" to type \"System.UInt32\". Error: \"Value "
                                     "was either too large or too small for a UInt32.\"")
                          .arg(v.ToText()),
                      QStringLiteral("InvalidCastIConvertible"), QStringLiteral("InvalidArgument"));
            // Negative numbers are kept as their unsigned bit pattern: -1 is stored as 4294967295,
            // and RegistryData turns that back into -1.
            return static_cast<qint64>(static_cast<quint32>(i));
        }
        case reg::REG_QWORD:
            return v.IsNull() ? static_cast<qint64>(0) : ToInt64(v);
        case reg::REG_BINARY: {
            QByteArray bytes;
            for (const auto& e : v.Enumerate())
                bytes += static_cast<char>(ConvertTo(e, QStringLiteral("byte")).Integer());
            return wmi::Variant::Bytes(bytes);
        }
        default:
            return v.IsNull() ? QString() : v.ToText();
    }
}

// The kind is settled in three steps: -Type, then the kind of the value already there, then
// InferKind. A bad -Type ends the command before any path is touched, while trouble with a single
// path is reported and the next path is tried.
void SetItemProperty(Invocation& call) {
    auto& rs = StateOf(call).In->RS;
    const QString name = call.Text(QStringLiteral("Name"));
    const Value value = call.Get(QStringLiteral("Value"));
    // 0 means not decided yet. "Unknown" and "None" map to it as well, so they behave as if -Type
    // had not been given.
    int kind = 0;
    if (call.Has(QStringLiteral("Type"))) {
        static const std::pair<const char*, int> kinds[] = {{"String", reg::REG_SZ},
                                                            {"ExpandString", reg::REG_EXPAND_SZ},
                                                            {"Binary", reg::REG_BINARY},
                                                            {"DWord", reg::REG_DWORD},
                                                            {"MultiString", reg::REG_MULTI_SZ},
                                                            {"QWord", reg::REG_QWORD},
                                                            {"Unknown", 0},
                                                            {"None", 0}};
        bool ok = false;
        for (const auto& [n, k] : kinds)
            if (call.Text(QStringLiteral("Type")).compare(QLatin1String(n), Qt::CaseInsensitive) == 0) {
                kind = k;
                ok = true;
            }
        if (!ok)
            call.Fail(
                QStringLiteral(
                    "Cannot bind parameter 'Type'. Cannot convert value \"%1\" to type "
                    "\"Microsoft.Win32.RegistryValueKind\". Error: \"Unable to match the identifier name "
                    "%1 to a valid enumerator name. Specify one of the following enumerator names and "
                    "try again:\r\nString, ExpandString, Binary, DWord, MultiString, QWord, Unknown, None\"")
                    .arg(call.Text(QStringLiteral("Type"))),
                QStringLiteral("CannotConvertArgumentNoMessage"), QStringLiteral("InvalidArgument"));
    }
    for (const auto& given : PathsOf(call)) {
        const ItemPath p = Classify(rs, given.ToText());
        auto& registry = call.Host->GetRegistry();
        if (!p.Registry) {
            call.WriteError(QStringLiteral("Cannot use interface. The IDynamicPropertyCmdletProvider "
                                           "interface is not implemented by this provider."),
                            QStringLiteral("NotSupported"), QStringLiteral("NotImplemented"), given);
            continue;
        }
        // A missing key is an error; this command does not create it.
        if (!registry.KeyExists(p.Hive, p.SubKey)) {
            NotFound(call, p.Given);
            continue;
        }
        // A fresh copy for each path, so that the kind found at one key does not carry over to the
        // next.
        int k = kind;
        if (k == 0) {
            RegistryValue existing;
            // Keeping the existing kind means that writing the number 5 over a REG_SZ value stores
            // the text "5" and does not turn it into a DWORD.
            if (registry.GetValue(p.Hive, p.SubKey, name, existing) == reg::Success) k = existing.Type;
        }
        if (k == 0) {
            QString error;
            if (!InferKind(value, k, error)) {
                call.WriteError(error, QStringLiteral("System.ArgumentException"),
                                QStringLiteral("NotSpecified"), given);
                continue;
            }
        }
        wmi::Variant data;
        // Conversion happens before SetValue, so a value that cannot be converted leaves the old
        // data in place.
        try {
            data = KindData(value, k);
        } catch (const PsError& e) {
            call.WriteError(e.Record.ToText(), QStringLiteral("System.ArgumentException"),
                            QStringLiteral("NotSpecified"), given);
            continue;
        }
        // The registry keeps a key's default value under the empty name; "(default)" is just how
        // it is shown.
        registry.SetValue(p.Hive, p.SubKey, name == QLatin1String("(default)") ? QString() : name, k, data);
        if (call.Switch(QStringLiteral("PassThru"))) {
            auto o = std::make_shared<PsObject>();
            RegistryValue stored;
            // Read back from the registry, so the output shows the data after conversion to its
            // kind and not the argument.
            registry.GetValue(p.Hive, p.SubKey, name, stored);
            o->Set(name, RegistryData(stored));
            AddProviderProperties(*o, p);
            call.Write(Value::Object(o));
        }
    }
}

// Shared by New-Item and mkdir. An existing directory is an error unless force is set, in which
// case it is returned unchanged. An existing file of that name is an error even with force.
void MakeDirectory(Invocation& call, const ItemPath& p, bool force) {
    auto& files = call.Host->Files();
    if (files.Exists(p.File)) {
        if (force && files.IsDirectory(p.File)) {
            call.Write(FileObject(*files.Entry(p.File)));
            return;
        }
        call.WriteError(QStringLiteral("An item with the specified name %1 already exists.").arg(p.File),
                        QStringLiteral("DirectoryExist"), QStringLiteral("ResourceExists"), p.File);
        return;
    }
    files.AddDirectory(p.File);
    call.Write(FileObject(*files.Entry(p.File)));
}

// Creates a key, a directory or a file for each path. The path alone decides on a key; -ItemType
// matters just for file-system paths, where anything but "directory" or "container" makes a file.
void NewItem(Invocation& call) {
    auto& rs = StateOf(call).In->RS;
    const QString type = call.Text(QStringLiteral("ItemType")).toLower();
    const bool force = call.Switch(QStringLiteral("Force"));
    for (const auto& given : PathsOf(call)) {
        QString path = given.ToText();
        // Joined before Classify, so the existence and parent checks apply to the full path of the
        // new item.
        if (call.Has(QStringLiteral("Name"))) path += QLatin1Char('\\') + call.Text(QStringLiteral("Name"));
        const ItemPath p = Classify(rs, path);
        if (p.Registry) {
            auto& registry = call.Host->GetRegistry();
            if (registry.KeyExists(p.Hive, p.SubKey) && !force) {
                call.WriteError(QStringLiteral("A key at this path already exists."),
                                QStringLiteral("System.IO.IOException"), QStringLiteral("ResourceExists"),
                                path);
                continue;
            }
            const QString parent = ParentOf(p.SubKey);
            // Without -Force the parent key must exist. A key directly under a hive has an empty
            // parent and skips the test.
            if (!parent.isEmpty() && !registry.KeyExists(p.Hive, parent) && !force) {
                NotFound(call, path.left(path.lastIndexOf(QLatin1Char('\\'))));
                continue;
            }
            registry.CreateKey(p.Hive, p.SubKey);
            if (call.Has(QStringLiteral("Value")))
                registry.SetValue(p.Hive, p.SubKey, QString(), reg::REG_SZ,
                                  call.Text(QStringLiteral("Value")));
            call.Write(KeyObject(*call.Host, p));
            continue;
        }
        if (type == QLatin1String("directory") || type == QLatin1String("container")) {
            MakeDirectory(call, p, force);
            continue;
        }
        auto& files = call.Host->Files();
        // With -Force an existing file is overwritten, and the parent test below is skipped too.
        if (files.Exists(p.File) && !force) {
            call.WriteError(QStringLiteral("The file '%1' already exists.").arg(p.File),
                            QStringLiteral("NewItemIOError"), QStringLiteral("WriteError"), p.File);
            continue;
        }
        if (!files.IsDirectory(ParentOf(p.File)) && !force) {
            call.WriteError(QStringLiteral("Could not find a part of the path '%1'.").arg(p.File),
                            QStringLiteral("NewItemIOError"), QStringLiteral("WriteError"), p.File);
            continue;
        }
        // Written as UTF-8 without a byte-order mark, unlike the default of Out-File.
        files.WriteFile(p.File, call.Text(QStringLiteral("Value")).toUtf8());
        call.Write(FileObject(*files.Entry(p.File)));
    }
}

void Mkdir(Invocation& call) {
    auto& rs = StateOf(call).In->RS;
    for (const auto& given : call.Get(QStringLiteral("Path")).Enumerate())
        MakeDirectory(call, Classify(rs, given.ToText()), call.Switch(QStringLiteral("Force")));
}

// Deletes the children before the key itself. Their names are gathered in a list first, so
// deleting does not disturb the walk. The subkey must not be empty: child paths would then begin
// with a backslash, and the hive itself would be the last thing deleted.
void DeleteKeyTree(Registry& registry, quint32 hive, const QString& sub) {
    QStringList children;
    registry.EnumKey(hive, sub, children);
    for (const auto& c : children) DeleteKeyTree(registry, hive, sub + QLatin1Char('\\') + c);
    registry.DeleteKey(hive, sub);
}

void RemoveItem(Invocation& call) {
    auto& rs = StateOf(call).In->RS;
    for (const auto& given : PathsOf(call)) {
        const ItemPath p = Classify(rs, given.ToText());
        if (p.Registry) {
            // The root of a hive is refused with the same error as a missing key, which keeps
            // DeleteKeyTree from getting an empty subkey.
            if (!call.Host->GetRegistry().KeyExists(p.Hive, p.SubKey) || p.SubKey.isEmpty()) {
                NotFound(call, p.Given);
                continue;
            }
            DeleteKeyTree(call.Host->GetRegistry(), p.Hive, p.SubKey);
        } else if (!call.Host->Files().Remove(p.File)) {
            NotFound(call, p.Given);
        }
    }
}

// Writes one boolean per path and no error for a missing item, since false is the answer.
void TestPath(Invocation& call) {
    auto& rs = StateOf(call).In->RS;
    const QString type = call.Text(QStringLiteral("PathType")).toLower();
    for (const auto& given : PathsOf(call)) {
        const ItemPath p = Classify(rs, given.ToText());
        bool exists = false, container = false;
        // An empty path is left as not existing, whatever Classify made of it.
        if (given.ToText().isEmpty()) {
        } else if (p.Registry) {
            // A key counts as a container, so -PathType Leaf gives false for any registry path.
            exists = container = call.Host->GetRegistry().KeyExists(p.Hive, p.SubKey);
        } else {
            exists = call.Host->Files().Exists(p.File);
            container = call.Host->Files().IsDirectory(p.File);
        }
        // The two type tests narrow the result; any other -PathType, or none, leaves plain
        // existence.
        if (type == QLatin1String("container")) exists = exists && container;
        if (type == QLatin1String("leaf")) exists = exists && !container;
        call.Write(exists);
    }
}

// Commands that also take -LiteralPath pass false for mandatory, because either parameter may
// supply the path and PathsOf picks the one given. New-Item and mkdir have no such alternative and
// require it.
ParamSpec Path(int position = 0, bool mandatory = true) {
    return {QStringLiteral("Path"), ParamType::StringArray, mandatory, position, true, {}};
}
// The PSPath alias matches the property that AddProviderProperties sets on registry results. The
// value still arrives under the name LiteralPath, which is what PathsOf asks for.
ParamSpec Literal() {
    return {QStringLiteral("LiteralPath"), ParamType::StringArray, false, -1, false,
            {QStringLiteral("PSPath")}};
}

}  // namespace

void AddItemCommands(std::vector<CommandSpec>& out) {
    const ParamSpec force{QStringLiteral("Force"), ParamType::Switch};
    out.push_back(
        MakeCommand("Get-Item", {QStringLiteral("gi")}, {Path(0, false), Literal(), force}, GetItem));
    out.push_back(MakeCommand(
        "Get-ChildItem", {QStringLiteral("gci"), QStringLiteral("dir"), QStringLiteral("ls")},
        {Path(0, false), Literal(), force, {QStringLiteral("Recurse"), ParamType::Switch}}, GetChildItem));
    out.push_back(
        MakeCommand("Get-ItemProperty", {QStringLiteral("gp")},
                    {Path(0, false), Literal(), {QStringLiteral("Name"), ParamType::StringArray, false, 1}},
                    GetItemProperty));
    // With positions 0, 1 and 2, "sp HKLM:\Software\Test Count 5" binds the path, the name and the
    // value in that order.
    out.push_back(MakeCommand("Set-ItemProperty", {QStringLiteral("sp")},
                              {Path(0, false),
                               Literal(),
                               {QStringLiteral("Name"), ParamType::String, true, 1},
                               {QStringLiteral("Value"), ParamType::Any, false, 2},
                               {QStringLiteral("Type"), ParamType::String},
                               {QStringLiteral("PassThru"), ParamType::Switch},
                               force},
                              SetItemProperty));
    // -Type is another name for -ItemType here, whereas in Set-ItemProperty it is the kind of the
    // registry value.
    out.push_back(MakeCommand(
        "New-Item", {QStringLiteral("ni")},
        {Path(0, true),
         {QStringLiteral("Name"), ParamType::String},
         {QStringLiteral("ItemType"), ParamType::String, false, -1, false, {QStringLiteral("Type")}},
         {QStringLiteral("Value"), ParamType::Any},
         force},
        NewItem));
    out.push_back(MakeCommand("mkdir", {QStringLiteral("md")}, {Path(0, true), force}, Mkdir));
    out.push_back(MakeCommand(
        "Remove-Item",
        {QStringLiteral("ri"), QStringLiteral("rm"), QStringLiteral("del"), QStringLiteral("erase"),
         QStringLiteral("rmdir"), QStringLiteral("rd")},
        {Path(0, false), Literal(), force, {QStringLiteral("Recurse"), ParamType::Switch}}, RemoveItem));
    out.push_back(MakeCommand(
        "Test-Path", {},
        {Path(0, false),
         Literal(),
         {QStringLiteral("PathType"), ParamType::String, false, -1, false, {QStringLiteral("Type")}},
         {QStringLiteral("IsValid"), ParamType::Switch}},
        TestPath));
}

}  // namespace hostsim::ps
