/*
 * Keeps a process-side copy of the clipboard in step with the X server through one worker thread
 * that makes the X calls. Callers change contents_ and queue the new contents under the mutex,
 * then write to an eventfd; the worker's loop wakes, takes the selection and serves requests for
 * it. In the other direction, an owner change starts a fetch whose result publish() stores in
 * contents_. open() returns only after the connection has been reported good and the first
 * contents are settled, and the destructor stops and joins the thread.
 */
#include "platform/x11/X11Clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

#include "platform/base/UniqueHandle.hpp"
#include "platform/x11/SelectionFetch.hpp"

namespace varnox::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long another client may take to answer one step of a transfer.
constexpr auto fetchStepTimeout = 1s;
// Applies to each chunk, not to the whole transfer: the deadline is set anew whenever the
// requestor asks for more.
constexpr auto transferTimeout = 5s;
constexpr std::size_t incrChunkBytes = 64 * 1024;

int freeProperty(unsigned char* data) { return XFree(data); }
using PropertyData = UniqueHandle<unsigned char, freeProperty>;

using Property = SelectionFetch::Property;

// Reads and deletes a property of our own window in one request.
std::optional<Property> takeProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* raw = nullptr;
  // The length is counted in 32-bit units, whatever the property's format. 32 MiB / 4 + 1 is
  // 8388609 units, so a property of exactly the limit still fits, and one that doesn't leaves a
  // non-zero `after`.
  long words = static_cast<long>(X11Clipboard::maxFetchBytes / 4 + 1);
  if (XGetWindowProperty(display, window, property, 0, words, True, AnyPropertyType, &type, &format, &items, &after,
                         &raw) != Success)
    return std::nullopt;
  PropertyData data(raw);
  Property result;
  result.type = type;
  result.format = format;
  result.tooLarge = after > 0;
  // The meaning of `items` depends on the format: bytes for 8, longs for 32. With another format
  // both lists stay empty, and the caller sees only type and format.
  if (data && format == 8) {
    result.bytes.assign(data.get(), data.get() + items);
  } else if (data && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const long* values = reinterpret_cast<const long*>(data.get());
    for (unsigned long i = 0; i < items; ++i) result.atoms.push_back(static_cast<Atom>(values[i]));
  }
  return result;
}

}  // namespace

// Lives on the worker thread's stack. Its own fields need no lock because only that thread uses
// them; what it shares with callers is reached through `owner`, under the mutex or as an atomic.
struct X11Clipboard::Worker {
  // A fetch under way: its steps, the server time it asks for, and when its current step gives up.
  struct Fetch {
    Time time = CurrentTime;
    SelectionFetch steps;
    Clock::time_point deadline;
  };

