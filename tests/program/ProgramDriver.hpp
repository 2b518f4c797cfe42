#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "tests/program/RoleExchange.hpp"
#include "tests/ui/common/Screenshots.hpp"

namespace varnox::test {

// A step of a role that did not come about.
class StepFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Drives the windows of the program it runs in, as a user would, from the
// program's own event loop: finds widgets by object name, clicks and types
// with QTest, waits for what the program shows while the loop goes on, and
// keeps a screenshot of each step. Every wait ends at a generous deadline or
// as soon as the other role gave up.
class ProgramDriver {
 public:
  static constexpr std::chrono::seconds patience{30};

  ProgramDriver(std::string role, std::string otherRole, RoleExchange exchange)
      : role_(std::move(role)), other_(std::move(otherRole)), exchange_(std::move(exchange)) {}

  const RoleExchange& exchange() const { return exchange_; }

  // The visible widget of type T named `name`, in `scope` or in any window.
  template <typename T = QWidget>
  T* find(const QString& name, QWidget* scope = nullptr) const {
    const QWidgetList roots = scope != nullptr ? QWidgetList{scope} : QApplication::topLevelWidgets();
    for (QWidget* root : roots) {
      if (auto* match = visibleAs<T>(root, name)) return match;
      for (QWidget* child : root->findChildren<QWidget*>(name)) {
        if (auto* match = visibleAs<T>(child, name)) return match;
      }
    }
    return nullptr;
  }

  // As find, waiting until it is there.
  template <typename T = QWidget>
  T& await(const QString& name, QWidget* scope = nullptr) {
    T* found = nullptr;
    waitUntil([&] { return (found = find<T>(name, scope)) != nullptr; }, "\"" + name.toStdString() + "\" shown");
    return *found;
  }

  // Polls `condition` while the event loop runs.
  void waitUntil(const std::function<bool()>& condition, const std::string& what) {
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
      if (auto why = exchange_.failureOf(other_)) throw StepFailed("the " + other_ + " gave up (" + *why + ")");
      if (std::chrono::steady_clock::now() > giveUp) throw StepFailed("never came about: " + what);
      QTest::qWait(25);
    }
  }

  // A fact the other role posts.
  std::string awaitFact(const std::string& fact) {
    std::optional<std::string> value;
    waitUntil([&] { return (value = exchange_.read(fact)).has_value(); }, "the " + other_ + "'s \"" + fact + "\"");
    return *value;
  }

  void click(QWidget& widget) { QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.rect().center()); }

  // Replaces what the field holds, typed key by key.
  void type(QWidget& field, const QString& text) {
    field.setFocus(Qt::OtherFocusReason);
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClicks(&field, text);
  }

  // Triggers the menu command named `name` of a visible window, as
  // choosing it in its menu would.
  void choose(const QString& name) {
    QAction* action = nullptr;
    waitUntil(
        [&] {
          for (QWidget* root : QApplication::topLevelWidgets()) {
            if (!root->isVisible()) continue;
            if ((action = root->findChild<QAction*>(name)) != nullptr) return true;
          }
          return false;
        },
        "the command \"" + name.toStdString() + "\"");
    action->trigger();
  }

  // Keeps the window as it looks now: <role>-<step>.png in the artefact folder.
  void screenshot(QWidget& window, const std::string& step) { saveScreenshot(window, role_ + "-" + step); }

 private:
  template <typename T>
  static T* visibleAs(QWidget* widget, const QString& name) {
    if (widget->objectName() != name || !widget->isVisible()) return nullptr;
    return dynamic_cast<T*>(widget);
  }

  std::string role_;
  std::string other_;
  RoleExchange exchange_;
};

}  // namespace varnox::test
