#include "gateway_emulator.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "document_stream.h"
#include "platform/libraries/library_init.h"
#include "platform/text/text.h"
#include "support/test_pki.h"
#include "support/test_timeouts.h"
#include "upo.h"

namespace qerlin::gateway {

namespace {

using Json = nlohmann::ordered_json;
using test::TestCertificate;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kAzureXml = "application/xml";
// Only announced to the client as TimeoutInSec; the servers time nothing against it.
constexpr int kUploadTimeoutSeconds = 900;

using platform::RandomHex;

// Splits random hex into hyphen-joined groups of 8, 4, 4 and 4 digits followed by the rest.
std::string NewBlobName() {
  std::string hex = RandomHex(16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// UTC time with milliseconds. Both the seconds and the milliseconds come from the same `now`, so
// they describe one instant.
std::string Timestamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(millis));
  return text;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. Replacing "{A}" with "x{A}" changes each occurrence once.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string AzureError(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>" + code + "</Code><Message>" +
         message + "</Message></Error>";
}

// A server certificate with its key and the certificates sent along with it.
struct ServedCertificate {
  TestCertificate leaf;
  // Intermediate certificates sent after the leaf. The pointers refer to CAs owned by Impl, which
  // outlive every ServedCertificate.
  std::vector<const TestCertificate*> chain;
};

// One upload address.
struct Blob {
  std::string name;
  std::string token;  // the "sig" of its address
  std::string referenceNumber;
  // The part's position in its upload's address list. Addresses past the declared parts also get
  // an index.
  int partIndex = 0;
  // Each header must come with exactly this value in a PUT, or the storage refuses the PUT.
  std::vector<std::pair<std::string, std::string>> requiredHeaders;
  std::optional<std::string> stored;  // a part that came before its turn, kept until then
  bool read = false;                  // stored and read into its upload's archive
  // Counted as each PUT arrives, before any check, so refused PUTs count too. A PartFault compares
  // against this count.
  int puts = 0;                       // PUTs received so far
};

struct Upload {
  UploadVerdict verdict;
  HeaderSecrets secrets;
  std::vector<std::string> blobNames;  // of the declared parts, in order
  // Status polls still to be answered with 120 after the upload is finished. A negative value
  // never counts down.
  int pollsLeft = 0;
  // The receipt, made only for an accepted verdict.
  std::string upo;
  // The declared parts are read in order as the storage keeps them.
  std::shared_ptr<ArchiveReader> archive;
  // One reading per declared part, filled strictly in order. Every part below nextPart has been
  // read into `archive`.
  std::vector<PartReading> readings;
  size_t nextPart = 0;
};

}  // namespace

// Name matching ignores ASCII case, and the first match wins. An absent header and an empty value
// both give an empty string.
std::string LoggedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (platform::EqualsIgnoreAsciiCase(key, name)) return value;
  return {};
}

struct GatewayEmulator::Impl {
  GatewayEmulatorOptions options;
  TestCertificate ca;
  TestCertificate gatewayKey;  // unwraps the session keys
  std::unique_ptr<HeaderChecker> checker;

  // Guards every field below. Together with `wakeUp` and `stopping`, it lets every pause end as
  // soon as the emulator stops.
  mutable std::mutex mutex;
  std::condition_variable wakeUp;
  bool stopping = false;
  // A shared pointer to a const copy, so a handler keeps the scenario it started with while
  // setScenario swaps in another.
  std::shared_ptr<const Scenario> current;
  // Made on first need, one per kind. The foreign and intermediate CAs are made once and reused.
  std::map<ServerCertificate, std::unique_ptr<ServedCertificate>> certificates;
  std::unique_ptr<TestCertificate> foreignCa, intermediateCa;
  std::map<std::string, Upload> uploads;
  std::vector<std::string> uploadOrder;
  std::map<std::string, Blob> blobs;
  std::vector<LoggedRequest> log;
  std::optional<HeaderRefusal> lastRefusal;

  struct Server {
    Impl* owner = nullptr;
    bool storage = false;
    std::unique_ptr<httplib::SSLServer> http;
    std::thread thread;
    int port = 0;
    // Atomic because SelectCertificate counts a handshake before it takes `mutex`.
    std::atomic<size_t> handshakes{0};
  };
  Server gateway, storage;

