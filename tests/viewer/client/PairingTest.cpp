/*
 * Runs the viewer's pairing against a scripted host and checks the profile or the error it ends
 * with. A Pairing starts the exchange in its constructor, the test thread then plays the host's
 * side on the accepted session, and result() collects the outcome through a future. The host's
 * part has to run before result() is asked for, because the viewer waits for its replies. Success
 * and failure are both flattened into plain values, so tables of cases can be compared field by
 * field.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/codec/Base64.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/base/Error.hpp"
#include "tests/viewer/client/ClientHarness.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

// How one pairing ended: the profile, or the failure's domain, code and text.
struct Paired {
  std::optional<HostProfile> profile;
  std::string domain;
  // Zero, with an empty domain and text, is what a successful pairing leaves here.
  int code = 0;
  std::string text;
};

class Pairing {
 public:
  Pairing(const ScriptedHost& host, const std::string& pin, std::optional<std::string> expectedKey = std::nullopt,
          std::string address = "127.0.0.1", ClientTunables tunables = ClientTunables{}) {
    PairingEnvironment environment;
    environment.tunables = tunables;
    // The lambda holds its own reference to the identity, so the key stays alive even if pairing
    // still asks for it after this object is gone.
    environment.identity = [identity = identity_] { return identity->get(); };
    // A promise can only be moved, so it is shared to let the callback be copied and to outlive
    // this constructor, which returns while pairing is still running.
    auto promise = std::make_shared<std::promise<Paired>>();
    result_ = promise->get_future();
    VarnoxClient::pair(
        address, host.tcpPort(), pin, expectedKey, "Test Viewer",
        [promise](platform::Outcome<HostProfile> outcome) {
          Paired paired;
          // get() throws the failure that the outcome holds; it is turned into values here because
          // the test thread needs to compare them.
          try {
            paired.profile = outcome.get();
          } catch (const varnox::DomainError& error) {
            paired.domain = error.domain();
            paired.code = error.code();
            paired.text = error.what();
          }
          promise->set_value(std::move(paired));
        },
        environment);
  }

  // May be called once, since get() empties the future. The bounded wait turns a pairing that
  // hangs into a test error.
  Paired result() {
    if (result_.wait_for(hostPatience) != std::future_status::ready) throw HostScriptError("pairing never ended");
    return result_.get();
  }
  const TestIdentity& identity() const { return *identity_; }

 private:
  std::shared_ptr<TestIdentity> identity_ = std::make_shared<TestIdentity>();
  std::future<Paired> result_;
};

TEST(Pairing, TheRightPinGivesTheHostsProfile) {
  ScriptedHost host;
  // The expected key is the host's own, so this run also passes the key comparison.
  Pairing pairing(host, "246810", host.publicKeyB64());
  auto session = host.accept();
  PairingScript script;
  script.pin = "246810";
  script.hostName = "Studio";
  PairingResult exchange = session->runPairing(script);
  EXPECT_TRUE(exchange.proofMatched);
  EXPECT_EQ(exchange.hello["client_name"], "Test Viewer");
  EXPECT_EQ(exchange.hello["client_id"], pairing.identity().clientId());
  const platform::Key32 viewerKey = pairing.identity().publicKey();
  EXPECT_EQ(*base64Decode(exchange.hello["client_ed25519_pub"].get<std::string>()),
            Bytes(viewerKey.begin(), viewerKey.end()));
  Paired paired = pairing.result();
  ASSERT_TRUE(paired.profile) << paired.text;
  EXPECT_EQ(paired.profile->name, "Studio");
  EXPECT_EQ(paired.profile->address, "127.0.0.1");
  EXPECT_EQ(paired.profile->tcpPort, host.tcpPort());
  // This is not the fallback of 48111 that the last test expects, so the port must have come from
  // the host.
  EXPECT_EQ(paired.profile->udpPort, 48200);
  EXPECT_EQ(paired.profile->serverEd25519PubB64, host.publicKeyB64());
  EXPECT_EQ(paired.profile->fingerprint, VarnoxCrypto::fingerprintShort(host.identity().publicKeyRaw()));
  EXPECT_TRUE(paired.profile->lastConnectedAt.has_value());
  EXPECT_FALSE(paired.profile->cloudDeviceId.has_value());
  // The connection is closed either way.
  EXPECT_NO_THROW(session->readUntilClosed());
}

// What the host does, and how pairing ends: every failure with its text and no profile.
struct PairingRow {
  const char* name;
  std::string pin;
  std::function<void(HostSession&)> host;
  std::string domain;
  // Within the Varnox domain, 1 is a failure up to and including the challenge, 2 one at the
  // result, and -1 a closed connection.
  int code;
  std::string text;
};

std::vector<PairingRow> pairingRows() {
  const std::string mismatch = "Incorrect pairing PIN or host key mismatch";
  // Turns a change to the default script into a host that plays the changed exchange. The default
  // PIN is 123456, so a row using script fails through its change alone, except the first, which
  // changes nothing and gives the viewer 111111. The change is captured by value because the rows
  // outlive this function.
  auto script = [](auto change) {
    return [change](HostSession& s) {
      PairingScript pairing;
      change(pairing);
      s.runPairing(pairing);
    };
  };
  return {
      {"a wrong PIN", "111111", script([](PairingScript&) {}), "Varnox", 2, "Incorrect pairing PIN"},
      {"a refusal without its text", "123456", script([](PairingScript& p) {
         // The whole object is replaced, which also removes any error text and so brings out the
         // viewer's own wording.
         p.alterResult = [](nlohmann::json& r) { r = {{"type", "pair_result"}, {"ok", false}}; };
       }),
       "Varnox", 2, "Pairing confirmation failed"},
      {"ok as a number", "123456",
       script([](PairingScript& p) { p.alterResult = [](nlohmann::json& r) { r["ok"] = 1; }; }), "Varnox", 2,
       "Pairing confirmation failed"},
      {"no pairing window", "123456",
       [](HostSession& s) {
         // The hello is taken off the connection first, so the reply answers a request that was
         // really made.
         s.readPlain();
         s.writePlain({{"type", "pair_error"}, {"error", "Pairing window is closed"}});
       },
       "Varnox", 1, "Pairing window is closed"},
      {"another reply without a text", "123456",
       [](HostSession& s) {
         s.readPlain();
         s.writePlain({{"type", "auth_ok"}});
       },
       "Varnox", 1, "Host rejected pairing request"},
      {"a result in place of the challenge", "123456",
       [](HostSession& s) {
         s.readPlain();
         s.writePlain({{"type", "pair_result"}, {"ok", true}});
       },
       "Varnox", 1, "Host rejected pairing request"},
      {"a host name that is no text", "123456", script([](PairingScript& p) {
         // The viewer gives up on the challenge itself and sends no confirmation, so the host must
         // not wait for one.
         p.readConfirm = false;
         p.alterChallenge = [](nlohmann::json& c) { c["host_name"] = 5; };
       }),
       "Varnox", 1, "Host rejected pairing request"},
      {"a host key that does not decode", "123456", script([](PairingScript& p) {
         p.readConfirm = false;
         // The space makes this invalid as strict base64, although its letters alone would decode.
         p.alterChallenge = [](nlohmann::json& c) { c["server_ed25519_pub"] = "AAAA AAAA"; };
       }),
       "Varnox", 1, "Host rejected pairing request"},
      {"a host key of 31 bytes", "123456", script([](PairingScript& p) {
         p.readConfirm = false;
         // Valid base64, but one byte short of the 32 that an Ed25519 key has, so only the length
         // check can refuse it.
         p.alterChallenge = [](nlohmann::json& c) { c["server_ed25519_pub"] = base64Encode(Bytes(31, 1)); };
       }),
       "Varnox", 1, "Host rejected pairing request"},
      {"an agreement key of 31 bytes", "123456", script([](PairingScript& p) {
         p.readConfirm = false;
         // Unlike the signing key above, this one gets as far as the key agreement, so the error
         // carries the crypto layer's domain and text.
         p.alterChallenge = [](nlohmann::json& c) { c["server_x25519_pub"] = base64Encode(Bytes(31, 1)); };
       }),
       "PlatformCrypto", 1, "Incorrect cryptographic key size"},
      {"no host proof", "123456",
       script([](PairingScript& p) { p.alterResult = [](nlohmann::json& r) { r.erase("server_proof"); }; }),
       "VarnoxCrypto", 5, mismatch},
      {"a wrong host proof", "123456", script([](PairingScript& p) {
         p.alterResult = [](nlohmann::json& r) { r["server_proof"] = base64Encode(Bytes(32, 7)); };
       }),
       "VarnoxCrypto", 5, mismatch},
      {"the host closes after the hello", "123456",
       [](HostSession& s) {
         s.readPlain();
         s.close();
       },
       "Varnox", -1, "Connection closed by host"},
  };
}

TEST(Pairing, EachWrongCaseEndsWithItsTextAndNoProfile) {
  for (const PairingRow& row : pairingRows()) {
    SCOPED_TRACE(row.name);
    // Each row gets a new host and a new identity, so no pairing can influence the next.
    ScriptedHost host;
    Pairing pairing(host, row.pin);
    auto session = host.accept();
    row.host(*session);
    Paired paired = pairing.result();
    EXPECT_FALSE(paired.profile.has_value());
    EXPECT_EQ(paired.domain, row.domain);
    EXPECT_EQ(paired.code, row.code);
    EXPECT_EQ(paired.text, row.text);
  }
}

TEST(Pairing, AnExpectedKeyIsComparedAsTextBeforeAnyProof) {
  // Either suffix may still decode to the same key in a lenient decoder, so a comparison of
  // decoded bytes could let it pass.
  for (std::string expected : {std::string("\n"), std::string("=")}) {
    ScriptedHost host;
    Pairing pairing(host, "123456", host.publicKeyB64() + expected);
    auto session = host.accept();
    PairingScript script;
    script.readConfirm = false;
    session->runPairing(script);
    Paired paired = pairing.result();
    EXPECT_EQ(paired.text, "Incorrect pairing PIN or host key mismatch");
    // No pair_confirm followed: the viewer only closed.
    EXPECT_TRUE(session->readUntilClosed().empty());
  }
  // An empty expected key checks nothing.
  ScriptedHost host;
  Pairing pairing(host, "123456", std::string());
  auto session = host.accept();
  session->runPairing();
  EXPECT_TRUE(pairing.result().profile.has_value());
}

TEST(Pairing, ASilentHostTimesOut) {
  ScriptedHost host;
  ClientTunables tunables;
  // Shortened so that the test does not sit through the normal time-out.
  tunables.handshakeIoTimeout = 200ms;
  Pairing pairing(host, "123456", std::nullopt, "127.0.0.1", tunables);
  auto session = host.accept();
  // The session stays open after the hello is read, so what the viewer meets is silence and not a
  // closed connection.
  session->readPlain();
  Paired paired = pairing.result();
  EXPECT_EQ(paired.code, -2);
  EXPECT_EQ(paired.text, "Handshake read timed out");
  EXPECT_NO_THROW(session->readUntilClosed());
}

TEST(Pairing, AMediaPortThatIsNoPortGivesTheDefault) {
  // The first value is a good port number but written as text, which does not count. Null stands
  // for leaving the field out, and is turned into an empty optional below.
  for (nlohmann::json port : {nlohmann::json("48200"), nlohmann::json(70000), nlohmann::json(0), nlohmann::json()}) {
    SCOPED_TRACE(port.dump());
    ScriptedHost host;
    Pairing pairing(host, "123456", std::nullopt, "localhost");
    auto session = host.accept();
    PairingScript script;
    script.udpPort = port.is_null() ? std::nullopt : std::optional(port);
    session->runPairing(script);
    Paired paired = pairing.result();
    ASSERT_TRUE(paired.profile) << paired.text;
    EXPECT_EQ(paired.profile->udpPort, 48111);
    // The address is kept as given.
    EXPECT_EQ(paired.profile->address, "localhost");
  }
}

}  // namespace
}  // namespace varnox::test
