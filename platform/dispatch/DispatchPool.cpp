#include "platform/dispatch/DispatchPool.hpp"

#include <algorithm>
#include <atomic>

#include "platform/base/Check.hpp"

namespace varnox::platform {
namespace {

thread_local const DispatchPool* currentPool = nullptr;

std::atomic<unsigned> chosenSharedThreads{0};
std::atomic<bool> sharedMade{false};

constexpr unsigned waitingThreads = 4;

// Every queue is serial and its items short, so a few threads serve them
// all; each thread more mostly adds one that sleeps and is woken for the
// next item, a switch of threads each time (measured on the handshakes:
// from 8 threads to 4, 30 switches per handshake became 12).
unsigned defaultSharedThreads() { return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u); }

}  // namespace

DispatchPool::DispatchPool(unsigned threadCount, Threads threads)
    : kind_(threads), work_(boost::asio::make_work_guard(context_)) {
  threadCount = std::max(1u, threadCount);
  threads_.reserve(threadCount);
  for (unsigned i = 0; i < threadCount; ++i) {
    threads_.emplace_back([this] {
      currentPool = this;
      context_.run();
    });
  }
}

DispatchPool::~DispatchPool() { join(); }

void DispatchPool::join() {
  // A pool thread joining its own pool would wait for itself.
  VARNOX_CHECK(currentPool != this);
  work_.reset();
  context_.stop();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void DispatchPool::chooseSharedThreadCount(unsigned threadCount) {
  VARNOX_CHECK(threadCount > 0 && !sharedMade.load());
  chosenSharedThreads.store(threadCount);
}

DispatchPool& DispatchPool::shared() {
  // Queues and timers of static objects may still refer to the pool while the
  // process exits, so it is never destroyed.
  static DispatchPool* pool = [] {
    sharedMade.store(true);
    const unsigned chosen = chosenSharedThreads.load();
    return new DispatchPool(chosen != 0 ? chosen : defaultSharedThreads());
  }();
  return *pool;
}

DispatchPool& DispatchPool::forWaiting() {
  static DispatchPool* pool = new DispatchPool(waitingThreads, Threads::mayWait);
  return *pool;
}

bool DispatchPool::mayWaitFor(const DispatchPool& pool) {
  return currentPool == nullptr || (currentPool->kind_ == Threads::mayWait && currentPool != &pool);
}

}  // namespace varnox::platform
