// Records shared by the engine's modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QerlinUI.h"

namespace qerlin {

enum class DocumentType : uint8_t { sdt_JPK = 0, sdt_JPKAH = 1 };
enum class SignatureType : uint8_t { stEnveloped = 0, stEnveloping = 1 };
enum class SignatureMethod : uint8_t { smSHA1 = 0, smSHA256 = 1 };

// One queued document as the engine keeps it.
struct TDataRecInt {
  std::string Filename;  // UTF-8; empty for a nameless in-memory document
  DocumentType DocType = DocumentType::sdt_JPK;
  bool InMemory = false;  // false: the document is the file `Filename`
  std::string Data;       // the document's bytes when InMemory (a byte-order mark removed)
};
using TDataRecArrayInt = std::vector<TDataRecInt>;

// The values of the next progress call of a session.
struct TProgressRec {
  int32_t FilesCount = 0;
  int32_t CurrentFile = 0;
  int64_t FileSize = 0;
  int64_t FFilePosition = 0;
  int64_t OffsetPosition = 0;
  bool UserBreak = false;
  std::string ErrMsg;
  int32_t Err = 0;
};

// What a session produced; also the input and answer of one status query.
struct TOutputRec {
  std::string FErrorMsg;
  std::string FReferenceNumbers;
  int32_t FStatus = 0;
  std::string FStatusText;
  std::string FUPO;
};

// One encrypted part of a document's archive.
struct TSendData {
  std::string Filename;
  std::vector<uint8_t> Data;
  std::string HashValue;  // Base64 of the MD5 of Data
};
using TSendDataArray = std::vector<TSendData>;

}  // namespace qerlin
