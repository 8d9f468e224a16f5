#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "QerlinUI.h"
#include "cert_store_fixture.h"
#include "certificates/cert_list.h"
#include "certificates/cert_name_texts.h"
#include "certificates/signing_cert_list.h"
#include "credentials/credentials.h"
#include "engine/engine.h"
#include "platform/text/text.h"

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

// Workers take the key data of the certificate chosen by index (as a session's signing does)
// while the host thread describes other certificates of the module's list and changes the
// choice: each worker gets whole key data of one of the chosen certificates, with its key.
TEST_F(CertListThreads, WorkersReadTheChosenCertificateWhileTheHostDescribesOthers) {
  const test::TestCertificate ca = test::MakeCa("CA");
  const test::TestCertificate anna = test::IssueCertificate(test::Named("Anna"), &ca);
  const test::TestCertificate bartosz = test::IssueCertificate(test::Named("Bartosz"), &ca);
  Put("My", "a.pem", anna.certificatePem());
  Put("My", "a.key", anna.privateKeyPem());
  Put("My", "b.p12", bartosz.pkcs12ForStore("hasło"));
  setenv("QERLINUI_CERTSTORE", userRoot().c_str(), 1);
  FreeCredentialHolders();
  SetCertListFactory(nullptr);
  ReleaseCertList();
  ASSERT_EQ(GetCertyficateCount(), 4);
  SetCertFile(u"0", u"");

  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&] {
      while (!stop) {
        const IElXMLKeyInfoX509Data data = CurrentX509KeyData();
        ASSERT_TRUE(data);
        EXPECT_NE(data->privateKey(), nullptr) << data->keyProblem();
        const std::string name =
            NameField(X509_get_subject_name(data->certificate()), NID_commonName);
        EXPECT_TRUE(name == "Anna" || name == "Bartosz") << name;
      }
    });
  }
  for (int round = 0; round < 60; ++round) {
    const int32_t chosen = round % 4;
    SetCertFile(platform::Utf8ToUtf16(std::to_string(chosen)).c_str(), chosen % 2 ? u"hasło" : u"");
    EXPECT_EQ(GetCertCurrentIndex(), chosen);
    const char16_t* text = nullptr;
    ASSERT_TRUE(GetCertyficate((chosen + 1) % 4, &text));
    EXPECT_NE(platform::Utf16ToUtf8(text).find((chosen + 1) % 2 ? "Name=Bartosz" : "Name=Anna"),
              std::string::npos);
  }
  stop = true;
  for (std::thread& worker : workers) worker.join();
  FreeCredentialHolders();
  ReleaseCertList();
}

}  // namespace
}  // namespace qerlin
