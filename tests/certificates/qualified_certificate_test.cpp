/*
 * Checks which certificates IsQualifiedCertificate calls qualified. It issues one certificate per
 * case, each carrying only the listed extensions. Two things give true: a certificatePolicies
 * extension marked critical, or the qcStatements extension, which is found even among other
 * extensions. Non-critical policies give false, and so does an extension whose identifier differs
 * from qcStatements only in its last arc.
 */
#include "certificates/qualified_certificate.h"

#include <gtest/gtest.h>

#include "cert_store_fixture.h"

namespace qerlin {
namespace {

TEST(QualifiedCertificate, CriticalPoliciesOrQcStatements) {
  // qcStatements with the statement that the certificate is qualified (0.4.0.1862.1.1).
  const char* const kQcStatements = "DER:30:0a:30:08:06:06:04:00:8e:46:01:01";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> extensions;
    bool qualified;
  } cases[] = {
      {"neither", {}, false},
      {"critical policies", {{"certificatePolicies", "critical,1.2.616.1.113527.2.5.1.3"}}, true},
      {"policies not critical", {{"certificatePolicies", "1.2.616.1.113527.2.5.1.3"}}, false},
      {"qcStatements", {{"1.3.6.1.5.5.7.1.3", kQcStatements}}, true},
      {"qcStatements among others",
       {{"certificatePolicies", "2.5.29.32.0"},
        {"1.3.6.1.5.5.7.1.1", "DER:30:00"},
        {"1.3.6.1.5.5.7.1.3", kQcStatements}},
       true},
      {"a neighbour of qcStatements", {{"1.3.6.1.5.5.7.1.4", "DER:30:00"}}, false},
  };
  // One CA issues every case, so the extensions are the only thing that differs between
  // certificates.
  const test::TestCertificate issuer = test::MakeCa("CA");
  for (const auto& c : cases) {
    test::CertificateOptions o;
    o.extensions = c.extensions;
    const test::TestCertificate cert = test::IssueCertificate(o, &issuer);
    EXPECT_EQ(IsQualifiedCertificate(cert.certificate.get()), c.qualified) << c.what;
  }
}

}  // namespace
}  // namespace qerlin
