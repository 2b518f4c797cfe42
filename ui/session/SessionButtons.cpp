/*
 * Builds the push buttons for the session's cards: both public functions pass their own style
 * sheet to styled(), which sets the shared font, cursor and behaviour. The parent passed in owns
 * the button under Qt's usual rules.
 */
#include "ui/session/SessionButtons.hpp"

#include "ui/common/Theme.hpp"

namespace varnox::ui::session {
namespace {

QPushButton* styled(const QString& title, QWidget* parent, const char* sheet) {
  auto* button = new QPushButton(title, parent);
  button->setFont(theme::font(13));
  button->setCursor(Qt::PointingHandCursor);
  // Inside a dialog a push button is otherwise auto-default, and Enter could press it without the
  // caller having asked for that.
  button->setAutoDefault(false);
  button->setStyleSheet(sheet);
  return button;
}

}  // namespace

QPushButton* borderedButton(const QString& title, QWidget* parent) {
  return styled(title, parent,
                "QPushButton { background: rgba(255,255,255,40); color: white; border: none; border-radius: 6px;"
                " padding: 4px 14px; }"
                "QPushButton:pressed { background: rgba(255,255,255,70); }"
                "QPushButton:disabled { color: rgba(255,255,255,90); }");
}

QPushButton* prominentButton(const QString& title, QWidget* parent) {
  return styled(title, parent,
                "QPushButton { background: #0A84FF; color: white; border: none; border-radius: 6px;"
                " padding: 4px 14px; }"
                "QPushButton:pressed { background: #0868CC; }"
                "QPushButton:disabled { background: rgba(10,132,255,90); color: rgba(255,255,255,120); }");
}

}  // namespace varnox::ui::session
