/*
 * Tests the certificate-store component and OpenCertStore over folder stores made under the
 * fixture's temporary user and machine roots. Store names are the folders of either root, merged
 * without regard to case, and the component lists each name for every one of the 18 storage and
 * access pairs, in kPairs order. Choosing a store name opens it in each pair, drops the entries of
 * pairs that cannot open it, and lists each certificate found once per opening pair. OpenCertStore
 * yields one reference per readable certificate, and that reference's ReadKeyContainer reads the
 * key file only when called. SplitCommaText, which splits lists of store names, is tested last.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cert_store_fixture.h"
#include "certificates/cert_store_component.h"

namespace qerlin {
namespace {

using test::Named;
using test::TestCertificate;
using SA = TSBStorageAccessType;
using ST = TSBStorageType;

// Storage and access type of one store-list entry; the defaulted == lets EXPECT_EQ compare whole
// pairs.
struct Pair {
  ST storage;
  SA access;
  bool operator==(const Pair&) const = default;
};

// The pairs of the store list in its order.
const Pair kPairs[] = {
    {ST::stSystem, SA::atCurrentUser},
    {ST::stSystem, SA::atCurrentUserGroupPolicy},
    {ST::stSystem, SA::atLocalMachine},
    {ST::stSystem, SA::atLocalMachineEnterprise},
    {ST::stSystem, SA::atLocalMachineGroupPolicy},
    {ST::stSystem, SA::atUsers},
    {ST::stRegistry, SA::atCurrentUser},
    {ST::stRegistry, SA::atCurrentUserGroupPolicy},
    {ST::stRegistry, SA::atLocalMachine},
    {ST::stRegistry, SA::atLocalMachineEnterprise},
    {ST::stRegistry, SA::atLocalMachineGroupPolicy},
    {ST::stRegistry, SA::atUsers},
    {ST::stMemory, SA::atCurrentUser},
    {ST::stMemory, SA::atCurrentUserGroupPolicy},
    {ST::stMemory, SA::atLocalMachine},
    {ST::stMemory, SA::atLocalMachineEnterprise},
    {ST::stMemory, SA::atLocalMachineGroupPolicy},
    {ST::stMemory, SA::atUsers},
};

class Stores : public test::CertStoreTest {
 protected:
  // A function-local static, so one self-signed certificate is made on first use and shared by
  // every test in this process.
  const TestCertificate& Signer() {
    static const TestCertificate signer = test::IssueCertificate(Named("Jan Kowalski"), nullptr);
    return signer;
  }

  // Display names of all listed certificates, in index order.
  std::vector<std::string> Names(const TCustomPodpisElektroniczny& component) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < component.CertyfikatyCount(); ++i)
      names.push_back(component.GetNazwaCertyfikatu(i));
    return names;
  }
};

TEST_F(Stores, EveryStoreNameIsListedOncePerPairInEnumerationOrder) {
  // Three store folders made in unsorted order; the list must come back sorted.
  for (const char* store : {"TrustedPeople", "My", "CA"}) MakeStore(store);
  // A file lying directly under the root is not a store folder and must not be listed.
  test::WriteText(userRoot() / "not-a-store.pem", "");
  TCustomPodpisElektroniczny component(roots(), SystemCertClock);
  const std::vector<TStringObject> entries = component.StoreEntries();
  // 18 pairs times 3 names.
  ASSERT_EQ(entries.size(), 18u * 3);
  const char* const sorted[] = {"CA", "My", "TrustedPeople"};
  for (size_t pair = 0; pair < 18; ++pair) {
    for (size_t k = 0; k < 3; ++k) {
      // Entries run pair by pair, each pair repeating the sorted names. For example, entry 4 is
      // pair 1 (system, current-user group policy) with name "My".
      const TStringObject& entry = entries[pair * 3 + k];
      EXPECT_EQ(entry.S, sorted[k]);
      // Index is the name's position within its pair, not within the whole list.
      EXPECT_EQ(entry.Index, static_cast<int32_t>(k));
      EXPECT_EQ((Pair{entry.StorageType, entry.AccessType}), kPairs[pair]) << pair;
      // GetMagazynCertyfikatow takes the flat position pair * 3 + k.
      EXPECT_EQ(component.GetMagazynCertyfikatow(static_cast<int32_t>(pair * 3 + k)), sorted[k]);
    }
  }
  // 54 is one past the end.
  EXPECT_THROW(component.GetMagazynCertyfikatow(18 * 3), std::out_of_range);
  // No store is chosen yet, so nothing is listed and no certificate is selected.
  EXPECT_EQ(component.CertyfikatyCount(), 0);
  EXPECT_EQ(component.GetListaCertyfikatowIndex(), -1);
}

TEST_F(Stores, WithoutAUserRootEveryPairListsTheFourCommonNames) {
  // The user root folder was never created, so each pair lists four fixed names, 72 entries in
  // all, with "ROOT" first and "SPC" fourth.
  TCustomPodpisElektroniczny component(roots(), SystemCertClock);
  ASSERT_EQ(component.MagazynyCertyfikatowCount(), 18 * 4);
  EXPECT_EQ(component.GetMagazynCertyfikatow(0), "ROOT");
  EXPECT_EQ(component.GetMagazynCertyfikatow(3), "SPC");
  // Choosing "My" opens nothing, and the 18 MY entries leave the list: 72 - 18 = 54.
  component.SetListaMagazynCertyfikatowName("My");
  EXPECT_EQ(component.CertyfikatyCount(), 0);
  EXPECT_EQ(component.MagazynyCertyfikatowCount(), 18 * 3) << "every MY entry failed to open";
}

TEST_F(Stores, ACertificateIsListedOncePerPairThatOpensItsStore) {
  Put("My", "jan.pem", Signer().certificatePem());
  MakeStore("Other");
  // The machine root's "MY" counts only for components made with roots(true).
  Put(machineRoot(), "MY", "jan.der", Signer().certificateDer());

  TCustomPodpisElektroniczny userOnly(roots(), SystemCertClock);
  // The name is matched without regard to case and kept as it was given.
  userOnly.SetListaMagazynCertyfikatowName("my");
  EXPECT_EQ(userOnly.GetListaMagazynCertyfikatowName(), "my");
  ASSERT_EQ(userOnly.CertyfikatyCount(), 2) << "system and registry storage of the current user";
  // The 16 "My" entries of pairs without stores left the list; "Other" was not asked for.
  EXPECT_EQ(userOnly.MagazynyCertyfikatowCount(), 18 * 2 - 16);

  // With the machine root, the local-machine pairs of system and registry storage open "My" too,
  // giving four entries in store-list order.
  TCustomPodpisElektroniczny withMachine(roots(true), SystemCertClock);
  withMachine.SetListaMagazynCertyfikatowName("My");
  const std::vector<TListaCertyfikatowObject> entries = withMachine.CertificateEntries();
  ASSERT_EQ(entries.size(), 4u);
  const std::vector<TStringObject> stores = withMachine.StoreEntries();
  const Pair expected[] = {{ST::stSystem, SA::atCurrentUser},
                           {ST::stSystem, SA::atLocalMachine},
                           {ST::stRegistry, SA::atCurrentUser},
                           {ST::stRegistry, SA::atLocalMachine}};
  for (size_t i = 0; i < entries.size(); ++i) {
    // iMagazyn is a position in StoreEntries, so it names the store entry and pair each
    // certificate came from.
    const TStringObject& store = stores[static_cast<size_t>(entries[i].iMagazyn)];
    EXPECT_EQ(store.S, "My");
    EXPECT_EQ((Pair{store.StorageType, store.AccessType}), expected[i]) << i;
    // iCert is the certificate's position in its store; each of these stores holds one
    // certificate.
    EXPECT_EQ(entries[i].iCert, 0);
    EXPECT_EQ(X509_cmp(entries[i].certificate->certificate(), Signer().certificate.get()), 0);
    // The self-signed mark follows the common name.
    EXPECT_EQ(withMachine.GetNazwaCertyfikatu(static_cast<int32_t>(i)),
              "Jan Kowalski >>>(SelfSigned - podpis własny)");
  }
}

TEST_F(Stores, StoreNamesComeFromBothRootsSoTheMachinesCertificatesShow) {
  // The user's root holds no "My"; the machine's does.
  MakeStore("Root");
  Put(machineRoot(), "My", "jan.der", Signer().certificateDer());
  // The lower-case "root" in the machine root merges with the user's "Root", and the user's
  // spelling is kept.
  std::filesystem::create_directories(machineRoot() / "root");
  TCustomPodpisElektroniczny component(roots(true), SystemCertClock);
  const std::vector<TStringObject> entries = component.StoreEntries();
  ASSERT_EQ(entries.size(), 18u * 2);  // "root" is the user's "Root" again
  // Sorted, so "My" comes before "Root".
  EXPECT_EQ(entries[0].S, "My");
  EXPECT_EQ(entries[1].S, "Root");
  component.SetListaMagazynCertyfikatowName("My");
  EXPECT_EQ(component.CertyfikatyCount(), 2) << "system and registry storage of the machine";
}

TEST_F(Stores, StoreFilesInNameOrderEachWithItsCertificatesAndKeys) {
  // The CA is put in no store, so every listed certificate carries the chain-unvalidated mark with
  // UnknownCA.
  const TestCertificate ca = test::MakeCa("CA z pliku");
  const TestCertificate first = test::IssueCertificate(Named("Pierwszy"), &ca);
  const TestCertificate second = test::IssueCertificate(Named("Drugi"), &ca);
  const TestCertificate withKey = test::IssueCertificate(Named("Z kluczem"), &ca);
  test::CertificateOptions noSigning = Named("Bez podpisu");
  // A certificate with an X25519 key; the expected names show it is not listed.
  noSigning.keyAlgorithm = "X25519";
  const TestCertificate cannotSign = test::IssueCertificate(noSigning, &ca);

  // Two certificates in one file, whose upper-case extension is still read.
  Put("My", "a-bundle.PEM", first.certificatePem() + second.certificatePem());
  Put("My", "b.cer", withKey.certificatePem());
  // The key file beside b.cer gives that certificate its private key.
  Put("My", "b.key", withKey.privateKeyPem());
  // The friendly name "Mój podpis" replaces the common name in the list; the bundled CA adds no
  // entry.
  Put("My", "c.pfx", first.pkcs12ForStore("hasło", "Mój podpis", {&ca}));
  // Not a certificate; it is skipped without stopping the files after it.
  Put("My", "d.crt", "not a certificate");
  Put("My", "e.der", cannotSign.certificateDer());
  // A valid PEM under an extension that is not read.
  Put("My", "f.txt", first.certificatePem());
  Put("My", "g.p12", second.pkcs12("hasło"));  // certificates encrypted under the password

  TCustomPodpisElektroniczny component(roots(), SystemCertClock);
  component.SetListaMagazynCertyfikatowName("My");
  const std::string chain =
      " >>>(Chain unvalidated - niewłaściwy łańcuch)"
      "[UnknownCA - Nieznany dostawca certyfikatu]";
  const std::vector<std::string> once = {"Pierwszy" + chain, "Drugi" + chain, "Z kluczem" + chain,
                                         "Mój podpis" + chain};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  // The four names appear twice, once for the system pair and once for the registry pair of the
  // current user, the only pairs that open the user's "My".
  EXPECT_EQ(Names(component), twice);

  const std::vector<TListaCertyfikatowObject> entries = component.CertificateEntries();
  const int32_t positions[] = {0, 1, 2, 3};
  // iCert counts the listed certificates of the store, 0 to 3, not the files.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(entries[i].iCert, positions[i]);

  const bool hasKey[] = {false, false, true, true};
  for (int32_t i = 0; i < 4; ++i) {
    // The selection and the reads that follow run while the component's lock is held.
    const auto lock = component.Lock();
    component.SetListaCertyfikatowIndex(i);
    // Only the certificate with a key file and the one from the PKCS#12 file have a private key.
    EXPECT_EQ(component.sprKluczPrywatny(), hasKey[i]) << i;
    EXPECT_EQ(component.FriendlyName(), i == 3 ? "Mój podpis" : "") << i;
  }
}

// Old exports encrypt their certificates with RC2 under the password, also an empty one.
TEST_F(Stores, AnOldExportWithoutAPasswordIsListedWithItsKey) {
  const TestCertificate old = test::IssueCertificate(Named("Stary eksport"), nullptr);
  // Empty password, using the old encryption.
  Put("My", "stary.pfx", old.pkcs12("", true));
  TCustomPodpisElektroniczny component(roots(), SystemCertClock);
  component.SetListaMagazynCertyfikatowName("My");
  ASSERT_EQ(component.CertyfikatyCount(), 2);  // the system's and the registry's storage
  const auto lock = component.Lock();
  component.SetListaCertyfikatowIndex(0);
  // The key is found in the old export despite the empty password.
  EXPECT_TRUE(component.sprKluczPrywatny());
}

TEST_F(Stores, KeyContainersHoldTheCertificateWithItsKeyAsTheFilesAreNow) {
  const TestCertificate& signer = Signer();
  Put("My", "a.pem", signer.certificatePem());
  const auto keyFile = Put("My", "a.key", signer.privateKeyPem());
  const std::vector<uint8_t> pfx = signer.pkcs12ForStore("x");
  const auto pfxFile = Put("My", "b.p12", pfx);
  Put("My", "c.der", signer.certificateDer());

  // Opens the user's "My" for system storage of the current user, as the component would for that
  // pair.
  const std::optional<std::vector<StoreCertificateRef>> store =
      OpenCertStore(roots(), ST::stSystem, SA::atCurrentUser, "My");
  // One reference per certificate file, in name order: a.pem, b.p12, c.der. The a.key file is not
  // a certificate.
  ASSERT_TRUE(store && store->size() == 3);
  std::string problem;
  // For a PEM certificate with a key file, the container is the certificate PEM followed by the
  // key PEM.
  const std::vector<uint8_t> pem = (*store)[0]->ReadKeyContainer(problem);
  EXPECT_EQ(std::string(pem.begin(), pem.end()), signer.certificatePem() + signer.privateKeyPem());
  // A PKCS#12 file is returned byte for byte.
  EXPECT_EQ((*store)[1]->ReadKeyContainer(problem), pfx);
  // With no key, the result is empty and `problem` says why.
  EXPECT_TRUE((*store)[2]->ReadKeyContainer(problem).empty());
  EXPECT_EQ(problem, "Certificate doesn't contain a private key.");

  // Removing the key files after opening shows that they are read only when ReadKeyContainer is
  // called.
  std::filesystem::remove(keyFile);
  std::filesystem::remove(pfxFile);
  for (size_t i : {0u, 1u}) {
    // Cleared so that each check sees only this call's message.
    problem.clear();
    EXPECT_TRUE((*store)[i]->ReadKeyContainer(problem).empty());
    EXPECT_NE(problem.find("Cannot read the private key file"), std::string::npos) << problem;
  }
}

// A store file that is no regular file of a sane size is passed over, and so is a key file.
TEST_F(Stores, OnlyRegularFilesOfASaneSizeAreRead) {
  const TestCertificate& signer = Signer();
  const auto good = Put("My", "m.pem", signer.certificatePem());
  const std::filesystem::path folder = good.parent_path();
  const auto key = Put("My", "m.key", signer.privateKeyPem());
  // A FIFO named like a store file; reading it would wait for a writer, so it must be passed over.
  ASSERT_EQ(mkfifo((folder / "a.pem").c_str(), 0600), 0);
  // A link to a device, so not a regular file.
  std::filesystem::create_symlink("/dev/zero", folder / "z.der");
  const auto large = Put("My", "l.pem", signer.certificatePem());
  // One byte over 16 MiB, which is too large to be read.
  std::filesystem::resize_file(large, 16 * 1024 * 1024 + 1);

  const std::optional<std::vector<StoreCertificateRef>> store =
      OpenCertStore(roots(), ST::stSystem, SA::atCurrentUser, "My");
  ASSERT_TRUE(store);
  // Only m.pem is listed.
  ASSERT_EQ(store->size(), 1u);
  EXPECT_EQ(X509_cmp((*store)[0]->certificate(), signer.certificate.get()), 0);
  // The key is read when it is used: by then its file has become a FIFO.
  std::filesystem::remove(key);
  ASSERT_EQ(mkfifo(key.c_str(), 0600), 0);
  std::string problem;
  EXPECT_TRUE((*store)[0]->ReadKeyContainer(problem).empty());
  // The message quotes the path and names the reason.
  EXPECT_EQ(problem,
            "Cannot read the private key file \"" + key.string() + "\" (not a regular file).");
}

TEST_F(Stores, PairsWithoutARootAndMissingFoldersDoNotOpen) {
  MakeStore("My");
  const struct {
    Pair pair;
    const char* name;
    bool opens;
  } cases[] = {
      {{ST::stSystem, SA::atCurrentUser}, "My", true},
      {{ST::stRegistry, SA::atCurrentUser}, "MY", true},
      {{ST::stSystem, SA::atCurrentUser}, "Root", false},
      {{ST::stSystem, SA::atCurrentUser}, "..", false},
      {{ST::stSystem, SA::atLocalMachine}, "My", false},
      {{ST::stMemory, SA::atCurrentUser}, "My", false},
      {{ST::stLDAP, SA::atCurrentUser}, "My", false},
      {{ST::stSystem, SA::atCurrentService}, "My", false},
      {{ST::stSystem, SA::atUsers}, "My", false},
  };
  // Only the current user's system and registry pairs open a folder that exists, with names
  // matched without regard to case. A missing folder, a name of "..", a local-machine pair with no
  // machine root, and memory, LDAP, service and users storage open nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(OpenCertStore(roots(), c.pair.storage, c.pair.access, c.name).has_value(), c.opens)
        << static_cast<int>(c.pair.storage) << "/" << static_cast<int>(c.pair.access) << " "
        << c.name;
  }
}

// Commas and runs of spaces separate items. Empty items between commas or after a trailing comma
// are kept, while leading and trailing spaces make no item. Double quotes keep spaces inside an
// item, and a doubled quote stands for one. Empty text gives no items.
TEST(CommaText, ItemsAsTheStoreNamesAreSplit) {
  const struct {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"My,TrustedPeople", {"My", "TrustedPeople"}},
      {"  My  TrustedPeople ", {"My", "TrustedPeople"}},
      {"My,,Root", {"My", "", "Root"}},
      {"My,", {"My", ""}},
      {"\"Trusted People\",\"a\"\"b\"", {"Trusted People", "a\"b"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommaText(c.text), c.items) << c.text;
}

}  // namespace
}  // namespace qerlin
