// The log viewer: the manager's log records under a title, in a window of its own. UI thread.
#pragma once

#include <QString>

class QWidget;
class TKessavar;

// The window is owned by AOwner (or by nobody when null) and deletes itself when closed.
void ShowLog(TKessavar& AManager, const QString& Title, QWidget* AOwner = nullptr);
