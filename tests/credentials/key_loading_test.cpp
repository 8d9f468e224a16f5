/*
 * Tests for LoadSigningCertificate and CryptAESKey, each run against certificates and keys from
 * the shared Pki fixture. For the loader, Load runs one call and gathers its out-parameters into a
 * Loaded record, and ExpectSigner checks that the certificate and private key returned are the
 * signer's own. The loader cases cover PKCS#12, legacy PFX and PEM containers, the issuer chain,
 * wrong passwords, a missing or mismatched key, unrecognised bytes and PEM without a certificate.
 * CryptAESKeyTest wraps one fixed 32-byte session key under many key forms, then checks the Base64
 * length, that the result decrypts and the error texts.
 */
#include "credentials/key_loading.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>

#include "support/credentials_fixtures.h"

namespace qerlin {
namespace {

using test::Bytes;
using test::Concat;
using test::Pki;

// Outcome of one loader call: the returned flag plus everything the loader writes through its
// out-parameters.
struct Loaded {
  bool ok;
  IElXMLKeyInfoX509Data keyData;
  std::string message;
  std::string userReason;  // the reason in Polish
};

// Starts from a fresh record, so a field the loader leaves untouched keeps its default.
Loaded Load(const std::vector<uint8_t>& bytes, const std::string& password) {
  Loaded r;
  r.ok = LoadSigningCertificate(bytes, password, r.keyData, r.message, &r.userReason);
  return r;
}

// The ASSERTs here leave only this helper, and the calling test carries on. X509_cmp reports a
// match as 0, while EVP_PKEY_eq reports it as 1.
void ExpectSigner(const Loaded& r, const test::TestCertificate& expected) {
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_TRUE(r.keyData);
  EXPECT_EQ(X509_cmp(r.keyData->certificate(), expected.certificate.get()), 0);
  ASSERT_NE(r.keyData->privateKey(), nullptr);
  EXPECT_EQ(EVP_PKEY_eq(r.keyData->privateKey(), expected.key.get()), 1);
}

TEST(LoadSigningCertificate, LoadsEveryContainerThatCarriesAKey) {
  const Pki& pki = Pki::Get();
  const test::TestCertificate& s = pki.signer;
  const std::string pem = s.certificatePem() + s.privateKeyPem();
  const std::string keyFirst = s.privateKeyPem() + s.certificatePem();
  // Builds a password-protected PKCS#8 key in PEM and appends it after the certificate.
  const std::string pkcs8 = s.certificatePem() + [&] {
    auto b = test::EncodeKey(s.key.get(), EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo", "pem-haslo");
    return std::string(b.begin(), b.end());
  }();
  const std::string traditional =
      s.certificatePem() + test::TraditionalEncryptedKeyPem(s.key.get(), "pem-haslo");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string password;
  } cases[] = {
      {"PKCS#12 with a password", s.pkcs12("tajne hasło"), "tajne hasło"},
      {"PKCS#12 without a password", s.pkcs12(""), ""},
      {"legacy PFX (RC2-40, 3DES, SHA-1 MAC)", s.pkcs12("stare", true), "stare"},
      {"PEM certificate then key", Bytes(pem), "unused"},
      {"PEM key then certificate", Bytes(keyFirst), ""},
      {"PEM after other text", Bytes("Bag Attributes\n    friendlyName: test\n" + pem), ""},
      {"PEM with an encrypted PKCS#8 key", Bytes(pkcs8), "pem-haslo"},
      {"PEM with an encrypted traditional key", Bytes(traditional), "pem-haslo"},
      {"PEM with a DES-encrypted key (legacy)",
       Bytes(s.certificatePem() + test::DesEncryptedKeyPem(s.key.get(), "stare")), "stare"},
  };
  // Each case checks the loaded signer, then checks that the default library context still cannot
  // fetch RC4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSigner(Load(c.bytes, c.password), s);
    // The old file's ciphers stay in the loader's own library context.
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    // The failed fetch leaves an error on the OpenSSL queue, and clearing it keeps that error from
    // reaching the next case's load.
    ERR_clear_error();
    EXPECT_EQ(rc4, nullptr);
    EVP_CIPHER_free(rc4);
  }
}

TEST(LoadSigningCertificate, KeepsTheIssuerCertificatesAsTheChain) {
  const Pki& pki = Pki::Get();
  // The CA goes in as an extra certificate, so the chain must hold exactly the CA and not repeat
  // the signer.
  Loaded r = Load(pki.signer.pkcs12("x", false, {&pki.ca}), "x");
  ExpectSigner(r, pki.signer);
  ASSERT_NE(r.keyData->chain(), nullptr);
  ASSERT_EQ(sk_X509_num(r.keyData->chain()), 1);
  EXPECT_EQ(X509_cmp(sk_X509_value(r.keyData->chain(), 0), pki.ca.certificate.get()), 0);

  // In PEM the certificate that goes with the key is the signing one, wherever it stands.
  Loaded pem = Load(
      Bytes(pki.ca.certificatePem() + pki.signer.certificatePem() + pki.signer.privateKeyPem()),
      "");
  // The CA comes first in this PEM, so the loader must pick the certificate that matches the key.
  // The CA is then the one chain entry left.
  ExpectSigner(pem, pki.signer);
  ASSERT_NE(pem.keyData->chain(), nullptr);
  EXPECT_EQ(sk_X509_num(pem.keyData->chain()), 1);
}

TEST(LoadSigningCertificate, AnExpiredCertificateStillLoads) {
  const Pki& pki = Pki::Get();
  ExpectSigner(Load(pki.expired.pkcs12("x"), "x"), pki.expired);
}

// Every container reports a bad password with the same code and Polish reason, including a
// password-less PKCS#12 that is given a password.
TEST(LoadSigningCertificate, WrongPasswordsFailWithTheLoadersCode) {
  const Pki& pki = Pki::Get();
  const std::string encrypted =
      pki.signer.certificatePem() + test::TraditionalEncryptedKeyPem(pki.signer.key.get(), "right");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string password;
  } cases[] = {
      {"PKCS#12", pki.signer.pkcs12("right"), "wrong"},
      {"PKCS#12 given no password", pki.signer.pkcs12("right"), ""},
      {"legacy PFX", pki.signer.pkcs12("right", true), "wrong"},
      {"PKCS#12 made without a password", pki.signer.pkcs12(""), "something"},
      {"encrypted PEM key", Bytes(encrypted), "wrong"},
  };
  for (const Case& c : cases) {
    Loaded r = Load(c.bytes, c.password);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_FALSE(r.keyData) << c.what;
    EXPECT_EQ(r.message, "Failed to load certificate. Error code: 20488") << c.what;
    EXPECT_EQ(r.userReason, "nieprawidłowe hasło certyfikatu") << c.what;
  }
}

