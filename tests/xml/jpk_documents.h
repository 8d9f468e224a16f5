// JPK_V7M(3) documents for the validation tests, and the tax authority's schema closure put
// into a test folder under the name the validator looks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qerlin::xml::test {

// The name the validator gives the JPK_V7M(3) schema (system code and version part).
inline constexpr const char* kV7mSchemaName = "JPK_V7M(3)_v1-0E.xsd";
// The folder of the schema closure in the shared data.
inline constexpr const char* kV7mData = "ufirma/jpk_v7m";

// Copies the schema closure into `folder`, the main schema under `mainName`.
void CopyV7mSchemas(const std::filesystem::path& folder, const std::string& mainName);

// A valid document with `rows` sales rows, written as libxml2 writes it indented (two blanks
// per level), so that its lines are the lines the report counts. Each row takes 10 lines; the
// first row begins on line 21.
std::string V7mDocument(int rows = 1);

// Writes a valid document of exactly `size` bytes: rows, then comments after the root element
// fill it up. `commentsInHeader` comments stand between the root's start and its first child.
void WriteV7mFileOfSize(const std::filesystem::path& path, uint64_t size, int commentsInHeader = 0);

}  // namespace qerlin::xml::test
