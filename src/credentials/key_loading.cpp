#include "credentials/key_loading.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/crypto/key_files.h"
#include "platform/libraries/library_init.h"
#include "platform/text/text.h"

namespace qerlin {

namespace {

using platform::BioPtr;
using platform::ByteView;
using platform::EvpPkeyCtxPtr;
using platform::EvpPkeyPtr;
using platform::Pkcs12Ptr;
using platform::X509Ptr;
using platform::X509StackPtr;

using Pkcs7Ptr = platform::Handle<PKCS7, PKCS7_free>;
using DecoderCtxPtr = platform::Handle<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>;

constexpr std::string_view kNoGatewayKey =
    "No gateway public key is available: the key given is empty, or the library was built "
    "without the gateway's public-key certificates and none was set with SetPublicKey or "
    "SetPublicKeyFile.";

// Clears the calling thread's OpenSSL error queue when it goes, so a failure read here never
// surfaces in an unrelated later call.
struct ErrorQueueScope {
  ErrorQueueScope() { ERR_clear_error(); }
  ~ErrorQueueScope() { ERR_clear_error(); }
};

BioPtr MemoryBio(ByteView bytes) {
  const int length = static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX));
  BioPtr bio(BIO_new_mem_buf(bytes.data(), length));
  if (!bio) throw platform::CryptoError("out of memory");
  return bio;
}

bool Contains(ByteView bytes, std::string_view what) {
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  return std::string_view(begin, bytes.size()).find(what) != std::string_view::npos;
}

// What the queued OpenSSL errors say about a failed decryption. A PEM key's encryption has no
// check of its own but the padding: about one wrong password in 256 decrypts to bytes that pass
// it, and only their decoding fails (the key decoder finds nothing it can decode). For an
// encrypted key (`encrypted`) that, too, is the wrong password. A cipher this build lacks is
// unsupported first, whatever the decryption it leaves undone reports after.
CertLoadResult ClassifyOpenSslFailure(bool encrypted = false) {
  CertLoadResult result = kCertLoadCorruptData;
  bool undecodable = false;
  bool unsupported = false;  // the decryption that follows fails too, with "bad decrypt"
  while (unsigned long code = ERR_get_error()) {
    const int lib = ERR_GET_LIB(code);
    const int reason = ERR_GET_REASON(code);
    if (lib == ERR_LIB_PKCS12 && reason == PKCS12_R_MAC_VERIFY_FAILURE)
      return kCertLoadWrongPassword;
    if (lib == ERR_LIB_ASN1 || (lib == ERR_LIB_OSSL_DECODER && reason == ERR_R_UNSUPPORTED))
      undecodable = true;
    else if (reason == ERR_R_UNSUPPORTED ||
             (lib == ERR_LIB_EVP && reason == EVP_R_UNSUPPORTED_ALGORITHM))
      unsupported = true;
    else if ((lib == ERR_LIB_PEM &&
              (reason == PEM_R_BAD_DECRYPT || reason == PEM_R_BAD_PASSWORD_READ)) ||
             (lib == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT) ||
             (lib == ERR_LIB_PROV && reason == PROV_R_BAD_DECRYPT) ||
             (lib == ERR_LIB_PKCS12 && reason == PKCS12_R_PKCS12_CIPHERFINAL_ERROR))
      result = kCertLoadWrongPassword;
  }
  if (unsupported) return kCertLoadUnsupportedAlgorithm;
  return encrypted && undecodable ? kCertLoadWrongPassword : result;
}

// Splits certificates into the one that goes with `key` (else the first) and the others.
void TakeCertificates(X509StackPtr certs, const EVP_PKEY* key, LoadedCertificate& out) {
  int leaf = 0;
  if (key) {
    for (int i = 0; i < sk_X509_num(certs.get()); ++i) {
      if (X509_check_private_key(sk_X509_value(certs.get(), i), key) == 1) {
        leaf = i;
        break;
      }
    }
    ERR_clear_error();
  }
  out.certificate.reset(sk_X509_delete(certs.get(), leaf));
  if (sk_X509_num(certs.get()) > 0) out.chain = std::move(certs);
}

CertLoadResult LoadDer(ByteView bytes, LoadedCertificate& out) {
  const unsigned char* p = bytes.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
  if (!cert) return kCertLoadUnrecognisedFormat;
  out.certificate = std::move(cert);
  return kCertLoadOk;
}

