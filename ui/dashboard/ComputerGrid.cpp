/*
 * Lays out cards of one width and height in rows, and keeps widgets just for the rows in view and
 * their neighbours. The width gives the column count, the column width gives the card height, and
 * together they give the grid's fixed height. updateVisibleCards turns the visible area into a
 * range of indices, makes the missing cards through source_ and drops the others. Reloading,
 * resizing and showing lead there; scrolling has no handler here, so it needs a call from outside.
 */
#include "ui/dashboard/ComputerGrid.hpp"

#include <QResizeEvent>
#include <algorithm>
#include <set>

namespace varnox::ui::dashboard {

ComputerGrid::ComputerGrid(Source source, QWidget* parent) : QWidget(parent), source_(std::move(source)) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ComputerGrid::setViewport(QWidget* viewport) { viewport_ = viewport; }

// The last column has no gap after it, hence the added spacing: 988 points give 1002 / 334 = 3
// columns, 987 give 2.
int ComputerGrid::columnsFor(int width) { return std::max(1, (width + spacing) / (minColumnWidth + spacing)); }

int ComputerGrid::cardHeightAt(int width) const {
  int columns = columnsFor(width);
  return source_.cardHeight((width - (columns - 1) * spacing) / columns);
}

int ComputerGrid::heightForWidth(int width) const {
  int count = source_.count();
  if (count == 0) return 0;
  // Rounds up, so that a part-filled row counts: 7 cards in 3 columns give (7 + 2) / 3 = 3 rows.
  int rows = (count + columnsFor(width) - 1) / columnsFor(width);
  return rows * cardHeightAt(width) + (rows - 1) * spacing;
}

QSize ComputerGrid::sizeHint() const {
  return QSize(minColumnWidth, heightForWidth(std::max(width(), minColumnWidth)));
}

QRect ComputerGrid::cardRect(int index, int columns) const {
  int columnWidth = (width() - (columns - 1) * spacing) / columns;
  int row = index / columns;
  int column = index % columns;
  int cardHeight = source_.cardHeight(columnWidth);
  return QRect(column * (columnWidth + spacing), row * (cardHeight + spacing), columnWidth, cardHeight);
}

void ComputerGrid::reload() {
  for (auto& [key, card] : cards_) card->deleteLater();
  cards_.clear();
  // The height must be right before the cards are chosen, since the visible area is clipped to
  // rect().
  setFixedHeight(heightForWidth(std::max(width(), minColumnWidth)));
  updateGeometry();
  updateVisibleCards();
}

void ComputerGrid::updateVisibleCards() {
  int count = source_.count();
  int columns = columnsFor(width());
  QRect visible = rect();
  if (viewport_) {
    visible = QRect(mapFrom(viewport_, QPoint(0, 0)), viewport_->size()).intersected(rect());
  }
  std::set<std::string> wanted;
  if (count > 0 && !visible.isEmpty()) {
    int rowPitch = cardHeightAt(width()) + spacing;
    // One row beyond each edge, so that scrolling shows no empty gap.
    int firstRow = std::max(0, visible.top() / rowPitch - 1);
    int lastRow = visible.bottom() / rowPitch + 1;
    // With a pitch of 100, 3 columns and 250 to 549 in view, rows 1 to 6 are wanted: indices 3 to
    // 20, cut off at count.
    int first = std::min(count, firstRow * columns);
    int last = std::min(count, (lastRow + 1) * columns);
    for (int index = first; index < last; ++index) {
      std::string key = source_.key(index);
      // Two items of one key (a list edited elsewhere) still get a card each.
      if (wanted.contains(key)) key += "#" + std::to_string(index);
      wanted.insert(key);
      // A new key gets a null entry, which asks for a card; a kept card is just moved, not filled
      // again.
      QWidget*& card = cards_[key];
      if (card == nullptr) {
        card = source_.make(index, this);
        card->show();
      }
      card->setGeometry(cardRect(index, columns));
    }
  }
  for (auto it = cards_.begin(); it != cards_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
    } else {
      it->second->deleteLater();
      it = cards_.erase(it);
    }
  }
}

void ComputerGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  int height = heightForWidth(event->size().width());
  // Setting the height resizes the grid again; the comparison ends that round.
  if (height != this->height()) setFixedHeight(height);
  updateVisibleCards();
}

void ComputerGrid::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateVisibleCards();
}

}  // namespace varnox::ui::dashboard
