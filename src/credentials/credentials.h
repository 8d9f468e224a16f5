// The two module-wide credential holders: MainCert (how submissions are authorised: a signing
// certificate as bytes, a file or an index into the certificate list, or authorizing data) and
// MainPublicKey (the gateway's public key for production and test mode), and what a session
// takes from them when it starts.
//
// Every holder operation runs under EngineLock: the exports take it around their writes,
// GetX509KeyData and GetKey take it themselves. Key data and key values are immutable and shared,
// so a later write of a holder releases only the holder's own reference.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "certificates/auth_data.h"
#include "certificates/key_data.h"
#include "certificates/store_certificate.h"

namespace qerlin {

class TMainCert {
 public:
  TMainCert() = default;
  TMainCert(const TMainCert&) = delete;
  TMainCert& operator=(const TMainCert&) = delete;
  ~TMainCert();

  // A certificate file name, a decimal index into the certificate list, "-1" for authorizing
  // data, or "AUTHDATA:" followed by authorizing data in comma text. Writing the same non-empty
  // value again keeps the cached key data. Authorizing data that could not be written into their
  // document (a control character in a text) are refused: nothing stays chosen and the last
  // error says which field holds it.
  void SetCertFileNameOrIndex(const std::string& value);
  const std::string& CertFileNameOrIndex() const { return FCertFileNameOrIndex; }
  // Certificate bytes (PKCS#12, PEM or DER). Every call hands over a new array: it forgets the
  // file name or index and the cached key data. Empty bytes clear the choice.
  void SetCert(std::vector<uint8_t> bytes);
  const std::vector<uint8_t>& Cert() const { return FCert; }
  void SetCertPass(const std::string& password);
  void SetAuthData(const TAuthData& data) { FAuthData = data; }
  TAuthData& AuthData() { return FAuthData; }

  // A certificate of the stores chosen in the certificate window, listed at `index` of the
  // certificate list: the holder keeps the certificate itself, so what signs is the one chosen
  // whatever the stores do afterwards. Its key is opened at use with the password the holder
  // keeps (the one given last with SetCertFile or SetCert), as a certificate chosen by index.
  void ChooseStoreCertificate(StoreCertificateRef certificate, int32_t index);
  bool ChosenInWindow() const { return FChosenCertificate != nullptr; }

  // True when the name is the index of a certificate of the certificate list.
  bool CheckCertIndex() const;
  // The key data of `cert` when given (which then becomes the chosen certificate), else of what
  // the holder keeps: cached, or built now from the list, the file or the bytes. Null when there
  // is none; a certificate that cannot be loaded sets the last error to -1 with the reason. A
  // certificate of the list whose key cannot be opened (with the password given with the index)
  // gives key data without a key, which is not kept: signing fails with the reason, and the
  // next call tries the key again.
  IElXMLKeyInfoX509Data GetX509KeyData(const IElXMLKeyInfoX509Data& cert = nullptr);
  // Why the certificate file or bytes the host gave gave no key data at the last try, in Polish
  // ("nieprawidłowe hasło certyfikatu"); empty when they did or none were given.
  const std::string& UnusableReason() const { return FUnusableReason; }

  // The comma text of the authorizing data as UTF-16 that stays valid until the authorizing data
  // change or the holder is cleared; null when the authorizing data are empty.
  const char16_t* AuthDataCommaText();

  // Forgets everything and wipes the password, the bytes and the authorizing data.
  void Clear();

 private:
  void ReleaseKeyData();
  void WipeCert();
  IElXMLKeyInfoX509Data BuildFromFileOrBytes();

  std::string FCertPass;
  IElXMLKeyInfoX509Data FX509KeyData;
  std::vector<uint8_t> FCert;
  std::string FCertFileNameOrIndex;
  StoreCertificateRef FChosenCertificate;  // chosen in the window; named by the index above
  TAuthData FAuthData;
  std::unique_ptr<std::u16string> FAuthDataText;  // handed to the host by AuthDataCommaText
  std::string FUnusableReason;
};

class TMainPublicKey {
 public:
  // A key file for both modes. Writing a new name (or an empty one) forgets the production key;
  // a test key already loaded is kept.
  void SetKeyFileName(const std::string& value);
  const std::string& KeyFileName() const { return FKeyFileName; }
  void SetKeyPass(const std::string& password);
  const std::string& KeyPass() const { return FKeyPass; }
  // The production key as bytes (forgets the key file name); the test key is not touched.
  // Null or empty bytes drop the production key, so the key file or the built-in key serves
  // again.
  void SetKeyBytes(IPublicKeyValue bytes);
  // The key of the mode, loaded once: the key file when it exists, else the built-in key
  // ("PUBLICKEY_TEST" or "PUBLICKEY"). An empty value (not kept) when there is none; a key file
  // that cannot be read or is empty also sets the last error to -1.
  IPublicKeyValue GetKey(bool test);

  void Clear();

 private:
  std::string FKeyFileName;
  std::string FKeyPass;
  IPublicKeyValue FKey[2];  // [false] production, [true] test
};

// FinalizeDLL: releases both holders' contents (wiping the secrets) and the certificate list.
void FreeCredentialHolders();

// The module's holders (made on first use, emptied by FreeCredentialHolders).
TMainCert& MainCert();
TMainPublicKey& MainPublicKey();

// Key data over a certificate of the certificate stores: its own copy of the certificate with
// the private key its store keeps, opened with `password`. When the key cannot be opened the key
// data holds the certificate alone and the reason (keyProblem), which signing reports.
IElXMLKeyInfoX509Data KeyDataOfStoreCertificate(const StoreCertificate& certificate,
                                                const std::string& password);

// The key data of the chosen certificate (MainCert's GetX509KeyData under EngineLock).
IElXMLKeyInfoX509Data CurrentX509KeyData();

// Makes the certificate list afresh from the stores (the descriptions handed out before stay
// valid until the holders are freed). Takes EngineLock.
void RefreshCertList();

// The description text of the certificate list's entry `index` (seven CR LF-ended lines), made
// on the first request for that index and then served from a cache until the holders are
// freed; null when the list has no such entry. The pointer stays valid until then.
const char16_t* CertyficateDescription(int32_t index);

// The value of a text that is a whole decimal integer (optional sign, digits, 32-bit range).
std::optional<int32_t> DecimalInteger(const std::string& text);

}  // namespace qerlin
