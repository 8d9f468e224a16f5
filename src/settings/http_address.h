// A proxy address set: hosts and ports (as text) of the HTTP and HTTPS proxies, and its text
// form ("host:port", or "http=host:port;https=host:port"). An IPv6 host is written and read in
// brackets ("[::1]:3128").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qerlin::settings {

struct THTTPAddress {
  std::string FPortHTTP;
  std::string FAddressHTTP;
  bool FEnable = false;  // the set is in force (filled by the settings' readers)
  std::string FAddressHTTPS;
  std::string FPortHTTPS;
  bool FSameSettings = false;  // the HTTP pair also serves HTTPS

  // With FSameSettings "host[:port]", else "http=host[:port];https=host[:port]" (":port" only
  // for a port that is not empty).
  std::string AsString() const;
  // Reads an address text. Without "http=" (that exact case) anywhere in it, the text is the
  // HTTP pair (split at its first ":"), FSameSettings becomes true and the HTTPS pair stays as it
  // was. Otherwise the items between ";" named http and https (any case) give the two pairs and
  // FSameSettings becomes false. FEnable is left alone.
  void SetAsString(std::string_view text);

  bool operator==(const THTTPAddress&) const = default;
};

// A port text as a number; 0 for text that is no port number.
int32_t PortNumber(std::string_view text);

}  // namespace qerlin::settings
