// Transport benchmark: generated JPK documents are packaged by the library's own code and then
// sent to the gateway emulator twice, once by the library's gateway client and once, the same
// bytes as the same requests, by the `curl` program (InitUploadSigned, the parts in one curl run
// over one connection, FinishUpload, the status question). It prints the time per request and
// per submission of both and their ratio, and the peak resident memory of the library's side,
// which runs in a child process of its own (wait4's ru_maxrss).
//
//   transport_bench --emulator <qerlin-gateway-emulator> [--dir DIR] [--small N] [--size-mb M]...
//
// --small N submits N documents of about 5 KB (default 50); each --size-mb M one document of
// M MiB (e.g. --size-mb 100 --size-mb 1024). Files live in DIR (default /tmp), removed at the end.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "gateway/gateway_client.h"
#include "gateway/tls_trust.h"
#include "header/initupload.h"
#include "packaging/payload.h"
#include "platform/crypto/crypto.h"
#include "support/jpk_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace qerlin::bench;
using Json = nlohmann::ordered_json;

// A silent worker that prints only failures, so the library side does no progress output while it
// is timed.
class BenchWorker final : public qerlin::WorkerContext {
 public:
  qerlin::TProgressRec& progress() override { return rec_; }
  void notifyProgress() override {}
  void reportStep(const std::string&) override {}
  std::string& errorMsg() override { return error_; }
  void setSessionError(int32_t code, const std::string& text) override {
    std::cerr << "failed: " << code << " " << text << "\n";
  }
  void uploadPosition(int64_t, int64_t) override {}
  bool stopRequested() const override { return false; }

 private:
  qerlin::TProgressRec rec_;
  std::string error_;
};

// Parses the PEM certificate and RSA-encrypts the 32-byte session key under its public key with
// PKCS#1 v1.5 padding, then returns the result in Base64. The first EVP_PKEY_encrypt call has no
// output buffer and only reports the size. The second fills the buffer, and resize trims it to the
// length actually written.
std::string WrapKey(const std::string& certificatePem, const std::array<uint8_t, 32>& key) {
  BIO* bio = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(cert), nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  size_t size = 0;
  EVP_PKEY_encrypt(ctx, nullptr, &size, key.data(), key.size());
  qerlin::platform::Bytes out(size);
  EVP_PKEY_encrypt(ctx, out.data(), &size, key.data(), key.size());
  out.resize(size);
  EVP_PKEY_CTX_free(ctx);
  X509_free(cert);
  return qerlin::platform::Base64Encode(out);
}

// The InitUpload header of a packaged document, built by the library, with authorizing data
// instead of a signature.
std::string Header(const qerlin::PackagedDocument& doc, const qerlin::SessionCipher& cipher,
                   const std::string& gatewayKeyPem) {
  namespace p = qerlin::platform;
  // A fixed authorizing XML. It is encrypted with the session key and IV further down and sent in
  // the header's authData field.
  const std::string authData =
      R"(<podp:DaneAutoryzujace xmlns:podp="http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/">)"
      R"(<podp:NIP>5260250274</podp:NIP><podp:ImiePierwsze>Jan</podp:ImiePierwsze>)"
      R"(<podp:Nazwisko>Kowalski</podp:Nazwisko><podp:DataUrodzenia>1980-05-17</podp:DataUrodzenia>)"
      R"(<podp:Kwota>0.00</podp:Kwota></podp:DaneAutoryzujace>)";
  // Every field comes from the packaged document and its cipher. input.parts points into
  // doc.parts, so doc must stay alive while BuildInitUpload runs.
  qerlin::InitUploadInput input;
  input.encryptedKey = WrapKey(gatewayKeyPem, cipher.key);
  input.iv = p::Base64Encode(cipher.iv);
  input.fileName = doc.name;
  input.systemCode = doc.formCode.values.systemCode;
  input.schemaVersion = doc.formCode.values.schemaVersion;
  input.formCode = doc.formCode.values.formCode;
  input.sha256 = doc.sha256Base64;
  input.size = doc.dataSize;
  input.parts = &doc.parts;
  // The authorizing data is AES-256-CBC encrypted with the same key and IV as the parts, then put
  // into Base64.
  input.authData =
      p::Base64Encode(p::Aes256CbcEncrypt(cipher.key, cipher.iv, p::AsBytes(authData)));
  return qerlin::SerializeHeader(*qerlin::BuildInitUpload(input));
}

