/*
 * Tests the host's access PIN on two levels. The first fixture drives a HostAccessPin over an
 * in-memory secret store and a clock moved by hand: set() writes a salted record, and verify()
 * checks an offered PIN against it and counts failures towards a lockout. The second runs a host
 * with a PIN set and lets a scripted viewer meet the lock over sealed messages. Lockouts and
 * answer delays follow the test's clock, so a test must advance it at the right point, after the
 * host has the PIN.
 */
#include <gtest/gtest.h>

#include "host/server/HostAccessPin.hpp"
#include "platform/base/Error.hpp"
#include "tests/host/server/HostServerHarness.hpp"

namespace varnox::test {
namespace {

// A secret store whose reads or writes can be made to fail.
class FlakySecrets final : public platform::SecretStore {
 public:
  // Items are kept by account alone; the first argument is ignored. A failed read is reported
  // apart from a missing item, because the code under test must not take "cannot tell" for "no
  // PIN".
  Read read(std::string_view, std::string_view account) const override {
    if (failReads) return Read::failed(EIO);
    auto found = items.find(std::string(account));
    return found == items.end() ? Read::notFound() : Read::found(found->second);
  }
  bool replace(std::string_view, std::string_view account, ByteView value) override {
    // Returns before touching the map, so a failed write leaves the earlier record in place.
    if (failWrites) return false;
    items[std::string(account)] = Bytes(value.begin(), value.end());
    return true;
  }
  bool remove(std::string_view, std::string_view account) override {
    items.erase(std::string(account));
    return true;
  }

  bool failReads = false;
  bool failWrites = false;
  std::map<std::string, Bytes> items;
};

class HostAccessPinTest : public ::testing::Test {
 protected:
  // Each member here is built from those above it, so the order matters. The test keeps its own
  // pointer to the store in order to switch failures on and off while the PIN object is using it.
  std::shared_ptr<FlakySecrets> secrets = std::make_shared<FlakySecrets>();
  KeychainStore keychain{secrets};
  ManualClock clock;
  HostAccessPin pin{keychain, clock};

  // Writes the record past set(), so a test can plant forms that set() would not produce.
  void storeRaw(std::string_view text) { keychain.saveString(text, HostAccessPin::keychainAccount); }
};

TEST_F(HostAccessPinTest, TrimmedPinsOfFourToThirtyTwoCharactersAreStoredSalted) {
  struct Case {
    std::string pin;
    bool accepted;
  };
  // Length is judged after trimming, so a PIN of blanks alone is too short. The escaped bytes are
  // one four-byte character repeated four times, the smallest accepted count. "pass word" comes
  // last because the checks after the loop need it to be the stored PIN.
  for (const Case& c :
       {Case{"123", false}, Case{std::string(33, '7'), false}, Case{" \t\n ", false}, Case{std::string(32, '7'), true},
        Case{"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", true},
        Case{"  pass word \r\n", true}}) {
    if (c.accepted) {
      EXPECT_NO_THROW(pin.set(c.pin)) << c.pin;
    } else {
      // Caught by hand instead of with EXPECT_THROW, since the domain, code and text are checked
      // too.
      try {
        pin.set(c.pin);
        ADD_FAILURE() << "accepted " << c.pin;
      } catch (const DomainError& error) {
        EXPECT_EQ(error.domain(), "VarnoxHost");
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "Access PIN must be 4\u201332 characters.");
      }
    }
  }
  // An offered PIN is trimmed at its ends like a stored one, but the space inside it counts.
  EXPECT_TRUE(pin.verify("pass word"));
  EXPECT_TRUE(pin.verify(" pass word\n"));
  EXPECT_FALSE(pin.verify("password"));

