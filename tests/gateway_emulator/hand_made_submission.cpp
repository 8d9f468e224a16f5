/*
 * Builds a test submission for the gateway emulator the way a client would. It zips the document,
 * or takes the override bytes, and cuts the archive into parts. Each part is encrypted with one
 * random AES key and IV, and that key is RSA-wrapped for the gateway's certificate. The InitUpload
 * header is then written by hand from those same values, so its part lengths and MD5 hashes
 * describe the encrypted parts. The header goes to SignHeader when a signer is given. The returned
 * key, IV and ZIP let a test compare what the emulator decrypts with what was sent.
 */
#include "hand_made_submission.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/crypto/crypto.h"
#include "platform/libraries/library_init.h"
#include "platform/libraries/xml.h"
#include "xml/html_text.h"

namespace qerlin::gateway {

namespace {

using platform::Bytes;

using DSigCtxPtr = platform::Handle<xmlSecDSigCtx, xmlSecDSigCtxDestroy>;
using KeyPtr = platform::Handle<xmlSecKey, xmlSecKeyDestroy>;
using ZipSourcePtr = platform::Handle<zip_source_t, zip_source_free>;

// Throws std::runtime_error with text that platform::TakeOpenSslErrors builds from the label
// `what`; on success it does nothing.
void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(platform::TakeOpenSslErrors(what));
}

// Encrypts the raw session key with the certificate's public key under PKCS#1 v1.5 padding and
// returns the ciphertext as Base64 for the EncryptionKey element; a certificate that does not
// parse, or any failed step, throws through Require.
std::string WrapKey(const std::string& certificatePem, platform::ByteView key) {
  platform::BioPtr bio(
      BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
  platform::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  Require(cert != nullptr, "gateway certificate");
  EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());
  platform::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(publicKey, nullptr));
  Require(ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1,
          "RSA encryption");
  // EVP_PKEY_encrypt runs twice: first with a null output to learn the buffer size, then to
  // encrypt; the second call may lower `size`, hence the resize after it.
  size_t size = 0;
  Require(EVP_PKEY_encrypt(ctx.get(), nullptr, &size, key.data(), key.size()) == 1,
          "RSA encryption");
  Bytes wrapped(size);
  Require(EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &size, key.data(), key.size()) == 1,
          "RSA encryption");
  wrapped.resize(size);
  return platform::Base64Encode(wrapped);
}

// Gives part `index` (0-based) a 1-based three-digit number: index 0 of "jpk_v7m_test.xml" becomes
// "jpk_v7m_test.xml.zip.001.aes".
std::string PartName(const std::string& fileName, size_t index) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".zip.%03zu.aes", index + 1);
  return fileName + suffix;
}

}  // namespace

// The archive is built in a growable libzip buffer source; zip_source_keep adds a reference so the
// buffer outlives zip_close, after which the finished bytes are read back from that same source.
std::string ZipOneEntry(const std::string& entryName, const std::string& content) {
  zip_error_t error;
  zip_error_init(&error);
  ZipSourcePtr archive(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!archive) throw std::runtime_error("zip source");
  zip_source_keep(archive.get());
  zip_t* zip = zip_open_from_source(archive.get(), ZIP_TRUNCATE, &error);
  if (!zip) {
    zip_source_free(archive.get());  // undo the keep
    throw std::runtime_error("zip open");
  }
  // The entry reads straight from `content` (freep 0, so libzip does not free it), and `content`
  // stays alive until zip_close below.
  zip_source_t* entry = zip_source_buffer(zip, content.data(), content.size(), 0);
  zip_int64_t index = entry ? zip_file_add(zip, entryName.c_str(), entry, ZIP_FL_ENC_UTF_8) : -1;
  if (index < 0) {
    // zip_file_add takes over the entry source only on success, so on failure it is still ours to
    // free.
    if (entry) zip_source_free(entry);
    zip_discard(zip);
    throw std::runtime_error("zip add");
  }
  zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  // A failed zip_close leaves the archive open, so it must still be discarded.
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    throw std::runtime_error("zip close");
  }
  // The stat gives the size zip_close wrote into the kept source; reading exactly that many bytes
  // checks that nothing was cut short.
  zip_stat_t stat;
  if (zip_source_stat(archive.get(), &stat) != 0 || zip_source_open(archive.get()) != 0)
    throw std::runtime_error("zip read");
  std::string bytes(stat.size, '\0');
  zip_int64_t read = zip_source_read(archive.get(), bytes.data(), stat.size);
  zip_source_close(archive.get());
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
    throw std::runtime_error("zip read");
  return bytes;
}

std::string SignHeader(const std::string& header, const test::TestCertificate& signer) {
  platform::EnsureLibrariesInitialised();
  platform::XmlDocPtr doc(xmlReadMemory(header.data(), static_cast<int>(header.size()), nullptr,
                                        nullptr, XML_PARSE_NONET));
  if (!doc) throw std::runtime_error("header does not parse");
  xmlNode* signature = xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformInclC14NId,
                                                 xmlSecTransformRsaSha256Id, nullptr);
  if (!signature) throw std::runtime_error("signature template");
  xmlAddChild(xmlDocGetRootElement(doc.get()), signature);
  xmlNode* reference = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha1Id, nullptr,
                                                       platform::ToXml(""), nullptr);
  if (!reference || !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId))
    throw std::runtime_error("signature reference");
  xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
  xmlNode* x509 = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
  if (!x509 || !xmlSecTmplX509DataAddCertificate(x509))
    throw std::runtime_error("signature key info");

  const std::string keyPem = signer.privateKeyPem();
  const std::string certPem = signer.certificatePem();
  KeyPtr key(xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(keyPem.data()),
                                          keyPem.size(), xmlSecKeyDataFormatPem, nullptr, nullptr,
                                          nullptr));
  // The certificate is attached to the key so that signing can fill the X509Certificate
  // placeholder.
  if (!key || xmlSecCryptoAppKeyCertLoadMemory(key.get(),
                                               reinterpret_cast<const xmlSecByte*>(certPem.data()),
                                               certPem.size(), xmlSecKeyDataFormatPem) < 0)
    throw std::runtime_error("signing key");
  DSigCtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
  ctx->signKey = key.release();  // the context frees it
  if (xmlSecDSigCtxSign(ctx.get(), signature) < 0) throw std::runtime_error("signing failed");

  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &text, &size, "UTF-8");
  platform::XmlCharPtr owner(text);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

