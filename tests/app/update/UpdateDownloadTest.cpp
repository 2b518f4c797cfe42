/*
 * Takes an offered release through download, verification, placing in the update folder and
 * opening, and covers the ways each step can fail. Most tests first let a real check find the
 * offer and then call download(); a few put the offer into the checker directly to get past the
 * check's own rules. The host decides what the package request returns, and a fake opener records
 * which paths were opened. After a failed transfer the offer must remain, nothing may have been
 * opened and no partial file may be left.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "platform/crypto/Sha256.hpp"
#include "tests/app/update/UpdateTestFixture.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

// The name comes from the package's address. Where that name is unusable the checker makes one
// from the version, which would be Varnox-1.4.0.deb.
const std::string placedName = "varnox_1.4.0_amd64.deb";

class UpdateDownloadTest : public UpdateTest {
 public:
  // A checker that has found the release published at packagePath.
  void offerRelease(UpdateChecker::Environment env) {
    makeChecker(std::move(env));
    publish("1.4.0");
    check();
    // A failed ASSERT in a helper leaves only the helper, so the calling test would still go on to
    // its next line.
    ASSERT_TRUE(checker->availableUpdate.get().has_value());
  }
  void offerRelease() { offerRelease(environment()); }

  std::filesystem::path placed() const { return updateFolder() / placedName; }

  // The offer stays, nothing runs, nothing was opened and the folder holds
  // no download.
  void expectCleanFailure(const std::string& expectedNote) {
    EXPECT_EQ(note(), expectedNote);
    EXPECT_FALSE(checker->isDownloading.get());
    EXPECT_TRUE(checker->availableUpdate.get().has_value());
    EXPECT_TRUE(opener->opened().empty());
    // Partial downloads are recognised by this prefix. A finished package under its final name
    // would not be noticed here.
    for (const std::string& name : namesIn(updateFolder())) EXPECT_FALSE(name.starts_with(".download-")) << name;
  }
};

TEST_F(UpdateDownloadTest, AVerifiedPackageIsPlacedInThePrivateFolderAndOpened) {
  offerRelease();
  // Copied before the download, to show that success does not use up the offer.
  std::optional<VerifiedUpdate> offer = checker->availableUpdate.get();
  download();
  EXPECT_EQ(note(), "Verified SHA-256 \u2014 opening installer\u2026");
  EXPECT_FALSE(checker->isDownloading.get());
  EXPECT_EQ(checker->availableUpdate.get(), offer);
  EXPECT_EQ(opener->opened(), std::vector<std::filesystem::path>{placed()});
  EXPECT_EQ(readFile(placed()), textOf(testPackage()));
  EXPECT_EQ(testupdate::debVersionOf(placed()), "1.4.0");
  // Comparing the whole set also proves that the temporary file is gone.
  EXPECT_EQ(namesIn(updateFolder()), std::set<std::string>{placedName});
  EXPECT_EQ(modeOf(updateFolder()), 0700u);
}

TEST_F(UpdateDownloadTest, ADownloadNotesItsProgressOnceAndRunsOnce) {
  offerRelease();
  // Holding the package's response keeps the first download open while a second call and a check
  // are made.
  host.holdRoute(packagePath);
  bool firstDone = false;
  main.post([&] { checker->downloadAndOpenVerifiedUpdate([&] { firstDone = true; }); });
  ASSERT_TRUE(main.runUntil([&] { return host.heldCount(packagePath) == 1; }, 20s));
  EXPECT_TRUE(checker->isDownloading.get());
  EXPECT_EQ(note(), "Downloading Varnox 1.4.0\u2026");

  bool secondDone = false;
  main.post([&] { checker->downloadAndOpenVerifiedUpdate([&] { secondDone = true; }); });
  // As with checks, a second call while one runs reports back at once but sends no request and
  // leaves the note alone.
  ASSERT_TRUE(main.runUntil([&] { return secondDone; }, 20s));
  EXPECT_EQ(host.requestCount(packagePath), 1);
  EXPECT_EQ(note(), "Downloading Varnox 1.4.0\u2026");

  // A check may run meanwhile.
  check();
  // A finished check writes its own note, so only the flag is compared at this point. The download
  // writes the final note later.
  EXPECT_TRUE(checker->isDownloading.get());

  host.releaseRoute(packagePath);
  ASSERT_TRUE(main.runUntil([&] { return firstDone; }, 20s));
  EXPECT_EQ(note(), "Verified SHA-256 \u2014 opening installer\u2026");
  EXPECT_EQ(opener->opened().size(), 1u);
}

TEST_F(UpdateDownloadTest, WithoutAnOfferNothingHappens) {
  makeChecker();
  download();
  EXPECT_EQ(note(), std::nullopt);
  EXPECT_FALSE(checker->isDownloading.get());
  // The folder is created only once there is something to download.
  EXPECT_FALSE(std::filesystem::exists(updateFolder()));
}

TEST_F(UpdateDownloadTest, EveryBadPackageIsRefusedAndLeavesNoFile) {
  const Bytes& package = testPackage();
  const std::string size = std::to_string(package.size());
  // Refused redirects and server errors share one note.
  const std::string untrusted = "Download failed (untrusted redirect or server error).";
  // Holds the genuine package, so following the redirect would deliver the right bytes. Only the
  // request count at the end tells a refusal from a harmless detour.
  StandInUpdateHost other;
  other.serve(packagePath, textOf(package));
  // Starts from a correct response and applies one edit, so that each case differs from a good
  // download in a single respect.
  auto served = [](std::function<void(StandInUpdateHost::Route&)> edit) {
    return [edit](UpdateDownloadTest& t, UpdateChecker::Environment&) {
      StandInUpdateHost::Route route;
      route.body = textOf(testPackage());
      edit(route);
      t.host.setRoute(packagePath, route);
    };
  };
  struct Case {
    const char* what;
    std::function<void(UpdateDownloadTest&, UpdateChecker::Environment&)> arrange;
    std::string note;
  };
  // The first case flips one bit in the middle, so the size fits and only the digest can object.
  // Sizes in the notes are worked out from the edit: "trailing" adds 8 bytes to the listed size.
  // Where the host announces 4 bytes too many, the note reports the announced length, although the
  // body itself is complete.
  const Case cases[] = {
      {"other bytes of the same size", served([](StandInUpdateHost::Route& r) { r.body[r.body.size() / 2] ^= 0x01; }),
       "Update failed: SHA-256 verification failed \u2014 update aborted."},
      {"one byte short", served([](StandInUpdateHost::Route& r) { r.body.pop_back(); }),
       "Update failed: Downloaded size mismatch (" + std::to_string(package.size() - 1) + " vs " + size + " bytes)."},
      {"longer than listed", served([](StandInUpdateHost::Route& r) { r.body += "trailing"; }),
       "Update failed: Downloaded size mismatch (" + std::to_string(package.size() + 8) + " vs " + size + " bytes)."},
      {"announcing more than it sends",
       served([](StandInUpdateHost::Route& r) { r.announcedLength = r.body.size() + 4; }),
       "Update failed: Downloaded size mismatch (" + std::to_string(package.size() + 4) + " vs " + size + " bytes)."},
      {"cut short", served([](StandInUpdateHost::Route& r) {
         // The full length has to be recorded before the body is cut to 100 bytes. The announced
         // size then matches the listing, and the fault shows only when the connection ends early.
         r.announcedLength = r.body.size();
         r.body.resize(100);
       }),
       "Update failed: The network connection was lost."},
      {"a server error", served([](StandInUpdateHost::Route& r) { r.status = 500; }), untrusted},
      {"a redirect to another host",
       [&other](UpdateDownloadTest& t, UpdateChecker::Environment&) {
         t.host.redirect(packagePath, other.url(packagePath));
       },
       untrusted},
      {"a redirect out of the folder",
       [](UpdateDownloadTest& t, UpdateChecker::Environment&) {
         // The target exists and holds the right package, so a missing file cannot explain the
         // failure.
         t.host.serve("/private/x.deb", textOf(testPackage()));
         t.host.redirect(packagePath, "/downloads/../private/x.deb");
       },
       untrusted},
      {"a body that trickles past the deadline",
       [](UpdateDownloadTest& t, UpdateChecker::Environment& env) {
         // Listed at the largest size, so that the trickle could never finish.
         Listing huge{"linux-x86_64", t.host.url(packagePath), std::string(64, 'a'), UpdateChecker::maxDownloadBytes};
         // Replaces the manifest that the loop has just published. The invented digest does no
         // harm, because the transfer ends before anything is compared.
         t.serveManifest(t.signer.manifest("1.4.0", {huge}));
         StandInUpdateHost::Route route;
         route.body = textOf(testPackage());
         // Equals the listed size, so the announced length raises no mismatch and the transfer
         // really starts.
         route.announcedLength = UpdateChecker::maxDownloadBytes;
         route.tricklePause = 20ms;
         t.host.setRoute(packagePath, route);
         env.downloadDeadline = 300ms;
       },
       "Update failed: The request timed out."},
      {"a body that stops",
       [](UpdateDownloadTest& t, UpdateChecker::Environment& env) {
         StandInUpdateHost::Route route;
         route.body = textOf(testPackage());
         route.stallAfter = route.body.size() / 2;
         t.host.setRoute(packagePath, route);
         // Half the package arrives and then nothing, which is for the limit on waiting to end,
         // not the overall deadline.
         env.downloadTimeout = 200ms;
       },
       "Update failed: The request timed out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateChecker::Environment env = environment();
    // Must come before arrange, since publishing puts up the good manifest and package that a case
    // then overrides. The other order would undo the case.
    publish("1.4.0");
    c.arrange(*this, env);
    // Built after arrange, so that changed time limits are part of its environment.
    makeChecker(env);
    check();
    // The check has to succeed in every case; otherwise download() would have no offer and the
    // case would test nothing.
    ASSERT_TRUE(checker->availableUpdate.get().has_value());
    download();
    expectCleanFailure(c.note);
    EXPECT_FALSE(std::filesystem::exists(placed()));
  }
  EXPECT_EQ(other.requestCount(packagePath), 0);
  EXPECT_EQ(host.requestCount("/private/x.deb"), 0);
}

TEST_F(UpdateDownloadTest, ALongerBodyIsCutOffAtTheListedSize) {
  offerRelease();
  StandInUpdateHost::Route route;
  route.body = textOf(testPackage()) + std::string(4 * 1024 * 1024, 'x');
  // A chunked response announces no length, so the excess can be noticed only by counting the
  // bytes as they arrive.
  route.chunked = true;
  host.setRoute(packagePath, route);
  download();
  std::optional<std::string> text = note();
  ASSERT_TRUE(text.has_value());
  // How many bytes had arrived at the cut is not settled by the test, so only the text around that
  // number is compared.
  EXPECT_TRUE(text->starts_with("Update failed: Downloaded size mismatch (")) << *text;
  EXPECT_TRUE(text->ends_with(" vs " + std::to_string(testPackage().size()) + " bytes).")) << *text;
  expectCleanFailure(*text);
}

TEST_F(UpdateDownloadTest, ADigestListedInUpperCaseWithWhiteSpaceStillMatches) {
  makeChecker();
  host.serve(packagePath, textOf(testPackage()));
  Listing entry = Listing::of(host.url(packagePath), testPackage());
  std::string listed = " ";
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char c : entry.sha256) listed.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  listed += "\n";
  nlohmann::json manifest = signer.manifest("1.4.0", {entry});
  // The signature covers the digest trimmed of spaces and tabs, lower-cased; the line break stays.
  manifest["platforms"]["linux-x86_64"]["sha256"] = listed;
  // Signs exactly what remains of the listed text: the leading space goes, the letters become
  // lower case and the line break is kept. A signature over the bare digest would be refused by
  // the check. The later comparison with the downloaded bytes does ignore the line break.
  manifest["platforms"]["linux-x86_64"]["signature"] =
      signer.sign("1.4.0", "linux-x86_64", entry.sha256 + "\n", entry.size);
  serveManifest(manifest);
  check();
  ASSERT_EQ(note(), "Varnox 1.4.0 is available");
  download();
  EXPECT_EQ(note(), "Verified SHA-256 \u2014 opening installer\u2026");
  EXPECT_EQ(readFile(placed()), textOf(testPackage()));
}

TEST_F(UpdateDownloadTest, WhatLiesInTheUpdateFolderIsReplacedOrRefusedNeverFollowed) {
  // Stands for a place outside the update folder that links point to. It lives through all cases,
  // so damage done by one of them would still show afterwards.
  TemporaryFolder elsewhere;
  struct Case {
    const char* what;
    std::function<void(UpdateDownloadTest&)> arrange;
    // Empty when the download is expected to succeed despite what was arranged.
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"an older file of the same name",
       [](UpdateDownloadTest& t) {
         std::filesystem::create_directories(t.updateFolder());
         std::ofstream(t.placed()) << "old package";
       },
       std::nullopt},
      {"a link of the same name",
       [&elsewhere](UpdateDownloadTest& t) {
         std::filesystem::create_directories(t.updateFolder());
         std::ofstream(elsewhere.path() / "target") << "keep me";
         // Writing through this link would overwrite the target. The download has to replace the
         // link itself with a regular file.
         std::filesystem::create_symlink(elsewhere.path() / "target", t.placed());
       },
       std::nullopt},
      {"a folder open to others",
       [](UpdateDownloadTest& t) {
         // The mode is set in a separate step because the process's umask limits what
         // create_directories grants. The download is then expected to narrow it to 0700.
         std::filesystem::create_directories(t.updateFolder());
         ::chmod(t.updateFolder().c_str(), 0777);
       },
       std::nullopt},
      {"a folder of the same name",
       [](UpdateDownloadTest& t) { std::filesystem::create_directories(t.placed() / "inside"); },
       "Update failed: Could not save the update: Is a directory."},
      {"a link in place of the update folder",
       [&elsewhere](UpdateDownloadTest& t) {
         // Creates only the parent, so that the link can take the update folder's own place.
         std::filesystem::create_directories(t.updateFolder().parent_path());
         std::filesystem::create_directory_symlink(elsewhere.path(), t.updateFolder());
       },
       "Update failed: Could not prepare the update folder: Not a directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left behind, such as a folder or link that would get in the
    // way of the next one.
    std::filesystem::remove_all(folder.path() / "cache");
    offerRelease();
    // Arranged after the check and before the download, because it is the download that prepares
    // the folder.
    c.arrange(*this);
    download();
    if (c.failure) {
      EXPECT_EQ(note(), *c.failure);
      EXPECT_TRUE(opener->opened().empty());
    } else {
      EXPECT_EQ(note(), "Verified SHA-256 \u2014 opening installer\u2026");
      // symlink_status does not follow links, so a link to a regular file would be caught here.
      EXPECT_EQ(std::filesystem::symlink_status(placed()).type(), std::filesystem::file_type::regular);
      EXPECT_EQ(readFile(placed()), textOf(testPackage()));
      EXPECT_EQ(modeOf(updateFolder()), 0700u);
    }
    // Until the link case has created the target, both sides are empty text. From then on the
    // content must stay "keep me", in the later cases as well.
    EXPECT_EQ(readFile(elsewhere.path() / "target"),
              std::filesystem::exists(elsewhere.path() / "target") ? "keep me" : "");
    EXPECT_EQ(namesIn(elsewhere.path()).count(placedName), 0u);
    // Starts the next case with an empty record of opened paths. The checker made by offerRelease
    // gets the new opener through environment().
    opener = std::make_shared<FakeOpener>();
  }
}

TEST_F(UpdateDownloadTest, AnOpenThatFailsSaysWhereThePackageIs) {
  opener->setSucceeds(false);
  offerRelease();
  download();
  EXPECT_EQ(note(), "Verified SHA-256, but no installer could open it. The package is saved at " + placed().string());
  // The package passed verification, so a failed opening does not delete it, and the note gives
  // its path for opening by hand.
  EXPECT_EQ(readFile(placed()), textOf(testPackage()));
  EXPECT_FALSE(checker->isDownloading.get());
}

TEST_F(UpdateDownloadTest, OffersOutsideTheLimitsOrWithoutASafeNameAreNotFetched) {
  // Digest and size are genuine, so neither can be what stops the third case.
  const std::string digest = Listing::of("", testPackage()).sha256;
  const auto size = static_cast<std::uint64_t>(testPackage().size());
  struct Case {
    const char* what;
    VerifiedUpdate offer;
    std::string note;
  };
  // The address is left empty here and filled in by the loop. In the third case the name made from
  // the version would contain "/../", so the fallback is refused as well and no name remains.
  const Case cases[] = {
      {"size 0", {"1.4.0", "", "", digest, 0}, "Update package size outside safety limits."},
      {"above the limit",
       {"1.4.0", "", "", digest, UpdateChecker::maxDownloadBytes + 1},
       "Update package size outside safety limits."},
      {"a fallback name that is not safe",
       {"1.4.0/../x", "", "", digest, size},
       "Update failed: The update package has no safe file name."},
  };
  // Decoded, the name contains a space, which the file name rule does not allow.
  host.serve("/downloads/odd%20name.deb", textOf(testPackage()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeChecker();
    VerifiedUpdate offer = c.offer;
    offer.downloadURL = host.url("/downloads/odd%20name.deb");
    // Sets the offer directly; a check would have refused this address, and the download has to
    // apply its limits by itself.
    checker->availableUpdate.set(offer);
    download();
    EXPECT_EQ(note(), c.note);
    EXPECT_FALSE(checker->isDownloading.get());
    EXPECT_TRUE(opener->opened().empty());
  }

  // A name the check would have refused falls back to one made from the version.
  makeChecker();
  checker->availableUpdate.set(VerifiedUpdate{"1.4.0", "", host.url("/downloads/odd%20name.deb"), digest, size});
  download();
  // The same address with an ordinary version succeeds, under the name built from 1.4.0.
  EXPECT_EQ(opener->opened(), std::vector<std::filesystem::path>{updateFolder() / "Varnox-1.4.0.deb"});
}

}  // namespace
}  // namespace varnox::test
