// What the two files of the machine summary poll share (SummaryPoll.cpp, the query and sections
// "0" to "2"; SummaryRead.cpp, section "3"): the log title, guarded reads of a row, and the steps
// both take for each machine.
#pragma once

#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "platform/rtl/Text.h"
#include "platform/wmi/DateTime.h"

#include <QDateTime>
#include <QSet>
#include <QString>

namespace summarypoll {

inline const QString kTitle = QStringLiteral("Get VM Information");
inline const QString kWql = QStringLiteral("WQL");

// Guarded reads: a property the row lacks, or cannot give, leaves its field as it was.
struct Row {
    const wmi::Object& O;
    bool Str(const char* name, QString& field) const {
        try {
            field = engine::TextOf(O, QLatin1String(name));
            return true;
        } catch (const wmi::Error&) {
            return false;
        }
    }
    bool Int(const char* name, int& field) const {
        QString t;
        if (!Str(name, t)) return false;
        field = rtl::StrToIntDef(t, 0);
        return true;
    }
    bool Int64(const char* name, qint64& field) const {
        QString t;
        if (!Str(name, t)) return false;
        field = rtl::StrToInt64Def(t, 0);
        return true;
    }
    bool Time(const char* name, QDateTime& field) const {
        QString t;
        if (!Str(name, t)) return false;
        const QDateTime local = wmi::CimDateTimeToLocal(t);
        if (local.isValid()) field = local;
        return local.isValid();
    }
};

// The summary elements of one machine into its item, for the codes listed; readMemory is set when
// its memory figure is to be read apart.
void FillSummary(TVirtualMachineItem& vm, const wmi::Object& s, const QSet<int>& listed, bool servicePack,
                 bool& readMemory);
// Lets a pass run on the UI thread serve its events between machines.
void PumpOnUiThread();
// Marks a machine as seen by a pass; under the model lock.
void SeenBy(TVirtualMachineItem& vm, const QDateTime& passTime, const QString& passId);

}  // namespace summarypoll
