/*
 * Lays a dimmed overlay with scrolling content over a parent widget, and supplies the rename and
 * removal panels that can be its content. The overlay follows the parent's size and the content's
 * layout changes through event filters, placing the content afresh each time. The panels read
 * their starting text from the dashboard state when built and send their buttons back to it. They
 * do not close themselves: the state clears its field, and whoever follows that field takes the
 * overlay down.
 */
#include "ui/dashboard/DashboardSheets.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/UiText.hpp"
#include "ui/dashboard/DashboardState.hpp"
#include "ui/dashboard/DashboardWidgets.hpp"

namespace varnox::ui::dashboard {

// Needs a non-null content and parent, as both are used at once. The scroll area takes ownership
// of the content, so deleting the overlay deletes the sheet with it. The geometry is set before
// placeContent(), which measures against the overlay's own size, and raise() puts the overlay
// above the parent's other children.
SheetOverlay::SheetOverlay(QWidget* content, std::function<void()> dismissed, QWidget* parent, Escape escape)
    : QWidget(parent), content_(content), dismissed_(std::move(dismissed)), escape_(escape) {
  setObjectName("sheetOverlay");
  setFocusPolicy(Qt::StrongFocus);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("sheetScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setWidget(content_);
  content_->installEventFilter(this);
  parent->installEventFilter(this);
  setGeometry(parent->rect());
  placeContent();
  content_->show();
  show();
  raise();
  focusFirstField();
}

// Hidden and disabled fields are passed over. Without a usable field the overlay itself takes the
// focus, so that Escape still arrives at keyPressEvent().
void SheetOverlay::focusFirstField() {
  for (QLineEdit* field : content_->findChildren<QLineEdit*>()) {
    if (field->isVisibleTo(content_) && field->isEnabled()) {
      field->setFocus(Qt::PopupFocusReason);
      return;
    }
  }
  setFocus();
}

void SheetOverlay::placeContent() {
  constexpr int top = 40;
  // A sheet of a fixed size says so by its minimum, not by its hints.
  int contentWidth =
      std::max({content_->sizeHint().width(), content_->minimumSizeHint().width(), content_->minimumWidth()});
  // The maximum is applied last and so wins over a wide hint. For the rename sheet, minimum and
  // maximum are both 340, so a hint of 250 or of 400 ends at 340.
  contentWidth = std::min(contentWidth, content_->maximumWidth());
  // Wrapped text gets taller as it gets narrower, so the width has to be settled before the height
  // is asked for.
  int contentHeight = content_->hasHeightForWidth()
                          ? content_->heightForWidth(contentWidth)
                          : std::max(content_->sizeHint().height(), content_->minimumSizeHint().height());
  contentHeight = std::max(contentHeight, content_->minimumHeight());
  // Near the top where it fits below 40 points, higher where it does not,
  // and scrolling over the whole height where the window is shorter than it.
  bool scrolls = contentHeight > height();
  // The bar's width is added so that it stands beside the content instead of taking room from it.
  int width = contentWidth + (scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0);
  width = std::min(width, this->width());
  int shown = scrolls ? height() : contentHeight;
  // In a window 600 high, content of 400 starts at 40, content of 580 starts at 20, and content of
  // 700 starts at 0 and scrolls within 600.
  int y = scrolls ? 0 : std::max(0, std::min(top, height() - contentHeight));
  scroll_->setGeometry((this->width() - width) / 2, y, width, shown);
}

// Watches the parent and the content without consuming anything: the base call lets both go on to
// handle their own events.
bool SheetOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    placeContent();
  }
  // A sheet whose content grows after it opened (a pairing code that comes
  // once the server listens) is given the room.
  if (watched == content_ && event->type() == QEvent::LayoutRequest) placeContent();
  return QWidget::eventFilter(watched, event);
}

// The overlay has no layout, so Qt reports a changed size hint of its scroll area here as a
// LayoutRequest.
bool SheetOverlay::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) placeContent();
  return QWidget::event(event);
}

