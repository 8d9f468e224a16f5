// The emulator's scenarios: each names the answers and faults that the gateway and the storage
// service serve, as data. The default scenario "ok" answers every request the way the gateway
// would after checking it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qerlin::gateway {

// The certificate a server presents in the TLS handshake.
enum class ServerCertificate {
  Good,          // issued by the emulator's CA for 127.0.0.1 and localhost
  OtherHost,     // issued by the emulator's CA for another host name only
  UnknownCa,     // for 127.0.0.1, issued by a CA nobody trusts
  Expired,       // issued by the emulator's CA, validity ended
  Intermediate,  // issued by an intermediate CA that the server sends along
};

// A fixed answer. In the body "{ReferenceNumber}" and "{RequestId}" are replaced.
struct CannedReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body{};
  // Above zero: the status line and headers go out at once, the body one byte at a time this
  // far apart (a server that trickles its answer).
  std::chrono::milliseconds byteInterval{0};
};

// A request that "hangs" is answered 200 with a body that never ends: a blank goes out every
// 100 ms (so that no stall timeout ends it) until the client goes away or the emulator stops.

// What happens to the PUT of one part (0-based index).
struct PartFault {
  int part = 0;
  std::optional<CannedReply> reply{};  // answered instead of storing the part
  int times = -1;                      // only the first that many PUTs of the part; -1: every one
  bool dropConnection = false;         // the connection is closed while the body comes in
  std::chrono::milliseconds delay{0};  // the answer comes this late
};

struct Scenario {
  std::string name{};
  std::string summary{};

  // InitUploadSigned
  std::optional<CannedReply> initUpload{};  // served instead of checking the header
  std::chrono::milliseconds initUploadDelay{0};
  // "ReferenceNumber" as the answer writes it, "{ReferenceNumber}" standing for the real one;
  // empty: the real one.
  std::string referenceNumberAs{};
  // "Url" of each item, "{Origin}", "{Blob}" and "{Token}" standing for the storage's origin, the
  // blob's name and its access token; empty: the address the storage serves.
  std::string uploadUrlAs{};
  int uploadListSurplus = 0;     // items added to "RequestToUploadFileList" beyond the parts
  bool omitHeaderList = false;   // items carry no "HeaderList"
  bool initUploadHangs = false;  // the answer never ends (see hangs below)
  // Added to every "HeaderList"; made when a list is written, since some are megabytes and every
  // emulator (one per host test) has the whole table.
  std::function<std::vector<std::pair<std::string, std::string>>()> extraUploadHeaders{};

  // Storage
  std::vector<PartFault> partFaults{};

  // FinishUpload
  std::optional<CannedReply> finish{};
  bool finishHangs = false;

  // Status
  std::optional<CannedReply> status{};
  std::chrono::milliseconds statusDelay{0};
  bool statusHangs = false;
  int processingPolls = 0;  // status questions answered with 120 after the finish; -1: forever

  // TLS
  ServerCertificate gatewayCertificate = ServerCertificate::Good;
  ServerCertificate storageCertificate = ServerCertificate::Good;
};

// Every scenario, "ok" first.
const std::vector<Scenario>& Scenarios();
// The scenario of that name; nullptr when there is none.
const Scenario* FindScenario(const std::string& name);

}  // namespace qerlin::gateway
