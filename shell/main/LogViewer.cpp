// The log viewer: one read-only page of the manager's log records as they stand when it opens.
#include "shell/main/LogViewer.h"

#include "manager/TKessavar.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QVBoxLayout>

void ShowLog(TKessavar& AManager, const QString& Title, QWidget* AOwner) {
    auto* dlg = new QDialog(AOwner);
    dlg->setObjectName(QStringLiteral("LogViewer"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(Title);
    auto* text = new QPlainTextEdit(dlg);
    text->setObjectName(QStringLiteral("LogMemo"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QString all;
    for (const TLogRecord& r : AManager.LogFile.Records()) all += TLogFile::RecordText(r);
    text->setPlainText(all);
    auto* layout = new QVBoxLayout(dlg);
    layout->addWidget(text);
    dlg->resize(760, 420);
    dlg->show();
}
