#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace varnox::bench {

// The facts the glass-to-glass benchmark and its viewer program tell each
// other ("pair with this", "connect", "connected"), as files in a folder
// both can read: each is written beside its place and renamed into it, so a
// reader sees it whole or not at all.
class GlassExchange {
 public:
  explicit GlassExchange(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  void post(const std::string& fact, const std::string& value = "") const {
    std::filesystem::path partial = folder_ / (fact + "." + std::to_string(::getpid()) + ".partial");
    {
      std::ofstream out(partial);
      out << value;
    }
    std::filesystem::rename(partial, folder_ / fact);
  }

  std::optional<std::string> read(const std::string& fact) const {
    std::ifstream in(folder_ / fact);
    if (!in) return std::nullopt;
    std::ostringstream value;
    value << in.rdbuf();
    return value.str();
  }

  // Waits for a fact; nothing when `limit` passed first or the other side
  // posted that it failed (the reason is then in failure()).
  std::optional<std::string> await(const std::string& fact, std::chrono::milliseconds limit) const {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < giveUp) {
      if (auto value = read(fact)) return value;
      if (failure()) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  void postFailure(const std::string& why) const { post("viewer.failed", why); }
  std::optional<std::string> failure() const { return read("viewer.failed"); }

 private:
  std::filesystem::path folder_;
};

}  // namespace varnox::bench
