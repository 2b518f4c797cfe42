#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

namespace varnox::ui::dashboard {

// Cards in adaptive columns of at least 320 points, 14 points apart, built
// lazily: only the cards of rows that show in the scroll area's viewport
// exist, so that a directory of hundreds of computers costs no more than a
// screenful. Each card is known by its key; a card whose key stays is kept.
class ComputerGrid final : public QWidget {
 public:
  static constexpr int minColumnWidth = 320;
  static constexpr int spacing = 14;

  struct Source {
    std::function<int()> count;
    std::function<std::string(int index)> key;
    // A new card for the item, parented by the caller to the grid.
    std::function<QWidget*(int index, QWidget* parent)> make;
    // How tall every card is in columns of the given width.
    std::function<int(int columnWidth)> cardHeight;
  };

  explicit ComputerGrid(Source source, QWidget* parent = nullptr);

  // The scroll area's viewport, which says which rows show.
  void setViewport(QWidget* viewport);
  // The items changed: every card is made again as it comes into view.
  void reload();
  // Creates the cards that came into view and drops those that left it.
  void updateVisibleCards();

  static int columnsFor(int width);
  int builtCardCount() const { return static_cast<int>(cards_.size()); }
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QRect cardRect(int index, int columns) const;
  int cardHeightAt(int width) const;

  Source source_;
  QPointer<QWidget> viewport_;
  std::map<std::string, QWidget*> cards_;
};

}  // namespace varnox::ui::dashboard
