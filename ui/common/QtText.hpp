#pragma once

#include <QString>
#include <string_view>

namespace varnox::ui {

// A text of the table, or any UTF-8 text, as the toolkit's string.
inline QString qtText(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace varnox::ui