// About one wrong password in 256 decrypts a PEM key to bytes whose padding passes; only their
// decoding fails. That is still the wrong password, not an unsupported algorithm.
TEST(LoadSigningCertificate, AWrongPasswordWhosePaddingPassesIsStillTheWrongPassword) {
  // Each attempt encrypts the key again, and the loop relies on each encryption differing. At
  // about 1 in 256, 20000 attempts expect roughly 78 hits, so a run that finds none is the
  // failure.
  const Pki& pki = Pki::Get();
  std::string password = "wrong";
  for (int attempt = 0; attempt < 20000; ++attempt) {
    const std::string encrypted = test::TraditionalEncryptedKeyPem(pki.signer.key.get(), "right");
    // OpenSSL reads the key directly, with the wrong password passed as the callback data and no
    // callback.
    platform::BioPtr bio(BIO_new_mem_buf(encrypted.data(), static_cast<int>(encrypted.size())));
    // Earlier errors are cleared so that only this read's reasons are inspected below.
    ERR_clear_error();
    platform::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, password.data()));
    bool paddingFailed = false;
    // Drains the whole queue, so no error from this attempt is left for the next one.
    while (unsigned long code = ERR_get_error())
      if (ERR_GET_REASON(code) == EVP_R_BAD_DECRYPT || ERR_GET_REASON(code) == PEM_R_BAD_DECRYPT)
        paddingFailed = true;
    // A decoded key, or a padding failure, is not the case under test, so the attempt is skipped.
    // The first attempt where padding passed but decoding failed goes to the loader.
    if (key || paddingFailed) continue;
    Loaded r = Load(Bytes(pki.signer.certificatePem() + encrypted), password);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Failed to load certificate. Error code: 20488");
    return;
  }
  FAIL() << "no wrong password passed the padding in 20000 encryptions";
}

