/*
 * Maps a queue's operations onto an Asio strand over the pool's context, which keeps items from
 * overlapping whichever pool thread runs them.
 */
#include "platform/dispatch/DispatchQueue.hpp"

#include <memory>

#include <boost/asio/steady_timer.hpp>

namespace varnox::platform {

DispatchQueue::DispatchQueue(std::string label, DispatchPool& pool)
    : label_(std::move(label)), pool_(&pool), strand_(boost::asio::make_strand(pool.context())) {}

void DispatchQueue::async(std::function<void()> work) const { boost::asio::post(strand_, std::move(work)); }

void DispatchQueue::dispatch(std::function<void()> work) const { boost::asio::dispatch(strand_, std::move(work)); }

void DispatchQueue::after(Duration delay, std::function<void()> work) const {
  auto timer = std::make_shared<boost::asio::steady_timer>(strand_, delay);
  // The handler shares ownership of the timer because destroying the timer would cancel the wait;
  // both are released once the handler is done.
  timer->async_wait([timer, work = std::move(work)](const boost::system::error_code& error) {
    if (!error) work();
  });
}

}  // namespace varnox::platform
