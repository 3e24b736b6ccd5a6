#pragma once
// Asking an X window to close, as a window manager's close button does (kept
// apart from the tests: Xlib's macros clash with GoogleTest's names).
namespace show {

// Sends WM_DELETE_WINDOW to the window on $DISPLAY; false without a display.
bool send_delete(unsigned long window);

}  // namespace show
