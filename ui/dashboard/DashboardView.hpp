#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/codec/Uuid.hpp"
#include "ui/dashboard/DashboardServices.hpp"
#include "ui/dashboard/DashboardState.hpp"

class QScrollArea;
class QStackedLayout;

namespace varnox::ui {

namespace dashboard {
class SheetOverlay;
}

// The views the dashboard presents that other folders build: the session
// view and the three account and pairing sheets. Each makes a new widget;
// a sheet closes itself through `dismiss`.
struct DashboardViews {
  std::function<QWidget*(const ActiveViewerSession& session, const UserPreferences& preferences,
                         std::function<void()> onClose)>
      sessionView;
  std::function<QWidget*(std::function<void()> dismiss)> accountSheet;
  std::function<QWidget*(std::function<void(const HostProfile&)> onPaired, std::function<void()> dismiss)>
      directPairingSheet;
  std::function<QWidget*(std::function<void()> dismiss)> pairingQrSheet;
};

// The main window's content: the dashboard, or while a session is active
// that session's view, with the sheets and the removal question over either.
// The start-up work runs each time it comes on screen.
class DashboardView final : public QWidget {
 public:
  static constexpr int minimumWidth = 780;
  static constexpr int minimumHeight = 540;

  DashboardView(DashboardServices services, DashboardViews views, QWidget* parent = nullptr);
  ~DashboardView() override;

  DashboardState& state() { return *state_; }
  // The session view on show, if any.
  QWidget* sessionView() const { return sessionView_; }
  QWidget* dashboardBody() const { return body_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* makeBody();
  void showSession(const std::optional<ActiveViewerSession>& session);
  // Presents `make`'s widget while `open` holds; `dismiss` is the user's way out.
  void presentWhile(const platform::Observable<bool>& open, std::function<QWidget*()> make,
                    std::function<void()> dismiss, bool escapeDismisses = true);
  template <typename T>
  void presentWhileSet(const platform::Observable<std::optional<T>>& value, std::function<QWidget*()> make,
                       std::function<void()> dismiss);

  std::unique_ptr<DashboardState> state_;
  DashboardViews views_;
  QStackedLayout* pages_;
  QWidget* body_;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> sessionView_;
  std::optional<Uuid> sessionId_;
};

}  // namespace varnox::ui
