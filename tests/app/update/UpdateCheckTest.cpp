#include <gtest/gtest.h>

#include <functional>

#include "tests/app/update/UpdateTestFixture.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

class UpdateCheckTest : public UpdateTest {
 public:
  // A manifest for a package that is never downloaded here: only its listing counts.
  nlohmann::json listing(const std::string& version, std::uint64_t size, const std::string& url) {
    // The digest is 64 letters 'c', which has the length of a hexadecimal SHA-256 but belongs to
    // no real package.
    Listing entry{"linux-x86_64", url, std::string(64, 'c'), size};
    // The entry is signed as it stands, so a caller who edits the result afterwards gets a
    // manifest whose signature no longer fits the signed fields.
    return signer.manifest(version, {entry});
  }

  // The offer expected after publish(version). Its notes text has to equal the one in the
  // published manifest, because the tests compare whole offers. Listing::of gets an empty address
  // since only its digest is used here.
  VerifiedUpdate offered(const std::string& version = "1.4.0") {
    return VerifiedUpdate{version, "Faster reconnects.", host.url(packagePath), Listing::of("", testPackage()).sha256,
                          testPackage().size()};
  }
};

TEST_F(UpdateCheckTest, OffersANewerSignedRelease) {
  makeChecker();
  publish("1.4.0");
  check();
  EXPECT_EQ(checker->availableUpdate.get(), offered());
  EXPECT_EQ(note(), "Varnox 1.4.0 is available");
  EXPECT_FALSE(checker->isChecking.get());
  // A count of one also rules out a second, repeated request for the same manifest.
  EXPECT_EQ(host.requestCount(manifestPath), 1);
}