X509StackPtr CertificatesOfPkcs7(PKCS7* p7) {
  X509StackPtr certs(sk_X509_new_null());
  if (!certs || !p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign) return certs;
  STACK_OF(X509)* inner = p7->d.sign->cert;
  for (int i = 0; i < sk_X509_num(inner); ++i) {
    X509* cert = sk_X509_value(inner, i);
    X509_up_ref(cert);
    sk_X509_push(certs.get(), cert);
  }
  return certs;
}

CertLoadResult LoadSpc(ByteView bytes, LoadedCertificate& out) {
  const unsigned char* p = bytes.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(bytes.size())));
  if (!p7) return kCertLoadCorruptData;
  X509StackPtr certs = CertificatesOfPkcs7(p7.get());
  if (sk_X509_num(certs.get()) == 0) return kCertLoadNoCertificate;
  TakeCertificates(std::move(certs), nullptr, out);
  return kCertLoadOk;
}

// The first private key's PEM block in the text, from its BEGIN line to the end of its END
// line; empty when there is none.
std::string_view PrivateKeyBlock(ByteView bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  constexpr std::string_view kBegin = "-----BEGIN ";
  for (size_t begin = text.find(kBegin); begin != text.npos; begin = text.find(kBegin, begin + 1)) {
    const size_t labelStart = begin + kBegin.size();
    const size_t labelEnd = text.find("-----", labelStart);
    if (labelEnd == text.npos) break;
    const std::string_view label = text.substr(labelStart, labelEnd - labelStart);
    if (!label.ends_with("PRIVATE KEY") || label.find('\n') != label.npos) continue;
    const std::string endLine = "-----END " + std::string(label) + "-----";
    const size_t end = text.find(endLine, labelEnd);
    if (end == text.npos) break;
    return text.substr(begin, end + endLine.size() - begin);
  }
  return {};
}

// A private key's PEM block, encrypted or not, decoded in the key files' context. The password
// goes to the decoder as the passphrase: OpenSSL wraps a password callback in a UI method whose
// data it frees through the library context that was the thread's default when it first made
// one, and leaks them under any other. A traditional PEM key's own encryption ("DEK-Info:
// DES-CBC") is undone with a cipher looked up in the thread's default context: the key files'
// one while this decodes.
EvpPkeyPtr DecodePrivateKeyPem(std::string_view block, const std::string& password) {
  const platform::KeyFileReading reading;
  EVP_PKEY* key = nullptr;
  DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, nullptr,
                                                  OSSL_KEYMGMT_SELECT_KEYPAIR,
                                                  platform::KeyFileContext(), nullptr));
  if (!ctx ||
      OSSL_DECODER_CTX_set_passphrase(
          ctx.get(), reinterpret_cast<const unsigned char*>(password.data()), password.size()) != 1)
    return nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(block.data());
  size_t length = block.size();
  if (OSSL_DECODER_from_data(ctx.get(), &data, &length) != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return EvpPkeyPtr(key);
}

