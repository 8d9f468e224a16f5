#include <gtest/gtest.h>

#include <thread>

#include "cert_store_fixture.h"
#include "certificates/cert_name_texts.h"
#include "certificates/signing_cert_list.h"

namespace qerlin {
namespace {

// Threads select certificates of one list and read them at the same time (the module's list is
// read by the exports on the host thread and by signing workers): every read describes the
// certificate it asked for.
using CertListThreads = test::CertStoreTest;

TEST_F(CertListThreads, EverySelectionAndItsReadsAreOneStep) {
  const test::TestCertificate ca = test::MakeCa("CA");
  const char* const names[] = {"Anna", "Bartosz", "Celina"};
  for (const char* name : names)
    Put("My", std::string(name) + ".pem",
        test::IssueCertificate(test::Named(name), &ca).certificatePem());
  TCertList list("", roots());
  ASSERT_EQ(list.CertificateCount(), 6);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 150; ++round) {
        const int32_t index = (round + t) % 6;
        const std::string expected = names[index % 3];
        const StoreCertificateRef chosen = list.SelectCertificate(index);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(NameField(X509_get_subject_name(chosen->certificate()), NID_commonName),
                  expected);
        const std::shared_ptr<const TCert> cert = list.Certificates((index + 1) % 6);
        ASSERT_TRUE(cert);
        const std::string next = names[((index + 1) % 6) % 3];
        EXPECT_EQ(cert->NameFull(),
                  "Organizacja = QerlinUI tests\r\nNazwa powszechna = " + next + "\r\n");
        EXPECT_EQ(cert->Issuer(), "CA");
        EXPECT_FALSE(cert->Kwalifikowany());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace qerlin
