// The detail pages' show handlers, the thumbnail size and the load charts.
#include "shell/main/TorrinMainF.h"

#include "shell/main/HistoryCharts.h"

#include "platform/ui/Clock.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QPointer>
#include <QTimer>

#include <algorithm>

using namespace shell;

namespace {

// A value of the replication settings as a whole number's text; empty when it is missing, null or
// no number (a host may leave any of them out).
QString WholeNumber(const wmi::Variant& Value) {
    if (Value.IsEmptyOrNull() || Value.IsArray() || Value.IsObject()) return {};
    try {
        // A value already numeric goes through a 64-bit integer, so its text has no decimals or
        // exponent.
        if (Value.IsNumber()) return QString::number(Value.ToInt64());
        bool ok = false;
        // Text has to be a whole number once trimmed: " 8080 " gives "8080", while "80a" or "1.5"
        // clears ok and gives an empty string.
        const qint64 n = Value.ToString().trimmed().toLongLong(&ok);
        return ok ? QString::number(n) : QString();
    } catch (...) {
        return {};
    }
}

QString Text(const wmi::Variant& Value) {
    if (Value.IsEmptyOrNull() || Value.IsArray() || Value.IsObject()) return {};
    try {
        return Value.ToString();
    } catch (...) {
        // A value that fails to convert leaves its own field blank, and the other fields of the
        // page are still filled.
        return {};
    }
}

}  // namespace

void TorrinMainF::vmSummaryShow() {
    const auto vm = CurrentMachine();
    if (!vm) return;
    QString element, name;
    bool gotDevices = true;
    std::shared_ptr<THyperVServerItem> host;
    {
        // Copied in one go under the lock, so the texts, the device flag and the host belong
        // together; the widgets are written after it is released.
        std::scoped_lock lock(Kessavar1->ModelLock);
        element = vm->ElementName;
        name = vm->Name;
        gotDevices = vm->GotDevices;
        host = vm->Host();
    }
    setWindowTitle(QStringLiteral("Hyper-V Management tool [") + element + u']');
    ElementName->setText(element);
    FillStatusHistory(vm);
    Guard(nullptr, [&] { ShowThumbnail(vm); });
    // The stored size may lie outside the three choices: -1 selects entry 0 and 7 selects entry 2.
    RadioGroup1->setCurrentIndex(std::clamp(Kessavar1->ImageSize.load(), 0, 2));
    if (gotDevices || !host) return;
    // The devices are read on a worker a moment later; the page does not wait for them.
    QPointer<TorrinMainF> self(this);
    // Held weakly so that the pending timer does not keep a removed host alive; the machine is
    // passed on by name alone.
    std::weak_ptr<THyperVServerItem> weakHost = host;
    QTimer::singleShot(1, this, [self, weakHost, name] {
        const auto h = weakHost.lock();
        if (self && h) self->Guard(nullptr, [&] { self->Kessavar1->GetVirtualMachineRecources(h, name, 0); });
    });
}

void TorrinMainF::RadioGroup1CloseUp() {
    const int index = RadioGroup1->currentIndex();
    // An index of -1 means that nothing is chosen, and the stored size then stays as it was.
    if (index >= 0) Kessavar1->ImageSize = index;
}

void TorrinMainF::VMReplicationShow() {
    const auto vm = CurrentMachine();
    if (!vm) return;
    // A later show, or another selection, made while this one waited on the host replaces it.
    static std::uint64_t reads = 0;
    // If a first show takes 1 and a second takes 2 while the first still waits, the first finds 1
    // != 2 on its return and writes nothing.
    const std::uint64_t read = ++reads;
    QPointer<TorrinMainF> self(this);
    std::unique_ptr<TVariables> settings = Kessavar1->GetReplicationSettings(vm);
    // self is tested first, because CurrentMachine() may not be called on a view destroyed during
    // the wait.
    if (!self || read != reads || CurrentMachine() != vm) return;
    QString primary, replica, auth, port, history, interval;
    // Without settings the six texts stay empty, so the writes below clear what an earlier machine
    // left there.
    if (settings) {
        primary = Text(settings->GetValue(QStringLiteral("PrimaryConnectionPoint")));
        replica = Text(settings->GetValue(QStringLiteral("RecoveryConnectionPoint")));
        const QString type = WholeNumber(settings->GetValue(QStringLiteral("AuthenticationType")));
        auth = type == QLatin1String("1")   ? QStringLiteral("Kerberos")
               : type == QLatin1String("2") ? QStringLiteral("Certificate")
                                            : QStringLiteral("N/A");
        port = WholeNumber(settings->GetValue(QStringLiteral("RecoveryServerPortNumber")));
        history = WholeNumber(settings->GetValue(QStringLiteral("RecoveryHistory")));
        interval = WholeNumber(settings->GetValue(QStringLiteral("ApplicationConsistentSnapshotInterval")));
    }
    PrimaryHost->setText(primary);
    ReplicaHost->setText(replica);
    ReplicaAuth->setText(auth);
    ReplicaPort->setText(port);
    recoverHist->setText(history);
    VSSRecoverInt->setText(interval);
}

void TorrinMainF::SrvPerfShow() {}

void TorrinMainF::RefreshServerChart() {
    const auto host = CurrentServer();
    if (!host) return;
    QStringList cpu, mem;
    {
        // Both histories are copied under one lock, and the chart is filled from the copies once
        // it is released.
        std::scoped_lock lock(Kessavar1->ModelLock);
        cpu = host->CPUHistory;
        mem = host->MemHistory;
    }
    Guard(nullptr, [&] { FillHistory(Chart2, 0, cpu); });
    Guard(nullptr, [&] { FillHistory(Chart2, 1, mem); });
}
