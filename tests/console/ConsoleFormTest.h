// The console window's fixture: a settings file and the user's config folder (where the client
// pins certificates) in a temporary folder, the scaled clock, the recording UI service, the fake
// console client as the client program, and an answerer for the credentials dialog.
#pragma once

#include "console/TPasswordDlg.h"
#include "console/TrdpnForm.h"
#include "platform/local/ClientProcess.h"
#include "platform/ui/Clock.h"
#include "platform/ui/RecordingUiService.h"
#include "platform/ui/UiService.h"
#include "platform/ui/Wait.h"
#include "shell/settings/PasswordScrambling.h"
#include "shell/settings/SettingsFileChoice.h"
#include "shell/settings/TJvAppXMLFileStorage.h"
#include "tests/fixtures/fakerdp/FakeRdpRecord.h"
#include "tests/fixtures/x11/XvfbServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace consoletest {

// One answer for a credentials dialog: nothing cancels it.
struct TLogonAnswer {
    QString User, Password;
    bool Save = false;
};

// Answers the credentials dialogs that open while it lives, in order, and keeps what each one
// was prefilled with. With the answers used up it cancels.
class TLogonAnswerer {
public:
    explicit TLogonAnswerer(std::vector<std::optional<TLogonAnswer>> Answers) : FAnswers(std::move(Answers)) {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }
    struct TShown {
        QString User, Password;
    };
    std::vector<TShown> Shown;

private:
    void Poll() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QStringLiteral("PasswordDlg") ||
            dialog->property("answered").toBool())
            return;
        // Marked rather than remembered: the next dialog may take the same address.
        dialog->setProperty("answered", true);
        auto* dlg = static_cast<TPasswordDlg*>(dialog);
        Shown.push_back({dlg->Username->text(), dlg->Password->text()});
        const std::size_t n = Shown.size() - 1;
        if (n < FAnswers.size() && FAnswers[n]) {
            dlg->Username->setText(FAnswers[n]->User);
            dlg->Password->setText(FAnswers[n]->Password);
            dlg->CheckBox1->setChecked(FAnswers[n]->Save);
            dlg->OKBtn->click();
        } else {
            dlg->CancelBtn->click();
        }
    }
    std::vector<std::optional<TLogonAnswer>> FAnswers;
    QTimer FTimer;
};

class ConsoleFormTest : public testing::Test {
protected:
    void SetUp() override {
        Scale = std::make_unique<ui::ScopedClockScale>(ClockScale());
        ASSERT_TRUE(Dir.isValid());
        QDir(Dir.path()).mkpath(QStringLiteral("config"));
        QDir(Dir.path()).mkpath(QStringLiteral("program"));
        FOldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("config"))));
        settings::SetProgramFolder(Dir.filePath(QStringLiteral("program")));
        TKessavar::SetLogFolder(Dir.path());
        Ui = std::make_shared<ui::RecordingUiService>();
        Ui->SetDefaultAnswer(ui::UiAnswer::Button(ui::mrOk));
        UiScope = std::make_unique<ui::ScopedService>(Ui);
        SetClient(testx::FakeClientPath());
        // The console takes the SettingsFile value only when that file exists.
        EditSettings([](TJvAppXMLFileStorage&) {});
    }
    void TearDown() override {
        Forms.clear();
        Page.reset();
        qunsetenv("ORRIN_RDP_CLIENT");
        qputenv("XDG_CONFIG_HOME", FOldConfig);
        settings::SetProgramFolder({});
        TKessavar::SetLogFolder({});
        UiScope.reset();
        Scale.reset();
    }

    // The X tests run the clock slower, so the window's wait outlasts a slow start of the client.
    virtual double ClockScale() const { return 20; }

    static void SetClient(const QString& Path) { qputenv("ORRIN_RDP_CLIENT", QFile::encodeName(Path)); }
    QString SettingsPath() const { return Dir.filePath(QStringLiteral("settings.xml")); }
    QStringList Arguments() const {
        return {QStringLiteral("Vexel"), QStringLiteral("SettingsFile=") + SettingsPath()};
    }

    // A standalone window (as the console program's), owned by the test.
    TrdpnForm* Standalone() {
        Forms.push_back(std::make_unique<TrdpnForm>(nullptr, Arguments()));
        TrdpnForm* f = Forms.back().get();
        Fill(*f);
        return f;
    }
    // A docked window filling a tab page of the given size; the page owns it (a docked window
    // frees itself when it closes).
    QPointer<TrdpnForm> Docked(const QSize& PageSize = QSize(1000, 760)) {
        Page = std::make_unique<QWidget>();
        Page->resize(PageSize);
        auto* layout = new QVBoxLayout(Page.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* f = new TrdpnForm(Page.get(), Arguments());
        f->DockeMode = true;
        layout->addWidget(f);
        Page->show();
        layout->activate();
        Fill(*f);
        return f;
    }
    static void Fill(TrdpnForm& f) {
        f.RDPHost = QStringLiteral("host1");
        f.RDPUser = QStringLiteral("given");
        f.RDPPassWord = QStringLiteral("given-pw");
        f.RDPPort = QStringLiteral("2179");
        f.VMName = QStringLiteral("5F0C2A9E-1111-2222-3333-444455556666");
        f.IsVirtualMachine = true;
    }

    // Saves credentials for a host the way another console would have.
    void SaveCredentials(const QString& Host, const QString& User, const QString& Password) {
        TrdpnForm writer(nullptr, Arguments());
        writer.RDPHost = Host;
        writer.RDPUser = User;
        writer.RDPPassWord = Password;
        writer.SaveUserAndPass();
    }
    void EditSettings(const std::function<void(TJvAppXMLFileStorage&)>& Edit) {
        TJvAppXMLFileStorage s;
        s.SetFileName(SettingsPath());
        s.Reload();
        Edit(s);
        s.Flush();
    }

    std::vector<ui::UiCall> Messages() const { return Ui->Calls(); }
    // Waits up to Seconds of real time.
    bool WaitFor(const std::function<bool()>& Condition, double Seconds = 10) {
        return ui::WaitUntil(Condition, static_cast<std::int64_t>(Seconds * 1000 * ClockScale()), 10);
    }

    QTemporaryDir Dir;
    std::unique_ptr<ui::ScopedClockScale> Scale;
    std::shared_ptr<ui::RecordingUiService> Ui;
    std::unique_ptr<ui::ScopedService> UiScope;
    std::unique_ptr<QWidget> Page;
    std::vector<std::unique_ptr<TrdpnForm>> Forms;

private:
    QByteArray FOldConfig;
};

}  // namespace consoletest
