// The body of a session's worker: one AES key and IV for the submission, then each document
// in turn packaged, described by its signed (or authorised) header, posted, uploaded and
// finished, each yielding its reference number.
#include <cxxabi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "credentials/credentials.h"
#include "credentials/key_loading.h"
#include "engine/module_state.h"
#include "engine/session.h"
#include "gateway/gateway_client.h"
#include "header/header_signer.h"
#include "header/initupload.h"
#include "packaging/payload.h"
#include "platform/crypto/crypto.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"

namespace qerlin {

namespace {

// Each document's blobs are sent at most three times, with half a second between tries; a break or
// a stop ends the tries early.
constexpr int kUploadAttempts = 3;
constexpr auto kUploadRetryPause = std::chrono::milliseconds(500);

// Empty text counts as blank too; otherwise every byte must be a control character or a space (at
// most 32).
bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

// Replaces any existing file. The stream is checked only after close, so a write or flush that
// fails also throws.
void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A failure no step caught: ends the session with an error, never silently.
struct StepFailure {
  // The session error code of the step, e.g. -1 for the key and header steps, -4 SendXML, -5
  // SendBlobs, -6 FinishUpload.
  int32_t code;
  // Put before the message in FErrorMsg, naming the step.
  std::string prefix;
};

}  // namespace

// Lives only for one DoSignAndSend on the worker thread and holds references into that worker and
// its progress record.
class SubmissionPipeline {
 public:
  explicit SubmissionPipeline(TMainThread& worker) : w_(worker), p_(worker.FProgressRec) {}

  // Runs the steps; a failure that escapes them (a random-number or allocation failure) ends the
  // session with the code and prefix of the step it escaped from.
  void Run() {
    try {
      RunSteps();
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      FailStep(e.what());
    } catch (...) {
      FailStep("Nieznany błąd.");
    }
  }

 private:
  void RunSteps() {
    // Starts from a zero exit code and empty texts, so the host reads only what this run records.
    w_.ExitCode = 0;
    w_.FOutput.FErrorMsg.clear();
    w_.FOutput.FReferenceNumbers.clear();
    w_.FReferenceNumberText.clear();
    const TSignAndSendParams& params = w_.FSignAndSendParams;
    // A non-empty authorising document selects authorised mode; without one, a certificate is
    // required.
    const bool authorised = !params.AuthDataDocument.empty();
    if (!params.X509KeyData && !authorised) {
      Fail(-1, "", "Brak certyfikatu.");
      return;
    }

    // step_ names the step under way, so a failure escaping to Run is reported under it. Here a
    // failed key or IV generation ends as "CryptAESKey: " with -1.
    step_ = {-1, "CryptAESKey: "};
    const SessionCipher cipher = SessionCipher::Generate();
    // One IV, like the key, serves every document of the submission.
    ivText_ = platform::Base64Encode(cipher.iv);

    p_.CurrentFile = 0;
    // Two progress files per document: e.g. 3 documents give FilesCount 6.
    p_.FilesCount = 2 * params.DataInRecCount;
    p_.FileSize = 0;
    p_.FFilePosition = 0;
    p_.ErrMsg.clear();
    p_.Err = 0;
    w_.NotifyProgress();

    std::string message;
    if (!CryptAESKey(params.PublicKey, params.PublicKeyPass, cipher.key, message, encryptedKey_)) {
      w_.ExitCode = -1;
      Fail(-1, "CryptAESKey: ", message);
      return;
    }
    step_ = {-1, "SymCrypto.Encrypt: "};
    // The authorising document is encrypted once, with the session key and IV, and the same text
    // goes into every header.
    if (authorised)
      authText_ = platform::Base64Encode(
          platform::Aes256CbcEncrypt(cipher.key, cipher.iv, params.AuthDataDocument));

    // Documents go strictly in order; the first one that fails or is broken ends the loop, and the
    // numbers gathered so far remain.
    for (int32_t i = 0; i < params.DataInRecCount; ++i) {
      w_.CurrentDocument = i;
      if (!SubmitDocument(i, cipher)) return;
    }
    // No step is under way any more, so a failure escaping from here on carries code -1 and no
    // prefix.
    step_ = {-1, ""};
    w_.ReportStep("Czytanie statusu wysłanych danych");
  }

