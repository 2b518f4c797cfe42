/*
 * Drives an X server over a connection of its own, so injected input, grabs and focus changes
 * reach the program under test from outside. The constructor opens the one connection that the
 * other methods share, and the destructor closes it. Input, ungrab and focus requests are followed
 * by XSync, because Xlib may otherwise leave them in its output buffer. XSync returns once the
 * server has processed them, which does not mean that other clients have handled the resulting
 * events.
 */
#include "tests/viewer/session/XPeer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <stdexcept>

namespace varnox::test {

struct XPeer::Connection {
  Display* display = nullptr;
  Window window = 0;
};

XPeer::XPeer(const std::string& display) : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(display.c_str());
  // After a throw here the destructor does not run, so it can rely on an open display.
  if (!connection_->display) throw std::runtime_error("cannot open " + display);
}

XPeer::~XPeer() {
  if (connection_->window) XDestroyWindow(connection_->display, connection_->window);
  XCloseDisplay(connection_->display);
}

void XPeer::movePointer(QPoint global) {
  // Screen -1 stands for the screen the pointer is on now, and CurrentTime asks for no delay.
  XTestFakeMotionEvent(connection_->display, -1, global.x(), global.y(), CurrentTime);
  XSync(connection_->display, False);
}

void XPeer::key(unsigned keycode, bool pressed) {
  XTestFakeKeyEvent(connection_->display, keycode, pressed ? True : False, CurrentTime);
  XSync(connection_->display, False);
}

void XPeer::button(unsigned button, bool pressed) {
  XTestFakeButtonEvent(connection_->display, button, pressed ? True : False, CurrentTime);
  XSync(connection_->display, False);
}

QPoint XPeer::pointer() {
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int x = 0;
  int y = 0;
  unsigned mask = 0;
  // The query waits for the server's reply, so it needs no XSync.
  XQueryPointer(connection_->display, DefaultRootWindow(connection_->display), &root, &child, &rootX, &rootY, &x, &y,
                &mask);
  return {rootX, rootY};
}

bool XPeer::canGrabPointer() {
  Display* display = connection_->display;
  int result = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                            None, None, CurrentTime);
  if (result != GrabSuccess) return false;
  // Without this release the probe itself would keep the pointer from the program under test.
  XUngrabPointer(display, CurrentTime);
  XSync(display, False);
  return true;
}

bool XPeer::canGrabKeyboard() {
  Display* display = connection_->display;
  int result = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (result != GrabSuccess) return false;
  XUngrabKeyboard(display, CurrentTime);
  XSync(display, False);
  return true;
}

XPeer::CursorImage XPeer::cursor() {
  XFixesCursorImage* image = XFixesGetCursorImage(connection_->display);
  // No image gives a CursorImage of size 0 x 0 with its hotspot at 0, 0.
  if (!image) return {};
  CursorImage shown{image->width, image->height, image->xhot, image->yhot};
  XFree(image);
  return shown;
}

void XPeer::focusOwnWindow() {
  Display* display = connection_->display;
  // Created on first use and kept for later calls. It is mapped before the focus request because X
  // refuses focus to a window that is not viewable.
  if (!connection_->window) {
    connection_->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 1700, 900, 100, 100, 0, 0, 0);
    XMapWindow(display, connection_->window);
    XSync(display, False);
  }
  XSetInputFocus(display, connection_->window, RevertToParent, CurrentTime);
  XSync(display, False);
}

void XPeer::focusWindow(unsigned long window) {
  XSetInputFocus(connection_->display, window, RevertToParent, CurrentTime);
  XSync(connection_->display, False);
}

}  // namespace varnox::test
