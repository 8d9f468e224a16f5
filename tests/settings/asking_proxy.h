// A proxy that answers by itself (it forwards nothing): 200 "through" to a request with the
// credentials jan:tajne, 407 with a basic challenge to any other.
#pragma once

#include <string>

#include "loopback_server.h"
#include "platform/crypto/crypto.h"

namespace qerlin::test {

inline Answer AskingProxy(const SeenRequest& request) {
  static const std::string expected =
      "Basic " + platform::Base64Encode(platform::AsBytes("jan:tajne"));
  if (request.header("proxy-authorization") == expected) return {200, "through", {}};
  return {407, "", {{"Proxy-Authenticate", "Basic realm=\"test\""}}};
}

}  // namespace qerlin::test