  bool SubmitDocument(int32_t index, const SessionCipher& cipher) {
    // Each document shows two progress files: the header (1), then the upload (2, set below).
    p_.CurrentFile = 1;
    p_.FilesCount = 2;
    p_.OffsetPosition = 0;
    p_.FileSize = 0;
    p_.FFilePosition = 0;
    w_.NotifyProgress();

    step_ = {-1, "Kompresowanie: "};
    std::optional<PackagedDocument> document =
        PackageDocument(w_, w_.FInput.FDataArr[index], index, cipher, GetRaportDir());
    if (!document) return false;

    // Moves the position half of the remaining way: e.g. FileSize 1000, position 200, offset 0
    // gives 200 + 400 = 600.
    p_.FFilePosition += (p_.FileSize - p_.FFilePosition - p_.OffsetPosition) / 2;
    w_.ReportStep("Wysyłanie nagłówka");
    if (p_.UserBreak) return false;

    step_ = {-1, "InitUpload: "};
    // Queueing refused such a document; this one changed since it was queued.
    if (!document->formCode.found())
      return Fail(
          -1, "InitUpload: ", RefusalText(w_.FInput.FDataArr[index], document->formCode.refusal));
    std::string header;
    if (!BuildSignedHeader(*document, header)) return false;

    const GatewayCall call{w_.FTestMode, w_.FEnableValidateSignInTestMode, &w_,
                           &w_.endTransfersFlag()};
    std::optional<nlohmann::ordered_json> answer;
    std::string& errMsg = w_.FOutput.FErrorMsg;
    // -4 remains if SendXML throws, so the exit code then still names this step.
    int status = -4;
    step_ = {-4, "SendXML: "};
    try {
      status = SendXML(call, header, answer, errMsg);
    } catch (const std::exception& e) {
      errMsg = e.what();
    }
    // The exit code holds the HTTP status, e.g. 200 on success.
    w_.ExitCode = status;
    // A break ends the request in flight; the session then ends as broken, not as failed.
    if (status != 200) w_.TakeBreakRequest();
    if (p_.UserBreak) return false;
    // e.g. status 500 gives "SendXML: 500: " followed by the gateway's message.
    if (status != 200) return Fail(-4, "SendXML: " + std::to_string(status) + ": ", errMsg);
    w_.ReportStep("Wysyłanie nagłówka");

    int64_t total = 0;
    // Summed as int64: e.g. parts of 3 MB and 5 MB give 8 MB, shown as the second file's size.
    for (const TSendData& part : document->parts) total += static_cast<int64_t>(part.Data.size());
    p_.OffsetPosition = 0;
    p_.CurrentFile += 1;
    p_.FileSize = total;
    p_.FFilePosition = 0;
    w_.ReportStep("Wysyłanie pliku " + SizeText(total));
    if (p_.UserBreak) return false;

    // The number belongs to this document only: a failure before the gateway hands one out
    // must not repeat the previous document's.
    std::string referenceNumber;
    std::vector<std::string> blobNames;
    step_ = {-5, "SendBlobs: "};
    // A SendXML that returned 200 without an answer passes null.
    if (!Upload(call, answer ? &*answer : nullptr, document->parts, referenceNumber, blobNames)) {
      // A number the gateway gave out before the upload failed is still recorded.
      AddReferenceNumber(referenceNumber);
      return false;
    }
    if (p_.UserBreak) return false;
    w_.ReportStep("Finalizacja");
    // A break taken during the step report keeps the number that the upload already obtained.
    if (p_.UserBreak) {
      AddReferenceNumber(referenceNumber);
      return false;
    }

    // -6 remains if FinishUpload throws.
    int finished = -6;
    step_ = {-6, "FinishUpload: "};
    try {
      finished = FinishUpload(call, referenceNumber, blobNames, errMsg);
    } catch (const std::exception& e) {
      errMsg = e.what();
    }
    w_.ExitCode = finished;
    if (finished != 200) w_.TakeBreakRequest();
    if (finished != 200) {
      // A broken session gets no FinishUpload error; UserBreak decides how it ends.
      if (!p_.UserBreak) Fail(-6, "FinishUpload: " + std::to_string(finished) + ": ", errMsg);
      AddReferenceNumber(referenceNumber);
      return false;
    }
    AddReferenceNumber(referenceNumber);
    // After each finished document, the progress shows the session's last error, if any.
    p_.ErrMsg = w_.FLastError.ErrText;
    p_.Err = w_.FLastError.ErrCode;
    w_.NotifyProgress();
    return true;
  }

  // Builds the header, signs it (certificate mode), serialises it and writes the copies.
  bool BuildSignedHeader(const PackagedDocument& document, std::string& bytes) {
    const TSignAndSendParams& params = w_.FSignAndSendParams;
    platform::XmlDocPtr header;
    // The lambda returns true, so Guarded yields false only when building the header throws.
    if (!Guarded({-1, "InitUpload: "}, [&] {
          InitUploadInput input;
          input.encryptedKey = encryptedKey_;
          input.iv = ivText_;
          input.fileName = document.name;
          input.systemCode = document.formCode.values.systemCode;
          input.schemaVersion = document.formCode.values.schemaVersion;
          input.formCode = document.formCode.values.formCode;
          input.sha256 = document.sha256Base64;
          // CurrentDocument was set by RunSteps to the index of the document being submitted.
          input.docType = w_.FInput.FDataArr[w_.CurrentDocument].DocType;
          input.size = document.dataSize;
          input.parts = &document.parts;
          input.authData = authText_;
          header = BuildInitUpload(input);
          return true;
        }))
      return false;

    // Only certificate mode signs; an authorised header carries the encrypted authorising document
    // instead.
    if (authText_.empty()) {
      std::string error;
      bool signedOk = false;
      try {
        signedOk = SignXML(params.SignatureType_, params.SignatureMethod_, *header,
                           params.X509KeyData, error);
      } catch (const std::exception& e) {
        error = std::string("Błąd podpisywania danych: (") + e.what() + ")";
      }
      // A signing failure is code -3, with its message or the exception's text.
      if (!signedOk) return Fail(-3, "SignXML: -3: ", error);
    }

    // A failure to serialise the header or to write its copy reports as "InitUpload: " with -1.
    return Guarded({-1, "InitUpload: "}, [&] {
      bytes = SerializeHeader(*header);
      WriteHeaderCopy(bytes);
      return true;
    });
  }