  const std::string first = *keychain.loadString(HostAccessPin::keychainAccount);
  // Storing the same PIN again must give a different record, which shows that the salt is new each
  // time.
  pin.set("pass word");
  const std::string second = *keychain.loadString(HostAccessPin::keychainAccount);
  EXPECT_EQ(first.size(), 72u);
  EXPECT_EQ(first.rfind("v2:", 0), 0u);
  EXPECT_NE(first, second);
  EXPECT_TRUE(pin.verify("pass word"));
}

TEST_F(HostAccessPinTest, LockoutsGrowFromTheFifthFailureAndAreNotResetByTime) {
  pin.set("4242");
  // Four failures are free of any lockout; the fifth brings 30 seconds.
  for (int failure = 1; failure <= 4; ++failure) {
    EXPECT_FALSE(pin.verify("0000"));
    EXPECT_EQ(pin.lockoutRemaining(), std::nullopt) << failure;
  }
  EXPECT_FALSE(pin.verify("0000"));
  EXPECT_EQ(pin.lockoutRemaining(), 30);
  // 200 ms are left of the 30 seconds, and the remainder is rounded up to 1, so a running lockout
  // is not shown as 0.
  clock.advance(std::chrono::milliseconds(29'800));
  EXPECT_EQ(pin.lockoutRemaining(), 1);
  clock.advance(200ms);
  EXPECT_EQ(pin.lockoutRemaining(), std::nullopt);
  // Failures six to nine. Each lockout doubles the one before, from 30 to 60, 120 and 240, and
  // then stays at 240. The clock is moved by exactly the lockout, which ends the wait but keeps
  // the count.
  for (int expected : {60, 120, 240, 240}) {
    EXPECT_FALSE(pin.verify("0000"));
    EXPECT_EQ(pin.lockoutRemaining(), expected);
    clock.advance(std::chrono::seconds(expected));
  }
  // A right PIN resets the count: the next failure is again the first.
  EXPECT_TRUE(pin.verify("4242"));
  EXPECT_FALSE(pin.verify("0000"));
  EXPECT_EQ(pin.lockoutRemaining(), std::nullopt);
}

TEST_F(HostAccessPinTest, StoredRecordsOfEveryForm) {
  struct Case {
    std::string record;
    std::string offered;
    bool matches;
  };
  // Two forms are accepted: salt and hash without a prefix, and "v2:" followed by salt and hash.
  // Each has its own hash function.
  const std::string legacy = "salt-text:" + HostAccessPin::hashV1("salt-text", "1357");
  const std::string current = "v2:S:" + HostAccessPin::hashV2("S", "1357");
  for (const Case& c : {
           // The records with no hash or an empty one match nothing. The last case shows that
           // leading colons do not keep the salt and hash from being found.
           Case{legacy, "1357", true},
           Case{legacy, "1358", false},
           Case{current, "1357", true},
           Case{"v2:" + std::string("no-colon-here"), "1357", false},
           Case{"v2:S:", "1357", false},
           Case{"::salt-text:" + HostAccessPin::hashV1("salt-text", "1357"), "1357", true},
       }) {
    storeRaw(c.record);
    EXPECT_EQ(pin.verify(c.offered), c.matches) << c.record;
  }
  // Records without a hash never count a failure.
  storeRaw("v2:nothing");
  // Six tries are one more than would bring a lockout if they were counted.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(pin.verify("1357"));
  EXPECT_EQ(pin.lockoutRemaining(), std::nullopt);
}

TEST_F(HostAccessPinTest, AnUnreadableRecordFailsClosed) {
  pin.set("2468");
  secrets->failReads = true;
  // Even the right PIN is refused while the store can't be read. Treating the error as "no PIN"
  // would let any PIN in.
  EXPECT_FALSE(pin.verify("2468"));
  // A second object over the same store has no memory of the earlier set(), so it has to take the
  // failed read itself as a sign that a PIN exists.
  HostAccessPin afterRestart(keychain, clock);
  EXPECT_TRUE(afterRestart.hasPin());
  secrets->failReads = false;
  // These bytes are not valid UTF-8, so the record can be read but is not text.
  storeRaw("\xFF\xFE not text");
  EXPECT_FALSE(pin.verify("anything"));
  EXPECT_EQ(pin.lockoutRemaining(), std::nullopt);
  // Clearing works on an unreadable record as well, and without a PIN verify() accepts anything.
  pin.clear();
  EXPECT_FALSE(pin.hasPin());
  EXPECT_TRUE(pin.verify("anything"));
}

TEST_F(HostAccessPinTest, AFailedWriteIsReportedAndTheStoredStateHolds) {
  secrets->failWrites = true;
  try {
    pin.set("1234");
    ADD_FAILURE() << "a PIN that was not stored was accepted";
  } catch (const DomainError& error) {
    // Code 2 tells a failed write from code 1, the wrong length.
    EXPECT_EQ(error.code(), 2);
  }
  EXPECT_FALSE(pin.hasPin());
  EXPECT_TRUE(pin.verify("whatever"));
  secrets->failWrites = false;
  pin.set("1234");
  secrets->failWrites = true;
  // A failed change must leave the old PIN working, not remove it or put the new one in force.
  EXPECT_THROW(pin.set("5678"), DomainError);
  EXPECT_TRUE(pin.hasPin());
  EXPECT_TRUE(pin.verify("1234"));
}

// The PIN as a viewer meets it.
class HostLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.startListening();
    // Pairing is done up front, so the tests can authenticate straight away. The PIN is set with
    // blanks around it, while the viewers unlock with 9876.
    identity = host.pairedIdentity("locked-viewer");
    onMain([&] { host.server->setAccessPin("  9876 "); });
  }
  // Once the host has the wrong PIN (the pong to a later ping shows it),
  // lets the time pass after which it answers.
  void waitOutTheAnswer(ScriptedViewer& viewer) {
    // If the clock moved before the host had the PIN, the 800 ms would start only after the jump
    // and the answer would not come. A failed ASSERT here leaves this helper, not the test that
    // called it.
    viewer.sendSealed({{"type", "ping"}, {"ts_us", 1}});
    ASSERT_TRUE(viewer.readSealedOfType("pong"));
    host.clock.advance(800ms);
  }

  HostServerHarness host;
  ScriptedViewer::Identity identity;
};

TEST_F(HostLockTest, ALockedSessionServesOnlyUnlockPingAndDisconnect) {
  EXPECT_TRUE(host.server->hasAccessPin().get());
  EXPECT_TRUE(eventually([&] { return host.account->pinFlags() == std::vector<bool>{true}; }));
  ScriptedViewer viewer = host.viewer();
  ASSERT_TRUE(viewer.authenticate(identity).ok());
  auto first = viewer.readSealed();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (nlohmann::json{{"type", "host_lock_required"}}));
  // The lock notice is the first sealed message of the session; nothing was sent ahead of it.
  EXPECT_EQ(viewer.receivedCounter(), 1u);