// Totals over all documents of one child. Submit writes them as one text line, and SubmitInChild
// reads them back in the same order.
struct Figures {
  int requests = 0;
  double requestSeconds = 0;  // all requests
  double partsSeconds = 0;    // the part uploads
  double submissionSeconds = 0;
  // The sum of the encrypted part sizes over every document. Report uses it for the size shown and
  // for the memory goal.
  int64_t encrypted = 0;
  // Set by the parent from wait4's ru_maxrss, not by the child.
  int64_t maxRssKb = 0;
  // The AND of every request's check over every document. One failure makes it false for the whole
  // side.
  bool ok = true;
};

// Runs `args` to its end, its standard output into `out` where given; 0 when it exits with 0.
int Run(const std::vector<std::string>& args, const fs::path& out = {}) {
  // Spawn's status is -1 when the program did not start or did not exit normally, so any result
  // other than 0 means failure.
  return Spawn(args, out.string()).status;
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file and writes the bytes.
void WriteBytes(const fs::path& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Packages each document with the library; the library's client submits it when `library`,
// else curl sends the same bytes. Figures go to `result` as text.
void Submit(const std::vector<fs::path>& documents, bool library, const fs::path& work,
            const fs::path& result) {
  // The emulator writes origin, ca.pem and gateway-key.pem into its folder, and main waits for
  // origin before any child starts.
  const std::string origin = ReadText(work / "emulator" / "origin");
  const std::string caFile = (work / "emulator" / "ca.pem").string();
  const std::string gatewayKey = ReadText(work / "emulator" / "gateway-key.pem");
  // The emulator's CA is trusted for both gateway and storage connections, since one emulator
  // serves both.
  qerlin::AddTrustedCertFile(qerlin::TrustKind::Gateway, caFile);
  qerlin::AddTrustedCertFile(qerlin::TrustKind::Storage, caFile);
  Figures f;
  // testMode selects the test gateway, and main sets QERLINUI_GATEWAY_URL_TEST to the emulator's
  // origin before it forks.
  qerlin::GatewayCall call{.testMode = true};
  for (size_t d = 0; d < documents.size(); ++d) {
    BenchWorker worker;
    qerlin::TDataRecInt document;
    document.Filename = documents[d].string();
    qerlin::SessionCipher cipher = qerlin::SessionCipher::Generate();
    // Packaging happens before the clock starts, so only the transport is timed. A failure exits
    // with 3, and SubmitInChild then marks the side as not ok.
    auto packaged = qerlin::PackageDocument(worker, document, 0, cipher, std::nullopt);
    if (!packaged) std::exit(3);
    for (const auto& part : packaged->parts) f.encrypted += static_cast<int64_t>(part.Data.size());
    const std::string header = Header(*packaged, cipher, gatewayKey);
    if (!library) {  // curl reads the parts from files, written before the clock starts
      for (size_t i = 0; i < packaged->parts.size(); ++i)
        WriteBytes(work / ("part" + std::to_string(i)), packaged->parts[i].Data.data(),
                   packaged->parts[i].Data.size());
    }
    const auto start = Clock::now();
    if (library) {
      std::optional<Json> answer;
      std::string errMsg, reference;
      std::vector<std::string> blobs;
      auto t0 = Clock::now();
      // The InitUpload answer, parsed as JSON when present, tells SendBlobs where to upload the
      // parts. SendBlobs fills in the reference number and the blob names for FinishUpload.
      f.ok &= qerlin::SendXML(call, header, answer, errMsg) == 200;
      auto t1 = Clock::now();
      f.ok &= qerlin::SendBlobs(call, answer ? &*answer : nullptr, packaged->parts, reference,
                                errMsg, blobs);
      auto t2 = Clock::now();
      f.ok &= qerlin::FinishUpload(call, reference, blobs, errMsg) == 200;
      qerlin::TOutputRec output;
      // Passes only when the status request gets HTTP 200 and the reported status is 200 as well.
      f.ok &= qerlin::GetStatus(call, output, reference) == 200 && output.FStatus == 200;
      if (!f.ok) std::cerr << "library: " << errMsg << " " << output.FStatus << "\n";
      // Only the time between t1 and t2, the part uploads, goes to partsSeconds. The whole
      // sequence counts toward submissionSeconds below.
      f.partsSeconds += Seconds(t2 - t1);
      (void)t0;
    } else {
      const fs::path headerFile = work / "header.xml", answerFile = work / "answer.json";
      WriteBytes(headerFile, header.data(), header.size());
      // The empty "Expect:" header stops curl from sending "Expect: 100-continue" and waiting for
      // the server's interim reply before large bodies.
      const std::vector<std::string> curl = {"curl", "-sS", "--cacert", caFile, "-H", "Expect:"};
      // Copies the common options and appends the given ones, so each curl call starts from the
      // same base.
      auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = curl;
        all.insert(all.end(), more.begin(), more.end());
        return all;
      };
      // Posts the header file as it is. The JSON answer is written to answerFile and holds the
      // reference number and one upload item per part.
      Run(with({"-H", "Content-Type: application/xml; charset=utf-8", "-H",
                "Accept: application/json", "--data-binary", "@" + headerFile.string(),
                origin + "/api/Storage/InitUploadSigned?enableValidateQualifiedSignature=false"}),
          answerFile);
      // Parsing without exceptions returns a discarded value on bad JSON, which is_object rejects,
      // and the child then exits with 4.
      Json answer = Json::parse(ReadText(answerFile), nullptr, false);
      if (!answer.is_object()) std::exit(4);
      const std::string reference = answer["ReferenceNumber"].get<std::string>();
      // A single curl process uploads every part, and --next starts each part's own options. This
      // keeps one process and one connection for all parts.
      std::vector<std::string> puts = {"curl"};
      Json blobs = Json::array();
      for (size_t i = 0; i < packaged->parts.size(); ++i) {
        const Json& item = answer["RequestToUploadFileList"][i];
        const fs::path partFile = work / ("part" + std::to_string(i));
        if (i > 0) puts.push_back("--next");
        const std::vector<std::string> options = with({"-o", "/dev/null", "-T", partFile.string()});
        // Skips the "curl" that with() puts first, because puts already starts with the program
        // name and a second one would be taken as a URL.
        puts.insert(puts.end(), options.begin() + 1, options.end());  // after the program name
        // Each header the answer lists for the part is sent as "Key: Value".
        for (const Json& h : item["HeaderList"]) {
          puts.push_back("-H");
          puts.push_back(h["Key"].get<std::string>() + ": " + h["Value"].get<std::string>());
        }
        puts.push_back(item["Url"].get<std::string>());
        // The blob names are kept in part order for FinishUpload's AzureBlobNameList.
        blobs.push_back(item["BlobName"]);
      }
      auto t1 = Clock::now();
      f.ok &= Run(puts) == 0;
      auto t2 = Clock::now();
      f.partsSeconds += Seconds(t2 - t1);
      // ordered_json keeps the key order, so the body reads {"ReferenceNumber": ...,
      // "AzureBlobNameList": [...]}.
      const std::string finish =
          Json{{"ReferenceNumber", reference}, {"AzureBlobNameList", blobs}}.dump();
      Run(with({"-o", "/dev/null", "-H", "Content-Type: application/json; charset=utf-8",
                "--data-binary", finish, origin + "/api/Storage/FinishUpload"}));
      // The status answer overwrites answerFile. Its "Code" field must be 200, and a missing field
      // counts as 0.
      Run(with({"-o", answerFile.string(), origin + "/api/Storage/Status/" + reference}));
      Json status = Json::parse(ReadText(answerFile), nullptr, false);
      f.ok &= status.is_object() && status.value("Code", 0) == 200;
      // The part files are removed after each document, so the next document writes its own.
      for (size_t i = 0; i < packaged->parts.size(); ++i)
        fs::remove(work / ("part" + std::to_string(i)));
    }
    // For curl this span also includes writing the header file and starting each curl process,
    // since both happen after start.
    const double seconds = Seconds(Clock::now() - start);
    f.submissionSeconds += seconds;
    f.requestSeconds += seconds;
    // Init, finish and status make three requests, plus one per part, so a document in 2 parts
    // counts 5.
    f.requests += 3 + static_cast<int>(packaged->parts.size());
  }
  // One space-separated line, with ok written as 0 or 1.
  std::ofstream(result) << f.requests << " " << f.requestSeconds << " " << f.partsSeconds << " "
                        << f.submissionSeconds << " " << f.encrypted << " " << f.ok << "\n";
}

// Runs Submit in a child process; its figures with the child's peak memory.
Figures SubmitInChild(const std::vector<fs::path>& documents, bool library, const fs::path& work) {
  const fs::path result = work / "result.txt";
  // Forking gives each side a process of its own, so wait4 reports only that side's peak RSS.
  // std::_Exit ends the child without running atexit handlers or static destructors.
  pid_t pid = fork();
  if (pid == 0) {
    Submit(documents, library, work, result);
    std::_Exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Figures f;
  std::istringstream in(ReadText(result));
  in >> f.requests >> f.requestSeconds >> f.partsSeconds >> f.submissionSeconds >> f.encrypted >>
      f.ok;
  // The side also fails when the child did not exit normally with code 0, for example after exit 3
  // or 4.
  f.ok = f.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  f.maxRssKb = usage.ru_maxrss;
  return f;
}

// Every ratio is library over curl, so a value below 1 means the library was faster. The request
// count shown is the library side's.
void Report(const std::string& what, size_t submissions, const Figures& lib, const Figures& curl) {
  std::printf("%s: %zu submission(s), %d requests each side, encrypted %.1f MiB\n", what.c_str(),
              submissions, lib.requests, static_cast<double>(lib.encrypted) / (1 << 20));
  std::printf("  per request     library %8.2f ms  curl %8.2f ms  ratio %.2f\n",
              1000 * lib.requestSeconds / lib.requests, 1000 * curl.requestSeconds / curl.requests,
              lib.requestSeconds / curl.requestSeconds);
  std::printf("  per submission  library %8.3f s   curl %8.3f s   ratio %.2f\n",
              lib.submissionSeconds / static_cast<double>(submissions),
              curl.submissionSeconds / static_cast<double>(submissions),
              lib.submissionSeconds / curl.submissionSeconds);
  std::printf("  part uploads    library %8.3f s   curl %8.3f s   ratio %.2f\n", lib.partsSeconds,
              curl.partsSeconds, lib.partsSeconds / curl.partsSeconds);
  // The memory goal is the encrypted size in MiB plus 64 MiB, the same rule packaging_bench
  // applies.
  std::printf("  library host peak RSS %.1f MiB (goal: at most %.1f MiB)  %s\n",
              static_cast<double>(lib.maxRssKb) / 1024,
              static_cast<double>(lib.encrypted) / (1 << 20) + 64,
              lib.ok && curl.ok ? "all accepted" : "NOT ALL ACCEPTED");
}

}  // namespace

int main(int argc, char** argv) {
  std::string emulator;
  fs::path dir = "/tmp";
  int small = 50;
  std::vector<int64_t> sizes;
  // Options come in pairs. An unknown option is skipped together with its value, and a last option
  // with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--emulator") emulator = argv[i + 1];
    else if (arg == "--dir") dir = argv[i + 1];
    else if (arg == "--small") small = std::atoi(argv[i + 1]);
    else if (arg == "--size-mb") sizes.push_back(std::atoll(argv[i + 1]));
  }
  if (emulator.empty()) {
    std::cerr << "usage: transport_bench --emulator <qerlin-gateway-emulator> [--dir DIR] "
                 "[--small N] [--size-mb M]...\n";
    return 2;
  }
  // The process id in the folder name keeps runs that share --dir apart.
  const fs::path work = dir / ("qerlin-transport-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "emulator");
  // Points QERLINUI_REGISTRY at a file inside the work folder, which is removed at the end.
  setenv("QERLINUI_REGISTRY", (work / "registry.ini").c_str(), 1);

  // The emulator's verdict lines go to a log of their own.
  const pid_t server = Start({emulator, "--dir", (work / "emulator").string()},
                             (dir / "qerlin-transport-bench-emulator.log").string());
  // A start failure has already been reported by Start through perror.
  if (server == 0) return 2;
  // Polls every 10 ms, up to 3000 times or about 30 s, for the emulator's origin file.
  for (int i = 0; i < 3000 && !fs::exists(work / "emulator" / "origin"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Set before any fork, so both children inherit it.
  setenv("QERLINUI_GATEWAY_URL_TEST", ReadText(work / "emulator" / "origin").c_str(), 1);

  if (small > 0) {
    std::vector<fs::path> documents;
    for (int i = 0; i < small; ++i) {
      documents.push_back(work / ("small" + std::to_string(i) + ".xml"));
      // Each small document is generated at 5000 bytes.
      if (!qerlin::test::WriteVariedJpkFile(documents.back(), 5000)) return 2;
    }
    // The library side runs first and curl second, on the same files against the same emulator.
    Figures lib = SubmitInChild(documents, true, work);
    Figures curl = SubmitInChild(documents, false, work);
    Report(std::to_string(small) + " x 5 KB", documents.size(), lib, curl);
    for (const auto& d : documents) fs::remove(d);
  }
  for (int64_t mb : sizes) {
    const fs::path document = work / ("jpk-" + std::to_string(mb) + "MiB.xml");
    // Megabytes become bytes by shifting left 20 bits, so 1024 gives 1073741824 bytes.
    if (!qerlin::test::WriteVariedJpkFile(document, static_cast<uint64_t>(mb) << 20)) return 2;
    Figures lib = SubmitInChild({document}, true, work);
    Figures curl = SubmitInChild({document}, false, work);
    Report(std::to_string(mb) + " MiB", 1, lib, curl);
    fs::remove(document);
  }
  // SIGTERM ends the emulator, and wait4 then collects it and gives its peak RSS.
  kill(server, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(server, &status, 0, &usage);
  std::printf("gateway emulator peak RSS %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
  // The emulator's log lies in --dir outside the work folder, so it is kept.
  fs::remove_all(work);
  return 0;
}
