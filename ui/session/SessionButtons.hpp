#pragma once

#include <QPushButton>
#include <QString>

// The two button styles of the session's cards.
namespace varnox::ui::session {

// The plain bordered button: a light grey face.
QPushButton* borderedButton(const QString& title, QWidget* parent);
// The prominent bordered button: the accent colour, for the way forward.
QPushButton* prominentButton(const QString& title, QWidget* parent);

}  // namespace varnox::ui::session
