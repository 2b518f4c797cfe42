/*
 * Checks that the client identity, an identifier and a signing key kept as two items, is created
 * once, stays the same across runs and is not lost when a read or write fails. Real files in a
 * temporary folder are the backend, and a second KeychainStore over the same root stands for a
 * restart. The cases turn on the difference between an item that is absent or damaged, which is
 * renewed, and one that cannot be read, which is left alone while a temporary value serves the
 * run. General string and data items come last.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/codec/Uuid.hpp"
#include "core/store/KeychainStore.hpp"
#include "platform/store/FileSecretStore.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"

namespace varnox {
namespace {

using platform::FileSecretStore;
using Outcome = platform::SecretStore::Read::Outcome;

// The file backend with its writes switched off, as on a full or read-only disk.
class WritesRefused final : public platform::SecretStore {
 public:
  explicit WritesRefused(std::filesystem::path root) : files_(std::move(root)) {}
  // Public so that a test can clear it partway and let writes through; reads and removals reach
  // the files in either state.
  bool refusing = true;

  Read read(std::string_view service, std::string_view account) const override { return files_.read(service, account); }
  bool replace(std::string_view service, std::string_view account, ByteView value) override {
    // The flag is tested first, so a refused write never reaches the files and leaves nothing
    // behind.
    return !refusing && files_.replace(service, account, value);
  }
  bool remove(std::string_view service, std::string_view account) override { return files_.remove(service, account); }

 private:
  FileSecretStore files_;
};

class KeychainStoreTest : public ::testing::Test {
 protected:
  test::TemporaryFolder temp;
  std::filesystem::path root = temp.path() / "secrets";
  // Uses root and is used by store, so the three must be declared in this order. The backend is
  // shared with store, so a test can read or replace an item without going through KeychainStore.
  std::shared_ptr<FileSecretStore> files = std::make_shared<FileSecretStore>(root);
  KeychainStore store{files};

  // A later run of the program on the same files.
  KeychainStore nextRun() { return KeychainStore(std::make_shared<FileSecretStore>(root)); }
  std::filesystem::path itemPath(std::string_view account) const { return files->itemPath(store.service(), account); }
  // Drops the outcome of the read; tests that must tell a missing item from a failed read ask the
  // backend or lookup.
  Bytes stored(std::string_view account) const { return files->read(store.service(), account).content; }
  // The item is there but cannot be read: a link, which the store never
  // follows, stands in its place, and a save would replace it.
  void makeUnreadable(std::string_view account) {
    std::filesystem::path kept = temp.path() / ("kept-" + std::string(account));
    // With no item yet, the link points at nothing, which still counts as a failed read and not as
    // a missing item.
    if (std::filesystem::exists(itemPath(account))) std::filesystem::rename(itemPath(account), kept);
    std::filesystem::create_symlink(kept, itemPath(account));
  }
  void makeReadable(std::string_view account) {
    // remove deletes the link itself and not the kept file it points to, which is then moved back.
    std::filesystem::remove(itemPath(account));
    std::filesystem::path kept = temp.path() / ("kept-" + std::string(account));
    if (std::filesystem::exists(kept)) std::filesystem::rename(kept, itemPath(account));
  }
  bool untouched(std::string_view account) const { return std::filesystem::is_symlink(itemPath(account)); }
};

TEST_F(KeychainStoreTest, FirstCallCreatesBothPartsAndLaterCallsKeepThem) {
  ClientIdentity first = store.loadOrCreateClientIdentity();
  // A UUID in text has 32 digits and 4 hyphens. Parsing it and writing it in lower case must give
  // the same text, so an identifier in upper case would fail here.
  EXPECT_EQ(first.clientId.size(), 36u);
  ASSERT_TRUE(Uuid::parse(first.clientId));
  EXPECT_EQ(Uuid::parse(first.clientId)->lowerText(), first.clientId);
  EXPECT_EQ(stored(KeychainStore::idAccount), Bytes(first.clientId.begin(), first.clientId.end()));
  // The key item holds the raw bytes of the seed and no text form of it.
  auto seed = first.signingKey.seed();
  EXPECT_EQ(stored(KeychainStore::keyAccount), Bytes(seed.begin(), seed.end()));
  EXPECT_EQ(store.service(), "app.varnox.identity");

  ClientIdentity second = store.loadOrCreateClientIdentity();
  EXPECT_EQ(second.clientId, first.clientId);
  EXPECT_EQ(second.signingKey.publicKeyRaw(), first.signingKey.publicKeyRaw());
  ClientIdentity later = nextRun().loadOrCreateClientIdentity();
  EXPECT_EQ(later.clientId, first.clientId);
  EXPECT_EQ(later.signingKey.publicKeyRaw(), first.signingKey.publicKeyRaw());
}

TEST_F(KeychainStoreTest, DamagedPartsAreRenewedIndependently) {
  ClientIdentity original = store.loadOrCreateClientIdentity();
  struct Case {
    std::string_view account;
    Bytes damage;
  };
  // An empty identifier, one that is not valid UTF-8 (0xC3 needs a continuation byte and 0x28 is
  // none), and a key one byte short of, then one byte over, the 32 of a seed.
  const Case cases[] = {
      {KeychainStore::idAccount, {}},
      {KeychainStore::idAccount, {0xC3, 0x28}},
      {KeychainStore::keyAccount, Bytes(31, 7)},
      {KeychainStore::keyAccount, Bytes(33, 7)},
  };
  for (const Case& c : cases) {
    // Read afresh for each case, because the case before has already replaced one of the parts.
    ClientIdentity before = nextRun().loadOrCreateClientIdentity();
    ASSERT_TRUE(files->replace(store.service(), c.account, c.damage));
    ClientIdentity after = nextRun().loadOrCreateClientIdentity();
    bool idDamaged = c.account == KeychainStore::idAccount;
    // Each comparison must equal its flag. For a damaged identifier the ids must differ and the
    // keys match; a damaged key gives the reverse.
    EXPECT_EQ(after.clientId == before.clientId, !idDamaged) << c.account << " " << c.damage.size();
    EXPECT_EQ(after.signingKey.publicKeyRaw() == before.signingKey.publicKeyRaw(), idDamaged) << c.account;
    // The new part must also have been written over the damage, or the run after this one would
    // make yet another.
    EXPECT_NE(stored(c.account), c.damage);
    ClientIdentity again = nextRun().loadOrCreateClientIdentity();
    EXPECT_EQ(again.clientId, after.clientId);
    EXPECT_EQ(again.signingKey.publicKeyRaw(), after.signingKey.publicKeyRaw());
  }
}

TEST_F(KeychainStoreTest, AnUnreadableIdentifierIsNeverOverwritten) {
  ClientIdentity original = store.loadOrCreateClientIdentity();
  makeUnreadable(KeychainStore::idAccount);

  // One store object serves all the calls up to the last, since the temporary identifier belongs
  // to it.
  KeychainStore run = nextRun();
  ClientIdentity during = run.loadOrCreateClientIdentity();
  EXPECT_NE(during.clientId, original.clientId);
  EXPECT_EQ(during.clientId.size(), 36u);
  EXPECT_EQ(during.signingKey.publicKeyRaw(), original.signingKey.publicKeyRaw());
  EXPECT_TRUE(untouched(KeychainStore::idAccount));
  // The identifier made in memory serves the whole run, even once the item reads again.
  EXPECT_EQ(run.loadOrCreateClientIdentity().clientId, during.clientId);
  makeReadable(KeychainStore::idAccount);
  EXPECT_EQ(run.loadOrCreateClientIdentity().clientId, during.clientId);

  // A new run goes back to the stored identifier, so the temporary one was never written.
  EXPECT_EQ(nextRun().loadOrCreateClientIdentity().clientId, original.clientId);
}

TEST_F(KeychainStoreTest, AnUnreadableKeyIsNeverOverwritten) {
  ClientIdentity original = store.loadOrCreateClientIdentity();
  // Kept so that the raw bytes can be compared once the item reads again.
  Bytes seed = stored(KeychainStore::keyAccount);
  makeUnreadable(KeychainStore::keyAccount);

  KeychainStore run = nextRun();
  ClientIdentity during = run.loadOrCreateClientIdentity();
  EXPECT_EQ(during.clientId, original.clientId);
  EXPECT_NE(during.signingKey.publicKeyRaw(), original.signingKey.publicKeyRaw());
  EXPECT_EQ(run.loadOrCreateClientIdentity().signingKey.publicKeyRaw(), during.signingKey.publicKeyRaw());
  EXPECT_TRUE(untouched(KeychainStore::keyAccount));

  makeReadable(KeychainStore::keyAccount);
  EXPECT_EQ(stored(KeychainStore::keyAccount), seed);
  EXPECT_EQ(nextRun().loadOrCreateClientIdentity().signingKey.publicKeyRaw(), original.signingKey.publicKeyRaw());
}

TEST_F(KeychainStoreTest, AnIdentityThatCannotBeStoredServesTheRunAndIsStoredLater) {
  // Held under its own type, so the test can still change refusing after the store has taken the
  // backend.
  auto backend = std::make_shared<WritesRefused>(root);
  KeychainStore run(backend);
  ClientIdentity first = run.loadOrCreateClientIdentity();
  ClientIdentity second = run.loadOrCreateClientIdentity();
  EXPECT_EQ(second.clientId, first.clientId);
  EXPECT_EQ(second.signingKey.publicKeyRaw(), first.signingKey.publicKeyRaw());
  // Asked of the files directly: notFound shows that the refused writes left no item at all.
  EXPECT_EQ(files->read(run.service(), KeychainStore::idAccount).outcome, Outcome::notFound);

  backend->refusing = false;
  // This call must save the identity already in memory and not make a new one; the run after it
  // then finds both parts on disk.
  ClientIdentity third = run.loadOrCreateClientIdentity();
  EXPECT_EQ(third.clientId, first.clientId);
  ClientIdentity later = nextRun().loadOrCreateClientIdentity();
  EXPECT_EQ(later.clientId, first.clientId);
  EXPECT_EQ(later.signingKey.publicKeyRaw(), first.signingKey.publicKeyRaw());
}

TEST_F(KeychainStoreTest, ConcurrentFirstCallsMakeOneIdentity) {
  // Each thread writes only its own string and the vector is not resized meanwhile, so the ids
  // need no lock and are read after the joins. The store has to serialise the first calls: if two
  // threads each made an identity, the ids would differ.
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (std::string& id : ids) threads.emplace_back([&] { id = store.loadOrCreateClientIdentity().clientId; });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& id : ids) EXPECT_EQ(id, ids.front());
}

TEST_F(KeychainStoreTest, ItemsOfOtherParts) {
  const char* account = "varnox.cloud.access_token";
  EXPECT_EQ(store.loadData(account), std::nullopt);
  // lookup separates what loadData folds together: an absent item gives notFound here and an
  // unreadable one gives failed at the end, but loadData returns nothing for both.
  EXPECT_EQ(store.lookup(account).outcome, Outcome::notFound);
  EXPECT_TRUE(store.saveString("first", account));
  EXPECT_TRUE(store.saveString("second", account));
  EXPECT_EQ(store.loadString(account), "second");
  // Octal 0600 lets the owner read and write and gives nobody else access.
  EXPECT_EQ(test::modeOf(itemPath(account)), 0600u);

  // 0xFF never occurs in UTF-8, so loadString must give nothing, and the zero byte shows that data
  // is not cut off at a terminator.
  Bytes notUtf8 = {0xFF, 0x00, 0x80};
  EXPECT_TRUE(store.saveData(notUtf8, account));
  EXPECT_EQ(store.loadData(account), notUtf8);
  EXPECT_EQ(store.loadString(account), std::nullopt);

  store.deleteItem(account);
  EXPECT_EQ(store.loadData(account), std::nullopt);
  // Deleting an item that is already gone must not throw.
  store.deleteItem(account);

  makeUnreadable(account);
  EXPECT_EQ(store.lookup(account).outcome, Outcome::failed);
  EXPECT_EQ(store.loadData(account), std::nullopt);
  EXPECT_EQ(store.loadString(account), std::nullopt);
}

}  // namespace
}  // namespace varnox
