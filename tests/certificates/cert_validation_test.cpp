/*
 * Tests the mapping from validation results to display marks and from OpenSSL verify errors to
 * results, then CertificateTrust::Validate against the fixture's folder stores. Certificates in a
 * "Root" folder are trusted anchors and those in "CA" serve as intermediates. The machine root's
 * stores count only when that root is given. The moment passed to Validate, not the wall clock,
 * decides the date checks.
 */
#include "certificates/cert_validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "cert_store_fixture.h"
#include "certificates/cert_store_component.h"

namespace qerlin {
namespace {

using test::CaNamed;
using test::Named;
using test::TestCertificate;
using V = TSBCertificateValidity;

// The result mark comes first as " >>>(...)", with cvOk having none, then one bracketed mark per
// reason bit. 0xFFF sets the low twelve bits and lists all twelve reasons in a fixed order.
TEST(ValidityMarks, EveryResultAndReasonAsTheDisplayNameShowsIt) {
  const struct {
    CertificateValidity validity;
    const char* marks;
  } cases[] = {
      {{V::cvOk, 0}, ""},
      {{V::cvSelfSigned, 0}, " >>>(SelfSigned - podpis własny)"},
      {{V::cvInvalid, 0}, " >>>(Invalid - nieważny)"},
      {{V::cvStorageError, 0}, " >>>(Storage error - błąd przechowywania)"},
      {{V::cvChainUnvalidated, 0}, " >>>(Chain unvalidated - niewłaściwy łańcuch)"},
      {{V::cvInvalid, vrNotYetValid | vrExpired},
       " >>>(Invalid - nieważny)[NotYetValid - Jeszcze nie jest ważny][Expired - Przedawniony]"},
      {{V::cvOk, vrCRLNotVerified},
       "[CRLNotVerified - Ważność podpisu CRL nie może by sprawdzona]"},
      {{V::cvChainUnvalidated, 0xFFF},
       " >>>(Chain unvalidated - niewłaściwy łańcuch)"
       "[BadData - Błąd danych]"
       "[Revoked - Odwołany]"
       "[NotYetValid - Jeszcze nie jest ważny]"
       "[Expired - Przedawniony]"
       "[InvalidSignature - ValidityReason]"
       "[UnknownCA - Nieznany dostawca certyfikatu]"
       "[CAUnauthorized - Nieautoryzowany dostawca certyfikatu]"
       "[CRLNotVerified - Ważność podpisu CRL nie może by sprawdzona]"
       "[OCSPNotVerified - Brak odpowiedzi lub potwierdzenia OCSP]"
       "[IdentityMismatch - Niedopasowanie tożsamości]"
       "[NoKeyUsage - Brak klucza]"
       "[Blocked - Zablokowany]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidityMarks(c.validity), c.marks);
}

TEST(VerifyErrorMeanings, EachErrorIsNamedOnceAndUnknownErrorsInvalidate) {
  std::vector<int> seen;
  for (const VerifyErrorMeaning& meaning : VerifyErrorMeanings()) {
    // Counted before the push, so any repeated error code fails.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), meaning.error), 0) << meaning.error;
    seen.push_back(meaning.error);
  }
  // An error missing from the table falls back to cvInvalid with no reason.
  const VerifyErrorMeaning unknown = MeaningOfVerifyError(X509_V_ERR_OUT_OF_MEM);
  EXPECT_EQ(unknown.result, V::cvInvalid);
  EXPECT_EQ(unknown.reason, 0);
}

// The stores of these cases: "Root" trusts the root CA, "CA" holds an intermediate CA and a
// certificate that is no CA at all.
class Validation : public test::CertStoreTest {
 protected:
  // Runs after the members below were made, so every test gets fresh certificates written to the
  // user root's stores.
  void SetUp() override {
    Put("Root", "root.pem", root_.certificatePem());
    Put("CA", "intermediate.pem", intermediate_.certificatePem());
    Put("CA", "not-a-ca.pem", notACa_.certificatePem());
  }

  // A new trust is built from the user root on each call, so stores changed earlier in the test
  // are seen; no companion certificates are given.
  CertificateValidity Validate(const TestCertificate& certificate) const {
    const CertificateTrust trust(roots());
    return trust.Validate(certificate.certificate.get(), nullptr, SystemCertClock());
  }

  TestCertificate root_ = test::MakeCa("Główne CA testowe");
  TestCertificate intermediate_ = test::IssueCertificate(CaNamed("Pośrednie CA"), &root_);
  // A plain certificate signed by the root, used as an issuer that is no CA.
  TestCertificate notACa_ = test::IssueCertificate(Named("Zwykły certyfikat"), &root_);
};

TEST_F(Validation, OpenSslVerdictsReadAsResultsAndReasons) {
  // Put in no store, so certificates it issues have no known root.
  TestCertificate foreignCa = test::MakeCa("Obce CA");
  const std::chrono::hours day(24);
  const struct {
    const char* what;
    std::function<TestCertificate()> make;
    CertificateValidity expected;
  } cases[] = {
      {"issued under the trusted root",
       [&] { return test::IssueCertificate(Named("Jan"), &intermediate_); },
       {V::cvOk, 0}},
      {"self-signed",
       [&] { return test::IssueCertificate(Named("Sam"), nullptr); },
       {V::cvSelfSigned, 0}},
      {"self-signed and expired",
       [&] {
         test::CertificateOptions o = Named("Stary");
         o.notBeforeOffset = -2 * day;
         o.notAfterOffset = -day;
         // A self-signed certificate stays cvSelfSigned even when expired; the date fault is added
         // as a reason.
         return test::IssueCertificate(o, nullptr);
       },
       {V::cvSelfSigned, vrExpired}},
      {"not yet valid",
       [&] {
         test::CertificateOptions o = Named("Przyszły");
         o.notBeforeOffset = day;
         // Valid from one day ahead of now.
         return test::IssueCertificate(o, &intermediate_);
       },
       {V::cvInvalid, vrNotYetValid}},
      {"expired",
       [&] {
         test::CertificateOptions o = Named("Wygasły");
         o.notBeforeOffset = -2 * day;
         o.notAfterOffset = -day;
         return test::IssueCertificate(o, &intermediate_);
       },
       {V::cvInvalid, vrExpired}},
      {"bad signature",
       [&] {
         TestCertificate c = test::IssueCertificate(Named("Podrobiony"), &intermediate_);
         // Signed again with a key that is not the intermediate's, so the signature no longer
         // matches.
         test::Resign(c, foreignCa.key.get());
         return c;
       },
       {V::cvInvalid, vrInvalidSignature}},
      {"unknown CA",
       [&] { return test::IssueCertificate(Named("Obcy"), &foreignCa); },
       {V::cvChainUnvalidated, vrUnknownCA}},
      {"CA unauthorised",
       [&] { return test::IssueCertificate(Named("Nieuprawniony"), &notACa_); },
       {V::cvInvalid, vrCAUnauthorized}},
      {"unparsable validity date",
       [&] {
         TestCertificate c = test::IssueCertificate(Named("Uszkodzony"), &intermediate_);
         ASN1_TIME* notBefore = X509_getm_notBefore(c.certificate.get());
         // Replaced by a time string that does not parse, then signed again with the
         // intermediate's key so that only the date is wrong.
         ASN1_STRING_set(notBefore, "2O24O1O1OOOOOOZ", -1);
         test::Resign(c, intermediate_.key.get());
         return c;
       },
       {V::cvInvalid, vrBadData}},
  };
  // An unknown issuer leaves the chain unvalidated rather than invalid, while an issuer that is no
  // CA makes the certificate invalid.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TestCertificate certificate = c.make();
    const CertificateValidity validity = Validate(certificate);
    EXPECT_EQ(validity.result, c.expected.result);
    EXPECT_EQ(validity.reasons, c.expected.reasons);
  }
}

TEST_F(Validation, TheSameRootCertificateInAStoreIsTrusted) {
  TestCertificate own = test::MakeCa("Własne CA");
  // Not in any store yet, so it is only self-signed.
  EXPECT_EQ(Validate(own).result, V::cvSelfSigned);
  Put("Root", "own.pem", own.certificatePem());
  // Once the same certificate sits in "Root", it is a trusted anchor.
  EXPECT_EQ(Validate(own), (CertificateValidity{V::cvOk, 0}));
}

TEST_F(Validation, IntermediatesComeFromTheCaStoreOrTheCertificatesOwnFile) {
  TestCertificate otherIntermediate = test::IssueCertificate(CaNamed("Drugie pośrednie"), &root_);
  TestCertificate leaf = test::IssueCertificate(Named("Anna"), &otherIntermediate);
  // Its intermediate is in no store.
  EXPECT_EQ(Validate(leaf), (CertificateValidity{V::cvChainUnvalidated, vrUnknownCA}));

  const CertificateTrust trust(roots());
  platform::X509StackPtr companions(sk_X509_new_null());
  // Gives the stack a reference of its own to hold, separate from the one otherIntermediate owns.
  X509_up_ref(otherIntermediate.certificate.get());
  sk_X509_push(companions.get(), otherIntermediate.certificate.get());
  // The companions supply the missing intermediate.
  EXPECT_EQ(trust.Validate(leaf.certificate.get(), companions.get(), SystemCertClock()),
            (CertificateValidity{V::cvOk, 0}));
}

TEST_F(Validation, TheMachinesRootStoreIsTrustedToo) {
  TestCertificate machineCa = test::MakeCa("CA maszyny");
  TestCertificate leaf = test::IssueCertificate(Named("Ewa"), &machineCa);
  // A lower-case "root" folder in the machine root.
  Put(machineRoot(), "root", "machine-ca.der", machineCa.certificateDer());
  const CertificateTrust withMachine(roots(true));
  EXPECT_EQ(withMachine.Validate(leaf.certificate.get(), nullptr, SystemCertClock()).result,
            V::cvOk);
  // Validate uses only the user root, so the machine's CA is unknown there.
  EXPECT_EQ(Validate(leaf).result, V::cvChainUnvalidated);
}

TEST_F(Validation, TheMomentOfValidationDecidesTheDates) {
  const TestCertificate leaf = test::IssueCertificate(Named("Jan"), &intermediate_);
  const CertificateTrust trust(roots());
  const CertDateTime notAfter = CertificateTime(X509_get0_notAfter(leaf.certificate.get()));
  // One hour past notAfter gives Expired, although the certificate is fresh by the wall clock.
  EXPECT_EQ(trust.Validate(leaf.certificate.get(), nullptr, notAfter + std::chrono::hours(1)),
            (CertificateValidity{V::cvInvalid, vrExpired}));
}

}  // namespace
}  // namespace qerlin