CertLoadResult LoadPem(ByteView bytes, const std::string& password, bool wantKey,
                       LoadedCertificate& out) {
  X509StackPtr certs(sk_X509_new_null());
  {
    BioPtr bio = MemoryBio(bytes);
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
      sk_X509_push(certs.get(), cert);
    ERR_clear_error();
  }
  if (sk_X509_num(certs.get()) == 0) {
    BioPtr bio = MemoryBio(bytes);
    Pkcs7Ptr p7(PEM_read_bio_PKCS7(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    certs = CertificatesOfPkcs7(p7.get());
  }
  if (sk_X509_num(certs.get()) == 0) return kCertLoadNoCertificate;

  EvpPkeyPtr key;
  const std::string_view keyBlock = wantKey ? PrivateKeyBlock(bytes) : std::string_view();
  if (!keyBlock.empty()) {
    key = DecodePrivateKeyPem(keyBlock, password);
    if (!key)
      return ClassifyOpenSslFailure(keyBlock.find("Proc-Type: 4,ENCRYPTED") != keyBlock.npos ||
                                    keyBlock.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  }
  ERR_clear_error();
  TakeCertificates(std::move(certs), key.get(), out);
  out.privateKey = std::move(key);
  return kCertLoadOk;
}

CertLoadResult LoadPfx(ByteView bytes, const std::string& password, LoadedCertificate& out) {
  const platform::KeyFileReading reading;  // OpenSSL's PKCS#12 reader takes no library context
  const unsigned char* p = bytes.data();
  Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
  if (!p12) return kCertLoadCorruptData;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const int ok = PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &ca);
  EvpPkeyPtr keyOwner(key);
  X509Ptr certOwner(cert);
  X509StackPtr caOwner(ca);
  if (ok != 1) return ClassifyOpenSslFailure();
  if (!certOwner) {
    // A file without a private key keeps its certificates among the "others".
    if (sk_X509_num(caOwner.get()) == 0) return kCertLoadNoCertificate;
    TakeCertificates(std::move(caOwner), keyOwner.get(), out);
  } else {
    out.certificate = std::move(certOwner);
    if (sk_X509_num(caOwner.get()) > 0) out.chain = std::move(caOwner);
  }
  out.privateKey = std::move(keyOwner);
  return kCertLoadOk;
}

// An RSA key of the kind `selection` asks for, in PEM or DER, in any structure OpenSSL knows
// (SubjectPublicKeyInfo, PKCS#1, PKCS#8); null when the bytes hold none.
EvpPkeyPtr DecodeRsaKey(ByteView bytes, int selection, const std::string* password) {
  // As for PEM keys: the decoder takes the context, a traditional PEM key's cipher does not.
  const platform::KeyFileReading reading;
  EVP_PKEY* key = nullptr;
  DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&key, nullptr, nullptr, "RSA", selection,
                                                  platform::KeyFileContext(), nullptr));
  if (!ctx) return nullptr;
  if (password && !password->empty())
    OSSL_DECODER_CTX_set_passphrase(
        ctx.get(), reinterpret_cast<const unsigned char*>(password->data()), password->size());
  const unsigned char* data = bytes.data();
  size_t length = bytes.size();
  if (OSSL_DECODER_from_data(ctx.get(), &data, &length) != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return EvpPkeyPtr(key);
}

// What a loader's failure means, in Polish.
const char* CertLoadResultText(CertLoadResult result) {
  switch (result) {
    case kCertLoadWrongPassword:
      return "nieprawidłowe hasło certyfikatu";
    case kCertLoadNoCertificate:
      return "plik nie zawiera certyfikatu";
    case kCertLoadUnsupportedAlgorithm:
      return "certyfikat zaszyfrowano algorytmem, którego biblioteka nie obsługuje";
    default:
      return "plik certyfikatu jest uszkodzony";
  }
}

// The public key of a certificate in the bytes; `message` says why there is none.
EvpPkeyPtr PublicKeyOfCertificate(ByteView bytes, const std::string& password,
                                  std::string& message) {
  const CertFormat format = DetectCertFormat(bytes);
  if (format == CertFormat::Unknown) return nullptr;
  LoadedCertificate loaded;
  CertLoadResult result = kCertLoadOk;
  switch (format) {
    case CertFormat::Der:
      result = LoadCertificate(bytes, format, password, loaded);
      if (result != kCertLoadOk) message = "DER read error: " + std::to_string(result);
      break;
    case CertFormat::Pem:
      result = LoadPem(bytes, password, false, loaded);
      if (result != kCertLoadOk) message = "PEM read error: " + std::to_string(result);
      break;
    case CertFormat::Pfx:
      result = LoadCertificate(bytes, format, password, loaded);
      if (result != kCertLoadOk) message = "PFX read error: " + std::to_string(result);
      break;
    case CertFormat::Spc:
      result = LoadCertificate(bytes, format, password, loaded);
      if (result != kCertLoadOk) message = "SPC read error: " + std::to_string(result);
      break;
    case CertFormat::Unknown:
      break;
  }
  if (result != kCertLoadOk || !loaded.certificate) return nullptr;
  return EvpPkeyPtr(X509_get_pubkey(loaded.certificate.get()));
}

bool EncryptPkcs1(EVP_PKEY* key, std::span<const uint8_t, 32> plain, std::string& message,
                  std::string& wrappedKey) {
  if (EVP_PKEY_is_a(key, "RSA") != 1) {
    message = "The gateway's key is not an RSA key.";
    return false;
  }
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  size_t length = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plain.data(), plain.size()) != 1) {
    message = platform::TakeOpenSslErrors("RSA encryption failed");
    return false;
  }
  platform::Bytes cipher(length);
  if (EVP_PKEY_encrypt(ctx.get(), cipher.data(), &length, plain.data(), plain.size()) != 1) {
    message = platform::TakeOpenSslErrors("RSA encryption failed");
    return false;
  }
  cipher.resize(length);
  wrappedKey = platform::Base64Encode(cipher);
  return true;
}

}  // namespace

