/*
 * Tests the process-wide credential holders and how a session takes from them. TMainCert turns a
 * file name, a list index, raw bytes or an AUTHDATA: text, together with a password, into signing
 * key data. It caches that data and hands it out by shared reference. TMainPublicKey gives the
 * gateway public key for production or test mode, taken from a key file, key bytes or built-in
 * resources. Failures that stop loading go to the last error, which each test reads with
 * TakeLastError; TakeSessionCredentials bundles what both holders give for one session.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "platform/data/resources.h"
#include "support/credentials_fixtures.h"

namespace qerlin {
namespace {

using test::Bytes;
using test::Pki;

class MainCertTest : public test::CredentialsTest {
 protected:
  std::string WriteCert(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_.path() / name).string();
    test::WriteBytes(path, bytes);
    return path;
  }

  // Each direct GetX509KeyData call in these tests holds EngineLock; this helper holds it for one
  // call.
  static IElXMLKeyInfoX509Data KeyData() {
    std::lock_guard guard(EngineLock());
    return MainCert().GetX509KeyData();
  }
};

// Runs a body with the current directory changed, restoring it afterwards.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& dir)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST_F(MainCertTest, AuthDataPrefixPassesAuthorizingData) {
  TMainCert& cert = MainCert();
  cert.SetCertPass("stare");
  // The upper-case AUTHDATA: prefix switches to authorizing-data mode. The name then reads back as
  // "-1", and the comma-separated pairs fill AuthData.
  cert.SetCertFileNameOrIndex(
      "AUTHDATA:NIP=1234567890,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17,KWOTA="
      "10");
  EXPECT_EQ(cert.CertFileNameOrIndex(), "-1");
  EXPECT_EQ(cert.AuthData().FNIP, "1234567890");
  EXPECT_EQ(cert.AuthData().FImie, "Jan");
  // KWOTA=10 is stored as 100000, which is the amount times ten thousand.
  EXPECT_EQ(cert.AuthData().FKwota, 100000);
  EXPECT_FALSE(cert.AuthData().IsEmpty());
  // Authorizing data bring no key data, and that is not an error.
  EXPECT_FALSE(KeyData());
  EXPECT_EQ(TakeLastError().ErrCode, 0);
}

TEST_F(MainCertTest, LowerCasePrefixIsAFileNameAndStaysOutOfTheError) {
  TMainCert& cert = MainCert();
  const std::string text = "authdata:NIP=1234567890,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski";
  // The prefix is matched case-sensitively, so this text is taken as a path that cannot be read.
  // The error text does not repeat the data.
  cert.SetCertFileNameOrIndex(text);
  EXPECT_EQ(cert.CertFileNameOrIndex(), text);
  EXPECT_TRUE(cert.AuthData().IsEmpty());
  EXPECT_FALSE(KeyData());
  const TLastErrorRec error = TakeLastError();
  EXPECT_EQ(error.ErrCode, -1);
  EXPECT_NE(error.ErrText.find("Cannot read the certificate file"), std::string::npos)
      << error.ErrText;
  EXPECT_EQ(error.ErrText.find("Kowalski"), std::string::npos) << error.ErrText;
}

TEST_F(MainCertTest, FileIsReadOnceAndItsKeyDataCached) {
  const Pki& pki = Pki::Get();
  const std::string path = WriteCert("signer.pfx", pki.signer.pkcs12("pass"));
  TMainCert& cert = MainCert();
  cert.SetCertFileNameOrIndex(path);
  cert.SetCertPass("pass");
  IElXMLKeyInfoX509Data first = KeyData();
  ASSERT_TRUE(first);
  EXPECT_EQ(X509_cmp(first->certificate(), pki.signer.certificate.get()), 0);
  EXPECT_FALSE(cert.Cert().empty()) << "the file's bytes stay kept";

  std::filesystem::remove(path);
  // Key data are cached after the first load, so deleting the file changes nothing, and setting
  // the same name again keeps the cache.
  EXPECT_EQ(KeyData(), first) << "cached: the file is not read again";
  cert.SetCertFileNameOrIndex(path);
  EXPECT_EQ(KeyData(), first) << "the same name again keeps the cache";

  // An empty name clears the bytes and the cache without setting an error. Key data already handed
  // out keep their certificate.
  cert.SetCertFileNameOrIndex("");
  EXPECT_TRUE(cert.Cert().empty());
  EXPECT_FALSE(KeyData());
  EXPECT_EQ(TakeLastError().ErrCode, 0);
  EXPECT_NE(first->certificate(), nullptr) << "handed-out key data stays usable";
}

TEST_F(MainCertTest, EmptyNameClearsEvenCertificateBytes) {
  const Pki& pki = Pki::Get();
  TMainCert& cert = MainCert();
  cert.SetCert(pki.signer.pkcs12(""));
  ASSERT_TRUE(KeyData());
  // The empty name also clears bytes that were given through SetCert, not only bytes read from a
  // file.
  cert.SetCertFileNameOrIndex("");
  EXPECT_FALSE(KeyData());
}

TEST_F(MainCertTest, CertificateBytesForgetTheName) {
  const Pki& pki = Pki::Get();
  TMainCert& cert = MainCert();
  cert.SetCertFileNameOrIndex(WriteCert("a.pfx", pki.other.pkcs12("")));
  ASSERT_TRUE(KeyData());
  // SetCert replaces the bytes and clears the name, so the next load uses these bytes with the new
  // password.
  cert.SetCert(pki.signer.pkcs12("x"));
  cert.SetCertPass("x");
  EXPECT_EQ(cert.CertFileNameOrIndex(), "");
  IElXMLKeyInfoX509Data data = KeyData();
  ASSERT_TRUE(data);
  EXPECT_EQ(X509_cmp(data->certificate(), pki.signer.certificate.get()), 0);
}

TEST_F(MainCertTest, AFailedLoadKeepsTheBytesForTheNextTry) {
  const Pki& pki = Pki::Get();
  TMainCert& cert = MainCert();
  cert.SetCert(pki.signer.pkcs12("right"));
  // A wrong password gives error -1 with a fixed text that leaves the password out. The bytes are
  // kept, so the right password later loads them without setting them again.
  cert.SetCertPass("wrong");
  EXPECT_FALSE(KeyData());
  TLastErrorRec error = TakeLastError();
  EXPECT_EQ(error.ErrCode, -1);
  EXPECT_EQ(error.ErrText, "Failed to load certificate. Error code: 20488");
  EXPECT_EQ(error.ErrText.find("wrong"), std::string::npos);

  cert.SetCertPass("right");
  EXPECT_TRUE(KeyData());
}

TEST_F(MainCertTest, CertificateWithoutKeySetsTheLastError) {
  const Pki& pki = Pki::Get();
  MainCert().SetCertFileNameOrIndex(WriteCert("only.cer", pki.signer.certificateDer()));
  EXPECT_FALSE(KeyData());
  const TLastErrorRec error = TakeLastError();
  EXPECT_EQ(error.ErrCode, -1);
  EXPECT_EQ(error.ErrText, "Certificate doesn't contain a private key.");
}

TEST_F(MainCertTest, NothingToLoadIsNoError) {
  // Each of these cases ends with no key data and error code 0: nothing chosen, "-1" without data,
  // an empty file, and bytes in no known format. An unreadable path, by contrast, sets error -1.
  struct Case {
    const char* what;
    std::string name;
  } cases[] = {{"nothing chosen", ""},
               {"authorizing-data mode without bytes", "-1"},
               {"an empty file", WriteCert("empty.pfx", {})},
               {"a file in no known format", WriteCert("notes.txt", Bytes("hello"))}};
  for (const Case& c : cases) {
    MainCert().SetCertFileNameOrIndex(c.name);
    EXPECT_FALSE(KeyData()) << c.what;
    EXPECT_EQ(TakeLastError().ErrCode, 0) << c.what;
  }
}

TEST_F(MainCertTest, UnreadableFilesSetTheLastError) {
  const std::string directory = (dir_.path() / "folder").string();
  std::filesystem::create_directory(directory);
  for (const std::string& name : {directory, (dir_.path() / "missing.pfx").string()}) {
    MainCert().SetCertFileNameOrIndex(name);
    EXPECT_FALSE(KeyData()) << name;
    const TLastErrorRec error = TakeLastError();
    EXPECT_EQ(error.ErrCode, -1) << name;
    EXPECT_NE(error.ErrText.find("Cannot read the certificate file"), std::string::npos)
        << error.ErrText;
  }
}

TEST_F(MainCertTest, IndexSelectsACopyFromTheCertificateList) {
  const Pki& pki = Pki::Get();
  InstallCertList({&pki.signer, &pki.other, &pki.expired});
  TMainCert& cert = MainCert();
  // An index below the list's count picks that entry: "1" is the second installed certificate,
  // pki.other.
  cert.SetCertFileNameOrIndex("1");
  EXPECT_TRUE(cert.CheckCertIndex());
  IElXMLKeyInfoX509Data data = KeyData();
  ASSERT_TRUE(data);
  EXPECT_EQ(X509_cmp(data->certificate(), pki.other.certificate.get()), 0);
  // Reading another entry's description leaves the key data alone.
  EXPECT_NE(CertyficateDescription(2), nullptr);
  EXPECT_EQ(KeyData(), data);
}

// Certificates of the stores: the key opens with the password given with the index; a key that
// does not open leaves key data without a key that says why, and is tried again next time.
TEST_F(MainCertTest, StoreCertificatesChosenByIndexOpenTheirKeysWithTheGivenPassword) {
  const Pki& pki = Pki::Get();
  // The list holds the files in name order and then repeats them from registry storage. Index 0 is
  // a.pem (the signer, whose key is in a.key), 1 is b.pem (no key), 2 is c.p12 (expired), and 3 to
  // 5 are the same three again.
  const auto my = dir_.path() / "stores" / "My";
  std::filesystem::create_directories(my);
  test::WriteText(my / "a.pem", pki.signer.certificatePem());
  test::WriteText(my / "a.key", pki.signer.privateKeyPem());
  test::WriteText(my / "b.pem", pki.other.certificatePem());
  test::WriteBytes(my / "c.p12", pki.expired.pkcs12ForStore("hasło"));
  setenv("QERLINUI_CERTSTORE", (dir_.path() / "stores").c_str(), 1);
  // ReleaseCertList drops the list built so far, so CertList reads the stores named by
  // QERLINUI_CERTSTORE.
  ReleaseCertList();
  ASSERT_EQ(CertList()->Count(), 6) << "three certificates, each in system and registry storage";

  // Index 3 ignores the password because a.key is not encrypted. A wrong password or a missing key
  // still gives key data for the certificate, with no private key and the reason in keyProblem.
  const struct {
    const char* index;
    const char* password;
    const test::TestCertificate* certificate;
    const char* problem;  // null: the key opens
  } cases[] = {
      {"0", "", &pki.signer, nullptr},
      {"3", "ignored: the key is not encrypted", &pki.signer, nullptr},
      {"5", "hasło", &pki.expired, nullptr},
      {"2", "zle", &pki.expired, "Failed to load certificate. Error code: 20488"},
      {"1", "", &pki.other, "Certificate doesn't contain a private key."},
  };
  TMainCert& cert = MainCert();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    cert.SetCertFileNameOrIndex(c.index);
    cert.SetCertPass(c.password);
    EXPECT_TRUE(cert.CheckCertIndex());
    const IElXMLKeyInfoX509Data data = KeyData();
    ASSERT_TRUE(data);
    EXPECT_EQ(X509_cmp(data->certificate(), c.certificate->certificate.get()), 0);
    // Key data without a key are built again on each call, so a later password can still open the
    // key. Key data with a key are cached.
    if (c.problem) {
      EXPECT_EQ(data->privateKey(), nullptr);
      EXPECT_EQ(data->keyProblem(), c.problem);
      EXPECT_NE(KeyData(), data) << "key data without a key is not kept";
    } else {
      EXPECT_NE(data->privateKey(), nullptr);
      EXPECT_EQ(KeyData(), data) << "key data with its key is kept";
    }
    // Store failures are reported only through keyProblem, never through the last error.
    EXPECT_EQ(TakeLastError().ErrCode, 0);
  }

  // The right password, given with the same index afterwards, opens the key.
  cert.SetCertFileNameOrIndex("2");
  cert.SetCertPass("hasło");
  ASSERT_TRUE(KeyData());
  EXPECT_NE(KeyData()->privateKey(), nullptr);

  // A key file that went away after the list was read.
  std::filesystem::remove(my / "a.key");
  // The list was read while a.key existed. Loading index 3 now fails to read that file, and the
  // reason goes to keyProblem.
  cert.SetCertFileNameOrIndex("3");
  ASSERT_TRUE(KeyData());
  EXPECT_NE(KeyData()->keyProblem().find("Cannot read the private key file"), std::string::npos);
  unsetenv("QERLINUI_CERTSTORE");
}

TEST_F(MainCertTest, AnIndexTheListDoesNotHaveIsAFileName) {
  const Pki& pki = Pki::Get();
  InstallCertList({&pki.signer, &pki.other, &pki.expired});
  WriteCert("7", pki.expired.pkcs12(""));
  CurrentDirectory cwd(dir_.path());
  TMainCert& cert = MainCert();
  cert.SetCertFileNameOrIndex("7");
  // "7" is not below the count of three, so it is read as a file name relative to the current
  // directory.
  EXPECT_FALSE(cert.CheckCertIndex());
  IElXMLKeyInfoX509Data data = KeyData();
  ASSERT_TRUE(data) << TakeLastError().ErrText;
  EXPECT_EQ(X509_cmp(data->certificate(), pki.expired.certificate.get()), 0);

  // CheckCertIndex fails for each of these: empty text, a negative number, letters, a trailing
  // character and a leading space.
  for (const char* notIndex : {"", "-1", "abc", "1x", " 1"}) {
    cert.SetCertFileNameOrIndex(notIndex);
    EXPECT_FALSE(cert.CheckCertIndex()) << notIndex;
  }
}

TEST_F(MainCertTest, AGivenCertificateBecomesTheChoice) {
  const Pki& pki = Pki::Get();
  InstallCertList({&pki.signer, &pki.other});
  TMainCert& cert = MainCert();
  cert.SetCertFileNameOrIndex("0");
  IElXMLKeyInfoX509Data fromIndex = KeyData();
  ASSERT_TRUE(fromIndex);

  IElXMLKeyInfoX509Data chosen = test::KeyDataOf(pki.other);
  std::lock_guard guard(EngineLock());
  // Key data passed in become the choice: they are returned and cached, and the name is cleared.
  EXPECT_EQ(cert.GetX509KeyData(chosen), chosen);
  EXPECT_EQ(cert.CertFileNameOrIndex(), "");
  EXPECT_EQ(cert.GetX509KeyData(), chosen);
  // The same certificate again (a new copy of it) keeps the cached key data.
  EXPECT_EQ(cert.GetX509KeyData(test::KeyDataOf(pki.other)), chosen);
  EXPECT_NE(fromIndex->certificate(), nullptr);
}

TEST_F(MainCertTest, AuthDataCommaTextIsStableUntilTheDataChange) {
  TMainCert& cert = MainCert();
  std::lock_guard guard(EngineLock());
  EXPECT_EQ(cert.AuthDataCommaText(), nullptr);
  cert.SetCertFileNameOrIndex(
      "AUTHDATA:PESEL=80051712345,IMIEPIERWSZE=Zoë,NAZWISKO=Łącka,DATAURODZENIA=1980-05-17");
  // The text lists every field, including the empty NIP, with the amount written as 0.00. Repeated
  // calls return the same buffer until the data change.
  const char16_t* first = cert.AuthDataCommaText();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::u16string(first),
            u"NIP=,PESEL=80051712345,IMIEPIERWSZE=Zoë,NAZWISKO=Łącka,DATAURODZENIA=1980-05-17,"
            u"KWOTA=0.00");
  EXPECT_EQ(cert.AuthDataCommaText(), first);
}

TEST_F(MainCertTest, ClearingForgetsEverything) {
  const Pki& pki = Pki::Get();
  TMainCert& cert = MainCert();
  cert.SetCert(pki.signer.pkcs12("p"));
  cert.SetCertPass("p");
  IElXMLKeyInfoX509Data data = KeyData();
  ASSERT_TRUE(data);
  // FreeCredentialHolders empties the bytes and the cache, but key data a caller still holds keep
  // their private key.
  FreeCredentialHolders();
  EXPECT_TRUE(cert.Cert().empty());
  EXPECT_FALSE(KeyData());
  EXPECT_NE(data->privateKey(), nullptr) << "a session's reference outlives the holder's";
}

// ---- TMainPublicKey ---------------------------------------------------------------------------

class MainPublicKeyTest : public test::CredentialsTest {
 protected:
  std::string WriteKey(const std::string& name, const std::string& text) {
    const std::string path = (dir_.path() / name).string();
    test::WriteText(path, text);
    return path;
  }
  static std::string Text(const IPublicKeyValue& value) {
    return value ? std::string(value->begin(), value->end()) : std::string();
  }
  static IPublicKeyValue Value(const std::string& text) {
    return std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
  }
  // Returns the named built-in resource as text, or nullopt when the build has none.
  static std::optional<std::string> Resource(const char* name) {
    auto bytes = platform::LoadResource(name);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
};

TEST_F(MainPublicKeyTest, BuiltInKeysServeEachMode) {
  QERLIN_REQUIRE_SHARED_DATA("gateway-certs/PUBLICKEY.pem");
  if (!Resource("PUBLICKEY")) GTEST_SKIP() << "built without QERLINUI_GATEWAY_CERTS_DIR";
  TMainPublicKey& keys = MainPublicKey();
  // false asks for the production key and true for the test key. Each matches its own shared key
  // file, and the test key is returned as the same object on every call.
  EXPECT_EQ(Text(keys.GetKey(false)),
            test::ReadFile(test::SharedDataDir() / "gateway-certs/PUBLICKEY.pem"));
  EXPECT_EQ(Text(keys.GetKey(true)),
            test::ReadFile(test::SharedDataDir() / "gateway-certs/PUBLICKEY_TEST.pem"));
  EXPECT_EQ(keys.GetKey(true), keys.GetKey(true)) << "loaded once";

  // A key file that cannot be found is passed over, and the built-in production key serves
  // instead.
  keys.SetKeyFileName((dir_.path() / "missing.pem").string());
  EXPECT_EQ(Text(keys.GetKey(false)), *Resource("PUBLICKEY"))
      << "a missing key file is passed over";
}

TEST_F(MainPublicKeyTest, WithoutBuiltInKeysAndKeyTheValueIsEmptyAndNotKept) {
  // With the built-in test key hidden, the key is empty and is not cached, so a key file set
  // afterwards is read.
  const test::WithoutResource noBuiltInKey("PUBLICKEY_TEST");
  TMainPublicKey& keys = MainPublicKey();
  EXPECT_EQ(Text(keys.GetKey(true)), "");
  keys.SetKeyFileName(WriteKey("later.pem", "LATER"));
  EXPECT_EQ(Text(keys.GetKey(true)), "LATER");
}

TEST_F(MainPublicKeyTest, KeyBytesServeProductionOnly) {
  TMainPublicKey& keys = MainPublicKey();
  keys.SetKeyFileName(WriteKey("file.pem", "FILE"));
  EXPECT_EQ(Text(keys.GetKey(true)), "FILE");
  IPublicKeyValue bytes = Value("BYTES");
  // Key bytes clear the file name and serve only production. The test key already cached from the
  // file stays.
  keys.SetKeyBytes(bytes);
  EXPECT_EQ(keys.KeyFileName(), "");
  EXPECT_EQ(keys.GetKey(false), bytes);
  EXPECT_EQ(Text(keys.GetKey(true)), "FILE") << "the test key cached before stays";

  keys.SetKeyBytes(nullptr);
  EXPECT_NE(keys.GetKey(false), bytes) << "dropped: the built-in key serves again";
}

TEST_F(MainPublicKeyTest, ANewKeyFileReplacesTheProductionKeyOnly) {
  TMainPublicKey& keys = MainPublicKey();
  // The first key file serves both modes. A second file replaces only the production key, because
  // the test key is already cached.
  keys.SetKeyFileName(WriteKey("a.pem", "A"));
  EXPECT_EQ(Text(keys.GetKey(false)), "A");
  EXPECT_EQ(Text(keys.GetKey(true)), "A") << "one key file serves both modes";
  keys.SetKeyFileName(WriteKey("b.pem", "B"));
  EXPECT_EQ(Text(keys.GetKey(false)), "B");
  EXPECT_EQ(Text(keys.GetKey(true)), "A");

  // The same name again keeps the production key even when the file changed.
  WriteKey("b.pem", "B2");
  // Setting the same name again keeps the cached key even though the file changed. Clearing the
  // name first makes the next setting read the file again.
  keys.SetKeyFileName((dir_.path() / "b.pem").string());
  EXPECT_EQ(Text(keys.GetKey(false)), "B");
  keys.SetKeyFileName("");
  keys.SetKeyFileName((dir_.path() / "b.pem").string());
  EXPECT_EQ(Text(keys.GetKey(false)), "B2");
}

TEST_F(MainPublicKeyTest, AnEmptyKeyFileIsReported) {
  TMainPublicKey& keys = MainPublicKey();
  // An empty key file sets error -1 and gives an empty key that is not cached, so the file is read
  // again once it has content.
  keys.SetKeyFileName(WriteKey("empty.pem", ""));
  EXPECT_EQ(Text(keys.GetKey(false)), "");
  const TLastErrorRec error = TakeLastError();
  EXPECT_EQ(error.ErrCode, -1);
  EXPECT_NE(error.ErrText.find("is empty"), std::string::npos) << error.ErrText;
  WriteKey("empty.pem", "NOW");
  EXPECT_EQ(Text(keys.GetKey(false)), "NOW") << "an empty key is not kept";
}

TEST_F(MainPublicKeyTest, SessionCredentialsTakeTheKeyOfTheMode) {
  const Pki& pki = Pki::Get();
  MainPublicKey().SetKeyFileName(WriteKey("gw.pem", pki.other.certificatePem()));
  MainPublicKey().SetKeyPass("kp");
  MainCert().SetCert(pki.signer.pkcs12("p"));
  MainCert().SetCertPass("p");
  // No test key is cached yet, so the key file serves test mode. The password and the signer's key
  // data come along, and the document for authorizing data stays empty.
  SessionCredentials c = TakeSessionCredentials(true);
  EXPECT_EQ(Text(c.PublicKey), pki.other.certificatePem());
  EXPECT_EQ(c.PublicKeyPass, "kp");
  ASSERT_TRUE(c.X509KeyData);
  EXPECT_TRUE(c.AuthDataDocument.empty());

  std::array<uint8_t, 32> sessionKey{};
  std::string message, wrapped;
  // CryptAESKey wraps the 32-byte session key with the public key. Decrypting the base64 result
  // with pki.other's private key must give back the same bytes.
  ASSERT_TRUE(CryptAESKey(c.PublicKey, c.PublicKeyPass, sessionKey, message, wrapped)) << message;
  EXPECT_EQ(test::RsaDecryptBase64(pki.other.key.get(), wrapped),
            std::vector<uint8_t>(sessionKey.begin(), sessionKey.end()));
}

TEST_F(MainPublicKeyTest, SessionCredentialsInAuthorizingDataMode) {
  MainCert().SetCertFileNameOrIndex(
      "AUTHDATA:PESEL=80051712345,IMIEPIERWSZE=Jan,NAZWISKO=Nowak,DATAURODZENIA=1980-05-17");
  // Authorizing-data mode gives no key data; instead, the document carries the data as XML
  // elements.
  SessionCredentials c = TakeSessionCredentials(false);
  EXPECT_FALSE(c.X509KeyData);
  const std::string doc(c.AuthDataDocument.begin(), c.AuthDataDocument.end());
  EXPECT_NE(doc.find("<podp:PESEL>80051712345</podp:PESEL>"), std::string::npos) << doc;
}

}  // namespace
}  // namespace qerlin
