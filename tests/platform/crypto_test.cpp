#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <thread>

#include "platform/crypto/key_files.h"
#include "support/aes_decrypt.h"

namespace qerlin::platform {
namespace {

TEST(Base64, KnownVectorsAndRoundTrip) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(AsBytes(c.plain)), c.encoded);
    auto decoded = Base64Decode(c.encoded);
    ASSERT_TRUE(decoded) << c.encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
  }
  EXPECT_FALSE(Base64Decode("Zm9"));
  EXPECT_FALSE(Base64Decode("Zm9v!A=="));
  for (const char* misplacedPadding : {"Zm=v", "Z===", "====", "Zg==Zm9v"})
    EXPECT_FALSE(Base64Decode(misplacedPadding)) << misplacedPadding;
  EXPECT_TRUE(Base64Decode("Zm9v\nYmFy"));
}

TEST(Digests, KnownVectors) {
  EXPECT_EQ(Base64Encode(Sha256Of(AsBytes("abc"))), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(Base64Encode(Md5Of(AsBytes(""))), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(Aes256Cbc, PaddingAddsAWholeBlockOnBoundaries) {
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 16> iv{};
  RandomBytes(key);
  RandomBytes(iv);
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{100000}}) {
    Bytes plain(size, 0x5a);
    Bytes cipher = Aes256CbcEncrypt(key, iv, plain);
    EXPECT_EQ(cipher.size(), (size / 16 + 1) * 16) << size;
    EXPECT_EQ(test::Aes256CbcDecrypt(key, iv, cipher), plain) << size;
  }
  Bytes bad(16, 0);
  EXPECT_THROW(test::Aes256CbcDecrypt(key, iv, bad), CryptoError);
}

// Whether the calling thread's default library context offers RC4 (legacy provider).
bool FetchesRc4() {
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  ERR_clear_error();
  const bool found = rc4 != nullptr;
  EVP_CIPHER_free(rc4);
  return found;
}

// Old files' ciphers serve only the calling thread, only while a reading lasts: the default
// context that the host's own OpenSSL calls use never has them.
TEST(KeyFileReading, OldCiphersServeOnlyTheReadingThreadWhileItReads) {
  ASSERT_FALSE(FetchesRc4()) << "the machine's OpenSSL configuration loads the legacy provider";
  OSSL_LIB_CTX* const own = OSSL_LIB_CTX_set0_default(nullptr);  // asks, changes nothing
  {
    const KeyFileReading reading;
    EXPECT_TRUE(FetchesRc4());
    bool otherThread = true;
    std::thread([&] { otherThread = FetchesRc4(); }).join();
    EXPECT_FALSE(otherThread);
    { const KeyFileReading nested; }
    EXPECT_TRUE(FetchesRc4()) << "a nested reading gives the outer one its context back";
  }
  EXPECT_FALSE(FetchesRc4());
  EXPECT_EQ(OSSL_LIB_CTX_set0_default(nullptr), own);
}

}  // namespace
}  // namespace qerlin::platform

#include "support/test_pki.h"

namespace qerlin::test {
namespace {

TEST(TestPki, IssuedCertificateVerifiesAgainstItsCaAndPkcs12Loads) {
  TestCertificate ca = MakeCa();
  CertificateOptions options;
  options.commonName = "Jan Kowalski";
  TestCertificate leaf = IssueCertificate(options, &ca);
  EXPECT_EQ(X509_verify(leaf.certificate.get(), ca.key.get()), 1);
  for (bool legacy : {false, true}) {
    auto bytes = leaf.pkcs12("tajne", legacy);
    const platform::KeyFileReading reading;  // RC2 and 3DES for the legacy file
    const unsigned char* p = bytes.data();
    platform::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
    ASSERT_TRUE(p12);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ASSERT_EQ(PKCS12_parse(p12.get(), "tajne", &key, &cert, nullptr), 1) << legacy;
    EXPECT_EQ(X509_cmp(cert, leaf.certificate.get()), 0);
    EVP_PKEY_free(key);
    X509_free(cert);
  }
}

}  // namespace
}  // namespace qerlin::test
