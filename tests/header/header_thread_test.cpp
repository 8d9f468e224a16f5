/*
 * Signs headers from six threads at once with one shared SigningPki, three headers per thread over
 * inputs with different part counts, then checks that no signing threw and that every header
 * verifies against the test CA.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "header/header_signer.h"
#include "header_test_support.h"

namespace qerlin::test {
namespace {

// Sessions sign their headers at the same time with the certificate holder's one key data.
TEST(HeaderSigningThreads, SessionsSignAtOnceWithTheSameKeyData) {
  const SigningPki pki = MakeSigningPki();
  constexpr int kThreads = 6;
  constexpr int kHeadersEach = 3;
  std::vector<TSendDataArray> parts;
  std::vector<InitUploadInput> inputs;
  for (int t = 0; t < kThreads; ++t) parts.push_back(MakeParts(static_cast<size_t>(t + 1)));
  for (int t = 0; t < kThreads; ++t) inputs.push_back(MakeInput(parts[static_cast<size_t>(t)]));

  std::vector<std::vector<std::string>> results(kThreads);
  std::atomic<int> failures{0};
  // Threads spin until go is set, so their signing calls start together and overlap as much as
  // possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kHeadersEach; ++i) {
        try {
          // Each thread writes only its own results slot, so the vectors need no lock; failures is
          // atomic because all threads update it.
          results[static_cast<size_t>(t)].push_back(
              SignedHeader(pki, inputs[static_cast<size_t>(t)]));
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  const std::string caPem = pki.ca.certificatePem();
  for (const auto& headers : results) {
    // A thread whose signings threw has fewer than kHeadersEach headers, and the assertion stops
    // there.
    ASSERT_EQ(headers.size(), static_cast<size_t>(kHeadersEach));
    for (const auto& header : headers) EXPECT_EQ(VerifyInProcess(header, caPem), "");
  }
}

}  // namespace
}  // namespace qerlin::test
