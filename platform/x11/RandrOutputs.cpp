/*
 * Makes a display without a monitor by giving an unplugged RandR output a mode of its own, and
 * takes it away again on destruction. create finds a free output and CRTC, widens the X screen and
 * shows the new mode to the right of what is in use. closeGap moves it left when the displays
 * beside it have shrunk or gone, and the destructor undoes the setup. Changes are made with the
 * server grabbed, so that other clients do not see the steps between, and extentOfCrtcs gives the
 * size the rest of the screen needs.
 */
#include "platform/x11/RandrOutputs.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/base/UniqueHandle.hpp"

namespace varnox::platform {
namespace {

using ScreenResources = UniqueHandle<XRRScreenResources, XRRFreeScreenResources>;
using OutputInfo = UniqueHandle<XRROutputInfo, XRRFreeOutputInfo>;
using CrtcInfo = UniqueHandle<XRRCrtcInfo, XRRFreeCrtcInfo>;

bool hasRandr12(Display* display) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // Outputs, CRTCs and client-made modes came with RandR 1.2.
  return XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 2));
}

// Millimetres for a side at 96 dots per inch, what X servers assume without a monitor.
int millimetres(int pixels) { return std::max(1, static_cast<int>(std::lround(pixels * 25.4 / 96.0))); }

// The smallest screen that holds every CRTC that shows a picture.
std::pair<int, int> extentOfCrtcs(Display* display, XRRScreenResources* resources, RRCrtc leaving) {
  // Takes the furthest right and bottom edges, offsets included: 1920x1080 at the origin and
  // 1280x1024 at x 1920 give 3200x1080. `leaving` is left out of the count; None leaves out
  // nothing. With no picture shown the result is 0x0.
  int width = 0, height = 0;
  for (int i = 0; i < resources->ncrtc; ++i) {
    if (resources->crtcs[i] == leaving) continue;
    CrtcInfo crtc(XRRGetCrtcInfo(display, resources, resources->crtcs[i]));
    if (!crtc || crtc->mode == None) continue;
    width = std::max(width, crtc->x + static_cast<int>(crtc->width));
    height = std::max(height, crtc->y + static_cast<int>(crtc->height));
  }
  return {width, height};
}

}  // namespace

bool hasRandr(X11Connection& connection) { return connection.alive() && hasRandr12(connection.display()); }

std::unique_ptr<RandrVirtualOutput> RandrVirtualOutput::create(X11Connection& connection, int width, int height,
                                                               double refreshHz, std::string& whyNot) {
  Display* display = connection.display();
  if (!connection.alive()) {
    whyNot = "the X server went away";
    return nullptr;
  }
  if (!hasRandr12(display)) {
    whyNot = "the X server lacks RandR 1.2";
    return nullptr;
  }
  Window root = connection.root();
  // The Current variant returns what the server already knows, without the slow probing of outputs
  // for monitors.
  ScreenResources resources(XRRGetScreenResourcesCurrent(display, root));
  if (!resources) {
    whyNot = "the X server lists no outputs";
    return nullptr;
  }

  // An output with nothing plugged in and nothing shown, and a CRTC it can
  // drive that drives nothing else. Outputs with a monitor stay untouched,
  // also when they are off: the user may have turned them off.
  RROutput output = None;
  RRCrtc crtc = None;
  std::string outputName;
  // The inner break leaves only the CRTC loop; the test of `output` here ends the search at the
  // first match.
  for (int i = 0; i < resources->noutput && output == None; ++i) {
    OutputInfo info(XRRGetOutputInfo(display, resources.get(), resources->outputs[i]));
    if (!info || info->connection != RR_Disconnected || info->crtc != None) continue;
    for (int c = 0; c < info->ncrtc; ++c) {
      CrtcInfo candidate(XRRGetCrtcInfo(display, resources.get(), info->crtcs[c]));
      if (candidate && candidate->noutput == 0 && candidate->mode == None) {
        output = resources->outputs[i];
        crtc = info->crtcs[c];
        outputName.assign(info->name, static_cast<std::size_t>(info->nameLen));
        break;
      }
    }
  }
  if (output == None) {
    whyNot = "the X server has no free output for a virtual display";
    return nullptr;
  }

  auto [usedWidth, usedHeight] = extentOfCrtcs(display, resources.get(), None);
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  XRRGetScreenSizeRange(display, root, &minWidth, &minHeight, &maxWidth, &maxHeight);
  // The display goes to the right of everything shown, top edges aligned: 1280x1440 beside
  // 1920x1080 needs a screen of 3200x1440.
  int screenWidth = usedWidth + width, screenHeight = std::max(usedHeight, height);
  if (screenWidth > maxWidth || screenHeight > maxHeight) {
    whyNot = "the X screen cannot grow to hold a virtual display";
    return nullptr;
  }

  // Plain timings with short blanking; the refresh rate follows from the
  // dot clock.
  char name[64];
  std::snprintf(name, sizeof name, "varnox-%dx%d-%d", width, height, static_cast<int>(std::lround(refreshHz)));
  XRRModeInfo modeInfo{};
  modeInfo.width = static_cast<unsigned>(width);
  modeInfo.height = static_cast<unsigned>(height);
  modeInfo.hSyncStart = modeInfo.width + 48;
  modeInfo.hSyncEnd = modeInfo.width + 80;
  modeInfo.hTotal = modeInfo.width + 160;
  modeInfo.vSyncStart = modeInfo.height + 3;
  modeInfo.vSyncEnd = modeInfo.height + 8;
  modeInfo.vTotal = modeInfo.height + 30;
  // Pixels per second, blanking included: 1920x1080 at 60 Hz has totals of 2080 and 1110, so 2080
  // * 1110 * 60 = 138528000.
  modeInfo.dotClock =
      static_cast<unsigned long>(std::lround(static_cast<double>(modeInfo.hTotal) * modeInfo.vTotal * refreshHz));
  modeInfo.name = name;
  modeInfo.nameLength = static_cast<unsigned>(std::char_traits<char>::length(name));

  XGrabServer(display);
  RRMode mode = XRRCreateMode(display, root, &modeInfo);
  // X errors arrive later than the calls that cause them, so each stage is synced before the next
  // one builds on it.
  bool made = connection.syncAndTakeError() == std::nullopt && mode != None;
  if (made) {
    XRRAddOutputMode(display, output, mode);
    // The screen has to grow before the CRTC is set, as RandR refuses a CRTC that reaches beyond
    // the screen.
    XRRSetScreenSize(display, root, screenWidth, screenHeight, millimetres(screenWidth), millimetres(screenHeight));
    made = connection.syncAndTakeError() == std::nullopt;
  }
  if (made) {
    Status status =
        XRRSetCrtcConfig(display, resources.get(), crtc, CurrentTime, usedWidth, 0, mode, RR_Rotate_0, &output, 1);
    made = connection.syncAndTakeError() == std::nullopt && status == RRSetConfigSuccess;
  }
  if (!made) {
    if (mode != None) {
      // The mode is taken off the output first, since the server does not destroy a mode that is
      // still in use.
      XRRDeleteOutputMode(display, output, mode);
      XRRDestroyMode(display, mode);
    }
    // The size is held to the server's minimum, which matters when nothing was shown before and
    // the used extent is 0x0.
    XRRSetScreenSize(display, root, std::max(usedWidth, minWidth), std::max(usedHeight, minHeight),
                     millimetres(usedWidth), millimetres(usedHeight));
    XUngrabServer(display);
    // The result is dropped: after a failure at an early stage, some of these steps undo what was
    // never set up and may cause errors themselves.
    connection.syncAndTakeError();
    whyNot = "the X server refused the virtual display's mode";
    return nullptr;
  }
  XUngrabServer(display);
  // Sends the buffered ungrab now; until it reaches the server, other clients stay blocked.
  XFlush(display);

  // The server names the monitor of an output's CRTC by the output's name.
  MonitorInfo shown;
  // Gives the same identifier that listMonitors reads from the server, so findMonitor can look the
  // display up by it. False creates the atom if it does not exist yet.
  shown.id = static_cast<std::uint32_t>(XInternAtom(display, outputName.c_str(), False));
  shown.name = outputName;
  shown.bounds = {usedWidth, 0, width, height};
  return std::unique_ptr<RandrVirtualOutput>(new RandrVirtualOutput(connection, output, crtc, mode, shown));
}

