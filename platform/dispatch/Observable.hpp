#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/dispatch/MainExecutor.hpp"

namespace varnox::platform {

// An observer's registration; destroying it (or calling reset) ends the calls.
class ObservationToken {
 public:
  ObservationToken() = default;
  explicit ObservationToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ObservationToken(ObservationToken&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  ObservationToken& operator=(ObservationToken&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  ObservationToken(const ObservationToken&) = delete;
  ObservationToken& operator=(const ObservationToken&) = delete;
  ~ObservationToken() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

 private:
  std::function<void()> cancel_;
};

// A piece of a service's observable state. Any thread may read or set it;
// observers are called on the main executor, once per real change (setting
// the value it already has does nothing), in the order of the changes, each
// with the value that change set.
template <typename T>
class Observable {
 public:
  using Observer = std::function<void(const T&)>;

  explicit Observable(MainExecutor& main, T initial = T{})
      : main_(main), state_(std::make_shared<State>(std::move(initial))) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Returns whether the value changed.
  bool set(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value == value) return false;
      state_->value = value;
    }
    main_.post([weak = std::weak_ptr<State>(state_), value = std::move(value)] {
      if (auto state = weak.lock()) state->notify(value);
    });
    return true;
  }

  // The observer hears of changes made after this call.
  [[nodiscard]] ObservationToken observe(Observer observer) {
    std::lock_guard lock(state_->mutex);
    std::uint64_t id = state_->nextId++;
    state_->observers.emplace(id, std::make_shared<Observer>(std::move(observer)));
    return ObservationToken([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) {
        std::lock_guard guard(state->mutex);
        state->observers.erase(id);
      }
    });
  }

 private:
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}

    void notify(const T& changed) {
      std::map<std::uint64_t, std::shared_ptr<Observer>> current;
      {
        std::lock_guard lock(mutex);
        current = observers;
      }
      // An observer may remove others (or itself) while it runs; a removed
      // one is not called any more.
      for (auto& [id, observer] : current) {
        {
          std::lock_guard lock(mutex);
          if (!observers.contains(id)) continue;
        }
        (*observer)(changed);
      }
    }

    std::mutex mutex;
    T value;
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, std::shared_ptr<Observer>> observers;
  };

  MainExecutor& main_;
  std::shared_ptr<State> state_;
};

}  // namespace varnox::platform