  viewer.sendSealed({{"type", "start_session"}});
  EXPECT_EQ(viewer.readSealed(), (nlohmann::json{{"type", "host_lock_required"}}));
  viewer.sendSealed({{"type", "ping"}, {"ts_us", 5}});
  auto pong = viewer.readSealed();
  ASSERT_TRUE(pong);
  EXPECT_EQ((*pong)["type"], "pong");
  // The clipboard is not watched while the session is locked; the count reaches 1 only after the
  // unlock below.
  EXPECT_EQ(host.log->count("clipboard.watch"), 0u);

  viewer.sendSealed({{"type", "unlock_host"}, {"pin", "1111"}});
  waitOutTheAnswer(viewer);
  // A wrong PIN is answered with two messages in this order: the error, then the lock notice with
  // the same text.
  EXPECT_EQ(viewer.readSealed(), (nlohmann::json{{"type", "error"}, {"message", "Incorrect Host Access PIN."}}));
  EXPECT_EQ(viewer.readSealed(),
            (nlohmann::json{{"type", "host_lock_required"}, {"error", "Incorrect Host Access PIN."}}));
  viewer.sendSealed({{"type", "unlock_host"}, {"pin", "9876\n"}});
  EXPECT_EQ(viewer.readSealed(), (nlohmann::json{{"type", "host_unlocked"}}));
  EXPECT_TRUE(eventually([&] { return host.log->count("clipboard.watch") == 1; }));
}

