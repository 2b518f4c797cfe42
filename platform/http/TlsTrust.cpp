/*
 * Sets up the TLS checks a client makes of a server, in two stages. makeClientTlsContext builds
 * the shared context that verifies chains, and requireServerIdentity then binds one connection to
 * one host. The latter has to run before the handshake, which is when OpenSSL applies the name;
 * certificateWasRejected reads the outcome afterwards.
 */
#include "platform/http/TlsTrust.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

namespace varnox::platform {

std::shared_ptr<boost::asio::ssl::context> makeClientTlsContext(const TlsTrust& trust) {
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  boost::system::error_code error;
  context->set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                           boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                           boost::asio::ssl::context::no_tlsv1_1,
                       error);
  if (error) return nullptr;
  context->set_verify_mode(boost::asio::ssl::verify_peer, error);
  if (error) return nullptr;
  if (trust.systemStore) {
    // A machine without a system store still works with the extra authorities.
    context->set_default_verify_paths(error);
  }
  if (!trust.extraAuthoritiesPem.empty()) {
    context->add_certificate_authority(boost::asio::buffer(trust.extraAuthoritiesPem), error);
    if (error) return nullptr;
  }
  return context;
}

bool requireServerIdentity(SSL* ssl, const std::string& host) {
  boost::system::error_code notAnAddress;
  // Parsing serves only to tell the two kinds of host apart: an IP literal is matched against the
  // certificate's address entries and gets no SNI.
  boost::asio::ip::make_address(host, notAnAddress);
  if (!notAnAddress) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return false;
  // A wildcard must fill a whole label: * can still match one, www* cannot.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(ssl, host.c_str()) == 1;
}

bool certificateWasRejected(SSL* ssl) {
  // OpenSSL also reports X509_V_OK when no certificate arrived, so a connection lost before that
  // point gives false.
  long result = SSL_get_verify_result(ssl);
  return result != X509_V_OK;
}

}  // namespace varnox::platform