  // The order matters. start() looks up the Good certificate with at(), and SelectCertificate
  // dereferences `current`, so both must exist before either server starts. Because a throwing
  // constructor never runs the destructor, a failed start calls shutdown itself to stop any server
  // already running.
  explicit Impl(GatewayEmulatorOptions o) : options(std::move(o)) {
    platform::EnsureLibrariesInitialised();
    ca = test::MakeCa("QerlinUI gateway emulator CA");
    test::CertificateOptions keyOptions;
    keyOptions.commonName = "jpk@emulator.invalid";
    keyOptions.organization = "QerlinUI gateway emulator";
    gatewayKey = test::IssueCertificate(keyOptions, &ca);
    checker = std::make_unique<HeaderChecker>(options.schemaFile, gatewayKey.key.get());
    ensureCertificate(ServerCertificate::Good);
    selectScenario(options.scenario);
    try {
      start(gateway, false);
      start(storage, true);
    } catch (...) {
      shutdown();
      throw;
    }
  }

  ~Impl() { shutdown(); }

  // `stopping` is set under the lock before the notify, so no pause can miss it. Hanging and
  // trickling answers then end, and each server is stopped and joined. Servers that never started
  // are skipped.
  void shutdown() {
    {
      std::lock_guard guard(mutex);
      stopping = true;
    }
    wakeUp.notify_all();
    for (Server* server : {&gateway, &storage}) {
      if (server->http) server->http->stop();
      if (server->thread.joinable()) server->thread.join();
    }
  }

  // --- certificates -------------------------------------------------------------------

  static test::CertificateOptions ServerOptions() {
    test::CertificateOptions options;
    options.commonName = "127.0.0.1";
    options.ipAddresses = {"127.0.0.1"};
    options.dnsNames = {"localhost"};
    return options;
  }

  // Makes the certificate of a kind on first need (called with `mutex` held or before start).
  void ensureCertificate(ServerCertificate kind) {
    if (certificates.count(kind)) return;
    auto served = std::make_unique<ServedCertificate>();
    test::CertificateOptions options = ServerOptions();
    switch (kind) {
      case ServerCertificate::Good:
        served->leaf = test::IssueCertificate(options, &ca);
        break;
      case ServerCertificate::OtherHost:
        options.commonName = "other.invalid";
        options.ipAddresses.clear();
        options.dnsNames = {"other.invalid"};
        served->leaf = test::IssueCertificate(options, &ca);
        break;
      case ServerCertificate::UnknownCa:
        if (!foreignCa) foreignCa = std::make_unique<TestCertificate>(test::MakeCa("Unknown CA"));
        served->leaf = test::IssueCertificate(options, foreignCa.get());
        break;
      case ServerCertificate::Expired:
        // The validity window closed a day ago, while the certificate is signed by the emulator's
        // own CA.
        options.notBeforeOffset = std::chrono::hours(-48);
        options.notAfterOffset = std::chrono::hours(-24);
        served->leaf = test::IssueCertificate(options, &ca);
        break;
      case ServerCertificate::Intermediate: {
        if (!intermediateCa) {
          test::CertificateOptions caOptions;
          caOptions.commonName = "QerlinUI gateway emulator intermediate CA";
          caOptions.isCa = true;
          intermediateCa =
              std::make_unique<TestCertificate>(test::IssueCertificate(caOptions, &ca));
        }
        served->leaf = test::IssueCertificate(options, intermediateCa.get());
        // Sending the intermediate lets a client that trusts only the emulator's CA build the path
        // to the leaf.
        served->chain = {intermediateCa.get()};
        break;
      }
    }
    certificates[kind] = std::move(served);
  }

  // An OpenSSL certificate callback that runs on every handshake of either server. It reads the
  // scenario current at that moment, so a scenario change affects the next handshake. at() finds
  // the certificate because selectScenario makes it before publishing. Returning 0 fails the
  // handshake.
  static int SelectCertificate(SSL* ssl, void* arg) {
    auto* server = static_cast<Server*>(arg);
    server->handshakes.fetch_add(1);
    Impl* self = server->owner;
    std::lock_guard guard(self->mutex);
    const Scenario& scenario = *self->current;
    auto kind = server->storage ? scenario.storageCertificate : scenario.gatewayCertificate;
    const ServedCertificate& served = *self->certificates.at(kind);
    if (SSL_use_certificate(ssl, served.leaf.certificate.get()) != 1 ||
        SSL_use_PrivateKey(ssl, served.leaf.key.get()) != 1)
      return 0;
    // Clears any chain already set for this connection, so a leaf served without a chain sends
    // none.
    SSL_clear_chain_certs(ssl);
    for (const TestCertificate* extra : served.chain)
      SSL_add1_chain_cert(ssl, extra->certificate.get());
    return 1;
  }

  // --- servers -------------------------------------------------------------------------

