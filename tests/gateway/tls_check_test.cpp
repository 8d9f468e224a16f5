// The server-certificate check without a network: reasons, trusted sets and their one-time build.
#include "gateway/tls_check.h"

#include <gtest/gtest.h>

#include <atomic>

#include "gateway/tls_trust.h"
#include "platform/loop/message_box.h"
#include "platform/net/tls_verify.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace qerlin {
namespace {

using namespace std::chrono_literals;
using platform::PeerCertificateChain;
using test::CertificateOptions;
using test::TestCertificate;

CertificateOptions ServerOptions() {
  CertificateOptions options;
  options.commonName = "127.0.0.1";
  options.ipAddresses = {"127.0.0.1"};
  options.dnsNames = {"localhost"};
  return options;
}

// Certificates shared by the cases (keys are slow to make).
struct Pki {
  TestCertificate ca = test::MakeCa("Trusted CA");
  TestCertificate unknownCa = test::MakeCa("Unknown CA");
  TestCertificate leaf = test::IssueCertificate(ServerOptions(), &ca);
  TestCertificate unknownLeaf = test::IssueCertificate(ServerOptions(), &unknownCa);
  // Issue reads ca, which is declared above this member and so is initialised first; moving these
  // members above ca would issue from an unmade CA. The offsets are relative to now: this one
  // ended a day ago, and the next one starts tomorrow.
  TestCertificate expiredLeaf = Issue([](CertificateOptions& o) {
    o.notBeforeOffset = -48h;
    o.notAfterOffset = -24h;
  });
  TestCertificate futureLeaf = Issue([](CertificateOptions& o) {
    o.notBeforeOffset = 24h;
    o.notAfterOffset = 48h;
  });
  // The intermediate is itself a CA signed by ca. Its leaf only checks out when the intermediate
  // is sent along, as the "intermediate missing" case shows.
  TestCertificate intermediate = [this] {
    CertificateOptions o;
    o.commonName = "Intermediate CA";
    o.isCa = true;
    return test::IssueCertificate(o, &ca);
  }();
  TestCertificate intermediateLeaf = test::IssueCertificate(ServerOptions(), &intermediate);
  // This CA has no issuer given and a period that has ended. Trusting it directly still gives
  // kCertExpired for the leaf it signs.
  TestCertificate expiredCa = [] {
    CertificateOptions o;
    o.commonName = "Expired CA";
    o.isCa = true;
    o.notBeforeOffset = -48h;
    o.notAfterOffset = -24h;
    return test::IssueCertificate(o, nullptr);
  }();
  TestCertificate leafOfExpiredCa = test::IssueCertificate(ServerOptions(), &expiredCa);

