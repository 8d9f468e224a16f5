// qerlin-gateway-emulator: the gateway emulator as a program, for the demo and for manual runs.
//
//   qerlin-gateway-emulator --dir <folder> [--schema <initupload.xsd>] [--scenario <name>]
//   qerlin-gateway-emulator --list-scenarios
//
// Writes <folder>/ca.pem (its CA: trust it for gateway and storage connections),
// <folder>/gateway-key.pem (the certificate whose key unwraps session keys: the gateway's public
// key), <folder>/signer.p12 (a signing certificate with its key, password "test", for hosts
// that have none of their own), <folder>/signer-legacy.p12 (the same as old Windows exports
// write it: RC2-40 certificates, 3DES key, SHA-1 MAC) and, once it listens, <folder>/origin
// (https://127.0.0.1:<port>).
// Serves until SIGTERM or SIGINT, then exits with status 0. Prints one line per checked upload.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "gateway_emulator.h"
#include "support/test_pki.h"

namespace {

using qerlin::gateway::GatewayEmulator;
using qerlin::gateway::GatewayEmulatorOptions;

int Usage() {
  std::cerr << "usage: qerlin-gateway-emulator --dir <folder> [--schema <initupload.xsd>] "
               "[--scenario <name>]\n"
               "       qerlin-gateway-emulator --list-scenarios\n";
  return 2;
}

std::filesystem::path DefaultSchema() {
  const char* shared = std::getenv("QERLINUI_SHARED_DATA");
  std::filesystem::path base = shared && *shared ? shared : QERLINUI_DEFAULT_SHARED_DATA;
  return base / "jpk_vat_api" / "initupload.xsd";
}

// A self-signed signing certificate: the gateway checks a header's signature against the
// certificate the signature carries.
void WriteSigner(const std::filesystem::path& dir) {
  qerlin::test::CertificateOptions options;
  options.commonName = "Jan Kowalski";
  options.organization = "Przykladowa Spolka";
  std::filesystem::create_directories(dir);
  const qerlin::test::TestCertificate signer = qerlin::test::IssueCertificate(options, nullptr);
  qerlin::test::WriteBytes(dir / "signer.p12", signer.pkcs12("test"));
  qerlin::test::WriteBytes(dir / "signer-legacy.p12", signer.pkcs12("test", true));
}

void PrintVerdict(const qerlin::gateway::UploadVerdict& verdict) {
  static std::mutex mutex;
  std::lock_guard guard(mutex);
  std::printf("upload %s: %s %d %s", verdict.referenceNumber.c_str(),
              verdict.accepted() ? "accepted" : "refused", verdict.statusCode,
              verdict.description.c_str());
  if (verdict.isSigned)
    std::printf(" [signature %s]", verdict.signatureVerified ? "verified" : "not verified");
  if (verdict.hasAuthData)
    std::printf(" [authorizing data %s]", verdict.authDataValid ? "read" : "unreadable");
  for (const std::string& problem : verdict.problems) std::printf(" (%s)", problem.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  GatewayEmulatorOptions options;
  options.schemaFile = DefaultSchema();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list-scenarios") {
      for (const auto& scenario : qerlin::gateway::Scenarios())
        std::printf("%-26s %s\n", scenario.name.c_str(), scenario.summary.c_str());
      return 0;
    }
    if (i + 1 >= argc) return Usage();
    if (arg == "--dir") dir = argv[++i];
    else if (arg == "--schema") options.schemaFile = argv[++i];
    else if (arg == "--scenario") options.scenario = argv[++i];
    else return Usage();
  }
  if (dir.empty()) return Usage();
  if (!qerlin::gateway::FindScenario(options.scenario)) {
    std::cerr << "unknown scenario: " << options.scenario << "\n";
    return 2;
  }

  // The server threads inherit this mask, so the signals reach sigwait below only.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  options.onVerdict = PrintVerdict;
  // Nobody asks this program for documents or requests: a long run keeps the verdicts alone.
  options.keepContents = false;
  try {
    GatewayEmulator emulator(options);
    if (!emulator.checksSchema())
      std::cerr << "warning: no schema at " << options.schemaFile
                << "; headers are not checked against it\n";
    WriteSigner(dir);
    emulator.writeFiles(dir);
    std::printf("gateway %s\nstorage %s\nscenario %s\n", emulator.origin().c_str(),
                emulator.storageOrigin().c_str(), emulator.scenario().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::printf("stopping on signal %d\n", signal);
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::cerr << "qerlin-gateway-emulator: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