  void start(Server& server, bool isStorage) {
    server.owner = this;
    server.storage = isStorage;
    const ServedCertificate& good = *certificates.at(ServerCertificate::Good);
    // The context starts with the Good certificate, and the callback replaces it per handshake.
    // `&server` stays valid because each Server is a member of Impl.
    server.http = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
      SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
      SSL_CTX_use_certificate(&ctx, good.leaf.certificate.get());
      SSL_CTX_use_PrivateKey(&ctx, good.leaf.key.get());
      SSL_CTX_set_cert_cb(&ctx, SelectCertificate, &server);
      return true;
    });
    if (!server.http->is_valid())
      throw std::runtime_error("the emulator's TLS server cannot start");
    // Answers go out at once (no wait for the client's delayed acknowledgement).
    server.http->set_tcp_nodelay(true);
    // A sanitizer build on a busy machine can pause a client for seconds between two writes;
    // the library's own timeouts decide, not the server's default of five seconds.
    server.http->set_read_timeout(120, 0);
    server.http->set_write_timeout(120, 0);
    // httplib is given at least 1, even when the options ask for 0.
    server.http->set_keep_alive_max_count(std::max<size_t>(options.keepAliveRequests, 1));
    if (isStorage) routeStorage(*server.http);
    else routeGateway(*server.http);
    // An ephemeral port on loopback, recorded for originOf. A failure leaves it at 0 or below.
    server.port = server.http->bind_to_any_port("127.0.0.1");
    if (server.port <= 0) throw std::runtime_error("the emulator cannot listen on 127.0.0.1");
    // listen_after_bind blocks until stop(), so it runs on its own thread, which shutdown joins.
    server.thread = std::thread([http = server.http.get()] { http->listen_after_bind(); });
    // A server that never runs shows in the requests that then fail.
    test::EventuallyTrue([http = server.http.get()] { return http->is_running(); },
                         std::chrono::seconds(30));
  }

  std::string originOf(const Server& server) const {
    return "https://127.0.0.1:" + std::to_string(server.port);
  }

  void routeGateway(httplib::SSLServer& http) {
    http.Post("/api/Storage/InitUploadSigned",
              [this](const httplib::Request& req, httplib::Response& res) {
                initUploadSigned(req, res);
              });
    http.Post(
        "/api/Storage/FinishUpload",
        [this](const httplib::Request& req, httplib::Response& res) { finishUpload(req, res); });
    // The capture group hands the reference number to status() as matches[1].
    http.Get(R"(/api/Storage/Status/(.*))",
             [this](const httplib::Request& req, httplib::Response& res) { status(req, res); });
  }

  void routeStorage(httplib::SSLServer& http) {
    // A handler with a content reader, so putBlob consumes the body as it arrives.
    http.Put(R"(/blob/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader) { putBlob(req, res, reader); });
  }

  // --- helpers ----------------------------------------------------------------------------

  std::shared_ptr<const Scenario> scenarioNow() const {
    std::lock_guard guard(mutex);
    return current;
  }

  // The scenario is copied from FindScenario's table. Its two certificates are made under the lock
  // before the copy is published, so SelectCertificate never meets a missing kind.
  void selectScenario(const std::string& name) {
    const Scenario* found = FindScenario(name);
    if (!found) throw std::invalid_argument("unknown scenario: " + name);
    auto copy = std::make_shared<const Scenario>(*found);
    std::lock_guard guard(mutex);
    ensureCertificate(copy->gatewayCertificate);
    ensureCertificate(copy->storageCertificate);
    current = std::move(copy);
  }

  // Waits, ending early when the emulator stops. False when it stopped.
  bool pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return true;
    std::unique_lock lock(mutex);
    return !wakeUp.wait_for(lock, delay, [this] { return stopping; });
  }

  // Returns the entry's index for answer(). Headers, and the bodies of gateway requests, are kept
  // only with keepContents. A PUT's size is filled in once its body has been read.
  size_t logRequest(const httplib::Request& req, bool isStorage, size_t bodySize,
                    int partIndex = -1) {
    LoggedRequest entry;
    entry.role = isStorage ? "storage" : "gateway";
    entry.method = req.method;
    entry.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos)
      entry.query = req.target.substr(q + 1);
    if (options.keepContents) {
      for (const auto& [key, value] : req.headers) entry.headers.emplace_back(key, value);
      if (!isStorage) entry.body = req.body;
    }
    entry.bodySize = bodySize;
    entry.bodyComplete = !isStorage;  // a PUT's body is still to come
    entry.partIndex = partIndex;
    std::lock_guard guard(mutex);
    log.push_back(std::move(entry));
    return log.size() - 1;
  }

  // The index is checked because clearRequests may empty the log between logging and answering.
  void answer(size_t entry, httplib::Response& res, int status, const std::string& contentType,
              const std::string& body) {
    res.status = status;
    res.set_content(body, contentType.c_str());
    std::lock_guard guard(mutex);
    if (entry < log.size()) {
      log[entry].status = status;
      log[entry].answered = true;
    }
  }

  // A 200 whose body never ends: a blank every 100 ms until the client goes away (the write
  // fails) or the emulator stops. The request stays logged as not answered.
  void hang(httplib::Response& res) {
    // The chunked provider is called again after each blank it writes, until it returns false or a
    // write fails.
    res.status = 200;
    res.set_chunked_content_provider(kJson, [this](size_t, httplib::DataSink& sink) {
      if (!pause(std::chrono::milliseconds(100))) return false;
      return sink.write(" ", 1);
    });
  }

  // Fills the {ReferenceNumber} and {RequestId} placeholders of a canned reply. A positive
  // byteInterval makes the reply trickle instead of arriving at once.
  void answerCanned(size_t entry, httplib::Response& res, const CannedReply& reply,
                    const std::string& reference) {
    std::string body = ReplaceAll(reply.body, "{ReferenceNumber}", reference);
    body = ReplaceAll(body, "{RequestId}", RandomHex(8));
    if (reply.byteInterval.count() <= 0)
      return answer(entry, res, reply.status, reply.contentType, body);
    trickle(entry, res, reply.status, reply.contentType, std::move(body), reply.byteInterval);
  }

  // Answers with the body sent one byte at a time, `interval` apart; ends when the client goes
  // or the emulator stops.
  void trickle(size_t entry, httplib::Response& res, int status, const std::string& contentType,
               std::string body, std::chrono::milliseconds interval) {
    // The provider writes the one byte at the offset it is asked for. A 10-byte body at 50 ms
    // takes about half a second. The entry is marked answered as soon as the provider is set.
    res.status = status;
    const size_t length = body.size();
    res.set_content_provider(
        length, contentType.c_str(),
        [this, body = std::move(body), interval](size_t offset, size_t, httplib::DataSink& sink) {
          if (!pause(interval)) return false;
          return sink.write(body.data() + offset, 1);
        });
    std::lock_guard guard(mutex);
    if (entry < log.size()) {
      log[entry].status = status;
      log[entry].answered = true;
    }
  }

  void answerJson(size_t entry, httplib::Response& res, int status, const Json& json) {
    answer(entry, res, status, kJson, json.dump());
  }

  static Json ErrorJson(const std::string& message, std::optional<int> code = std::nullopt,
                        const std::vector<std::string>& errors = {}) {
    Json json = Json::object();
    json["Message"] = message;
    if (code) json["Code"] = *code;
    if (!errors.empty()) json["Errors"] = errors;
    json["RequestId"] = RandomHex(8);
    return json;
  }

  // --- gateway ----------------------------------------------------------------------------

  void initUploadSigned(const httplib::Request& req, httplib::Response& res) {
    auto scenario = scenarioNow();
    size_t entry = logRequest(req, false, req.body.size());
    // The request is logged before any delay, so a delayed or hanging request shows in the log as
    // not answered.
    if (!pause(scenario->initUploadDelay)) return answer(entry, res, 503, "text/plain", "stopping");
    if (scenario->initUploadHangs) return hang(res);
    // A canned answer creates no upload, so later parts and polls find no reference.
    if (scenario->initUpload) return answerCanned(entry, res, *scenario->initUpload, "");

    UploadVerdict verdict;
    // Recorded verbatim, and empty when the query lacks it.
    verdict.validateQualifiedSignature = req.get_param_value("enableValidateQualifiedSignature");
    HeaderSecrets secrets;
    // On success, the checker has filled the declared parts, sizes and hashes into `verdict` and
    // the session secrets into `secrets`.
    std::optional<HeaderRefusal> refusal = checker->check(req.body, verdict, secrets);
    if (refusal) {
      {
        std::lock_guard guard(mutex);
        lastRefusal = refusal;
      }
      return answerJson(entry, res, 400,
                        ErrorJson(refusal->message, refusal->code, refusal->errors));
    }

    const std::string reference = RandomHex(16);
    verdict.referenceNumber = reference;
    Upload upload;
    upload.secrets = secrets;
    Json list = Json::array();
    // Held to the end of the handler, so the log entry is written directly below without going
    // through answer().
    std::lock_guard guard(mutex);
    // A negative surplus counts as none. Two declared parts with a surplus of 1 give three
    // addresses, the third named surplus-2.zip.aes and left out of blobNames.
    const size_t items =
        verdict.parts.size() + static_cast<size_t>(std::max(0, scenario->uploadListSurplus));
    for (size_t i = 0; i < items; ++i) {
      const bool declared = i < verdict.parts.size();
      Blob blob;
      blob.name = NewBlobName();
      blob.token = RandomHex(16);
      blob.referenceNumber = reference;
      blob.partIndex = static_cast<int>(i);
      const std::string md5 = declared ? verdict.parts[i].declaredMd5 : std::string();
      // Content-MD5 is required only for a declared part whose MD5 the header gave.
      if (!md5.empty()) blob.requiredHeaders.emplace_back("Content-MD5", md5);
      blob.requiredHeaders.emplace_back("x-ms-blob-type", "BlockBlob");

      Json item = Json::object();
      item["FileName"] =
          declared ? verdict.parts[i].fileName : "surplus-" + std::to_string(i) + ".zip.aes";
      item["BlobName"] = blob.name;
      // A template with {Origin}, {Blob} and {Token} placeholders, which the scenario may replace.
      std::string url = scenario->uploadUrlAs.empty()
                            ? "{Origin}/blob/{Blob}?sv=2019-07-07&sr=b&sp=cw&sig={Token}"
                            : scenario->uploadUrlAs;
      url = ReplaceAll(url, "{Origin}", originOf(storage));
      url = ReplaceAll(url, "{Blob}", blob.name);
      item["Url"] = ReplaceAll(url, "{Token}", blob.token);
      item["Method"] = "PUT";
      if (!scenario->omitHeaderList) {
        Json headers = Json::array();
        for (const auto& [key, value] : blob.requiredHeaders)
          headers.push_back({{"Key", key}, {"Value", value}});
        if (scenario->extraUploadHeaders)
          for (const auto& [key, value] : scenario->extraUploadHeaders())
            headers.push_back({{"Key", key}, {"Value", value}});
        item["HeaderList"] = headers;
      } else {
        // With no list sent, the storage must not refuse a PUT for headers the client was never
        // told about.
        blob.requiredHeaders.clear();  // the storage asks for nothing it did not list
      }
      list.push_back(item);
      if (declared) {
        verdict.parts[i].blobName = blob.name;
        upload.blobNames.push_back(blob.name);
      }
      // Surplus addresses are also in `blobs`, so a PUT to one is accepted. store() keeps it
      // without reading it.
      blobs[blob.name] = std::move(blob);
    }
    // The reader is limited to the size the header declared.
    upload.archive = std::make_shared<ArchiveReader>(verdict.declaredSize);
    upload.readings.resize(verdict.parts.size());
    upload.verdict = std::move(verdict);
    uploads[reference] = std::move(upload);
    uploadOrder.push_back(reference);

    Json body = Json::object();
    body["ReferenceNumber"] =
        scenario->referenceNumberAs.empty()
            ? reference
            : ReplaceAll(scenario->referenceNumberAs, "{ReferenceNumber}", reference);
    body["TimeoutInSec"] = kUploadTimeoutSeconds;
    body["RequestToUploadFileList"] = list;
    res.status = 200;
    res.set_content(body.dump(), kJson);
    log[entry].status = 200;
    log[entry].answered = true;
  }

  void finishUpload(const httplib::Request& req, httplib::Response& res) {
    auto scenario = scenarioNow();
    size_t entry = logRequest(req, false, req.body.size());
    // Parsing never throws here, and malformed JSON yields a value that is not an object.
    Json request = Json::parse(req.body, nullptr, false);
    std::string reference;
    if (request.is_object() && request.contains("ReferenceNumber") &&
        request["ReferenceNumber"].is_string())
      reference = request["ReferenceNumber"].get<std::string>();
    // The reference is taken before any canned reply, so that reply can carry it in its
    // {ReferenceNumber} placeholder.
    if (scenario->finishHangs) return hang(res);
    if (scenario->finish) return answerCanned(entry, res, *scenario->finish, reference);
    if (!request.is_object() || reference.empty() || !request.contains("AzureBlobNameList") ||
        !request["AzureBlobNameList"].is_array())
      return answerJson(entry, res, 400, ErrorJson("Nieprawidłowe żądanie FinishUpload."));

    std::optional<UploadVerdict> finished;
    {
      std::lock_guard guard(mutex);
      auto it = uploads.find(reference);
      if (it == uploads.end())
        return answerLocked(entry, res, 400, ErrorJson("Nieprawidłowy numer referencyjny.", 300));
      Upload& upload = it->second;
      if (upload.verdict.finished)
        return answerLocked(entry, res, 400,
                            ErrorJson("Sesja przesyłania została już zakończona."));
      std::vector<std::string> names;
      for (const Json& name : request["AzureBlobNameList"])
        names.push_back(name.is_string() ? name.get<std::string>() : "");
      // The list must match the declared blob names exactly, order included.
      if (names != upload.blobNames)
        return answerLocked(
            entry, res, 400,
            ErrorJson("Lista plików nie zgadza się z listą przekazaną przy inicjalizacji."));
      std::string missing;
      for (const std::string& name : upload.blobNames) {
        const Blob& blob = blobs.at(name);
        // `read` is set only once a part has been read into the archive. A part still waiting for
        // its turn counts as missing.
        if (!blob.read) missing += (missing.empty() ? "" : ", ") + name;
      }
      if (!missing.empty())
        return answerLocked(entry, res, 400,
                            ErrorJson("Nie przesłano wszystkich plików: " + missing + "."));
      // Completes the reading and decides the verdict from the readings and the archive.
      FinishUploadCheck(upload.readings, *upload.archive, upload.verdict);
      // The parts were read to their end: only the verdict is asked for from here on.
      upload.archive.reset();
      upload.readings = {};
      if (!options.keepContents) {
        upload.verdict.documentXml = {};
        upload.verdict.authDataXml = {};
      }
      // Taken from the scenario when the upload finishes. A negative value keeps status at 120 for
      // good.
      upload.pollsLeft = scenario->processingPolls;
      if (upload.verdict.accepted()) upload.upo = MakeUpo(upload.verdict, Timestamp());
      // A copy taken under the lock. The callback runs after the lock is released, so it may call
      // the emulator's accessors without deadlocking.
      finished = upload.verdict;
      answerLocked(
          entry, res, 200,
          Json{{"Message", "Sesja przesyłania została zakończona."}, {"RequestId", RandomHex(8)}});
    }
    if (finished && options.onVerdict) options.onVerdict(*finished);
  }

  // Keeps a part the storage accepted: the part read on the fly takes its upload's archive
  // forward; a part that came before its turn waits in memory; a part read before is recorded
  // again by its MD5 (bytes that differ from what was read make the upload fail its check).
  void store(const std::string& name, const Blob& blob, std::optional<ArchiveReader> archive,
             std::optional<PartReading> reading, std::string body, const std::string& md5) {
    std::lock_guard guard(mutex);
    Blob& kept = blobs[name];
    auto found = uploads.find(blob.referenceNumber);
    const auto index = static_cast<size_t>(blob.partIndex);
    // A blob of an unknown upload, or a surplus address, is kept as it came and counts as read.
    if (found == uploads.end() || index >= found->second.readings.size()) {
      kept.stored = std::move(body);
      kept.read = true;
      return;
    }
    Upload& upload = found->second;
    // `archive` is present only when putBlob saw this part as the next one. If another PUT of the
    // same part committed first, the index is already below nextPart, and the MD5 branch applies.
    if (archive && index == upload.nextPart) {
      *upload.archive = std::move(*archive);
      upload.readings[index] = std::move(*reading);
      ++upload.nextPart;
    } else if (index < upload.nextPart) {
      // A repeat with identical bytes adds nothing. Different bytes add a problem, which makes
      // FinishUploadCheck fail the upload.
      if (upload.readings[index].md5 != md5) {
        upload.verdict.problems.push_back("part " + std::to_string(index + 1) +
                                          " was replaced after it was read");
        upload.readings[index].md5 = md5;
      }
    } else {
      // A part ahead of its turn waits here, and the loop below reads it later.
      kept.stored = std::move(body);
    }
    kept.read = index < upload.nextPart;
    // Parts that came early follow once their turn has come.
    while (upload.nextPart < upload.readings.size()) {
      Blob& next = blobs.at(upload.blobNames[upload.nextPart]);
      if (!next.stored) break;
      // Reads straight into the upload's own reader, not a copy, because the lock is held and the
      // bytes were already accepted.
      PartReader late(upload.secrets, *upload.archive);
      late.add(next.stored->data(), next.stored->size());
      upload.readings[upload.nextPart] = late.finish();
      next.stored.reset();
      next.read = true;
      ++upload.nextPart;
    }
  }

  // answer() for callers that hold `mutex`.
  void answerLocked(size_t entry, httplib::Response& res, int status, const Json& json) {
    // Sets the log entry by index without bounds checking, relying on the caller's lock to keep
    // the log unchanged since logging.
    res.status = status;
    res.set_content(json.dump(), kJson);
    log[entry].status = status;
    log[entry].answered = true;
  }

  void status(const httplib::Request& req, httplib::Response& res) {
    auto scenario = scenarioNow();
    size_t entry = logRequest(req, false, 0);
    // The reference captured by the route's regex, or empty if none.
    const std::string reference = req.matches.size() > 1 ? req.matches[1].str() : std::string();
    if (!pause(scenario->statusDelay)) return answer(entry, res, 503, "text/plain", "stopping");
    if (scenario->statusHangs) return hang(res);
    if (scenario->status) return answerCanned(entry, res, *scenario->status, reference);

    std::lock_guard guard(mutex);
    auto it = uploads.find(reference);
    if (it == uploads.end()) {
      Json json = ErrorJson("Nieprawidłowy numer referencyjny.", 300);
      // Here "Errors" holds the number 300 instead of the list ErrorJson would put there.
      json["Errors"] = 300;
      return answerLocked(entry, res, 400, json);
    }
    Upload& upload = it->second;
    Json json = Json::object();
    // Three phases: before FinishUpload the code is 100, then 120 while polls remain, then the
    // verdict's own code with its problems and receipt.
    if (!upload.verdict.finished) {
      json["Code"] = 100;
      json["Description"] = "Rozpoczęto przesyłanie pliku.";
      json["Details"] = "";
      json["Upo"] = "";
    } else if (upload.pollsLeft != 0) {
      if (upload.pollsLeft > 0) --upload.pollsLeft;
      json["Code"] = 120;
      json["Description"] =
          "Sesja została poprawnie zakończona. Dane zostały poprawnie zapisane. Plik zostanie "
          "zweryfikowany.";
      json["Details"] = "";
      json["Upo"] = "";
    } else {
      json["Code"] = upload.verdict.statusCode;
      json["Description"] = upload.verdict.description;
      std::string details;
      // Problems are joined with "; ", in the order they were recorded.
      for (const std::string& problem : upload.verdict.problems)
        details += (details.empty() ? "" : "; ") + problem;
      json["Details"] = details;
      json["Upo"] = upload.upo;
    }
    json["Timestamp"] = Timestamp();
    answerLocked(entry, res, 200, json);
  }

  // --- storage ----------------------------------------------------------------------------

  void putBlob(const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader) {
    auto scenario = scenarioNow();
    // The blob name captured from the path. An unknown name leaves `blob` empty, and the request
    // gets 404 once its body is read.
    const std::string name = req.matches.size() > 1 ? req.matches[1].str() : std::string();
    std::optional<Blob> blob;
    {
      std::lock_guard guard(mutex);
      if (auto it = blobs.find(name); it != blobs.end()) {
        ++it->second.puts;
        // A copy, so this request goes on working with its blob while others change the map.
        blob = it->second;
      }
    }
    size_t entry = logRequest(req, true, 0, blob ? blob->partIndex : -1);
    PartFault fault;
    fault.part = -1;
    if (blob) {
      // A fault applies to the first `times` PUTs of its part, or to every PUT when `times` is
      // negative. With times 1, only the first PUT is faulted. The last matching fault wins.
      for (const PartFault& f : scenario->partFaults)
        if (f.part == blob->partIndex && (f.times < 0 || blob->puts <= f.times)) fault = f;
    }

    // The next part of its upload is read on the fly into a copy of the upload's archive, which
    // takes the original's place once the part is stored; any other part is kept in memory.
    std::optional<ArchiveReader> archive;
    HeaderSecrets secrets;
    if (blob) {
      std::lock_guard guard(mutex);
      auto upload = uploads.find(blob->referenceNumber);
      // Read on the fly only when this is the next part of an unfinished upload that has declared
      // parts left to read.
      if (upload != uploads.end() && !upload->second.verdict.finished &&
          static_cast<size_t>(blob->partIndex) == upload->second.nextPart &&
          upload->second.nextPart < upload->second.readings.size()) {
        // A copy, so the upload's own reader stays where it was unless store() commits this one.
        archive.emplace(*upload->second.archive);
        secrets = upload->second.secrets;
      }
    }
    std::optional<PartReader> part;
    if (archive) part.emplace(secrets, *archive);

    std::string body;
    int64_t received = 0;
    bool dropped = false;
    // Each chunk goes into the PartReader, or into `body` when the part is not read on the fly.
    bool complete = reader([&](const char* data, size_t size) {
      received += static_cast<int64_t>(size);
      if (part) part->add(data, size);
      else body.append(data, size);
      // Shutting the socket makes the client see its connection reset while it is still sending.
      if (fault.dropConnection && req.ssl) {
        // Close the connection under the client's feet while its body still comes in.
        ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
        dropped = true;
        return false;
      }
      return true;
    });
    {
      std::lock_guard guard(mutex);
      log[entry].bodySize = static_cast<size_t>(received);
      log[entry].bodyComplete = complete && !dropped;
    }
    if (!complete || dropped) {
      res.status = 400;  // nobody reads it: the connection is gone
      return;
    }
    // The fault's delay comes after the body has been received and before any answer.
    if (!pause(fault.delay)) return answer(entry, res, 503, "text/plain", "stopping");

    // The token is compared only after the whole body has been read, so a refused PUT is still
    // read in full.
    if (!blob || req.get_param_value("sig") != blob->token)
      return answer(
          entry, res, blob ? 403 : 404, kAzureXml,
          blob ? AzureError("AuthenticationFailed", "Server failed to authenticate the request.")
               : AzureError("BlobNotFound", "The specified blob does not exist."));
    // A canned fault reply answers without storing the part.
    if (fault.reply) return answerCanned(entry, res, *fault.reply, blob->referenceNumber);

    // Each required header must be present with exactly the listed value, and the first mismatch
    // refuses the PUT.
    for (const auto& [key, value] : blob->requiredHeaders) {
      if (req.get_header_value(key.c_str()) == value) continue;
      return answer(entry, res, 400, kAzureXml,
                    AzureError(key == "Content-MD5" ? "Md5Mismatch" : "MissingRequiredHeader",
                               "The header " + key + " is missing or wrong."));
    }
    std::optional<PartReading> reading;
    if (part) reading = part->finish();
    // The MD5 comes from the reading when the part was read on the fly, otherwise from the kept
    // body.
    const std::string md5 =
        reading ? reading->md5 : platform::Base64Encode(platform::Md5Of(platform::AsBytes(body)));
    // The Content-MD5 header is checked only when sent. A refusal here skips store(), so the
    // copied reader is dropped.
    if (req.has_header("Content-MD5") && req.get_header_value("Content-MD5") != md5)
      return answer(
          entry, res, 400, kAzureXml,
          AzureError("Md5Mismatch", "The MD5 value specified in the request did not match."));
    store(name, *blob, std::move(archive), std::move(reading), std::move(body), md5);
    res.set_header("Content-MD5", md5);
    res.set_header("ETag", "\"0x" + RandomHex(8) + "\"");
    // Answers 201 with an empty body, once store() has returned and the part is recorded.
    answer(entry, res, 201, "text/plain", "");
  }
};

