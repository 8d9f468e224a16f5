// The acknowledgement of receipt (UPO) the emulator hands out for an accepted document: a small
// document of its own making in the shape of the gateway's (a Signature element that carries the
// Potwierdzenie element), not signed.
#pragma once

#include <string>

#include "upload_check.h"

namespace qerlin::gateway {

std::string MakeUpo(const UploadVerdict& verdict, const std::string& timestamp);

}  // namespace qerlin::gateway
