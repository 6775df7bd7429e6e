// The console program's start and end around its console window: the splash closes once the
// console window shows, and the program ends once the console window has closed (a standalone
// console window only hides when it closes, so the program's event loop is ended here). Hiding
// the window otherwise (Qt does, to change a window's flags) ends nothing. UI thread only.
#pragma once

class QWidget;
class TSplashForm;

namespace vexel {

// Ends the application's event loop once Console has closed and stays hidden. The watch lives
// as long as the window.
void EndWithConsole(QWidget* Console);

// The splash's close timer also closes it (and stops) once Console is visible and opaque: the
// splash itself waits for Orrin's window, which this program has not.
void CloseSplashWithConsole(TSplashForm* Splash, QWidget* Console);

}  // namespace vexel
