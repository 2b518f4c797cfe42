#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace varnox::test {

// The few facts the two programs of a run tell each other (the PIN, "the
// picture changed", "disconnected"), as files in a folder both can read:
// each fact is written beside its place and renamed into it, so a reader
// sees it whole or not at all.
class RoleExchange {
 public:
  explicit RoleExchange(std::filesystem::path folder) : folder_(std::move(folder)) {}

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

  // A role that gives up says why, so that the other stops waiting for it.
  void postFailure(const std::string& role, const std::string& why) const { post(role + ".failed", why); }
  std::optional<std::string> failureOf(const std::string& role) const { return read(role + ".failed"); }

 private:
  std::filesystem::path folder_;
};

}  // namespace varnox::test
