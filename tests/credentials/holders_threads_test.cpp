#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QerlinUI.h"
#include "support/credentials_fixtures.h"

namespace qerlin {
namespace {

using test::Pki;

// Workers ask for the key data while the host thread keeps replacing the certificate: every
// answer is whole and stays usable after the holder has let it go.
using HolderThreads = test::CredentialsTest;

TEST_F(HolderThreads, KeyDataReadsNeverRaceWithReplacement) {
  const Pki& pki = Pki::Get();
  const std::vector<uint8_t> a = pki.signer.pkcs12("");
  const std::vector<uint8_t> b = pki.other.pkcs12("");
  SetCert(a.data(), static_cast<int32_t>(a.size()), u"");

  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      while (!stop) {
        IElXMLKeyInfoX509Data data = CurrentX509KeyData();
        if (!data) continue;
        EXPECT_NE(X509_get_subject_name(data->certificate()), nullptr);
        EXPECT_NE(data->privateKey(), nullptr);
        ++seen;
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    const std::vector<uint8_t>& bytes = round % 2 ? a : b;
    SetCert(bytes.data(), static_cast<int32_t>(bytes.size()), u"");
    SessionCredentials credentials = TakeSessionCredentials(round % 2 == 0);
    EXPECT_TRUE(credentials.X509KeyData);
  }
  stop = true;
  for (std::thread& t : workers) t.join();
  EXPECT_GT(seen.load(), 0);
}

}  // namespace
}  // namespace qerlin