HandMadeSubmission MakeHandMadeSubmission(const HandMadeSubmissionOptions& options) {
  HandMadeSubmission result;
  platform::RandomBytes(result.key);
  platform::RandomBytes(result.iv);
  result.zip = options.archiveOverride.empty() ? ZipOneEntry(options.fileName, options.document)
                                               : options.archiveOverride;

  // A partCount of zero counts as one; the chunk rounds up, so a 1,000-byte archive in 3 parts
  // gives chunk 334 and slices 0-334, 334-668 and 668-1000.
  const size_t count = std::max<size_t>(1, options.partCount);
  const size_t chunk = (result.zip.size() + count - 1) / count;
  for (size_t i = 0; i < count; ++i) {
    // Clamping both ends keeps each slice inside the archive when parts outnumber bytes: 2 bytes
    // in 3 parts gives slices of 1, 1 and 0 bytes.
    const size_t begin = std::min(result.zip.size(), i * chunk);
    const size_t end = std::min(result.zip.size(), begin + chunk);
    TSendData part;
    part.Filename = PartName(options.fileName, i);
    // Each part is encrypted on its own with the same key and IV, and its MD5 is taken over the
    // encrypted bytes, matching the header's per-part HashValue.
    part.Data = platform::Aes256CbcEncrypt(
        result.key, result.iv,
        platform::AsBytes(std::string_view(result.zip).substr(begin, end - begin)));
    part.HashValue = platform::Base64Encode(platform::Md5Of(part.Data));
    result.parts.push_back(std::move(part));
  }

  std::string header = R"(<?xml version="1.0" encoding="UTF-8"?>)";
  header += R"(<InitUpload xmlns="http://e-dokumenty.mf.gov.pl">)";
  header += "<DocumentType>" + xml::HtmlEscape(options.documentType) + "</DocumentType>";
  header += "<Version>01.02.01.20160617</Version>";
  header += R"(<EncryptionKey algorithm="RSA" mode="ECB" padding="PKCS#1" encoding="Base64">)" +
            WrapKey(options.gatewayCertificatePem, result.key) + "</EncryptionKey>";
  header += "<DocumentList><Document>";
  header += R"(<FormCode systemCode=")" + xml::HtmlEscape(options.systemCode) +
            R"(" schemaVersion=")" + xml::HtmlEscape(options.schemaVersion) + R"(">)" +
            xml::HtmlEscape(options.formCode) + "</FormCode>";
  header += "<FileName>" + xml::HtmlEscape(options.fileName) + "</FileName>";
  // ContentLength and the SHA-256 describe options.document itself, not the ZIP, even when
  // archiveOverride replaces the archive.
  header += "<ContentLength>" + std::to_string(options.document.size()) + "</ContentLength>";
  header += R"(<HashValue algorithm="SHA-256" encoding="Base64">)" +
            platform::Base64Encode(platform::Sha256Of(platform::AsBytes(options.document))) +
            "</HashValue>";
  header += R"(<FileSignatureList filesNumber=")" + std::to_string(result.parts.size()) + R"(">)";
  header += R"(<Packaging><SplitZip type="split" mode="zip"/></Packaging>)";
  header += R"(<Encryption><AES size="256" block="16" mode="CBC" padding="PKCS#7">)";
  header += R"(<IV bytes="16" encoding="Base64">)" + platform::Base64Encode(result.iv) +
            "</IV></AES></Encryption>";
  for (size_t i = 0; i < result.parts.size(); ++i) {
    const TSendData& part = result.parts[i];
    header += "<FileSignature><OrdinalNumber>" + std::to_string(i + 1) + "</OrdinalNumber>";
    header += "<FileName>" + xml::HtmlEscape(part.Filename) + "</FileName>";
    header += "<ContentLength>" + std::to_string(part.Data.size()) + "</ContentLength>";
    header += R"(<HashValue algorithm="MD5" encoding="Base64">)" + part.HashValue +
              "</HashValue></FileSignature>";
  }
  header += "</FileSignatureList></Document></DocumentList>";
  // AuthData uses the same key and IV as the parts and may appear alongside a signature.
  if (!options.authData.empty()) {
    Bytes cipher =
        platform::Aes256CbcEncrypt(result.key, result.iv, platform::AsBytes(options.authData));
    header += "<AuthData>" + platform::Base64Encode(cipher) + "</AuthData>";
  }
  header += "</InitUpload>";
  // Signing comes last, over the finished header, because the enveloped signature covers
  // everything else in it.
  result.header = options.signer ? SignHeader(header, *options.signer) : header;
  return result;
}

}  // namespace qerlin::gateway