// Escape is consumed in both modes, so with `ignored` it does not travel on to the widgets
// beneath. Other keys take the usual path.
void SheetOverlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (escape_ == Escape::dismisses && dismissed_) dismissed_();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SheetOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 140));
}

// Expects `renameDraft` to be filled already, since the field copies it here once. From then on
// the field writes the draft, and nothing writes back to the field.
RenameSheet::RenameSheet(DashboardState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName("renameSheet");
  // `width` is the class constant 340, which hides QWidget::width() here.
  setFixedWidth(width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  column->addWidget(plainLabel(text::dashboard::renameTitle, theme::font(16, theme::Weight::bold), Qt::white, this));
  field_ = new QLineEdit(this);
  field_->setObjectName("renameField");
  field_->setPlaceholderText(qtText(text::dashboard::renamePlaceholder));
  field_->setText(qtText(state_.renameDraft.get()));
  column->addWidget(field_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(qtText(text::dashboard::cancel), this);
  cancel->setObjectName("renameCancel");
  styleButton(cancel, ButtonLook::bordered);
  save_ = new QPushButton(qtText(text::dashboard::save), this);
  save_->setObjectName("renameSave");
  styleButton(save_, ButtonLook::prominent);
  buttons->addWidget(cancel);
  buttons->addWidget(save_);
  column->addLayout(buttons);

  // textEdited reports typing but not setText(), so filling the field from code does not write the
  // draft. The draft is set before canCommitRename() is asked, because that reads the draft and
  // not the field.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& draft) {
    state_.renameDraft.set(draft.toStdString());
    save_->setEnabled(state_.canCommitRename());
  });
  // Shared by Return and Save. Return works even while Save is disabled, but commitRename() then
  // does nothing for a blank name and the sheet stays open.
  auto commit = [this] {
    state_.renameDraft.set(field_->text().toStdString());
    state_.commitRename();
  };
  connect(field_, &QLineEdit::returnPressed, this, commit);
  connect(save_, &QPushButton::clicked, this, commit);
  connect(cancel, &QPushButton::clicked, this, [this] { state_.cancelRename(); });
  save_->setEnabled(state_.canCommitRename());
  field_->setFocus();
}

void RenameSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme::whiteLevel(0.08));
  painter.drawRoundedRect(rect(), 12, 12);
}

// The title is taken from the pending device once, at construction, so another device needs a new
// dialog. The button handlers hold a reference to the state, which must therefore outlive the
// dialog.
RemoveDeviceDialog::RemoveDeviceDialog(DashboardState& state, QWidget* parent) : QWidget(parent) {
  setObjectName("removeDeviceDialog");
  setFixedWidth(380);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto* title = new PlainLabel(this);
  title->setObjectName("removeDeviceTitle");
  title->setFont(theme::font(14, theme::Weight::bold));
  title->setPlainText(state.removeDeviceTitle());
  column->addWidget(title);
  QLabel* message = plainLabel(text::dashboard::removeDeviceMessage, theme::font(theme::size::callout),
                               theme::color::secondaryText, this);
  // Wrapping makes the dialog's height depend on its width of 380, the case
  // SheetOverlay::placeContent() handles through heightForWidth().
  message->setWordWrap(true);
  column->addWidget(message);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(qtText(text::dashboard::cancel), this);
  cancel->setObjectName("removeCancel");
  styleButton(cancel, ButtonLook::bordered);
  auto* remove = new QPushButton(qtText(text::dashboard::removeFromAccount), this);
  remove->setObjectName("removeConfirm");
  styleButton(remove, ButtonLook::destructive);
  buttons->addWidget(remove);
  buttons->addWidget(cancel);
  column->addLayout(buttons);
  connect(remove, &QPushButton::clicked, this, [&state] { state.confirmRemoveDevice(); });
  connect(cancel, &QPushButton::clicked, this, [&state] { state.cancelRemoveDevice(); });
}

void RemoveDeviceDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme::whiteLevel(0.08));
  painter.drawRoundedRect(rect(), 12, 12);
}

}  // namespace varnox::ui::dashboard