// A DER certificate, a PEM certificate, a key-less PKCS#12 and a PKCS#7 bundle all carry a
// certificate but no key.
TEST(LoadSigningCertificate, ACertificateWithoutItsKeyIsRefused) {
  const Pki& pki = Pki::Get();
  const std::vector<uint8_t> cases[] = {
      pki.signer.certificateDer(), Bytes(pki.signer.certificatePem()),
      pki.signer.pkcs12WithoutKey("x"), test::Pkcs7Bundle({&pki.signer, &pki.ca})};
  for (const auto& bytes : cases) {
    Loaded r = Load(bytes, "x");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.keyData);
    EXPECT_EQ(r.message, "Certificate doesn't contain a private key.");
    EXPECT_EQ(r.userReason, "certyfikat nie zawiera klucza prywatnego");
  }
}

// A well-formed key that does not match the certificate has its own message, separate from a
// missing key.
TEST(LoadSigningCertificate, AKeyOfAnotherCertificateIsRefused) {
  const Pki& pki = Pki::Get();
  Loaded r = Load(Bytes(pki.signer.certificatePem() + pki.other.privateKeyPem()), "");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.keyData);
  EXPECT_EQ(r.message, "The private key does not belong to the certificate.");
  EXPECT_EQ(r.userReason, "klucz prywatny nie należy do certyfikatu");
}

// Unrecognised input reports success with no key data and an empty message, so callers must test
// keyData and not only the flag. The cases are empty bytes, text, a tiny DER sequence and half of
// a real PKCS#12.
TEST(LoadSigningCertificate, BytesInNoKnownFormatGiveNoCertificateAndNoError) {
  const Pki& pki = Pki::Get();
  std::vector<uint8_t> truncated = pki.signer.pkcs12("x");
  truncated.resize(truncated.size() / 2);
  const std::vector<uint8_t> cases[] = {{}, Bytes("hello"), Bytes("\x30\x03\x02\x01"), truncated};
  for (const auto& bytes : cases) {
    Loaded r = Load(bytes, "x");
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.keyData);
    EXPECT_EQ(r.message, "");
  }
}

// A PEM key with no certificate is a failure, with a code different from the wrong-password one.
TEST(LoadSigningCertificate, PemThatHoldsNoCertificateFails) {
  const Pki& pki = Pki::Get();
  Loaded r = Load(Bytes(pki.signer.privateKeyPem()), "");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Failed to load certificate. Error code: 20490");
  EXPECT_EQ(r.userReason, "plik nie zawiera certyfikatu");
}

// ---- CryptAESKey ------------------------------------------------------------------------------

class CryptAESKeyTest : public ::testing::Test {
 protected:
  // Fills the session key with 0xA0 through 0xBF, so a decrypted result can be compared byte for
  // byte.
  CryptAESKeyTest() {
    for (size_t i = 0; i < sessionKey_.size(); ++i) sessionKey_[i] = static_cast<uint8_t>(0xA0 + i);
  }

  bool Wrap(const std::vector<uint8_t>& key, const std::string& password) {
    // Seeding both outputs with "stale" shows whether CryptAESKey overwrites them. The
    // unreadable-key test expects wrapped_ to be empty after a failure.
    message_ = "stale";
    wrapped_ = "stale";
    return CryptAESKey(std::make_shared<const std::vector<uint8_t>>(key), password, sessionKey_,
                       message_, wrapped_);
  }

  std::array<uint8_t, 32> sessionKey_{};
  std::string message_, wrapped_;
};

