#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace varnox::ui {

// Whether the program starts when the user logs in.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual bool isEnabled() const = 0;
  // Empty on success.
  virtual std::error_code setEnabled(bool enabled) = 0;
};

// Launch at login as the user's XDG autostart entry
// <config>/autostart/varnox.desktop: written whole or not at all, removed to
// switch off. An entry that cannot be read or does not start the program
// reads as off, and is replaced by the next switch on.
class XdgAutostart final : public LoginItem {
 public:
  static constexpr const char* entryName = "varnox.desktop";

  // `configDirectory` is the user's XDG config folder; `executable` the
  // absolute path the entry starts.
  XdgAutostart(std::filesystem::path configDirectory, std::filesystem::path executable);
  // The user's config folder and this very program.
  static XdgAutostart forThisProgram();

  std::filesystem::path folder() const { return configDirectory_ / "autostart"; }
  std::filesystem::path entryPath() const { return folder() / entryName; }

  bool isEnabled() const override;
  std::error_code setEnabled(bool enabled) override;

 private:
  std::filesystem::path configDirectory_;
  std::filesystem::path executable_;
};

}  // namespace varnox::ui
