// The console program's window tests: the window tests' world and services, with the console
// window and its connection dialog made the way the program makes them, from a command line. The
// world: the console's own computer as a host, and two hosts that share a machine display name.
// The console client is a program that does not exist unless a test names another.
#pragma once

#include "tests/shell/main/ShellTest.h"

#include "console/TrdpnForm.h"
#include "console_app/TConnectDlgf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace vexeltest {

using hostsim::virt::MachineState;
using simfixtures::Vm;

class VexelTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (HasFailure()) return;
        FPreviousClient = qgetenv("ORRIN_RDP_CLIENT");
        FHadClient = qEnvironmentVariableIsSet("ORRIN_RDP_CLIENT");
        qputenv("ORRIN_RDP_CLIENT", Dir.filePath(QStringLiteral("program/no-such-client")).toUtf8());
        Console = AddConsole({{Vm(QStringLiteral("Local1"))}});
        Hv1 = AddHost(QStringLiteral("HV1"),
                      {Vm(QStringLiteral("Web")), Vm(QStringLiteral("Db"), MachineState::Off)});
        Hv2 = AddHost(QStringLiteral("HV2"),
                      {Vm(QStringLiteral("Web")), Vm(QStringLiteral("Mail"), MachineState::Off)});
    }
    void TearDown() override {
        delete Dlg;
        delete Rdp;
        if (FHadClient)
            qputenv("ORRIN_RDP_CLIENT", FPreviousClient);
        else
            qunsetenv("ORRIN_RDP_CLIENT");
        ShellTest::TearDown();
    }

    // The console window and the dialog for this command line (after the program path and the
    // settings file); the switch timer is held, so the test reads the command line when it says.
    TConnectDlgf& Make(const QStringList& items = {}, std::optional<QString> inputPassword = std::nullopt) {
        // The settings file exists, so the console uses it and no file of the user's.
        if (!QFile::exists(SettingsPath())) EditSettings([](TJvAppXMLFileStorage&) {});
        QStringList args{QStringLiteral("Vexel"), QStringLiteral("SettingsFile=") + SettingsPath()};
        args << items;
        Rdp = new TrdpnForm(nullptr, args);
        Rdp->setWindowOpacity(0.0);
        // A healthy host's reads finish however loaded the machine is.
        Rdp->Kessavar1->WMILocatorTimeOutMilliSec = 600000;
        Dlg = new TConnectDlgf(Rdp, args);
        Rdp->ParseSwitchesTimer->stop();
        Dlg->InputPassword = inputPassword;
        DefaultEnd = Dlg->OnEndProgram;
        Dlg->OnEndProgram = [this] { ++Ended; };
        return *Dlg;
    }
    // The switch timer's tick: the command line read, the window laid out.
    void Read() { Rdp->ParseSwitchesTimerTimer(); }

    template <class W>
    W* Control(const char* name) {
        auto* w = Dlg->findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString Text(const char* name) { return Control<QLineEdit>(name)->text(); }
    void Type(const char* name, const QString& text) { Control<QLineEdit>(name)->setText(text); }
    void Click(const char* name) { Control<QAbstractButton>(name)->click(); }
    bool Ticked(const char* name) { return Control<QCheckBox>(name)->isChecked(); }
    QStringList Listed() {
        QStringList out;
        auto* list = Control<QComboBox>("SelVM");
        for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
        return out;
    }
    QString MachineId(const std::shared_ptr<hostsim::Computer>& pc, const QString& name) {
        const auto m = Virt(pc)->FindMachine(name);
        return m ? m->Id : QString();
    }
    MachineState StateOf(const std::shared_ptr<hostsim::Computer>& pc, const QString& name) {
        return Virt(pc)->FindMachine(name)->State;
    }
    std::vector<QString> Messages() const {
        std::vector<QString> out;
        for (const auto& c : Ui->Calls()) out.push_back(c.Text);
        return out;
    }
    bool Said(const QString& text) const {
        for (const auto& c : Ui->Calls())
            if (c.Text == text) return true;
        return false;
    }
    // The dialog's host item's machines, by display name.
    int HostItems() {
        std::scoped_lock lock(Rdp->Kessavar1->ModelLock);
        return Rdp->Kessavar1->HyperVServerCollection.Count();
    }

    std::shared_ptr<hostsim::Computer> Console, Hv1, Hv2;
    QPointer<TrdpnForm> Rdp;
    QPointer<TConnectDlgf> Dlg;
    int Ended = 0;                     // how often the dialog ended the program
    std::function<void()> DefaultEnd;  // how the program's dialog ends it

private:
    QByteArray FPreviousClient;
    bool FHadClient = false;
};

}  // namespace vexeltest
