#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include "host/server/MediaFlow.hpp"
#include "platform/base/Check.hpp"

namespace varnox {

// UDP flows kept until something uses them, oldest first and at most
// `limit`: a flow added beyond the limit cancels the oldest. A flow taken out
// or removed is its taker's; cancelAll cancels those still kept.
class MediaFlowQueue {
 public:
  explicit MediaFlowQueue(std::size_t limit) : limit_(limit) { VARNOX_CHECK(limit > 0); }

  void add(std::shared_ptr<MediaFlow> flow) {
    if (flows_.size() >= limit_) {
      flows_.front()->cancel();
      flows_.pop_front();
    }
    flows_.push_back(std::move(flow));
  }
  void remove(const std::shared_ptr<MediaFlow>& flow) { std::erase(flows_, flow); }
  // Every flow kept, oldest first; none is kept afterwards.
  std::deque<std::shared_ptr<MediaFlow>> takeAll() { return std::exchange(flows_, {}); }
  void cancelAll() {
    for (const std::shared_ptr<MediaFlow>& flow : takeAll()) flow->cancel();
  }
  std::size_t size() const { return flows_.size(); }

 private:
  std::size_t limit_;
  std::deque<std::shared_ptr<MediaFlow>> flows_;
};

}  // namespace varnox
