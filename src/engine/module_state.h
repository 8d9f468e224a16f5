// Module-wide state of the engine that the pipeline and the exports share: the report directory.
#pragma once

#include <optional>
#include <string>

namespace qerlin {

// The report directory, or nullopt when none is set.
std::optional<std::string> GetRaportDir();
void SetRaportDir(std::optional<std::string> dir);

}  // namespace qerlin
