/*
 * Turns TcpError values and Asio completion codes into std::error_code, so that callers can
 * compare failures in one form whichever library reported them.
 */
#include "platform/net/TcpError.hpp"

#include <cerrno>

#include <boost/asio/error.hpp>

#include "platform/base/SysResult.hpp"

namespace varnox::platform {
namespace {

class TcpErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "varnox.tcp"; }
  std::string message(int code) const override {
    switch (static_cast<TcpError>(code)) {
      case TcpError::connectTimedOut:
        return "TCP connection timed out";
      case TcpError::endOfStream:
        return "TCP connection closed by peer";
    }
    return "TCP error";
  }
};

}  // namespace

// Categories compare by address, so the codes must share this one instance; the language makes its
// first initialisation thread-safe.
const std::error_category& tcpErrorCategory() {
  // Never destroyed: completions on the dispatch pool may still compare codes
  // while the process exits.
  static const TcpErrorCategory* category = new TcpErrorCategory;
  return *category;
}

std::error_code make_error_code(TcpError error) { return {static_cast<int>(error), tcpErrorCategory()}; }

std::error_code fromAsio(const boost::system::error_code& error) {
  if (!error) return {};
  if (error == boost::asio::error::operation_aborted) return sysError(ECANCELED);
  // End of stream is in an Asio category, not the system one, so it needs its own case; the enum
  // converts through make_error_code.
  if (error == boost::asio::error::eof) return TcpError::endOfStream;
  if (error.category() == boost::system::system_category()) return sysError(error.value());
  // Resolver failures, for instance, keep their own category and value.
  return error;
}

}  // namespace varnox::platform
