#pragma once

// Another client of the tests' X server: it moves the pointer, presses keys
// and buttons through XTest, tries grabs and reads the cursor the server
// shows, as a user and the programs beside the viewer would.

#include <QPoint>
#include <memory>
#include <string>

namespace varnox::test {

class XPeer {
 public:
  explicit XPeer(const std::string& display);
  ~XPeer();
  XPeer(const XPeer&) = delete;
  XPeer& operator=(const XPeer&) = delete;

  // Each waits until the server has done it.
  void movePointer(QPoint global);
  void key(unsigned keycode, bool pressed);
  void button(unsigned button, bool pressed);
  QPoint pointer();

  // Whether a grab of this client succeeds now (and is let go at once):
  // false while another client holds one.
  bool canGrabPointer();
  bool canGrabKeyboard();

  struct CursorImage {
    int width = 0;
    int height = 0;
    int hotspotX = 0;
    int hotspotY = 0;
    bool operator==(const CursorImage&) const = default;
  };
  CursorImage cursor();

  // A window of this client takes the keyboard focus, as another
  // application that the user switches to.
  void focusOwnWindow();
  // And back to a window of the application (by its X window id).
  void focusWindow(unsigned long window);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace varnox::test
