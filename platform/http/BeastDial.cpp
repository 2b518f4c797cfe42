/*
 * Sorts connection and handshake errors into HttpError codes and filters resolved addresses before
 * dialling.
 */
#include "platform/http/BeastDial.hpp"

#include <boost/beast/core/error.hpp>

namespace varnox::platform::beastdial {

HttpError::Code connectFailure(const boost::system::error_code& error) {
  if (error == beast::error::timeout) return HttpError::Code::timedOut;
  return HttpError::Code::cannotConnect;
}

HttpError::Code handshakeFailure(const boost::system::error_code& error, SSL* ssl) {
  // The timeout is tested first, so a handshake that ran out of time is never reported as a
  // certificate problem.
  if (error == beast::error::timeout) return HttpError::Code::timedOut;
  if (certificateWasRejected(ssl)) return HttpError::Code::certificateRejected;
  return HttpError::Code::secureChannelFailed;
}

std::vector<tcp::endpoint> usableEndpoints(const tcp::resolver::results_type& results, bool encrypted) {
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) {
    // For cleartext, one loopback and one public address leave just the loopback one; if none is
    // left, dial refuses the connection.
    if (encrypted || entry.endpoint().address().is_loopback()) endpoints.push_back(entry.endpoint());
  }
  return endpoints;
}

}  // namespace varnox::platform::beastdial
