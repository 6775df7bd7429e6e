// Windows of other programs on the X display the console runs on: finding a console client's
// window below one of ours by its title and owner, its size and size hints, sizing and focusing
// it. Every call opens no window of its own; each works on one X connection of this library
// (opened on first use, from $DISPLAY), so it is safe on the UI thread only. Without an X
// display (Qt on another platform, no $DISPLAY) every call answers "none".
#pragma once

#include <QSize>
#include <QString>

#include <cstdint>

namespace x11 {

using WindowId = std::uint64_t;  // an X window id; 0 is none

// Whether the display is an X server Qt draws on (the "xcb" platform) and we reach it.
bool Available();

// The process that owns the window's X connection: the X-Resource extension's client id, which
// a client cannot forge; where the server lacks it, the window's _NET_WM_PID. 0 when unknown.
qint64 WindowOwnerPid(WindowId Window);

// The first window below Parent (any depth) whose title (_NET_WM_NAME, else WM_NAME) equals
// Title and whose owner is OwnerPid. Windows of other processes never match. 0 when none.
WindowId FindOwnedWindow(WindowId Parent, const QString& Title, qint64 OwnerPid);

bool WindowExists(WindowId Window);
QSize WindowSize(WindowId Window);  // empty when the window is gone

// The window's WM_NORMAL_HINTS: minimum and maximum size, each empty when not set.
struct SizeHints {
    QSize Min, Max;
};
SizeHints NormalHints(WindowId Window);

// Moves and sizes the window within its parent; false when it is gone.
bool MoveResizeWindow(WindowId Window, int Left, int Top, int Width, int Height);
// Gives the window the keyboard focus; false when it is gone or not viewable.
bool FocusWindow(WindowId Window);

}  // namespace x11