  // A non-blank FSavetoFile names the copy under the report folder text. Without it, a copy goes
  // to Initupload_.xml only when the report directory is set and exists. A write that fails
  // throws.
  void WriteHeaderCopy(const std::string& bytes) {
    const std::optional<std::string> raportDir = GetRaportDir();
    const std::string folder = platform::AddBackslash(raportDir.value_or(""));
    if (!IsBlank(w_.FSavetoFile)) return WriteWholeFile(folder + w_.FSavetoFile, bytes);
    if (raportDir && platform::IsDirectory(*raportDir))
      WriteWholeFile(folder + "Initupload_.xml", bytes);
  }

  bool Upload(const GatewayCall& call, const nlohmann::ordered_json* answer,
              const TSendDataArray& parts, std::string& referenceNumber,
              std::vector<std::string>& blobNames) {
    std::string lastError;
    for (int attempt = 1; attempt <= kUploadAttempts; ++attempt) {
      // Each try restarts the upload's progress from zero and resets UploadPosition's part
      // tracking.
      p_.FFilePosition = 0;
      p_.OffsetPosition = 0;
      w_.FiFileLast = 0;
      w_.FFilePositionLast = 0;
      std::string error;
      bool sent = false;
      try {
        sent = SendBlobs(call, answer, parts, referenceNumber, error, blobNames);
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (sent) return true;
      // A pending break is taken before deciding whether to try again.
      w_.TakeBreakRequest();
      lastError = error;
      // e.g. the third failure stops at once, with no pause.
      if (p_.UserBreak || w_.stopRequested() || attempt == kUploadAttempts) break;
      Pause(kUploadRetryPause);
    }
    // A broken session ends as broken, not with a SendBlobs error.
    if (!p_.UserBreak) {
      w_.ExitCode = -5;
      Fail(-5, "SendBlobs: ", lastError);
    }
    return false;
  }

  void Pause(std::chrono::milliseconds pause) {
    // Sleeps in 10 ms slices, so a stop ends the pause within about that time.
    const auto end = std::chrono::steady_clock::now() + pause;
    while (!w_.stopRequested() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  void AddReferenceNumber(const std::string& number) {
    // An empty number adds nothing; others are joined with CR LF, e.g. "A" then "B" gives
    // "A\r\nB".
    if (number.empty()) return;
    if (!w_.FReferenceNumberText.empty()) w_.FReferenceNumberText += "\r\n";
    w_.FReferenceNumberText += number;
  }

  void FailStep(const std::string& message) {
    // 0 or 200 means no failing code has been recorded yet, so the step's code replaces it: e.g. a
    // throw during SendBlobs after SendXML's 200 leaves -5.
    if (w_.ExitCode == 0 || w_.ExitCode == 200) w_.ExitCode = step_.code;
    Fail(step_.code, step_.prefix, message);
  }

  // Records a failure: the message of the step (FErrorMsg) and the session error.
  bool Fail(int32_t code, const std::string& prefix, const std::string& message) {
    // Returns false so that callers can return Fail(...) directly.
    w_.FOutput.FErrorMsg = prefix + message;
    w_.SetSessionError(code, w_.FOutput.FErrorMsg);
    return false;
  }

  // Runs a step; an exception it throws becomes the session error `failure` with its message.
  template <typename Step>
  auto Guarded(const StepFailure& failure, Step step) -> decltype(step()) {
    try {
      return step();
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      Fail(failure.code, failure.prefix, e.what());
    } catch (...) {
      Fail(failure.code, failure.prefix, "unexpected failure");
    }
    // After a caught failure, the step's result type default-constructed: false for the bool steps
    // here.
    return decltype(step()){};
  }

  TMainThread& w_;
  TProgressRec& p_;
  std::string ivText_;
  std::string encryptedKey_;
  std::string authText_;
  // Starts with code -1 and no prefix until RunSteps names a step.
  StepFailure step_{-1, ""};  // the step under way
};

// Runs on the worker thread from Execute, which ends the session afterwards however the pipeline
// returned.
void TMainThread::DoSignAndSend() { SubmissionPipeline(*this).Run(); }

}  // namespace qerlin
