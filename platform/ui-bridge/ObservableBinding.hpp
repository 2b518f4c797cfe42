#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/Check.hpp"
#include "platform/dispatch/Observable.hpp"

namespace varnox::platform {

namespace detail {

// Ties observations to a QObject: they end when it is destroyed.
class ObservationHolder final : public QObject {
 public:
  ObservationHolder(QObject* owner, std::vector<ObservationToken> tokens)
      : QObject(owner), tokens_(std::move(tokens)) {}

 private:
  std::vector<ObservationToken> tokens_;
};

// Observables notify on the main executor, which in a Qt program is the
// thread of its widgets; a binding that ran anywhere else would touch them
// from a foreign thread.
inline void checkOwnerThread(const QObject* owner) { VARNOX_CHECK(QThread::currentThread() == owner->thread()); }

}  // namespace detail

// Shows an observable in a widget (or any QObject): `apply` runs with the
// value now, and after each real change for as long as `owner` lives. A value
// equal to the one applied last is not applied again, so a change that
// raced with the first read is not applied twice.
template <typename T, typename Apply>
void follow(const Observable<T>& observable, QObject* owner, Apply apply) {
  VARNOX_CHECK(owner != nullptr);
  detail::checkOwnerThread(owner);
  struct Binding {
    Apply apply;
    std::optional<T> last;
    void deliver(const T& value) {
      if (last && *last == value) return;
      last = value;
      apply(value);
    }
  };
  auto binding = std::make_shared<Binding>(Binding{std::move(apply), std::nullopt});
  std::vector<ObservationToken> tokens;
  tokens.push_back(observable.observe([binding, guard = QPointer<QObject>(owner)](const T& value) {
    if (!guard) return;
    detail::checkOwnerThread(guard);
    binding->deliver(value);
  }));
  new detail::ObservationHolder(owner, std::move(tokens));
  binding->deliver(observable.get());
}

// Calls `changed` after every real change of any of the observables, for as
// long as `owner` lives; not at once. For views rebuilt from several values.
template <typename Changed, typename... Ts>
void watch(QObject* owner, Changed changed, const Observable<Ts>&... observables) {
  VARNOX_CHECK(owner != nullptr);
  detail::checkOwnerThread(owner);
  auto shared = std::make_shared<Changed>(std::move(changed));
  auto guard = QPointer<QObject>(owner);
  std::vector<ObservationToken> tokens;
  (tokens.push_back(observables.observe([shared, guard](const Ts&) {
    if (!guard) return;
    detail::checkOwnerThread(guard);
    (*shared)();
  })),
   ...);
  new detail::ObservationHolder(owner, std::move(tokens));
}

}  // namespace varnox::platform
