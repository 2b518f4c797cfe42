#pragma once

#include <string>
#include <utility>

namespace varnox {

// The connection state of one viewer session. The three cases with a message
// carry a ready-made text for the user.
class ConnectionPhase {
 public:
  enum class Case { connecting, reconnecting, failed, disconnected, connected };

  ConnectionPhase() = default;

  static ConnectionPhase connecting(std::string message) { return {Case::connecting, std::move(message)}; }
  static ConnectionPhase reconnecting(std::string message) { return {Case::reconnecting, std::move(message)}; }
  static ConnectionPhase failed(std::string message) { return {Case::failed, std::move(message)}; }
  static ConnectionPhase disconnected() { return {Case::disconnected, {}}; }
  static ConnectionPhase connected() { return {Case::connected, {}}; }

  Case kind() const { return case_; }
  // Empty for the cases without a message.
  const std::string& message() const { return message_; }
  bool isConnected() const { return case_ == Case::connected; }

  bool operator==(const ConnectionPhase&) const = default;

 private:
  ConnectionPhase(Case phase, std::string message) : case_(phase), message_(std::move(message)) {}

  Case case_ = Case::disconnected;
  std::string message_;
};

}  // namespace varnox