  // A plain function pointer is enough, because the captureless lambdas above convert to it.
  TestCertificate Issue(void (*adjust)(CertificateOptions&)) {
    CertificateOptions o = ServerOptions();
    adjust(o);
    return test::IssueCertificate(o, &ca);
  }
};

Pki& SharedPki() {
  // A function-local static is built on the first call and then shared by every test in the
  // binary, so the slow key generation happens once.
  static Pki pki;
  return pki;
}

// The peer as a server presents it: its certificate first, then what it sends along.
struct Peer {
  platform::X509StackPtr sent{sk_X509_new_null()};
  X509* leaf;
  Peer(const TestCertificate& certificate, std::vector<const TestCertificate*> extra = {})
      : leaf(certificate.certificate.get()) {
    // Each push is preceded by X509_up_ref, so the stack holds a reference of its own beside the
    // one the TestCertificate keeps.
    X509_up_ref(leaf);
    sk_X509_push(sent.get(), leaf);
    for (const TestCertificate* c : extra) {
      X509_up_ref(c->certificate.get());
      sk_X509_push(sent.get(), c->certificate.get());
    }
  }
  // The leaf is passed both alone and as the first element of the sent stack, which is the order a
  // server presents them in.
  PeerCertificateChain chain() const { return {leaf, sent.get()}; }
};

TEST(CertProblemText, ReasonsInBitOrder) {
  // The order follows the reason bits, not the order of the arguments, and 0 gives the empty
  // string. With the twelve low bits set, all twelve reasons are named.
  EXPECT_EQ(CertProblemText(0), "");
  EXPECT_EQ(CertProblemText(platform::kCertIdentityMismatch | platform::kCertUnknownCa),
            "Unknown CA, Identity mismatch");
  EXPECT_EQ(
      CertProblemText(0xfff),
      "Bad Data, Revoked, Not yet valid, Expiried, Invalid signature, Unknown CA, CA unauthorized, "
      "CRL not verified, OCSP not verified, Identity mismatch, No key usage, Blocked");
}

TEST(CheckServerCertificate, FindsEachKindOfFault) {
  Pki& pki = SharedPki();
  auto trustCa = platform::TrustedCertificates::FromPem({pki.ca.certificatePem()}, false);
  auto trustLeaf = platform::TrustedCertificates::FromPem({pki.leaf.certificatePem()}, false);
  auto trustExpiredCa =
      platform::TrustedCertificates::FromPem({pki.expiredCa.certificatePem()}, false);
  using namespace platform;
  struct Case {
    const char* what;
    Peer peer;
    const TrustedCertificates& trusted;
    std::string host;
    uint32_t problems;
  } cases[] = {
      {"issued by the trusted CA", Peer(pki.leaf), *trustCa, "127.0.0.1", 0},
      {"by name", Peer(pki.leaf), *trustCa, "localhost", 0},
      {"another host", Peer(pki.leaf), *trustCa, "gateway.invalid", kCertIdentityMismatch},
      {"another address", Peer(pki.leaf), *trustCa, "127.0.0.2", kCertIdentityMismatch},
      {"unknown CA", Peer(pki.unknownLeaf), *trustCa, "127.0.0.1", kCertUnknownCa},
      {"unknown CA, another host", Peer(pki.unknownLeaf), *trustCa, "gateway.invalid",
       kCertUnknownCa | kCertIdentityMismatch},
      {"expired", Peer(pki.expiredLeaf), *trustCa, "127.0.0.1", kCertExpired},
      {"not yet valid", Peer(pki.futureLeaf), *trustCa, "127.0.0.1", kCertNotYetValid},
      {"the trusted certificate is the server's own", Peer(pki.leaf), *trustLeaf, "127.0.0.1", 0},
      {"a trusted CA whose period has ended", Peer(pki.leafOfExpiredCa), *trustExpiredCa,
       "127.0.0.1", kCertExpired},
      {"intermediate sent along", Peer(pki.intermediateLeaf, {&pki.intermediate}), *trustCa,
       "127.0.0.1", 0},
      {"intermediate missing", Peer(pki.intermediateLeaf), *trustCa, "127.0.0.1", kCertUnknownCa},
  };
  // Each case's "what" is printed on failure, so a broken row can be found in the table.
  for (const Case& c : cases)
    EXPECT_EQ(CheckServerCertificate(c.peer.chain(), c.trusted, c.host), c.problems) << c.what;
}

class ServerCertificateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ResetTlsTrust clears the process-wide trust lists so earlier tests leave no files behind.
    // Taking the recorded boxes drains any box an earlier test left.
    ResetTlsTrust();
    platform::TakeRecordedMessageBoxes();
    test::WriteText(dir_.path() / "ca.pem", SharedPki().ca.certificatePem());
    test::WriteText(dir_.path() / "unknown-ca.pem", SharedPki().unknownCa.certificatePem());
  }
  // Trust is reset again so later tests in the binary start from no files.
  void TearDown() override { ResetTlsTrust(); }
  std::string file(const char* name) { return (dir_.path() / name).string(); }
  test::TempDir dir_;
};

// A host whose name begins with TEST gets no exemption. The refusal text, the box text, the
// caption and the Error icon are all checked, and the accepted check afterwards shows no box.
TEST_F(ServerCertificateCheckTest, HostsNamedTestAreCheckedLikeAnyOtherAndARefusalIsShown) {
  AddTrustedCertFile(TrustKind::Gateway, file("ca.pem"));
  ServerCertificateCheck check(TrustKind::Gateway);
  EXPECT_FALSE(check.check(Peer(SharedPki().unknownLeaf).chain(), "TEST-e-dokumenty.mf.gov.pl"));
  const std::string text =
      "Wystąpił problem \"Unknown CA, Identity mismatch\" z certyfikatem strony "
      "TEST-e-dokumenty.mf.gov.pl.";
  EXPECT_EQ(check.refusal(), text);
  auto boxes = platform::TakeRecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, text);
  EXPECT_EQ(boxes[0].caption, "UWAGA!");
  EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::Error);

  EXPECT_TRUE(check.check(Peer(SharedPki().leaf).chain(), "127.0.0.1"));
  EXPECT_TRUE(platform::TakeRecordedMessageBoxes().empty());
}

