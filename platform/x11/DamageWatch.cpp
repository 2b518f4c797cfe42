/*
 * Learns from the X server which parts of the screen were drawn on, without looking at pixels. The
 * server sends one event when its record of damage stops being empty; handle notes it, and
 * takeDamage fetches and empties the record, which arms the next event. The owner therefore has to
 * pass events to handle before takeDamage can find anything.
 */
#include "platform/x11/DamageWatch.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

namespace varnox::platform {

DamageWatch::DamageWatch(X11Connection& connection, unsigned long damage, int eventBase)
    : connection_(connection), damage_(damage), eventBase_(eventBase) {}

std::unique_ptr<DamageWatch> DamageWatch::create(X11Connection& connection, std::string& whyNot) {
  Display* display = connection.display();
  int damageEvents = 0, damageErrors = 0, fixesEvents = 0, fixesErrors = 0, major = 0, minor = 0;
  if (!XDamageQueryExtension(display, &damageEvents, &damageErrors) ||
      !XFixesQueryExtension(display, &fixesEvents, &fixesErrors)) {
    whyNot = "the X server has no DAMAGE or XFIXES extension";
    return nullptr;
  }
  // The DAMAGE protocol wants the versions exchanged before other requests; the numbers themselves
  // are not used here.
  XDamageQueryVersion(display, &major, &minor);
  XFixesQueryVersion(display, &major, &minor);
  // Drawing into any window damages the root window's view of the screen.
  Damage damage = XDamageCreate(display, connection.root(), XDamageReportNonEmpty);
  // XDamageCreate returns an identifier without waiting for the server, so a refusal shows only
  // after a sync.
  if (connection.syncAndTakeError() || !connection.alive()) {
    whyNot = "the X server refused to report screen changes";
    return nullptr;
  }
  return std::unique_ptr<DamageWatch>(new DamageWatch(connection, damage, damageEvents));
}

DamageWatch::~DamageWatch() {
  if (connection_.alive()) {
    XDamageDestroy(connection_.display(), damage_);
    XFlush(connection_.display());
  }
}

bool DamageWatch::handle(const XEvent& event) {
  if (event.type != eventBase_ + XDamageNotify) return false;
  reported_ = true;
  return true;
}

// Empties the record for the whole screen, not just for `area`: damage outside it is dropped, and
// a second call for another area finds nothing until a new event arrives.
bool DamageWatch::takeDamage(const ScreenRect& area, std::vector<ScreenRect>& drawnParts) {
  if (!reported_ || !connection_.alive()) return false;
  reported_ = false;
  Display* display = connection_.display();
  XserverRegion parts = XFixesCreateRegion(display, nullptr, 0);
  // Moves all recorded damage into `parts` in one request, so that drawing that happens later
  // counts as new and raises another event.
  XDamageSubtract(display, damage_, None, parts);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(display, parts, &count);
  bool touched = false;
  for (int i = 0; i < count; ++i) {
    const ScreenRect drawn{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
    if (!area.intersects(drawn)) continue;
    touched = true;
    // Cuts to the overlap: an area from x 100 to 300 and a drawn part from 50 to 150 give left 100
    // and width 150 - 100 = 50.
    const int left = std::max(area.x, drawn.x);
    const int top = std::max(area.y, drawn.y);
    drawnParts.push_back({left, top, std::min(area.x + area.width, drawn.x + drawn.width) - left,
                          std::min(area.y + area.height, drawn.y + drawn.height) - top});
  }
  if (rects != nullptr) XFree(rects);
  XFixesDestroyRegion(display, parts);
  return touched;
}

}  // namespace varnox::platform
