// The methods of root\CIMV2's files and folders: Delete and Rename on the computer's file system,
// answering with the platform's return values (0 done, 2 access denied, 9 invalid object,
// 10 already exists, 13 another drive, 14 folder not empty, 21 invalid parameter).
#include "hostsim/Cimv2Detail.h"
#include "hostsim/Computer.h"

namespace hostsim::cimv2 {

namespace {

namespace rc {
constexpr quint32 Done = 0, AccessDenied = 2, InvalidObject = 9, AlreadyExists = 10, OtherDrive = 13,
                  NotEmpty = 14, InvalidParameter = 21;
}  // namespace rc

// The entry the called instance names, as the file system holds it now; none when it went since
// the caller read the instance.
std::optional<FileEntry> Target(const MethodCall& call) {
    if (!call.Target || !call.Host) return std::nullopt;
    const wmi::PropertyData* name = call.Target->Find(QStringLiteral("Name"));
    if (!name || name->Value.IsEmptyOrNull()) return std::nullopt;
    return call.Host->Files().Entry(name->Value.ToString());
}

// A root folder ("C:\") is no entry of its own and can be neither deleted nor renamed.
bool IsRoot(const MethodCall& call) {
    const wmi::PropertyData* name = call.Target ? call.Target->Find(QStringLiteral("Name")) : nullptr;
    return name && FileSystem::Normalize(name->Value.ToString()).size() <= 2;
}

void Delete(MethodCall& call) {
    if (IsRoot(call)) return call.Return(rc::AccessDenied);
    const auto entry = Target(call);
    if (!entry) return call.Return(rc::InvalidObject);
    if (entry->ReadOnly || entry->System) return call.Return(rc::AccessDenied);
    FileSystem& files = call.Host->Files();
    if (entry->IsDirectory && !files.List(entry->Path).empty()) return call.Return(rc::NotEmpty);
    call.Return(files.Remove(entry->Path) ? rc::Done : rc::InvalidObject);
}

void Rename(MethodCall& call) {
    if (IsRoot(call)) return call.Return(rc::AccessDenied);
    const QString to = FileSystem::Normalize(call.Arg(QStringLiteral("FileName")).ToString());
    // A full path with its drive: "C:\dir\name".
    if (to.size() < 4 || to[1] != QLatin1Char(':') || to[2] != QLatin1Char('\\'))
        return call.Return(rc::InvalidParameter);
    const auto entry = Target(call);
    if (!entry) return call.Return(rc::InvalidObject);
    if (entry->ReadOnly || entry->System) return call.Return(rc::AccessDenied);
    if (to.left(2).compare(entry->Path.left(2), Qt::CaseInsensitive) != 0) return call.Return(rc::OtherDrive);
    FileSystem& files = call.Host->Files();
    if (files.Exists(to)) return call.Return(rc::AlreadyExists);
    call.Return(files.Rename(entry->Path, to) ? rc::Done : rc::InvalidObject);
}

}  // namespace

void DefineFileMethods(ClassDef& c) {
    c.Method(QStringLiteral("Delete"), {}, {}, Delete);
    c.Method(QStringLiteral("Rename"), {Param(QStringLiteral("FileName"))}, {}, Rename);
}

}  // namespace hostsim::cimv2
