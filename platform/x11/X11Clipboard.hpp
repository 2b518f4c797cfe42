#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/Bytes.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/x11/X11Connection.hpp"

namespace varnox::platform {

// The X11 CLIPBOARD selection, kept by a helper connection and thread of our
// own: it serves what this process copied for as long as it owns the
// selection, and it fetches what another client copies as soon as that client
// takes the selection, so reading never waits for another program. Text is
// exchanged as UTF-8 (UTF8_STRING), images as PNG ("image/png"); large
// transfers use the INCR protocol in both directions. Every member may be
// called from any thread.
class X11Clipboard {
 public:
  struct Contents {
    // Grows by one with every change of contents, ours or another client's.
    std::int64_t changeCount = 0;
    std::optional<std::string> text;
    std::optional<Bytes> png;
  };
  enum class Reading { textOnly, textAndImages };

  // Contents beyond this size are not fetched (they read as absent).
  static constexpr std::size_t maxFetchBytes = 32 * 1024 * 1024;

  // Opens the display, takes note of what the clipboard holds now (waiting
  // at most about a second for its owner), and starts watching. Nothing,
  // with the reason in `whyNot`, when the display cannot be opened or lacks
  // XFIXES.
  static std::unique_ptr<X11Clipboard> open(const std::string& displayName, Reading reading, std::string& whyNot);
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  Contents contents() const;
  // The change count alone, without copying the contents.
  std::int64_t changeCount() const;
  // Replace the contents and take the selection; each returns the new change
  // count. Once the server is gone they change nothing and return the last count.
  std::int64_t setText(std::string text);
  std::int64_t setPng(Bytes png);

  // False once the server has gone away.
  bool alive() const { return !lost_.load(); }

 private:
  struct Worker;

  X11Clipboard();
  // The worker thread's life: it opens the connection, serves and fetches,
  // and closes the connection again (Xlib leaves a display whose server went
  // away locked by the thread that noticed).
  void work(const std::string& displayName, Reading reading, std::promise<std::string> opened);
  std::int64_t replace(std::optional<std::string> text, std::optional<Bytes> png);

  UniqueFd wake_;
  std::thread thread_;
  std::atomic<bool> lost_{false};

  mutable std::mutex mutex_;
  std::condition_variable settled_;
  bool initialFetchDone_ = false;
  bool stopping_ = false;
  Contents contents_;
  // Contents this process put on the clipboard, waiting for the worker to
  // take the selection with them.
  std::deque<std::shared_ptr<const Contents>> toOwn_;
};

}  // namespace varnox::platform
