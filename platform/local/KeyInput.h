// Synthetic key input through the XTest extension, on a connection of the caller's own (each
// call opens and closes one), so it may run on a worker thread.
#pragma once

namespace x11 {

// Presses left Ctrl, left Alt and Delete, then releases the same three in the same order: six
// events, sent with one flush. Every key pressed is released, also when a later press fails.
// False when there is no X display or no XTest extension.
bool SendCtrlAltDel();

}  // namespace x11