// Moves the display to the right edge of the others, or to x 0 when there are none. True means
// that no gap is left, also when there was none to close; false means that the display stays where
// it was.
bool RandrVirtualOutput::closeGap() {
  if (!connection_.alive()) return false;
  Display* display = connection_.display();
  Window root = connection_.root();
  ScreenResources resources(XRRGetScreenResourcesCurrent(display, root));
  if (!resources) return false;
  auto [othersWidth, othersHeight] = extentOfCrtcs(display, resources.get(), crtc_);
  if (othersWidth >= display_.bounds.x) return true;
  XGrabServer(display);
  // The reverse order of create: the CRTC moves first, inside the present screen, and the screen
  // shrinks after it, since a screen must not be cut below a CRTC in use. If the others shrink
  // from 3200 to 1920, a 1280 wide display moves to x 1920 and the screen becomes 3200 wide.
  Status status =
      XRRSetCrtcConfig(display, resources.get(), crtc_, CurrentTime, othersWidth, 0, mode_, RR_Rotate_0, &output_, 1);
  bool moved = connection_.syncAndTakeError() == std::nullopt && status == RRSetConfigSuccess;
  if (moved) {
    int width = othersWidth + display_.bounds.width;
    int height = std::max(othersHeight, display_.bounds.height);
    XRRSetScreenSize(display, root, width, height, millimetres(width), millimetres(height));
    // A refused shrink does not count as failure: the display has moved by then, so its bounds are
    // updated either way.
    connection_.syncAndTakeError();
    display_.bounds.x = othersWidth;
  }
  XUngrabServer(display);
  connection_.syncAndTakeError();
  return moved;
}

RandrVirtualOutput::~RandrVirtualOutput() {
  if (!connection_.alive()) return;
  Display* display = connection_.display();
  Window root = connection_.root();
  ScreenResources resources(XRRGetScreenResourcesCurrent(display, root));
  if (!resources) return;
  XGrabServer(display);
  // With no mode and no outputs the CRTC is switched off. This comes first, because a mode in use
  // can be neither taken off its output nor destroyed.
  XRRSetCrtcConfig(display, resources.get(), crtc_, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  XRRDeleteOutputMode(display, output_, mode_);
  XRRDestroyMode(display, mode_);
  auto [width, height] = extentOfCrtcs(display, resources.get(), crtc_);
  // With no other picture shown the extent is 0x0, which is no valid screen size, so the screen
  // keeps its size.
  if (width > 0 && height > 0) XRRSetScreenSize(display, root, width, height, millimetres(width), millimetres(height));
  XUngrabServer(display);
  connection_.syncAndTakeError();
}

}  // namespace varnox::platform
