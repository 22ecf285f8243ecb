// Bringing a window to the front with the keyboard focus on an X11 display,
// where the toolkit's own request can be refused: a window manager's
// focus-stealing prevention turns an application's activation into a mere
// "needs attention" mark, and without a window manager the X server ignores
// a focus change stamped earlier than the last one another program made.
#pragma once

class QWidget;

// Asks for window's activation as a desktop's task bar does (a window
// manager grants that at once), or, with no window manager, raises it and
// gives it the focus directly. False when the display is not X11 (nothing
// is done then).
bool x11BringToFront(QWidget* window);
