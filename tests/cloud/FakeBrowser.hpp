#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/BrowserWebAuthSession.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/system/BrowserOpener.hpp"

namespace varnox::test {

// The user's browser in the sign-in tests. It loads each address it is asked
// to open with the real HTTP client and follows the redirects; an address of
// a scheme other than http is the desktop's business, which hands it to the
// program as its scheme handler does: as a second start's message, which the
// running program gives its browser session on the main thread.
class FakeBrowser final : public platform::BrowserOpener {
 public:
  struct Page {
    std::string url;
    unsigned status = 0;
    std::string body;
    std::string contentLength;
  };

  FakeBrowser(platform::MainExecutor& main, std::shared_ptr<platform::HttpClient> http)
      : state_(std::make_shared<State>()) {
    state_->main = &main;
    state_->http = std::move(http);
  }
  // Loads still under way end without a trace.
  ~FakeBrowser() override {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }

  // Where callback addresses go.
  void handOverTo(BrowserWebAuthSession* session) {
    std::lock_guard lock(state_->mutex);
    state_->session = session;
  }

  bool open(const std::string& url) override {
    {
      std::lock_guard lock(state_->mutex);
      state_->opened.push_back(url);
      if (refuses) return false;
      if (!follows) return true;
    }
    load(state_, url, 0);
    return true;
  }

  // Loads an address as the browser would, following its redirects.
  void visit(const std::string& url) { load(state_, url, 0); }

  std::vector<std::string> opened() const {
    std::lock_guard lock(state_->mutex);
    return state_->opened;
  }
  std::vector<Page> pages() const {
    std::lock_guard lock(state_->mutex);
    return state_->pages;
  }
  std::vector<std::string> handedOver() const {
    std::lock_guard lock(state_->mutex);
    return state_->handedOver;
  }

  // Set before the test starts a sign-in. `follows` false: the user closes
  // the tab at once. `refuses`: no browser can be started.
  bool follows = true;
  bool refuses = false;

 private:
  struct State {
    std::mutex mutex;
    bool closed = false;
    platform::MainExecutor* main = nullptr;
    std::shared_ptr<platform::HttpClient> http;
    BrowserWebAuthSession* session = nullptr;
    std::vector<std::string> opened;
    std::vector<Page> pages;
    std::vector<std::string> handedOver;
  };

  static void load(const std::shared_ptr<State>& state, const std::string& url, int hops) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return handOver(state, url);
    platform::HttpRequest request;
    request.url = url;
    std::shared_ptr<platform::HttpClient> http;
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) return;
      http = state->http;
    }
    http->send(request, [state, url, hops](platform::Outcome<platform::HttpResponse> reply) {
      Page page{url, 0, "", ""};
      if (reply.ok()) {
        const platform::HttpResponse& response = reply.get();
        std::optional<std::string> location = response.header("Location");
        if (response.status >= 300 && response.status < 400 && location && hops < 10) {
          return load(state, *location, hops + 1);
        }
        page = Page{url, response.status, response.body, response.header("Content-Length").value_or("")};
      }
      std::lock_guard lock(state->mutex);
      state->pages.push_back(std::move(page));
    });
  }

  static void handOver(const std::shared_ptr<State>& state, const std::string& url) {
    std::lock_guard lock(state->mutex);
    if (state->closed) return;
    state->handedOver.push_back(url);
    std::optional<std::string> message = BrowserWebAuthSession::instanceMessageFor(url);
    if (!message || state->session == nullptr) return;
    state->main->post([state, message = *message] {
      BrowserWebAuthSession* session = nullptr;
      {
        std::lock_guard guard(state->mutex);
        if (!state->closed) session = state->session;
      }
      if (session != nullptr) session->acceptInstanceMessage(message);
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace varnox::test
