// When the console program ends: once its console window has closed (a standalone console window
// only hides when it closes, so the program's event loop is ended here). Hiding the window
// otherwise (Qt does, to change a window's flags) ends nothing. UI thread only.
#pragma once

class QWidget;

namespace vexel {

// Ends the application's event loop once Console has closed and stays hidden. The watch lives
// as long as the window.
void EndWithConsole(QWidget* Console);

}  // namespace vexel
