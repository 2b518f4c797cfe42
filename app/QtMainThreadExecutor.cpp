/*
 * Runs work as queued events of a context object, so even work posted from its own thread runs
 * later.
 */
#include "app/QtMainThreadExecutor.hpp"

#include <QMetaObject>
#include <QThread>

namespace varnox::app {

void QtMainThreadExecutor::post(std::function<void()> work) {
  QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

bool QtMainThreadExecutor::isCurrent() const { return QThread::currentThread() == context_.thread(); }

}  // namespace varnox::app