CertFormat DetectCertFormat(ByteView bytes) {
  if (bytes.empty()) return CertFormat::Unknown;
  // The binary forms first: PEM text may carry other text before its first block.
  const long length = static_cast<long>(bytes.size());
  {
    const unsigned char* p = bytes.data();
    if (X509Ptr cert{d2i_X509(nullptr, &p, length)}) return CertFormat::Der;
  }
  {
    const unsigned char* p = bytes.data();
    if (Pkcs12Ptr p12{d2i_PKCS12(nullptr, &p, length)}) return CertFormat::Pfx;
  }
  {
    const unsigned char* p = bytes.data();
    if (Pkcs7Ptr p7{d2i_PKCS7(nullptr, &p, length)}) return CertFormat::Spc;
  }
  ERR_clear_error();
  if (Contains(bytes, "-----BEGIN ")) return CertFormat::Pem;
  return CertFormat::Unknown;
}

CertLoadResult LoadCertificate(ByteView bytes, CertFormat format, const std::string& password,
                               LoadedCertificate& out) {
  platform::EnsureLibrariesInitialised();
  ErrorQueueScope errors;
  switch (format) {
    case CertFormat::Der:
      return LoadDer(bytes, out);
    case CertFormat::Pem:
      return LoadPem(bytes, password, true, out);
    case CertFormat::Pfx:
      return LoadPfx(bytes, password, out);
    case CertFormat::Spc:
      return LoadSpc(bytes, out);
    case CertFormat::Unknown:
      break;
  }
  return kCertLoadUnrecognisedFormat;
}

bool LoadSigningCertificate(ByteView bytes, const std::string& password,
                            IElXMLKeyInfoX509Data& keyData, std::string& message,
                            std::string* userReason) {
  keyData.reset();
  auto refuse = [&](std::string text, const char* polish) {
    message = std::move(text);
    if (userReason) *userReason = polish;
    return false;
  };
  try {
    platform::EnsureLibrariesInitialised();
    ErrorQueueScope errors;
    LoadedCertificate loaded;
    const CertLoadResult result = LoadCertificate(bytes, DetectCertFormat(bytes), password, loaded);
    if (result == kCertLoadUnrecognisedFormat) return true;
    if (result != kCertLoadOk)
      return refuse("Failed to load certificate. Error code: " + std::to_string(result),
                    CertLoadResultText(result));
    if (!loaded.privateKey)
      return refuse("Certificate doesn't contain a private key.",
                    "certyfikat nie zawiera klucza prywatnego");
    if (X509_check_private_key(loaded.certificate.get(), loaded.privateKey.get()) != 1)
      return refuse("The private key does not belong to the certificate.",
                    "klucz prywatny nie należy do certyfikatu");
    keyData = std::make_shared<const X509KeyData>(
        std::move(loaded.certificate), std::move(loaded.privateKey), std::move(loaded.chain));
    return true;
  } catch (const std::exception&) {
    // Whatever failed inside the loader counts as bytes that hold no certificate.
    keyData.reset();
    return true;
  }
}

bool CryptAESKey(const IPublicKeyValue& publicKey, const std::string& password,
                 std::span<const uint8_t, 32> sessionKey, std::string& message,
                 std::string& wrappedKey) {
  wrappedKey.clear();
  if (!publicKey || publicKey->empty()) {
    message = kNoGatewayKey;
    return false;
  }
  try {
    platform::EnsureLibrariesInitialised();
    ErrorQueueScope errors;
    const ByteView bytes(*publicKey);
    EvpPkeyPtr key = DecodeRsaKey(bytes, EVP_PKEY_PUBLIC_KEY, nullptr);
    if (!key) {
      message = "The key is not an RSA public key";
      key = DecodeRsaKey(bytes, EVP_PKEY_KEYPAIR, &password);
    }
    if (!key) {
      message += ",\r\nThe key is not an RSA private key";
      key = PublicKeyOfCertificate(bytes, password, message);
    }
    if (!key) {
      message = "There were errors reading key material:\r\n" + message;
      return false;
    }
    message.clear();
    return EncryptPkcs1(key.get(), sessionKey, message, wrappedKey);
  } catch (const std::exception& e) {
    message = e.what();
    return false;
  }
}

}  // namespace qerlin
