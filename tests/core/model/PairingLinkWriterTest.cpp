/*
 * Checks the text of a written pairing link and that PairingURI::parse recovers the same values
 * from it. A small builder fills just the profile fields that a link carries. Text that is not
 * valid UTF-8 yields no link.
 */
#include <gtest/gtest.h>

#include "core/model/PairingLinkWriter.hpp"
#include "core/model/PairingURI.hpp"

namespace varnox {
namespace {

HostProfile profile(std::string address, std::uint16_t port, std::string key, std::string name) {
  HostProfile host;
  host.address = std::move(address);
  host.tcpPort = port;
  host.serverEd25519PubB64 = std::move(key);
  host.name = std::move(name);
  return host;
}

TEST(PairingLinkWriterTest, WritesTheKeysInOrderWithEncodedValues) {
  // In the key, plus, slash and equals signs are escaped, since they could be misread inside a
  // query. The letter ü stays as it is, while the apostrophe and the space are escaped.
  EXPECT_EQ(writePairingLink(profile("192.168.1.20", 48110, "ab+/cd==", "Ada's Büro"), "012345"),
            "varnox://pair?host=192.168.1.20&port=48110&pub=ab%2B%2Fcd%3D%3D&pin=012345&name=Ada%27s%20Büro");
  // A profile with port 0 is written with the default port 48110.
  EXPECT_EQ(writePairingLink(profile("127.0.0.1", 0, "K", "x"), "999999"),
            "varnox://pair?host=127.0.0.1&port=48110&pub=K&pin=999999&name=x");
}

TEST(PairingLinkWriterTest, TheViewersReaderGetsBackWhatTheHostWrote) {
  for (const HostProfile& host : {
           profile("10.0.0.7", 48110, "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq8=", "Living Room"),
           profile("172.16.4.2", 51234, "+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/8=", "Café & Co. 100%"),
           profile("169.254.9.9", 1, "AAAA", "日本語のホスト"),
           profile("192.168.0.2", 65535, "AAAA", "a=b&c=d?e#f"),
       }) {
    std::optional<std::string> link = writePairingLink(host, "000042");
    ASSERT_TRUE(link);
    std::optional<PairingURI> read = PairingURI::parse(*link);
    ASSERT_TRUE(read) << *link;
    EXPECT_EQ(read->host, host.address);
    EXPECT_EQ(read->port, host.tcpPort);
    EXPECT_EQ(read->serverPubB64, host.serverEd25519PubB64);
    EXPECT_EQ(read->pin, "000042");
    EXPECT_EQ(read->name, host.name);
  }
}

TEST(PairingLinkWriterTest, IllFormedTextWritesNoLink) {
  // The byte FF never occurs in UTF-8, and C3 in the next case lacks its second byte.
  EXPECT_FALSE(writePairingLink(profile("127.0.0.1", 48110, "AAAA", "bad \xFF name"), "123456"));
  EXPECT_FALSE(writePairingLink(profile("127.0.0.1", 48110, "AAAA", "ok"), "12\xC3"));
}

}  // namespace
}  // namespace varnox
