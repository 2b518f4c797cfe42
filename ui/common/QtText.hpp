#pragma once

#include <QString>
#include <string_view>

namespace varnox::ui {

// A text of the table, or any UTF-8 text, as the toolkit's string.
inline QString qtText(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A text for a button or a menu entry, shown as written: the toolkit reads a
// single "&" there as the mark of a shortcut key, and a tab in a menu entry as
// the start of its key column.
inline QString qtActionText(std::string_view utf8) {
  QString text = qtText(utf8);
  text.replace(u'&', QStringLiteral("&&"));
  text.replace(u'\t', u' ');
  return text;
}

}  // namespace varnox::ui