  // One outgoing INCR transfer. `bytes` is a view into the contents held by `keep`, so the data
  // outlives a loss of the selection or a newer copy made while the requestor is still reading.
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::shared_ptr<const Contents> keep;
    ByteView bytes;
    std::size_t offset = 0;
    Clock::time_point deadline;
  };

  Worker(X11Clipboard& clipboard, X11Connection& ownConnection, Reading how)
      : owner(clipboard), connection(ownConnection), display(ownConnection.display()), reading(how) {
    int errorBase = 0;
    XFixesQueryExtension(display, &fixesEventBase, &errorBase);
    Window root = ownConnection.root();
    window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    // Both the timestamp trick in beginOwning() and incoming INCR chunks are noticed through
    // PropertyNotify on this window, so neither works without this mask.
    XSelectInput(display, window, PropertyChangeMask);
    clipboardAtom = XInternAtom(display, "CLIPBOARD", False);
    targetsAtom = XInternAtom(display, "TARGETS", False);
    timestampAtom = XInternAtom(display, "TIMESTAMP", False);
    utf8Atom = XInternAtom(display, "UTF8_STRING", False);
    textPlainAtom = XInternAtom(display, "text/plain;charset=utf-8", False);
    textAtom = XInternAtom(display, "TEXT", False);
    pngAtom = XInternAtom(display, "image/png", False);
    incrAtom = XInternAtom(display, "INCR", False);
    fetchProperty = XInternAtom(display, "VARNOX_CLIPBOARD", False);
    timeProperty = XInternAtom(display, "VARNOX_CLIPBOARD_TIME", False);
    XFixesSelectSelectionInput(display, window, clipboardAtom,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // XMaxRequestSize counts 4-byte units, and 256 bytes are left for the request's own header.
    // For 65535 units this gives 261884 bytes, just under the 256 KiB cap, so that becomes the
    // limit for sending in one piece.
    long maxRequestBytes = XMaxRequestSize(display) * 4 - 256;
    directLimit = std::min<std::size_t>(256 * 1024, static_cast<std::size_t>(std::max(maxRequestBytes, 4096L)));
    XFlush(display);
  }

  // Each round takes queued commands, handles the events that have arrived, expires what is
  // overdue and then sleeps. The first round is preceded by a fetch, or by publishing empty
  // contents when nobody owns the clipboard, so that open() can return.
  void run() {
    Window current = XGetSelectionOwner(display, clipboardAtom);
    if (current != None && current != window)
      startFetch(CurrentTime);
    else
      publish(std::nullopt, std::nullopt);

    int xFd = ConnectionNumber(display);
    while (true) {
      std::deque<std::shared_ptr<const Contents>> commands;
      {
        std::lock_guard lock(owner.mutex_);
        // Checked before the queue is taken, so contents still waiting when the object is
        // destroyed are dropped.
        if (owner.stopping_) break;
        commands.swap(owner.toOwn_);
      }
      for (auto& contents : commands) beginOwning(std::move(contents));
      while (connection.alive() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
      }
      if (!connection.alive()) {
        owner.lost_.store(true);
        break;
      }
      expire();
      XFlush(display);
      // Calls made since the last XPending may have moved events from the socket into Xlib's
      // queue. poll() watches only the socket and would sleep on them.
      if (XEventsQueued(display, QueuedAlready) > 0) continue;

      pollfd fds[2] = {{xFd, POLLIN, 0}, {owner.wake_.get(), POLLIN, 0}};
      poll(fds, 2, nextTimeoutMs());
      if (fds[1].revents & POLLIN) {
        // Reading resets the counter; otherwise poll() would return at once in every later round.
        // The queue is looked at after this, so a command pushed in between is still found.
        eventfd_t value = 0;
        eventfd_read(owner.wake_.get(), &value);
      }
    }
    // A clipboard whose server went away before the first fetch ended must
    // not keep open() waiting.
    std::lock_guard lock(owner.mutex_);
    owner.initialFetchDone_ = true;
    owner.settled_.notify_all();
  }

  // --- the contents of other clients -------------------------------------

  void startFetch(Time time) {
    SelectionFetch::Atoms atoms{targetsAtom, utf8Atom, textPlainAtom, pngAtom, incrAtom};
    // Replaces a fetch that is still running, since its owner has just been superseded. The empty
    // deadline is filled in by request().
    fetch.emplace(Fetch{time, SelectionFetch(atoms, reading == Reading::textAndImages, maxFetchBytes), {}});
    request();
  }

  void request() {
    // Clears leftovers of an earlier step, so that what is read next was written after this point.
    XDeleteProperty(display, window, fetchProperty);
    XConvertSelection(display, clipboardAtom, fetch->steps.target(), fetchProperty, window, fetch->time);
    fetch->deadline = Clock::now() + fetchStepTimeout;
  }

  // Does what the fetch asks next.
  void follow(SelectionFetch::Next next) {
    switch (next) {
      case SelectionFetch::Next::wait:
        // A slow but steady transfer may thus last far longer than one time-out, as long as no
        // single gap does.
        fetch->deadline = Clock::now() + fetchStepTimeout;
        break;
      case SelectionFetch::Next::request:
        request();
        break;
      case SelectionFetch::Next::done: {
        // Taken out before the reset, which destroys the fetch and everything in it.
        SelectionFetch::Contents contents = fetch->steps.take();
        publish(std::move(contents.text), std::move(contents.png));
        fetch.reset();
        break;
      }
    }
  }

  void onSelectionNotify(const XSelectionEvent& event) {
    // The target is compared as well, so a late answer to a step that has timed out isn't taken
    // for the answer to the current one.
    if (!fetch || event.requestor != window || event.selection != clipboardAtom ||
        event.target != fetch->steps.target())
      return;
    follow(fetch->steps.reply(event.property == None ? std::nullopt : takeProperty(display, window, fetchProperty)));
  }

  // Deleting the property while reading it is what asks the owner for the next chunk. If the read
  // fails the fetch stays as it is, and its deadline ends the step.
  void onIncomingChunk() {
    std::optional<Property> chunk = takeProperty(display, window, fetchProperty);
    if (chunk) follow(fetch->steps.chunk(std::move(*chunk)));
  }

  void onOwnerChange(const XFixesSelectionNotifyEvent& event) {
    if (event.selection != clipboardAtom || event.owner == window) return;
    // The event may be older than our own taking of the selection. Asking the server who owns it
    // now avoids fetching from ourselves.
    if (event.owner != None && XGetSelectionOwner(display, clipboardAtom) == window) return;
    if (event.owner == None) {
      // With no owner left, nobody can answer the fetch, and the clipboard reads as empty.
      fetch.reset();
      publish(std::nullopt, std::nullopt);
      return;
    }
    startFetch(event.selection_timestamp);
  }

  // The first contents published are the baseline, what the clipboard held
  // before we looked; every later publication is a change.
  void publish(std::optional<std::string> text, std::optional<Bytes> png) {
    std::lock_guard lock(owner.mutex_);
    // If the clipboard holds "a" at opening, the count stays 0; when another client then copies
    // "b", it becomes 1.
    if (owner.initialFetchDone_) ++owner.contents_.changeCount;
    owner.contents_.text = std::move(text);
    owner.contents_.png = std::move(png);
    owner.initialFetchDone_ = true;
    owner.settled_.notify_all();
  }

  // --- our own contents ----------------------------------------------------

  // The selection is taken with a real server time, which a zero-length
  // append to our own property yields in its PropertyNotify.
  void beginOwning(std::shared_ptr<const Contents> contents) {
    // Only the newest contents are kept. After two quick copies, two PropertyNotify events arrive:
    // the first takes the selection with the second contents, and the other finds pendingOwn empty
    // and does nothing.
    pendingOwn = std::move(contents);
    XChangeProperty(display, window, timeProperty, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  }

  void takeSelection(Time time) {
    if (!pendingOwn) return;
    XSetSelectionOwner(display, clipboardAtom, window, time);
    // The server ignores a request whose time is older than the selection's last change and
    // reports no error, so ownership has to be asked for.
    if (XGetSelectionOwner(display, clipboardAtom) != window) return;
    owned = std::move(pendingOwn);
    ownedSince = time;
    // What another client held is out of date now, and publishing it would overwrite our contents.
    fetch.reset();
  }

  // Answers every request, including those it can't serve: the reply's property stays None, which
  // means refusal, unless one of the branches below has written the data. Without a reply the
  // requestor would wait for its own time-out.
  void onSelectionRequest(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Older clients may leave the property out; the convention is then to use the target's atom as
    // its name.
    Atom property = request.property == None ? request.target : request.property;
    // A request dated before we took the selection was meant for the previous owner and is
    // refused.
    bool current = request.time == CurrentTime || request.time >= ownedSince;
    if (request.selection == clipboardAtom && owned && current) {
      bool hasText = owned->text.has_value(), hasPng = owned->png.has_value();
      if (request.target == targetsAtom) {
        // Xlib expects format-32 data as an array of longs, even where a long has 64 bits.
        std::vector<long> offered = {static_cast<long>(targetsAtom), static_cast<long>(timestampAtom)};
        if (hasText)
          for (Atom atom : {utf8Atom, textPlainAtom, textAtom}) offered.push_back(static_cast<long>(atom));
        if (hasPng) offered.push_back(static_cast<long>(pngAtom));
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
        reply.property = property;
      } else if (request.target == timestampAtom) {
        long time = static_cast<long>(ownedSince);
        XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        reply.property = property;
      } else if (hasText &&
                 (request.target == utf8Atom || request.target == textAtom || request.target == textPlainAtom)) {
        // TEXT lets the owner choose the encoding, so the answer carries UTF8_STRING as its type;
        // text/plain is answered under its own name.
        Atom type = request.target == textPlainAtom ? textPlainAtom : utf8Atom;
        send(request.requestor, property, type, asBytes(*owned->text));
        reply.property = property;
      } else if (hasPng && request.target == pngAtom) {
        send(request.requestor, property, pngAtom, *owned->png);
        reply.property = property;
      }
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  // Small data goes out in one property. Larger data is only announced here by an INCR property
  // holding its size, and onRequestorDeleted() sends the chunks. The caller still has to send the
  // SelectionNotify.
  void send(Window requestor, Atom property, Atom type, ByteView bytes) {
    if (bytes.size() <= directLimit) {
      XChangeProperty(display, requestor, property, type, 8, PropModeReplace, bytes.data(),
                      static_cast<int>(bytes.size()));
      return;
    }
    // Selected before the property is written, or the requestor could delete it before we are
    // watching and the transfer would never start.
    XSelectInput(display, requestor, PropertyChangeMask);
    long size = static_cast<long>(bytes.size());
    XChangeProperty(display, requestor, property, incrAtom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers.push_back(Transfer{requestor, property, type, owned, bytes, 0, Clock::now() + transferTimeout});
  }

  // The requestor deleted the last chunk: send the next one, and after the
  // last a zero-length one that ends the transfer.
  void onRequestorDeleted(Window requestor, Atom property) {
    // Window and property together identify a transfer, since one requestor may fetch text and
    // image at once into different properties.
    auto found = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& transfer) {
      return transfer.requestor == requestor && transfer.property == property;
    });
    if (found == transfers.end()) return;
    // The first deletion is that of the INCR announcement. 300000 bytes then go out as four chunks
    // of 65536, one of 37856 and finally an empty one, for which the offset equals the size.
    std::size_t chunk = std::min(incrChunkBytes, found->bytes.size() - found->offset);
    XChangeProperty(display, requestor, property, found->type, 8, PropModeReplace, found->bytes.data() + found->offset,
                    static_cast<int>(chunk));
    found->deadline = Clock::now() + transferTimeout;
    if (chunk == 0) {
      transfers.erase(found);
      stopWatching(requestor);
    } else {
      found->offset += chunk;
    }
  }

  void stopWatching(Window requestor) {
    // The event mask belongs to the window, so it has to stay while another transfer to the same
    // requestor runs.
    bool busy = std::any_of(transfers.begin(), transfers.end(),
                            [requestor](const Transfer& transfer) { return transfer.requestor == requestor; });
    if (!busy) XSelectInput(display, requestor, NoEventMask);
  }

  // --- events and time-outs ------------------------------------------------

  void handle(XEvent& event) {
    // The extension's event numbers are assigned by the server at run time, so this can't be a
    // case label.
    if (event.type == fixesEventBase + XFixesSelectionNotify) {
      onOwnerChange(*reinterpret_cast<XFixesSelectionNotifyEvent*>(&event));
      return;
    }
    switch (event.type) {
      case SelectionNotify:
        onSelectionNotify(event.xselection);
        break;
      case SelectionRequest:
        onSelectionRequest(event.xselectionrequest);
        break;
      case SelectionClear:
        // Running transfers aren't affected, as each holds its own reference to the contents.
        if (event.xselectionclear.selection == clipboardAtom) owned.reset();
        break;
      case PropertyNotify: {
        const XPropertyEvent& change = event.xproperty;
        if (change.window == window) {
          // Reading our own property also causes a PropertyNotify, with the state PropertyDelete,
          // which must not count as a chunk. Until the INCR reply has been seen, new values are
          // left for onSelectionNotify() to read.
          if (change.atom == timeProperty && change.state == PropertyNewValue) takeSelection(change.time);
          if (change.atom == fetchProperty && change.state == PropertyNewValue && fetch && fetch->steps.incremental())
            onIncomingChunk();
        } else if (change.state == PropertyDelete) {
          onRequestorDeleted(change.window, change.atom);
        }
        break;
      }
      default:
        break;
    }
  }

  void expire() {
    Clock::time_point now = Clock::now();
    // A time-out ends only the current step; the fetch may go on to ask for the next target and so
    // get a new deadline.
    if (fetch && now >= fetch->deadline) follow(fetch->steps.timedOut());
    for (auto transfer = transfers.begin(); transfer != transfers.end();) {
      if (now < transfer->deadline) {
        ++transfer;
        continue;
      }
      // Copied first, because erasing invalidates the element, and stopWatching() must no longer
      // find it in the list.
      Window requestor = transfer->requestor;
      transfer = transfers.erase(transfer);
      stopWatching(requestor);
    }
  }

  // The time until the earliest deadline, or -1, with which poll() sleeps until an event or a
  // wake-up.
  int nextTimeoutMs() const {
    std::optional<Clock::time_point> next;
    if (fetch) next = fetch->deadline;
    for (const Transfer& transfer : transfers)
      if (!next || transfer.deadline < *next) next = transfer.deadline;
    if (!next) return -1;
    // Rounded up: with 0.4 ms left, 0 would make the loop spin until the deadline, while 1 sleeps
    // past it. A deadline already passed gives 0.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX));
  }

  X11Clipboard& owner;
  X11Connection& connection;
  Display* display;
  Reading reading;
  int fixesEventBase = 0;
  Window window = None;
  Atom clipboardAtom = None, targetsAtom = None, timestampAtom = None, utf8Atom = None, textPlainAtom = None,
       textAtom = None, pngAtom = None, incrAtom = None, fetchProperty = None, timeProperty = None;
  std::size_t directLimit = 0;

  std::optional<Fetch> fetch;
  std::shared_ptr<const Contents> pendingOwn;
  std::shared_ptr<const Contents> owned;
  Time ownedSince = CurrentTime;
  std::vector<Transfer> transfers;
};

std::unique_ptr<X11Clipboard> X11Clipboard::open(const std::string& displayName, Reading reading, std::string& whyNot) {
  std::unique_ptr<X11Clipboard> clipboard(new X11Clipboard);
  std::promise<std::string> opened;
  std::future<std::string> reason = opened.get_future();
  clipboard->thread_ =
      std::thread([raw = clipboard.get(), displayName, reading, promise = std::move(opened)]() mutable {
        raw->work(displayName, reading, std::move(promise));
      });
  // Blocks until the thread has connected or failed; an empty reason means success. On failure the
  // thread is already on its way out, so destroying the object joins it quickly.
  whyNot = reason.get();
  if (!whyNot.empty()) return nullptr;
  std::unique_lock lock(clipboard->mutex_);
  clipboard->settled_.wait(lock, [&] { return clipboard->initialFetchDone_; });
  return clipboard;
}

X11Clipboard::X11Clipboard() : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The connection is opened, used and closed within this function. The promise is fulfilled exactly
// once on each path, since open() is waiting for it.
void X11Clipboard::work(const std::string& displayName, Reading reading, std::promise<std::string> opened) {
  std::string whyNot;
  std::unique_ptr<X11Connection> connection = X11Connection::open(displayName, whyNot);
  if (!connection) {
    opened.set_value(whyNot);
    return;
  }
  int eventBase = 0, errorBase = 0, major = 2, minor = 0;
  if (!XFixesQueryExtension(connection->display(), &eventBase, &errorBase) ||
      !XFixesQueryVersion(connection->display(), &major, &minor) || major < 1) {
    opened.set_value("the X server lacks the XFIXES extension");
    return;
  }
  {
    // The block ends the worker before the connection it refers to is examined and closed.
    Worker worker(*this, *connection, reading);
    opened.set_value({});
    worker.run();
  }
  lost_.store(!connection->alive());
}

X11Clipboard::~X11Clipboard() {
  {
    std::lock_guard lock(mutex_);
    // Set before the wake-up, so the woken worker is sure to see it. The join must come before the
    // members go, because the thread uses them to its end.
    stopping_ = true;
  }
  eventfd_write(wake_.get(), 1);
  thread_.join();
}

X11Clipboard::Contents X11Clipboard::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

std::int64_t X11Clipboard::changeCount() const {
  std::lock_guard lock(mutex_);
  return contents_.changeCount;
}

std::int64_t X11Clipboard::setText(std::string text) { return replace(std::move(text), std::nullopt); }

std::int64_t X11Clipboard::setPng(Bytes png) { return replace(std::nullopt, std::move(png)); }

// Updates contents_ at once, so the caller reads back its own copy without waiting for the worker
// to take the selection. The worker gets a separate immutable copy, which later changes don't
// touch.
std::int64_t X11Clipboard::replace(std::optional<std::string> text, std::optional<Bytes> png) {
  std::lock_guard lock(mutex_);
  if (lost_.load()) return contents_.changeCount;
  ++contents_.changeCount;
  contents_.text = std::move(text);
  contents_.png = std::move(png);
  toOwn_.push_back(std::make_shared<const Contents>(contents_));
  eventfd_write(wake_.get(), 1);
  return contents_.changeCount;
}

}  // namespace varnox::platform
