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
    std::uint64_t change = 0;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value == value) return false;
      state_->value = value;
      change = ++state_->changes;
    }
    main_.post([weak = std::weak_ptr<State>(state_), value = std::move(value), change] {
      if (auto state = weak.lock()) state->notify(value, change);
    });
    return true;
  }

  // The observer hears of changes made after this call, not of one made
  // before it whose notification is still on its way. Observing changes no
  // value anyone reads, so read-only holders may observe.
  [[nodiscard]] ObservationToken observe(Observer observer) const {
    std::lock_guard lock(state_->mutex);
    std::uint64_t id = state_->nextId++;
    state_->observers.emplace(
        id, typename State::Registration{std::make_shared<Observer>(std::move(observer)), state_->changes});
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

    void notify(const T& changed, std::uint64_t change) {
      std::map<std::uint64_t, Registration> current;
      {
        std::lock_guard lock(mutex);
        current = observers;
      }
      // An observer may remove others (or itself) while it runs; a removed
      // one is not called any more.
      for (auto& [id, registration] : current) {
        if (registration.since >= change) continue;
        {
          std::lock_guard lock(mutex);
          if (!observers.contains(id)) continue;
        }
        (*registration.observer)(changed);
      }
    }

    struct Registration {
      std::shared_ptr<Observer> observer;
      // The count of changes made before the observer came.
      std::uint64_t since;
    };

    std::mutex mutex;
    T value;
    std::uint64_t changes = 0;
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, Registration> observers;
  };

  MainExecutor& main_;
  std::shared_ptr<State> state_;
};

}  // namespace varnox::platform
