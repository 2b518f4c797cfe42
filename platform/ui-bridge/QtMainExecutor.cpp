/*
 * Runs posted functions on the application's thread by queuing them to one QObject that lives
 * there.
 */
#include "platform/ui-bridge/QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "platform/base/Check.hpp"

namespace varnox::platform {

QtMainExecutor::QtMainExecutor() : target_(std::make_unique<QObject>()) {
  VARNOX_CHECK(QCoreApplication::instance() != nullptr);
  // The constructor may run on another thread, and queued calls run on the thread the target
  // belongs to.
  target_->moveToThread(QCoreApplication::instance()->thread());
}

QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(std::function<void()> work) {
  QMetaObject::invokeMethod(target_.get(), std::move(work), Qt::QueuedConnection);
}

bool QtMainExecutor::isCurrent() const { return QThread::currentThread() == target_->thread(); }

}  // namespace varnox::platform
