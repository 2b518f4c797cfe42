/*
 * Runs posted work on one io_context, driven by its own thread or by the caller. A work guard held
 * for the object's lifetime keeps an idle loop from returning.
 */
#include "platform/dispatch/MainExecutor.hpp"

#include <boost/asio/post.hpp>

namespace varnox::platform {

AsioMainExecutor::AsioMainExecutor() : work_(boost::asio::make_work_guard(context_)) {}

AsioMainExecutor::~AsioMainExecutor() { stop(); }

void AsioMainExecutor::post(std::function<void()> work) { boost::asio::post(context_, std::move(work)); }

bool AsioMainExecutor::isCurrent() const {
  // True only inside a running loop: a caller that drives the loop itself gets false between runs.
  return const_cast<boost::asio::io_context&>(context_).get_executor().running_in_this_thread();
}

void AsioMainExecutor::startThread() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { context_.run(); });
}

void AsioMainExecutor::stop() {
  // Must precede the join, since the work guard would otherwise keep run from ever returning.
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

bool AsioMainExecutor::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A stopped context runs nothing until it is restarted.
  if (context_.stopped()) context_.restart();
  while (!done()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Wakes at least every few milliseconds so a condition set by another
    // thread is seen without any work item.
    context_.run_one_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5)));
  }
  // Asked afresh, so a condition met just as the limit passed still counts. A zero limit runs no
  // work and only reports the condition.
  return done();
}

void AsioMainExecutor::runFor(std::chrono::steady_clock::duration duration) {
  if (context_.stopped()) context_.restart();
  context_.run_for(duration);
}

}  // namespace varnox::platform
