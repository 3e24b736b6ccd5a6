/*
 * Asks an X11 window to close as a window manager would, with a WM_DELETE_WINDOW client message
 * sent over a short-lived display connection of its own.
 */
#include "close_window.hpp"

#include <X11/Xlib.h>

namespace show {

bool send_delete(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  // Format 32 makes the payload an array of longs, which is why the values below go into data.l.
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
  return true;
}

}  // namespace show