// Each form, including certificates, a key-less PFX and a PKCS#7 bundle, must yield the RSA public
// key. Every case but the expired one matches the signer's private key.
TEST_F(CryptAESKeyTest, EveryKeyFormUnwrapsWithTheMatchingPrivateKey) {
  const Pki& pki = Pki::Get();
  EVP_PKEY* key = pki.signer.key.get();
  const test::TestCertificate& s = pki.signer;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string password;
  } cases[] = {
      {"PEM SubjectPublicKeyInfo", Bytes(s.publicKeyPem()), ""},
      {"DER SubjectPublicKeyInfo", s.publicKeyDer(), ""},
      {"PEM PKCS#1 public key", test::EncodeKey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific"),
       ""},
      {"DER PKCS#1 public key", test::EncodeKey(key, EVP_PKEY_PUBLIC_KEY, "DER", "type-specific"),
       ""},
      {"PEM private key", Bytes(s.privateKeyPem()), ""},
      {"encrypted PEM private key",
       test::EncodeKey(key, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo", "k"), "k"},
      {"PEM certificate", Bytes(s.certificatePem()), ""},
      {"DER certificate", s.certificateDer(), ""},
      {"DES-encrypted PEM private key (legacy)", Bytes(test::DesEncryptedKeyPem(key, "k")), "k"},
      {"PFX with its password", s.pkcs12("pfx"), "pfx"},
      {"legacy PFX", s.pkcs12("pfx", true), "pfx"},
      {"PFX without a key", s.pkcs12WithoutKey("pfx"), "pfx"},
      {"PKCS#7 certificate bundle", test::Pkcs7Bundle({&s, &pki.ca}), ""},
      {"expired certificate", Bytes(pki.expired.certificatePem()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Wrap(c.bytes, c.password)) << message_;
    // A 2048-bit modulus gives 256 bytes, and ceil(256 / 3) = 86 Base64 groups of 4 gives 344
    // characters.
    EXPECT_EQ(wrapped_.size(), 344u) << "2048-bit modulus, Base64 without line breaks";
    // The private key is chosen by comparing the case label, so renaming that label silently picks
    // the wrong key.
    EVP_PKEY* priv = std::string(c.what) == "expired certificate" ? pki.expired.key.get() : key;
    EXPECT_EQ(test::RsaDecryptBase64(priv, wrapped_),
              std::vector<uint8_t>(sessionKey_.begin(), sessionKey_.end()));
  }
}

// Identical inputs must give different ciphertexts, which a deterministic padding would not.
TEST_F(CryptAESKeyTest, PaddingIsRandomisedSoTwoWrappingsDiffer) {
  const Pki& pki = Pki::Get();
  ASSERT_TRUE(Wrap(Bytes(pki.signer.certificatePem()), ""));
  const std::string first = wrapped_;
  ASSERT_TRUE(Wrap(Bytes(pki.signer.certificatePem()), ""));
  EXPECT_NE(first, wrapped_);
}

TEST_F(CryptAESKeyTest, OfficialGatewayCertificatesGive256Bytes) {
  // These certificates expire on 2027-07-07; wrapping takes no notice of validity.
  for (const char* name : {"gateway-certs/PUBLICKEY.pem", "gateway-certs/PUBLICKEY_TEST.pem"}) {
    QERLIN_REQUIRE_SHARED_DATA(name);
    ASSERT_TRUE(Wrap(Bytes(test::ReadFile(test::SharedDataDir() / name)), "")) << message_;
    EXPECT_EQ(wrapped_.size(), 344u);
    // The wrapped text must hold no CR or LF, and it decodes to one 256-byte block.
    EXPECT_EQ(wrapped_.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(platform::Base64Decode(wrapped_)->size(), 256u);
  }
}

// A fixed header and CRLF come first, followed by each failed reading. Plain text lists both the
// public-key and private-key attempts, joined by ",\r\n".
TEST_F(CryptAESKeyTest, KeyMaterialThatCannotBeReadIsReported) {
  const Pki& pki = Pki::Get();
  EXPECT_FALSE(Wrap(Bytes("not a key at all"), ""));
  EXPECT_EQ(message_,
            "There were errors reading key material:\r\nThe key is not an RSA public key,\r\n"
            "The key is not an RSA private key");
  EXPECT_EQ(wrapped_, "");

  EXPECT_FALSE(Wrap(pki.signer.pkcs12("right"), "wrong"));
  EXPECT_EQ(message_, "There were errors reading key material:\r\nPFX read error: 20488");

  EXPECT_FALSE(Wrap(Bytes("-----BEGIN SOMETHING-----\nAAAA\n-----END SOMETHING-----\n"), ""));
  EXPECT_EQ(message_, "There were errors reading key material:\r\nPEM read error: 20490");
}

// A null key value and an empty byte vector must give the same explanation.
TEST_F(CryptAESKeyTest, AMissingKeySaysWhy) {
  std::string message, wrapped;
  for (const IPublicKeyValue& key :
       {IPublicKeyValue(), std::make_shared<const std::vector<uint8_t>>()}) {
    EXPECT_FALSE(CryptAESKey(key, "", sessionKey_, message, wrapped));
    EXPECT_NE(message.find("No gateway public key is available"), std::string::npos) << message;
    EXPECT_NE(message.find("built without"), std::string::npos) << message;
  }
}

// Neither a PFX password failure nor unreadable bytes may echo the password into the message.
TEST_F(CryptAESKeyTest, PasswordsNeverReachTheMessage) {
  const Pki& pki = Pki::Get();
  const std::string password = "Sekret-123!";
  EXPECT_FALSE(Wrap(pki.signer.pkcs12("other"), password));
  EXPECT_EQ(message_.find(password), std::string::npos);
  EXPECT_FALSE(Wrap(Bytes("garbage"), password));
  EXPECT_EQ(message_.find(password), std::string::npos);
}

}  // namespace
}  // namespace qerlin
