/*
 * Checks by tables how an address is split into what a connection needs, which texts are refused,
 * and which hosts count as this computer. Nothing here touches the network.
 */
#include <gtest/gtest.h>

#include "platform/http/ServiceUrl.hpp"

namespace varnox::platform {
namespace {

TEST(ServiceUrlTest, SplitsWhatAConnectionNeeds) {
  struct Case {
    const char* text;
    ServiceUrl::Scheme scheme;
    const char* host;
    std::uint16_t port;
    const char* target;
    const char* hostHeader;
  };
  // Without a port the scheme supplies 443 or 80, and the Host header omits it; 8080 and 9000 are
  // given and appear there. The brackets around ::1 are dropped from host but return in the
  // header. A missing path becomes "/", even before a lone query.
  const Case cases[] = {
      {"https://api.example.com", ServiceUrl::Scheme::https, "api.example.com", 443, "/", "api.example.com"},
      {"http://127.0.0.1:8080/api/v1/me?x=1", ServiceUrl::Scheme::http, "127.0.0.1", 8080, "/api/v1/me?x=1",
       "127.0.0.1:8080"},
      {"wss://cloud.example/v1/ws?device_id=a&role=both", ServiceUrl::Scheme::wss, "cloud.example", 443,
       "/v1/ws?device_id=a&role=both", "cloud.example"},
      {"ws://[::1]:9000/v1/ws", ServiceUrl::Scheme::ws, "::1", 9000, "/v1/ws", "[::1]:9000"},
      {"http://localhost?only=query", ServiceUrl::Scheme::http, "localhost", 80, "/?only=query", "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ServiceUrl> url = ServiceUrl::parse(c.text);
    // Stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
    EXPECT_EQ(url->hostHeader(), c.hostHeader);
  }
}

TEST(ServiceUrlTest, RefusesWhatNoConnectionShouldBeMadeTo) {
  for (const char* text : {"", "api.example.com", "/v1/me", "ftp://example.com/", "https://user:pw@example.com/",
                           "https://example.com/#fragment", "https://example.com:0/", "https://example.com:70000/",
                           "https:///path", "https://[v1.x]/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ServiceUrl::parse(text).has_value());
  }
}

TEST(ServiceUrlTest, OnlyThisComputerIsLoopback) {
  for (const char* host : {"localhost", "127.0.0.1", "127.8.9.10", "::1"}) EXPECT_TRUE(isLoopbackHost(host)) << host;
  // A name that merely begins with a loopback name can belong to any computer, so comparing
  // prefixes would not do.
  for (const char* host : {"localhost.example.com", "128.0.0.1", "0.0.0.0", "192.168.1.2", "::", "example.com",
                           "127.0.0.1.example.com", ""}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace varnox::platform