GatewayEmulator::GatewayEmulator(GatewayEmulatorOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

GatewayEmulator::~GatewayEmulator() = default;

std::string GatewayEmulator::origin() const { return impl_->originOf(impl_->gateway); }
std::string GatewayEmulator::storageOrigin() const { return impl_->originOf(impl_->storage); }
std::string GatewayEmulator::caCertificatePem() const { return impl_->ca.certificatePem(); }
std::string GatewayEmulator::gatewayKeyCertificatePem() const {
  return impl_->gatewayKey.certificatePem();
}

void GatewayEmulator::writeFiles(const std::filesystem::path& dir) const {
  std::filesystem::create_directories(dir);
  test::WriteText(dir / "ca.pem", caCertificatePem());
  test::WriteText(dir / "gateway-key.pem", gatewayKeyCertificatePem());
  // The origin comes last and appears at once: whoever waits for it finds the rest in place.
  test::WriteText(dir / "origin.tmp", origin());
  // The rename replaces any earlier origin file, so a reader never finds a partly written one.
  std::filesystem::rename(dir / "origin.tmp", dir / "origin");
}

void GatewayEmulator::setScenario(const std::string& name) { impl_->selectScenario(name); }

std::string GatewayEmulator::scenario() const { return impl_->scenarioNow()->name; }

// Returns a copy taken under the lock, or nothing for an unknown reference.
std::optional<UploadVerdict> GatewayEmulator::verdict(const std::string& referenceNumber) const {
  std::lock_guard guard(impl_->mutex);
  auto it = impl_->uploads.find(referenceNumber);
  if (it == impl_->uploads.end()) return std::nullopt;
  return it->second.verdict;
}

// Verdicts in the order their headers were accepted.
std::vector<UploadVerdict> GatewayEmulator::verdicts() const {
  std::lock_guard guard(impl_->mutex);
  std::vector<UploadVerdict> all;
  for (const std::string& reference : impl_->uploadOrder)
    all.push_back(impl_->uploads.at(reference).verdict);
  return all;
}

std::optional<HeaderRefusal> GatewayEmulator::lastRefusal() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->lastRefusal;
}

std::vector<LoggedRequest> GatewayEmulator::requests() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->log;
}

// Answers still pending find their index past the end of the log and leave it alone.
void GatewayEmulator::clearRequests() {
  std::lock_guard guard(impl_->mutex);
  impl_->log.clear();
}

bool GatewayEmulator::checksSchema() const { return impl_->checker->hasSchema(); }

// Any role other than "storage" gives the gateway's count.
size_t GatewayEmulator::tlsHandshakes(const std::string& role) const {
  return (role == "storage" ? impl_->storage : impl_->gateway).handshakes.load();
}

}  // namespace qerlin::gateway