TEST_F(HostLockTest, ALockoutIsAnsweredAtOnceWithTheSecondsLeft) {
  ScriptedViewer viewer = host.viewer();
  ASSERT_TRUE(viewer.authenticate(identity).ok());
  ASSERT_TRUE(viewer.readSealed());
  // Five wrong PINs reach the lockout, and each answer is waited for before the next try.
  for (int i = 0; i < 5; ++i) {
    viewer.sendSealed({{"type", "unlock_host"}, {"pin", "0000"}});
    waitOutTheAnswer(viewer);
    ASSERT_TRUE(viewer.readSealedOfType("host_lock_required"));
  }
  // This is the right PIN, yet it is refused, and the clock is not moved because this answer has
  // no delay. Anything above 29 seconds reads as 30, so the 800 ms that passed after the last try
  // do not show.
  viewer.sendSealed({{"type", "unlock_host"}, {"pin", "9876"}});
  const std::string message = "Too many failed PIN attempts. Retry in 30s.";
  EXPECT_EQ(viewer.readSealed(), (nlohmann::json{{"type", "error"}, {"message", message}}));
  EXPECT_EQ(viewer.readSealed(), (nlohmann::json{{"type", "host_lock_required"}, {"error", message}}));
}

TEST_F(HostLockTest, AWrongPinIsAnsweredEightTenthsOfASecondLaterOnTheHostsClock) {
  ScriptedViewer viewer = host.viewer();
  ASSERT_TRUE(viewer.authenticate(identity).ok());
  ASSERT_TRUE(viewer.readSealed());
  viewer.sendSealed({{"type", "unlock_host"}, {"pin", "1111"}});
  // The pong shows that the host has the PIN; however long the test takes
  // from here, the answer waits for the host's clock to move on.
  viewer.sendSealed({{"type", "ping"}, {"ts_us", 1}});
  EXPECT_EQ(viewer.readSealed().value_or(nullptr)["type"], "pong");
  // 300 ms of real time pass here while the host's clock stands still, so a delay measured in real
  // time is not what holds the answer back.
  EXPECT_EQ(viewer.readSealed(300ms), std::nullopt);
  // One millisecond short of the 800, so the answer must still be held.
  host.clock.advance(799ms);
  EXPECT_EQ(viewer.readSealed(300ms), std::nullopt);
  host.clock.advance(1ms);
  EXPECT_EQ(viewer.readSealed(), (nlohmann::json{{"type", "error"}, {"message", "Incorrect Host Access PIN."}}));
  EXPECT_EQ(viewer.readSealed(),
            (nlohmann::json{{"type", "host_lock_required"}, {"error", "Incorrect Host Access PIN."}}));
}

TEST_F(HostLockTest, SettingAPinEndsTheActiveSessionAndClearingUnlocksAnyPin) {
  // SetUp has already set a PIN; it is cleared so that the first viewer gets an unlocked session.
  onMain([&] { host.server->clearAccessPin(); });
  ScriptedViewer viewer = host.viewer();
  ASSERT_TRUE(viewer.authenticate(identity).ok());
  // Waits until the session is active, since the next step is about ending one that is running.
  ASSERT_TRUE(eventually([&] { return host.server->activeClientName().get().has_value(); }));
  onMain([&] { host.server->setAccessPin("1234"); });
  EXPECT_TRUE(viewer.closedWithoutReply());

  ScriptedViewer locked = host.viewer();
  ASSERT_TRUE(locked.authenticate(identity).ok());
  ASSERT_EQ(locked.readSealed(), (nlohmann::json{{"type", "host_lock_required"}}));
  // Clearing the PIN does not release a locked session by itself; the viewer still has to send
  // unlock_host, but any PIN will do.
  onMain([&] { host.server->clearAccessPin(); });
  locked.sendSealed({{"type", "unlock_host"}, {"pin", "anything"}});
  EXPECT_EQ(locked.readSealed(), (nlohmann::json{{"type", "host_unlocked"}}));
  // One flag for each change, in order: set in SetUp, cleared, set to 1234, cleared again.
  EXPECT_TRUE(eventually([&] { return host.account->pinFlags() == std::vector<bool>{true, false, true, false}; }));
}

}  // namespace
}  // namespace varnox::test