TEST_F(ServerCertificateCheckTest, ARequestCancelledMeanwhileRefusesWithoutABox) {
  AddTrustedCertFile(TrustKind::Gateway, file("ca.pem"));
  std::atomic<bool> cancel{false};
  // The check watches this flag. While it is false a refusal shows a box; once it is true the
  // refusal is still recorded but no box appears.
  ServerCertificateCheck check(TrustKind::Gateway, &cancel);
  EXPECT_FALSE(check.check(Peer(SharedPki().unknownLeaf).chain(), "127.0.0.1"));
  EXPECT_EQ(platform::TakeRecordedMessageBoxes().size(), 1u);  // not cancelled yet: shown
  cancel = true;
  EXPECT_FALSE(check.check(Peer(SharedPki().unknownLeaf).chain(), "127.0.0.1"));
  EXPECT_FALSE(check.refusal().empty());
  EXPECT_TRUE(platform::TakeRecordedMessageBoxes().empty());
}

TEST_F(ServerCertificateCheckTest, TheTrustedSetIsBuiltOnceFromTheFilesOfItsKind) {
  AddTrustedCertFile(TrustKind::Storage, file("ca.pem"));
  // A missing file does not stop the build; the count of 1 shows that only ca.pem was loaded.
  AddTrustedCertFile(TrustKind::Storage, file("missing.pem"));  // ignored
  ServerCertificateCheck storage(TrustKind::Storage);
  EXPECT_TRUE(storage.check(Peer(SharedPki().leaf).chain(), "127.0.0.1"));
  EXPECT_EQ(TrustedStore(TrustKind::Storage)->certificateCount(), 1u);

  // Added after the first check: not used any more.
  AddTrustedCertFile(TrustKind::Storage, file("unknown-ca.pem"));
  // The set was built on the first check, so unknown-ca.pem added later leaves the unknown issuer
  // refused.
  EXPECT_FALSE(storage.check(Peer(SharedPki().unknownLeaf).chain(), "127.0.0.1"));
  // The other kind has a set of its own.
  AddTrustedCertFile(TrustKind::Gateway, file("unknown-ca.pem"));
  ServerCertificateCheck gateway(TrustKind::Gateway);
  EXPECT_TRUE(gateway.check(Peer(SharedPki().unknownLeaf).chain(), "127.0.0.1"));
  // The Gateway set is built from its own files only, so the leaf from the trusted CA fails there.
  EXPECT_FALSE(gateway.check(Peer(SharedPki().leaf).chain(), "127.0.0.1"));
}

TEST_F(ServerCertificateCheckTest, SystemStoresAloneWhenAskedForWithoutFiles) {
  SetUseSystemCertificates(TrustKind::Storage);
  AddTrustedCertFile(TrustKind::Gateway, file("ca.pem"));
  // Asking for system stores adds no file certificates to the Storage set, and the Gateway file
  // does not leak into it.
  EXPECT_EQ(TrustedStore(TrustKind::Storage)->certificateCount(), 0u);
  EXPECT_TRUE(TrustedStoreWithSystem(TrustKind::Storage)->usesSystemStores());
  ServerCertificateCheck storage(TrustKind::Storage);
  // The test CA is not in the system stores, so the leaf is refused as "Unknown CA".
  EXPECT_FALSE(storage.check(Peer(SharedPki().leaf).chain(), "127.0.0.1"));
  EXPECT_NE(storage.refusal().find("\"Unknown CA\""), std::string::npos) << storage.refusal();

  // Files given for the kind come first; the flag adds the system stores to them.
  ResetTlsTrust();
  AddTrustedCertFile(TrustKind::Storage, file("ca.pem"));
  SetUseSystemCertificates(TrustKind::Storage);
  // Setting the flag after a file keeps the file certificate, and the system stores come on top of
  // it.
  EXPECT_EQ(TrustedStore(TrustKind::Storage)->certificateCount(), 1u);
  ServerCertificateCheck again(TrustKind::Storage);
  EXPECT_TRUE(again.check(Peer(SharedPki().leaf).chain(), "127.0.0.1"));
}

}  // namespace
}  // namespace qerlin
