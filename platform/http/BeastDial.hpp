#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "platform/http/HttpError.hpp"
#include "platform/http/ServiceUrl.hpp"
#include "platform/http/TlsTrust.hpp"

// The first steps every HTTP exchange and WebSocket share: resolving the
// host, connecting, and for an encrypted address the TLS handshake with the
// server's certificate checked against the trust and the host name.
namespace varnox::platform::beastdial {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <typename Stream>
inline constexpr bool isTls = std::is_same_v<Stream, TlsStream>;

// The failure of a connecting step, as the user is told of it.
HttpError::Code connectFailure(const boost::system::error_code& error);
HttpError::Code handshakeFailure(const boost::system::error_code& error, SSL* ssl);

// The resolved addresses an unencrypted connection may use: loopback ones
// only, so that a name that resolves elsewhere never carries cleartext off
// this computer.
std::vector<tcp::endpoint> usableEndpoints(const tcp::resolver::results_type& results, bool encrypted);

// The step after connecting: nothing for cleartext; for TLS the handshake,
// with the certificate checked for the host.
template <typename Done>
void secure(PlainStream&, const ServiceUrl&, std::chrono::milliseconds, Done done) {
  done(std::optional<HttpError::Code>());
}

template <typename Done>
void secure(TlsStream& stream, const ServiceUrl& url, std::chrono::milliseconds stepTimeout, Done done) {
  if (!requireServerIdentity(stream.native_handle(), url.host)) {
    return done(std::optional<HttpError::Code>(HttpError::Code::invalidAddress));
  }
  beast::get_lowest_layer(stream).expires_after(stepTimeout);
  stream.async_handshake(
      net::ssl::stream_base::client, [&stream, done = std::move(done)](const boost::system::error_code& error) mutable {
        if (error) {
          return done(std::optional<HttpError::Code>(handshakeFailure(error, stream.native_handle())));
        }
        done(std::optional<HttpError::Code>());
      });
}

// Resolves, connects and (for TLS) handshakes, each step limited to
// `stepTimeout`; then calls done with nothing, or with the failure. The
// caller keeps the stream, the resolver and the address alive until done runs.
template <typename Stream, typename Done>
void dial(Stream& stream, tcp::resolver& resolver, const ServiceUrl& url, std::chrono::milliseconds stepTimeout,
          Done done) {
  resolver.async_resolve(url.host, std::to_string(url.port),
                         [&stream, &url, stepTimeout, done = std::move(done)](
                             const boost::system::error_code& error, tcp::resolver::results_type results) mutable {
                           if (error) return done(std::optional<HttpError::Code>(HttpError::Code::hostNotFound));
                           std::vector<tcp::endpoint> endpoints = usableEndpoints(results, url.encrypted());
                           if (endpoints.empty()) {
                             return done(std::optional<HttpError::Code>(
                                 results.empty() ? HttpError::Code::hostNotFound : HttpError::Code::cleartextRefused));
                           }
                           beast::tcp_stream& tcpLayer = beast::get_lowest_layer(stream);
                           tcpLayer.expires_after(stepTimeout);
                           tcpLayer.async_connect(endpoints, [&stream, &url, stepTimeout, done = std::move(done)](
                                                                 const boost::system::error_code& connectError,
                                                                 const tcp::endpoint&) mutable {
                             if (connectError) {
                               return done(std::optional<HttpError::Code>(connectFailure(connectError)));
                             }
                             secure(stream, url, stepTimeout, std::move(done));
                           });
                         });
}

}  // namespace varnox::platform::beastdial
