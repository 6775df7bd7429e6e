// The UI service the programs install: real Qt dialogs (QMessageBox, QInputDialog), modal to the
// active window. A call from another thread is handed to the UI thread and waits for the answer;
// once shutdown has begun such a call shows nothing and declines.
#pragma once

#include "platform/ui/UiService.h"

namespace ui {

class QtDialogService : public UiService {
public:
    ModalResult MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons,
                           const QString& caption) override;
    void ShowMessage(const QString& text) override;
    bool InputQuery(const QString& caption, const QString& prompt, QString& value) override;
    QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue) override;

    // The title a box gets when the caller gives none: "Warning", "Error", "Information", "Confirm".
    static QString DefaultCaption(MsgDlgType type);
};

}  // namespace ui