TEST_F(UpdateCheckTest, ListingsThatPassEveryCheck) {
  // Cases hold a function rather than a finished manifest, because the listed address depends on
  // the host of the running test.
  struct Case {
    const char* what;
    std::function<nlohmann::json(UpdateCheckTest&)> manifest;
  };
  // Each case sits just inside a limit that the refusals in the next test lie outside of. All list
  // 2.0, which is newer than the 1.0.0 the default checker runs as. In the last case the query
  // does not count as part of the file name, so the name stays a.deb.
  const Case cases[] = {
      {"schema absent",
       [](UpdateCheckTest& t) {
         nlohmann::json m = t.listing("2.0", 100, t.host.url("/downloads/a.deb"));
         // Removing the field leaves the signature valid, because it covers version, platform,
         // digest and size but not the schema.
         m.erase("schemaVersion");
         return m;
       }},
      {"schema null",
       [](UpdateCheckTest& t) {
         nlohmann::json m = t.listing("2.0", 100, t.host.url("/downloads/a.deb"));
         m["schemaVersion"] = nullptr;
         return m;
       }},
      {"exactly the largest package",
       [](UpdateCheckTest& t) {
         // The limit is inclusive: this size passes, and one byte more is refused in the next
         // test.
         return t.listing("2.0", UpdateChecker::maxDownloadBytes, t.host.url("/downloads/a.deb"));
       }},
      {"digest listed in upper case",
       [](UpdateCheckTest& t) {
         nlohmann::json m = t.listing("2.0", 100, t.host.url("/downloads/a.deb"));
         // Written after signing, yet the signature still fits: it covers the digest in lower
         // case, and 64 times 'C' becomes the 64 times 'c' that was signed.
         m["platforms"]["linux-x86_64"]["sha256"] = std::string(64, 'C');
         return m;
       }},
      {"in a folder below, with a query",
       [](UpdateCheckTest& t) { return t.listing("2.0", 100, t.host.url("/downloads/stable/a.deb?from=1")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeChecker();
    serveManifest(c.manifest(*this));
    check();
    EXPECT_EQ(note(), "Varnox 2.0 is available");
    // An ASSERT, because the next line dereferences the optional. A failure here also skips the
    // remaining cases.
    ASSERT_TRUE(checker->availableUpdate.get().has_value());
    EXPECT_EQ(checker->availableUpdate.get()->version, "2.0");
  }
}

// The exact note matters as much as the refusal, since it shows which rule turned the manifest
// down. Were only the missing offer checked, a case could pass for the wrong reason.
TEST_F(UpdateCheckTest, EveryTamperingIsRefusedWithItsNote) {
  const std::string refusedUrl = "Rejected untrusted update URL or size.";
  const std::string badSignature = "Update manifest signature failed verification.";
  const std::string notJson = "Update check failed: not valid JSON";
  // The return type is spelled out as a reference; a plain lambda would return a copy of the
  // entry, and edits would never reach the manifest.
  auto entryOf = [](nlohmann::json& m) -> nlohmann::json& { return m["platforms"]["linux-x86_64"]; };
  struct Case {
    const char* what;
    // The body is text and not a JSON value, because some cases serve bytes that no JSON value
    // could produce.
    std::function<std::string(UpdateCheckTest&)> body;
    std::string note;
  };
  // Builds a case from a correctly signed manifest that is edited without signing it again.
  // Changing a signed field therefore ends in badSignature, while a change to any other part has
  // to be caught by a different rule. The edit gets both the whole manifest and its Linux entry.
  auto edited = [entryOf](std::function<void(nlohmann::json&, nlohmann::json&)> edit) {
    return [entryOf, edit](UpdateCheckTest& t) {
      nlohmann::json m = t.listing("2.0", 100, t.host.url("/downloads/a.deb"));
      edit(m, entryOf(m));
      return m.dump();
    };
  };
  // Here the address is in place before signing, so the signature gives no reason for a refusal
  // and only the address can. The path is captured by value because the returned function is used
  // after this call has ended.
  auto listedAt = [](std::string path) {
    return [path](UpdateCheckTest& t) { return t.listing("2.0", 100, t.host.url(path)).dump(); };
  };
  const Case cases[] = {
      {"a flipped signature byte", edited([](nlohmann::json&, nlohmann::json& e) {
         std::string s = e["signature"];
         // Swaps one Base64 letter for a different one: 'A' becomes 'B', anything else becomes
         // 'A'. The text still decodes, so it is the signature itself that fails.
         s[5] = s[5] == 'A' ? 'B' : 'A';
         e["signature"] = s;
       }),
       badSignature},
      {"version edited after signing", edited([](nlohmann::json& m, nlohmann::json&) { m["version"] = "2.1"; }),
       badSignature},
      {"digest edited after signing",
       edited([](nlohmann::json&, nlohmann::json& e) { e["sha256"] = std::string(64, 'd'); }), badSignature},
      {"size edited after signing", edited([](nlohmann::json&, nlohmann::json& e) { e["size"] = 101; }), badSignature},
      {"the other platform's signature",
       [](UpdateCheckTest& t) {
         Listing mac{"darwin-x86_64", t.host.url("/downloads/a.deb"), std::string(64, 'c'), 100};
         nlohmann::json m = t.signer.manifest("2.0", {mac});
         // Copies an entry with a genuine signature under another platform's key. Address, digest
         // and size agree with what was signed, so the refusal rests on the platform name being
         // part of the signed text.
         m["platforms"]["linux-x86_64"] = m["platforms"]["darwin-x86_64"];
         return m.dump();
       },
       badSignature},
      {"signature not Base64", edited([](nlohmann::json&, nlohmann::json& e) { e["signature"] = "%%%%"; }),
       badSignature},
      {"dot segments", listedAt("/downloads/../private/a.deb"), refusedUrl},
      {"encoded dot segments", listedAt("/downloads/%2e%2e/a.deb"), refusedUrl},
      {"an encoded separator in the name", listedAt("/downloads/sub%2fa.deb"), refusedUrl},
      {"an unsafe file name", listedAt("/downloads/a%20b.deb"), refusedUrl},
      {"not a package", listedAt("/downloads/a.dmg"), refusedUrl},
      {"outside the download folder", listedAt("/private/a.deb"), refusedUrl},
      {"another host",
       [](UpdateCheckTest& t) { return t.listing("2.0", 100, "https://other.example/downloads/a.deb").dump(); },
       refusedUrl},
      {"http",
       [](UpdateCheckTest& t) { return t.listing("2.0", 100, "http://" + t.host.host() + "/downloads/a.deb").dump(); },
       refusedUrl},
      {"size 0", [](UpdateCheckTest& t) { return t.listing("2.0", 0, t.host.url("/downloads/a.deb")).dump(); },
       refusedUrl},
      {"one byte too large",
       [](UpdateCheckTest& t) {
         // Signed with this very size, so the limit alone is the reason for the refusal.
         return t.listing("2.0", UpdateChecker::maxDownloadBytes + 1, t.host.url("/downloads/a.deb")).dump();
       },
       refusedUrl},
      {"schema 2", edited([](nlohmann::json& m, nlohmann::json&) { m["schemaVersion"] = 2; }),
       "Unsupported update manifest schema."},
      {"no entry for this platform",
       [](UpdateCheckTest& t) {
         // The manifest is well formed and signed but has no linux-x86_64 key, which gets a note
         // of its own instead of a signature failure.
         Listing mac{"darwin-x86_64", t.host.url("/downloads/a.dmg"), std::string(64, 'c'), 100};
         return t.signer.manifest("2.0", {mac}).dump();
       },
       "No Linux release listed."},
      {"another platform's entry malformed", edited([](nlohmann::json& m, nlohmann::json&) {
         // The Linux entry stays intact, yet one broken entry for another platform makes the whole
         // manifest unreadable. The note names the digest as the first field found missing.
         m["platforms"]["darwin-x86_64"] = {{"url", "x"}};
       }),
       "Update check failed: platforms.darwin-x86_64.sha256: missing"},
      {"a malformed entry under a key the size of the manifest", edited([](nlohmann::json& m, nlohmann::json&) {
         // The note must not grow with the key. It keeps the two bytes of the accented letter and
         // 62 of the 500,000 letters 'k', 64 bytes together, and then an ellipsis; the cut does
         // not split a character.
         m["platforms"]["\u00e9" + std::string(500'000, 'k')] = {{"url", "x"}};
       }),
       "Update check failed: platforms.\u00e9" + std::string(62, 'k') + "\u2026.sha256: missing"},
      {"a version that is no text", edited([](nlohmann::json& m, nlohmann::json&) { m["version"] = 2; }),
       "Update check failed: version: expected a string"},
      {"notes that are not UTF-8",
       [](UpdateCheckTest& t) {
         std::string text = t.listing("2.0", 100, t.host.url("/downloads/a.deb")).dump();
         // Drops the closing brace and appends a notes field by hand, since dump() would throw on
         // such text. The byte c3 opens a two-byte UTF-8 character, but 28 cannot continue one.
         return text.substr(0, text.size() - 1) + ",\"notes\":\"\xc3\x28\"}";
       },
       notJson},
      {"not JSON", [](UpdateCheckTest&) { return std::string("<html>maintenance</html>"); }, notJson},
      {"a huge manifest",
       [](UpdateCheckTest& t) {
         nlohmann::json m = t.listing("2.0", 100, t.host.url("/downloads/a.deb"));
         // Two mebibytes of notes leave the signature valid, because notes are not signed. Only
         // the limit on the reply's length stops this manifest.
         m["notes"] = std::string(2 * 1024 * 1024, 'n');
         return m.dump();
       },
       "Update check failed: The server's reply is too large."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeChecker();
    // Served as raw text, because several bodies are not JSON.
    host.serve(manifestPath, c.body(*this));
    check();
    EXPECT_EQ(note(), c.note);
    EXPECT_EQ(checker->availableUpdate.get(), std::nullopt);
    EXPECT_FALSE(checker->isChecking.get());
  }
}

TEST_F(UpdateCheckTest, RedirectsAreFollowedOnlyUnderTheDownloadFolder) {
  // This host offers a manifest from the same signer, so a redirect followed there would not fail
  // for want of an answer. Its request count at the end shows whether it was ever contacted.
  StandInUpdateHost other;
  other.serve(
      manifestPath,
      signer.manifest("2.0", {Listing{"linux-x86_64", other.url("/downloads/a.deb"), std::string(64, 'c'), 100}})
          .dump());
  // A refused redirect gets the same note as a server error, and the note names the configured
  // host, not the redirect's target.
  const std::string unreachable = "Could not reach " + host.host() + " updates.";
  struct Case {
    const char* what;
    std::string location;
    std::optional<std::string> note;
  };
  // The relative location is resolved against the manifest's own address, so stable/latest.json
  // becomes /downloads/stable/latest.json and stays inside the folder. In the last case the
  // encoded dots count as dot segments.
  const Case cases[] = {
      {"relative, inside the folder", "stable/latest.json", "Varnox 2.0 is available"},
      {"another host", other.url(manifestPath), unreachable},
      {"the same host over http", "http://" + host.host() + "/downloads/stable/latest.json", unreachable},
      {"out of the folder", "/private/latest.json", unreachable},
      {"dot segments", "/downloads/%2e%2e/private/latest.json", unreachable},
  };
  host.serve("/downloads/stable/latest.json", listing("2.0", 100, host.url("/downloads/a.deb")).dump());
  // A valid manifest waits outside the folder too. If the checker went there it would find a newer
  // release, so the refusal cannot come from a missing page.
  host.serve("/private/latest.json", listing("2.0", 100, host.url("/downloads/a.deb")).dump());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeChecker();
    host.redirect(manifestPath, c.location);
    check();
    EXPECT_EQ(note(), c.note);
  }
  // Counted after the whole table: a refused target must not be requested at all, which the note
  // alone would not prove.
  EXPECT_EQ(other.requestCount(manifestPath), 0);
  EXPECT_EQ(host.requestCount("/private/latest.json"), 0);

  makeChecker();
  // The manifest's address now redirects to itself. Each hop is allowed by the folder rule, so
  // only the limit on the number of redirects can end the check.
  host.redirect(manifestPath, "/downloads/latest.json");
  check();
  EXPECT_EQ(note(), "Update check failed: The server redirected too many times.");
}

TEST_F(UpdateCheckTest, RequestsThatGetNoUsableAnswer) {
  struct Case {
    const char* what;
    // The environment is passed along because time limits and the HTTP client have to be set
    // before the checker is built from it.
    std::function<void(UpdateCheckTest&, UpdateChecker::Environment&)> arrange;
    std::string note;
  };
  const Case cases[] = {
      {"a server error",
       [](UpdateCheckTest& t, UpdateChecker::Environment&) {
         StandInUpdateHost::Route route;
         route.status = 500;
         t.host.setRoute(manifestPath, route);
       },
       "Could not reach " + host.host() + " updates."},
      {"no manifest", [](UpdateCheckTest&, UpdateChecker::Environment&) {},
       "Could not reach " + host.host() + " updates."},
      {"a certificate from another authority",
       [](UpdateCheckTest& t, UpdateChecker::Environment& env) {
         // A good manifest is published first, which leaves the certificate as the only thing
         // wrong.
         t.publish();
         // The client is told to trust this new authority alone, and the host's certificate was
         // issued by a different one.
         testweb::TestCertificateAuthority stranger;
         env.http = std::make_shared<platform::BeastHttpClient>(platform::TlsTrust::only(stranger.certificatePem()));
       },
       "Update check failed: The server's certificate is not valid for this address."},
      {"a body that trickles past the deadline",
       [](UpdateCheckTest& t, UpdateChecker::Environment& env) {
         StandInUpdateHost::Route route;
         route.body = "{\"version\":";
         route.announcedLength = 100'000;
         // Short pauses keep some data arriving, so the limit on the whole transfer has to end the
         // request and not the one on silence.
         route.tricklePause = 20ms;
         t.host.setRoute(manifestPath, route);
         env.manifestDeadline = 300ms;
       },
       "Update check failed: The request timed out."},
      {"a body that stops",
       [](UpdateCheckTest& t, UpdateChecker::Environment& env) {
         StandInUpdateHost::Route route;
         route.body = "{\"version\":\"2.0\"}";
         // Sends the first five bytes and then nothing, so here the shorter limit of 200 ms on
         // waiting applies.
         route.stallAfter = 5;
         t.host.setRoute(manifestPath, route);
         env.manifestTimeout = 200ms;
       },
       "Update check failed: The request timed out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Routes outlive a case, so each one starts from a 404. The case named "no manifest" arranges
    // nothing and depends on this line.
    host.setRoute(manifestPath, StandInUpdateHost::Route{404, {}, "", false, {}, {}, {}});
    UpdateChecker::Environment env = environment();
    c.arrange(*this, env);
    makeChecker(std::move(env));
    check();
    EXPECT_EQ(note(), c.note);
    EXPECT_FALSE(checker->isChecking.get());
  }
}

TEST_F(UpdateCheckTest, AFailedCheckKeepsTheOfferAndOnlyAFinishedOneWithdrawsIt) {
  makeChecker();
  nlohmann::json good = publish("1.4.0");
  check();
  ASSERT_EQ(checker->availableUpdate.get(), offered());

  nlohmann::json tampered = good;
  // Only the version changes; the signature still belongs to 1.4.0, so the check fails before it
  // can replace the offer.
  tampered["version"] = "1.5.0";
  serveManifest(tampered);
  check();
  EXPECT_EQ(note(), "Update manifest signature failed verification.");
  EXPECT_EQ(checker->availableUpdate.get(), offered());

  host.setRoute(manifestPath, StandInUpdateHost::Route{500, {}, "", false, {}, {}, {}});
  check();
  EXPECT_EQ(checker->availableUpdate.get(), offered());

  // The same release as the one running: nothing newer.
  makeChecker(environment("1.4.0"));
  // A new checker holds no offer. One is put in by hand so that its withdrawal can be seen.
  checker->availableUpdate.set(offered());
  publish("1.4.0");
  check();
  EXPECT_EQ(checker->availableUpdate.get(), std::nullopt);
  EXPECT_EQ(note(), "Up to date (v1.4.0)");

  // An unreadable listed version ends the same way.
  makeChecker();
  checker->availableUpdate.set(offered());
  // A single number is not a readable version, and an unreadable version does not count as newer.
  // The check therefore finishes normally and withdraws the offer, although this manifest is
  // correctly signed.
  serveManifest(listing("2", 100, host.url("/downloads/a.deb")));
  check();
  EXPECT_EQ(checker->availableUpdate.get(), std::nullopt);
  EXPECT_EQ(note(), "Up to date (v1.0.0)");
}

TEST_F(UpdateCheckTest, ASilentCheckSpeaksOnlyOfANewRelease) {
  makeChecker();
  // Planting a note makes silence visible: a check that spoke would overwrite it.
  checker->lastCheckedNote.set("Earlier note");
  host.setRoute(manifestPath, StandInUpdateHost::Route{500, {}, "", false, {}, {}, {}});
  check(true);
  EXPECT_EQ(note(), "Earlier note");

  serveManifest(listing("1.0.0", 100, host.url("/downloads/a.deb")));
  check(true);
  EXPECT_EQ(note(), "Earlier note");

  serveManifest(listing("1.0.0", 0, host.url("/downloads/a.deb")));
  check(true);
  EXPECT_EQ(note(), "Earlier note");

  publish("1.4.0");
  check(true);
  EXPECT_EQ(note(), "Varnox 1.4.0 is available");
  EXPECT_EQ(checker->availableUpdate.get(), offered());
}

TEST_F(UpdateCheckTest, ACheckWhileOneRunsDoesNothing) {
  makeChecker();
  publish("1.4.0");
  // The request reaches the host but gets no answer until releaseRoute, which keeps the first
  // check running for as long as the test needs.
  host.holdRoute(manifestPath);
  bool firstDone = false;
  main.post([&] { checker->checkForUpdates(false, [&] { firstDone = true; }); });
  // Waits until the host holds the request, so the first check is certainly under way before the
  // second starts. The 20 seconds only keep a broken run from hanging.
  ASSERT_TRUE(main.runUntil([&] { return host.heldCount(manifestPath) == 1; }, 20s));
  EXPECT_TRUE(checker->isChecking.get());

  bool secondDone = false;
  main.post([&] { checker->checkForUpdates(false, [&] { secondDone = true; }); });
  // The second call still reports completion. A caller waiting on its callback is not left
  // hanging, although no work was done and no request was sent.
  ASSERT_TRUE(main.runUntil([&] { return secondDone; }, 20s));
  EXPECT_FALSE(firstDone);
  EXPECT_TRUE(checker->isChecking.get());
  EXPECT_EQ(note(), std::nullopt);
  EXPECT_EQ(host.requestCount(manifestPath), 1);

  host.releaseRoute(manifestPath);
  ASSERT_TRUE(main.runUntil([&] { return firstDone; }, 20s));
  EXPECT_FALSE(checker->isChecking.get());
  EXPECT_EQ(note(), "Varnox 1.4.0 is available");
  EXPECT_EQ(host.requestCount(manifestPath), 1);
}

TEST_F(UpdateCheckTest, ObserversHearOfRealChangesOnly) {
  makeChecker();
  publish("1.4.0");
  // Declared before the observation tokens and so destroyed after them; the callbacks write into
  // these vectors by reference.
  std::vector<bool> checking;
  std::vector<std::optional<VerifiedUpdate>> offers;
  platform::ObservationToken a = checker->isChecking.observe([&](const bool& value) { checking.push_back(value); });
  platform::ObservationToken b =
      checker->availableUpdate.observe([&](const std::optional<VerifiedUpdate>& value) { offers.push_back(value); });
  check();
  check();
  // Keeps the executor running a little longer, so that a late, surplus notification would still
  // be recorded.
  main.runFor(50ms);
  // Two checks give two pairs of true and false, with no call for the value held when observing
  // began. The second check finds an equal offer, so offers has one element. The extra parentheses
  // stop the macro from splitting the list at its commas.
  EXPECT_EQ(checking, (std::vector<bool>{true, false, true, false}));
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0], offered());
}

}  // namespace
}  // namespace varnox::test
