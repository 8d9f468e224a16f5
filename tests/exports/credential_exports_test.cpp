/*
 * Tests the credential exports: how SetCertFile's second text chooses between a password and a TLS
 * trust keyword, which files are read at all, the authorizing data kept as text, the cached
 * certificate descriptions, and how certificate and public key bytes reach the session
 * credentials. Each test drives the exports as the host would, then reads the engine's state back,
 * taking EngineLock where it reads MainCert or MainPublicKey directly. Trust settings add up
 * across calls, so cases that count trust files call ResetTlsTrust first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "QerlinUI.h"
#include "platform/data/resources.h"
#include "platform/text/text.h"
#include "support/credentials_fixtures.h"

namespace qerlin {
namespace {

using test::Bytes;
using test::Pki;

class CredentialExports : public test::CredentialsTest {
 protected:
  static IElXMLKeyInfoX509Data KeyData() { return CurrentX509KeyData(); }
  static std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

  std::string TrustFile() {
    const std::string path = (dir_.path() / "trust.pem").string();
    test::WriteText(path, Pki::Get().ca.certificatePem());
    return path;
  }

  // Starts the out-parameter at a non-null address so that a false result is seen to write null
  // back; "<false>" stands for that result in the comparisons.
  static std::string CertyficateText(int32_t index) {
    const char16_t* text = reinterpret_cast<const char16_t*>(1);
    if (!GetCertyficate(index, &text)) {
      EXPECT_EQ(text, nullptr);
      return "<false>";
    }
    return platform::Utf16ToUtf8(text);
  }

  // The AUTHDATA: prefix turns the file name into authorizing data of comma-separated fields, with
  // no certificate file at all.
  static constexpr const char16_t* kAuth =
      u"AUTHDATA:NIP=1234567890,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17";
};

// The keywords match whatever their case ("mfcert", "Https_UseSystemCert"); the two file keywords
// add one trusted file and leave system certificates off, the two UseSystemCert keywords add no
// file and turn them on.
TEST_F(CredentialExports, KeywordsOfSetCertFileSetTlsTrustOnly) {
  SetCertFile(kAuth, u"");
  const std::u16string file = U(TrustFile());
  struct Case {
    const char16_t* keyword;
    TrustKind kind;
    bool addsFile;
  } cases[] = {{u"mfcert", TrustKind::Gateway, true},
               {u"HTTPSCERT", TrustKind::Storage, true},
               {u"Https_UseSystemCert", TrustKind::Storage, false},
               {u"MF_USESYSTEMCERT", TrustKind::Gateway, false}};
  for (const Case& c : cases) {
    // Cleared per case, or the file added by an earlier case would be counted again.
    ResetTlsTrust();
    SetCertFile(file.c_str(), c.keyword);
    EXPECT_EQ(TrustedCertFileContents(c.kind).size(), c.addsFile ? 1u : 0u);
    EXPECT_EQ(UseSystemCertificates(c.kind), !c.addsFile);
    // The guard ends with each iteration, so no later export in the loop runs while the test holds
    // EngineLock.
    std::lock_guard guard(EngineLock());
    // A keyword is not a password, so the authorizing data chosen before the loop stays chosen,
    // shown by the index "-1".
    EXPECT_EQ(MainCert().CertFileNameOrIndex(), "-1") << "the chosen authorisation stays";
    EXPECT_FALSE(MainCert().AuthData().IsEmpty());
  }
}

// What the host names as a certificate, key or trust file is read only when it is a regular
// file of a sane size; anything else is refused at once, with the reason in the last error.
TEST_F(CredentialExports, OnlyRegularFilesOfASaneSizeAreRead) {
  const std::string large = (dir_.path() / "large.pem").string();
  test::WriteText(large, "-----BEGIN CERTIFICATE-----\n");
  // 16 * 1024 * 1024 = 16777216, so this file is one byte over the limit named in the expected
  // reason.
  std::filesystem::resize_file(large, 16 * 1024 * 1024 + 1);
  const std::string fifo = (dir_.path() / "fifo.pem").string();
  // Opening a FIFO for reading would block until a writer came, so it must be refused before any
  // read.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path, reason, powod;
  } cases[] = {
      {large, "larger than 16777216 bytes", "ma więcej niż 16777216 B"},
      {fifo, "not a regular file", "to nie jest zwykły plik"},
      {"/dev/zero", "not a regular file", "to nie jest zwykły plik"},
  };
  // Joins code and text, so "no error" reads as "0 ".
  auto lastError = [] {
    const char16_t* text = nullptr;
    const int32_t code = JPKGetLastError(&text);
    return std::to_string(code) + " " + platform::Utf16ToUtf8(text);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::u16string path = U(c.path);
    SetCertFile(path.c_str(), u"haslo");
    // The same path goes to the three readers in turn: certificate, public key and trust file,
    // each with its own message.
    EXPECT_FALSE(KeyData());
    EXPECT_EQ(lastError(), "-1 Cannot read the certificate file (" + c.reason + ").");

    SetPublicKeyFile(path.c_str(), u"");
    {
      std::lock_guard guard(EngineLock());
      EXPECT_TRUE(MainPublicKey().GetKey(false)->empty());
    }
    EXPECT_EQ(lastError(),
              "-1 Cannot read the public key file \"" + c.path + "\" (" + c.reason + ").");

    ResetTlsTrust();
    SetCertFile(path.c_str(), u"MFCERT");
    EXPECT_TRUE(TrustedCertFileContents(TrustKind::Gateway).empty());
    EXPECT_EQ(lastError(),
              "-1 Pominięto plik certyfikatów zaufanych \"" + c.path + "\": " + c.powod + ".");
  }
  // A missing trust file is passed over without a word.
  SetCertFile(U((dir_.path() / "brak.pem").string()).c_str(), u"HTTPSCERT");
  // A missing trust file leaves the last error at 0, unlike the unreadable kinds above.
  EXPECT_EQ(lastError(), "0 ");
}

// SetCertFileA passes its second text on as a password, so "MFCERT" becomes the password and the
// file becomes the chosen certificate.
TEST_F(CredentialExports, TheAFormKnowsNoKeywords) {
  const std::string file = TrustFile();
  SetCertFileA(file.c_str(), "MFCERT");
  EXPECT_TRUE(TrustedCertFileContents(TrustKind::Gateway).empty());
  std::lock_guard guard(EngineLock());
  EXPECT_EQ(MainCert().CertFileNameOrIndex(), file);
}

// With a null file name the keyword changes neither the trust file list nor the use of system
// certificates.
TEST_F(CredentialExports, AKeywordNeedsBothTexts) {
  SetCertFile(nullptr, u"MFCERT");
  EXPECT_TRUE(TrustedCertFileContents(TrustKind::Gateway).empty());
  SetCertFile(nullptr, u"MF_USESYSTEMCERT");
  EXPECT_FALSE(UseSystemCertificates(TrustKind::Gateway));
}

// Any negative index asks for the authorizing data; fields the host left out come back filled in
// (PESEL empty, KWOTA 0.00).
TEST_F(CredentialExports, AuthorizingDataComeBackAsCommaText) {
  EXPECT_EQ(CertyficateText(-1), "<false>");
  SetCertFile(kAuth, u"ignored");
  const char16_t* first = nullptr;
  ASSERT_TRUE(GetCertyficate(-1, &first));
  EXPECT_EQ(platform::Utf16ToUtf8(first),
            "NIP=1234567890,PESEL=,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17,"
            "KWOTA=0.00");
  const char16_t* second = nullptr;
  ASSERT_TRUE(GetCertyficate(-7, &second));
  // The same pointer for -1 and -7: the text is built once and kept, not rebuilt per call.
  EXPECT_EQ(second, first);
  EXPECT_FALSE(KeyData());

  // Setting a certificate clears the authorizing data.
  SetCert(nullptr, 0, nullptr);
  EXPECT_EQ(CertyficateText(-1), "<false>");
}

// Authorizing data whose texts hold a control character could not be written into their
// document: they are refused when they are set, and nothing stays chosen.
TEST_F(CredentialExports, AuthorizingDataWithAControlCharacterAreRefused) {
  // Appended to every case, so the only flaw in each text is its control character; DEL (0x7F), CR
  // LF inside a quoted field and a trailing tab all count.
  const std::u16string tail = u",DATAURODZENIA=1980-05-17,KWOTA=1";
  struct Case {
    std::u16string text;
    std::string field;
  } cases[] = {
      {u"NIP=12345\u007F67890,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski", "NIP"},
      {u"PESEL=8005171234\u0001,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski", "PESEL"},
      {u"NIP=1234567890,IMIEPIERWSZE=J\u001Fan,NAZWISKO=Kowalski", "IMIEPIERWSZE"},
      {u"NIP=1234567890,IMIEPIERWSZE=Jan,\"NAZWISKO=Kowal\r\nski\"", "NAZWISKO"},
      {u"NIP=1234567890,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski\t", "NAZWISKO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // Valid data first, so each case also shows that a refusal drops what was chosen earlier.
    SetCertFile(kAuth, u"");  // earlier authorizing data
    SetCertFile((u"AUTHDATA:" + c.text + tail).c_str(), u"");
    EXPECT_EQ(CertyficateText(-1), "<false>");
    const char16_t* text = nullptr;
    EXPECT_EQ(JPKGetLastError(&text), -1);
    EXPECT_EQ(platform::Utf16ToUtf8(text),
              "Dane autoryzujące odrzucone: pole " + c.field + " zawiera znak sterujący.");
    std::lock_guard guard(EngineLock());
    EXPECT_EQ(MainCert().CertFileNameOrIndex(), "") << "nothing stays chosen";
  }
}

// A certificate file named through the A form, or AUTHDATA missing required fields, both leave no
// authorizing data.
TEST_F(CredentialExports, SetCertFileForgetsEarlierAuthorizingData) {
  SetCertFile(kAuth, nullptr);
  SetCertFileA("some.pfx", "");
  EXPECT_EQ(CertyficateText(-1), "<false>");
  SetCertFile(kAuth, nullptr);
  SetCertFile(u"AUTHDATA:NIP=1", nullptr);
  EXPECT_EQ(CertyficateText(-1), "<false>") << "incomplete data count as none";
}

TEST_F(CredentialExports, CertificateDescriptionsAreBuiltOnceAndKept) {
  EXPECT_EQ(CertyficateText(0), "<false>") << "the list is empty by default";
  const Pki& pki = Pki::Get();
  // The returned list stays alive for the test and counts how many descriptions it was asked to
  // build.
  auto list = InstallCertList({&pki.signer, &pki.other});
  // Each line ends in CR LF; NameFull passes through OneLine, so the O= part holding a comma is
  // quoted.
  EXPECT_EQ(CertyficateText(1),
            "Name=Cert 1\r\n"
            "NameFull=CN=Cert 1,\"O=QerlinUI tests, Sp. z o.o.\"\r\n"
            "Issuer=QerlinUI Test CA\r\n"
            "IssuerFull=CN=QerlinUI Test CA\r\n"
            "DateOf=2024-01-02\r\n"
            "DateTo=2026-12-31\r\n"
            "IsQualified=1\r\n");
  const char16_t* a = nullptr;
  const char16_t* b = nullptr;
  ASSERT_TRUE(GetCertyficate(0, &a));
  ASSERT_TRUE(GetCertyficate(0, &b));
  EXPECT_EQ(a, b);
  // Index 1 once and index 0 twice still give two builds: a description is kept per index.
  EXPECT_EQ(list->descriptions, 2) << "one description per index";
  EXPECT_EQ(CertyficateText(2), "<false>");
  // A null out-parameter still gets a true result.
  EXPECT_FALSE(GetCertyficate(0, nullptr) == 0) << "a null out-parameter is tolerated";
}

// The UTF-16 password with Polish letters must reach the PKCS#12 decoder intact; the A form is
// checked with an ASCII one.
TEST_F(CredentialExports, CertificateBytesWithWidePasswords) {
  const Pki& pki = Pki::Get();
  const std::vector<uint8_t> pfx = pki.signer.pkcs12("zażółć gęślą");
  SetCert(pfx.data(), static_cast<int32_t>(pfx.size()), u"zażółć gęślą");
  IElXMLKeyInfoX509Data data = KeyData();
  ASSERT_TRUE(data) << TakeLastError().ErrText;
  EXPECT_EQ(X509_cmp(data->certificate(), pki.signer.certificate.get()), 0);

  const std::vector<uint8_t> other = pki.other.pkcs12("ascii");
  SetCertA(other.data(), static_cast<int32_t>(other.size()), "ascii");
  IElXMLKeyInfoX509Data second = KeyData();
  ASSERT_TRUE(second);
  EXPECT_EQ(X509_cmp(second->certificate(), pki.other.certificate.get()), 0);
  // The earlier key data handle keeps its private key after another certificate replaces it.
  EXPECT_NE(data->privateKey(), nullptr) << "the first key data is still usable";
}

TEST_F(CredentialExports, NoBytesClearTheCertificate) {
  const Pki& pki = Pki::Get();
  const std::vector<uint8_t> pfx = pki.signer.pkcs12("");
  // A size of 0 or -1 clears a loaded certificate instead of failing.
  for (int32_t size : {0, -1}) {
    SetCert(pfx.data(), static_cast<int32_t>(pfx.size()), u"");
    ASSERT_TRUE(KeyData());
    SetCert(pfx.data(), size, u"");
    EXPECT_FALSE(KeyData()) << size;
  }
  SetCert(pfx.data(), static_cast<int32_t>(pfx.size()), u"");
  // Null bytes with a positive size also clear it, and are no error: the code taken afterwards is
  // 0.
  SetCertA(nullptr, 100, nullptr);
  EXPECT_FALSE(KeyData());
  EXPECT_EQ(TakeLastError().ErrCode, 0);
}

TEST_F(CredentialExports, CertificateFilesThroughBothForms) {
  const Pki& pki = Pki::Get();
  const auto path = dir_.path() / "signer.pfx";
  test::WriteBytes(path, pki.signer.pkcs12("hasło"));
  SetCertFile(U(path.string()).c_str(), u"hasło");
  EXPECT_TRUE(KeyData());
  SetCertFile(nullptr, nullptr);
  EXPECT_FALSE(KeyData());
  SetCertFileA(path.c_str(), "wrong");
  EXPECT_FALSE(KeyData());
  // A wrong password leaves no key data and puts the loader's message with its code in the last
  // error.
  EXPECT_EQ(TakeLastError().ErrText, "Failed to load certificate. Error code: 20488");
}

TEST_F(CredentialExports, PublicKeysReachTheSession) {
  const Pki& pki = Pki::Get();
  const std::string pem = pki.other.certificatePem();
  SetPublicKey(reinterpret_cast<const uint8_t*>(pem.data()), static_cast<int32_t>(pem.size()),
               u"kp");
  // The false argument asks for production credentials; the host's key bytes and password land
  // there.
  SessionCredentials production = TakeSessionCredentials(false);
  ASSERT_TRUE(production.PublicKey);
  EXPECT_EQ(std::string(production.PublicKey->begin(), production.PublicKey->end()), pem);
  EXPECT_EQ(production.PublicKeyPass, "kp");
  SessionCredentials test = TakeSessionCredentials(true);
  // The test session's credentials get a different key than the production one.
  EXPECT_NE(test.PublicKey, production.PublicKey) << "bytes serve production only";

  const auto keyFile = dir_.path() / "gateway.der";
  test::WriteBytes(keyFile, pki.signer.publicKeyDer());
  // A key file replaces the earlier bytes, and its empty password replaces "kp".
  SetPublicKeyFileA(keyFile.c_str(), "");
  SessionCredentials fromFile = TakeSessionCredentials(false);
  ASSERT_TRUE(fromFile.PublicKey);
  EXPECT_EQ(*fromFile.PublicKey, pki.signer.publicKeyDer());
  EXPECT_EQ(fromFile.PublicKeyPass, "");

  // Clears the key bytes first, so the wide file form alone has to bring the key back, with its
  // password.
  SetPublicKeyA(nullptr, 0, "x");
  SetPublicKeyFile(U(keyFile.string()).c_str(), u"p2");
  SessionCredentials wide = TakeSessionCredentials(false);
  EXPECT_EQ(*wide.PublicKey, pki.signer.publicKeyDer());
  EXPECT_EQ(wide.PublicKeyPass, "p2");
}

TEST_F(CredentialExports, WithoutAnyGatewayKeyWrappingSaysWhy) {
  // Hides the built-in PUBLICKEY resource for this scope; with no host key either, wrapping must
  // fail with a reason.
  const test::WithoutResource noBuiltInKey("PUBLICKEY");
  SessionCredentials c = TakeSessionCredentials(false);
  // A 32-byte AES key to be wrapped; its value does not matter once no gateway key exists.
  std::array<uint8_t, 32> key{};
  std::string message, wrapped;
  EXPECT_FALSE(CryptAESKey(c.PublicKey, c.PublicKeyPass, key, message, wrapped));
  EXPECT_NE(message.find("No gateway public key is available"), std::string::npos);
}

}  // namespace
}  // namespace qerlin

namespace qerlin {
namespace {

// A single line comes back unchanged even with a comma; several lines are joined with commas, a
// line holding a quote is quoted with its quotes doubled, the final line break is dropped and an
// empty line between two CRs stays as an empty field ("a,,b").
TEST(CertBufferText, MultiLineValuesBecomeOneLine) {
  EXPECT_EQ(OneLine("CN=Jan"), "CN=Jan");
  EXPECT_EQ(OneLine("CN=Jan, Kowalski"), "CN=Jan, Kowalski") << "one line stays as it is";
  EXPECT_EQ(OneLine("CN=Jan\nO=Firma \"X\"\r\nC=PL\r\n"), "CN=Jan,\"O=Firma \"\"X\"\"\",C=PL");
  EXPECT_EQ(OneLine("a\r\rb"), "a,,b");
}

}  // namespace
}  // namespace qerlin
