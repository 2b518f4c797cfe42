#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>

typedef struct ssl_st SSL;

namespace varnox::platform {

// The certificates a client accepts a server's chain from.
struct TlsTrust {
  // The system's trust store (ca-certificates).
  bool systemStore = true;
  // One or more further CA certificates in PEM form; tests put the stand-in
  // cloud's own authority here.
  std::string extraAuthoritiesPem;

  static TlsTrust system() { return {}; }
  // Only the given authorities, not the system's.
  static TlsTrust only(std::string authoritiesPem) { return {false, std::move(authoritiesPem)}; }
};

// A client context that verifies every server's chain against the trust and
// speaks TLS 1.2 or later. Nothing when the trust cannot be loaded (a
// malformed PEM text).
std::shared_ptr<boost::asio::ssl::context> makeClientTlsContext(const TlsTrust& trust);

// Asks the connection for the host name (SNI, unless the host is an IP
// address) and to refuse a certificate that is not issued for it. False when
// OpenSSL refuses the name.
bool requireServerIdentity(SSL* ssl, const std::string& host);

// Whether a failed handshake failed on the certificate (chain or name) rather
// than on the connection or the protocol.
bool certificateWasRejected(SSL* ssl);

}  // namespace varnox::platform
