// Feeds outside bytes, read as a sequence of JSON control messages (one per
// line), to the host's file reception in a scratch folder. Nothing may
// crash; every answer is a file_ack; nothing outside the folder is ever
// touched, and at the end no partial file is left.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "host/server/FileReceiver.hpp"

using namespace varnox;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

const std::filesystem::path& scratch() {
  static const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("fuzz-file-chunks-" + std::to_string(::getpid()));
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path folder = scratch() / "Downloads" / "Varnox";
  std::filesystem::remove_all(scratch());
  std::filesystem::create_directories(scratch() / "Downloads");
  {
    FileReceiver files(folder);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::optional<nlohmann::json> message = parseJsonText(text.substr(0, end));
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      if (!message) continue;
      const std::string type = LooseJsonReader(*message).valueOr<std::string>("type", "");
      std::optional<nlohmann::json> answer = type == "file_offer"   ? files.offer(*message)
                                             : type == "file_chunk" ? files.chunk(*message)
                                                                    : files.complete(*message);
      if (answer) require((*answer)["type"] == "file_ack" && answer->contains("ok"));
      require(files.openTransfers() <= FileReceiver::maxOpenTransfers);
    }
  }
  // Only the receive folder holds anything, and no partial file survives.
  for (const auto& entry : std::filesystem::directory_iterator(scratch() / "Downloads"))
    require(entry.path() == folder);
  if (std::filesystem::exists(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      require(!(name.starts_with('.') && name.ends_with(".part") &&
                FileReceiver::sanitizeTransferId(name.substr(1, name.size() - 6)).has_value()));
    }
  }
  return 0;
}
