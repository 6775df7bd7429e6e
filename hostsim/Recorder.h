// The recorder of a world: every connection, query, get, method call, put and delete that reaches
// the world, in order, for the tests where the exact text sent matters. Passwords are never kept.
// Any thread.
#pragma once

#include "platform/wmi/NamedValueSet.h"
#include "platform/wmi/Variant.h"

#include <QString>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace hostsim {

struct Record {
    enum class Kind { Connect, Query, Get, ExecMethod, Put, Delete };
    Kind kind = Kind::Connect;
    QString Server;                   // Connect: as the caller wrote it; otherwise the computer's name
    QString Computer;                 // the computer that answered (its name); empty when none was found
    QString Namespace;                // as written for Connect, normalised otherwise
    QString User, Locale, Authority;  // Connect only
    int AuthenticationLevel = 0, ImpersonationLevel = 0;  // Connect only
    qint32 Flags = 0;                                     // connect security flags, query/get/put flags
    QString Text;      // Query: the text; Get/ExecMethod/Put/Delete: the path
    QString Language;  // Query
    QString Method;    // ExecMethod
    std::vector<std::pair<QString, wmi::Variant>>
        Values;  // ExecMethod: the in-parameters sent; Put: the properties
    wmi::NamedValueSet Context;
    quint32 ErrorCode = 0;  // the error the operation raised, 0 when it succeeded
    std::int64_t Tick = 0;  // when it was recorded, in scaled milliseconds (ui::TickCount)
};

class Recorder {
public:
    void Add(Record record);
    std::vector<Record> All() const;
    std::vector<Record> OfKind(Record::Kind kind) const;
    std::vector<Record> Connections() const { return OfKind(Record::Kind::Connect); }
    std::vector<Record> Queries() const { return OfKind(Record::Kind::Query); }
    std::vector<Record> Calls() const { return OfKind(Record::Kind::ExecMethod); }
    void Clear();
    void SetEnabled(bool enabled);  // on by default
private:
    mutable std::mutex FMutex;
    std::vector<Record> FRecords;
    bool FEnabled = true;
};

}  // namespace hostsim
