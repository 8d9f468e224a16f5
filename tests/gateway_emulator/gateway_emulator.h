// An emulator of the tax authority's document gateway and of the storage service it hands out
// upload addresses for: two HTTPS servers on 127.0.0.1 (ephemeral ports) with a CA and keys of
// their own, made at start. It checks every upload the way the gateway would, keeps what it
// found per reference number, and serves the answers and faults of the current scenario.
//
//   GatewayEmulator emulator({.schemaFile = shared / "jpk_vat_api/initupload.xsd"});
//   setenv("QERLINUI_GATEWAY_URL", emulator.origin().c_str(), 1);
//   emulator.writeFiles(dir);       // ca.pem, gateway-key.pem, origin
//   emulator.setScenario("storage-403-first");
//   ... emulator.verdict(referenceNumber) ...
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scenarios.h"
#include "upload_check.h"

namespace qerlin::gateway {

struct GatewayEmulatorOptions {
  // initupload.xsd; empty: headers are not checked against the schema.
  std::filesystem::path schemaFile;
  std::string scenario = "ok";
  // Called (on a server thread) each time an upload has been checked to its end.
  std::function<void(const UploadVerdict&)> onVerdict{};
  // Requests a server answers on one kept-alive connection before it closes it.
  size_t keepAliveRequests = 100;
  // What it keeps for the tests that ask: each request's headers and body, each document (up to
  // 16 MiB) and authorizing data of a checked upload. Without them a long run keeps only each
  // upload's verdict (the document's hashes and size) and a line per request.
  bool keepContents = true;
};

// One request as the emulator received it.
struct LoggedRequest {
  std::string role;  // "gateway" or "storage"
  std::string method;
  std::string path;
  std::string query;  // without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  size_t bodySize = 0;
  std::string body;          // gateway requests only
  bool bodyComplete = true;  // false when the client went away while the body came in
  int partIndex = -1;        // storage requests: the part the address belongs to
  int status = 0;            // what the emulator answered (0: no answer given)
  bool answered = false;     // the answer was handed to the server (after any delay)

  std::string header(const std::string& name) const;  // first value; empty when absent
};

class GatewayEmulator {
 public:
  explicit GatewayEmulator(GatewayEmulatorOptions options = {});
  ~GatewayEmulator();  // stops both servers; slow answers end at once
  GatewayEmulator(const GatewayEmulator&) = delete;
  GatewayEmulator& operator=(const GatewayEmulator&) = delete;

  // https://127.0.0.1:<port> of the gateway and of the storage service.
  std::string origin() const;
  std::string storageOrigin() const;
  // The emulator's CA certificate (trusted for both kinds of connection) and the certificate of
  // the key that unwraps session keys (the gateway's public-key certificate), as PEM.
  std::string caCertificatePem() const;
  std::string gatewayKeyCertificatePem() const;
  // Writes ca.pem, gateway-key.pem and, last, origin (the gateway's origin, no line break).
  void writeFiles(const std::filesystem::path& dir) const;

  // Switches to a scenario of Scenarios(); throws std::invalid_argument for an unknown name.
  void setScenario(const std::string& name);
  std::string scenario() const;

  std::optional<UploadVerdict> verdict(const std::string& referenceNumber) const;
  std::vector<UploadVerdict> verdicts() const;
  // The last header refused at InitUploadSigned.
  std::optional<HeaderRefusal> lastRefusal() const;
  std::vector<LoggedRequest> requests() const;
  void clearRequests();

  bool checksSchema() const;

  // TLS handshakes the gateway's ("gateway") or the storage's ("storage") server has made: one
  // per new connection.
  size_t tlsHandshakes(const std::string& role) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qerlin::gateway
