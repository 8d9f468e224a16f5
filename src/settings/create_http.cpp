/*
 * Builds HTTP clients from the connection settings. CreateHTTP asks ChooseProxy for the HTTP and
 * HTTPS records, and ClientProxy copies the chosen one into the client's proxy parameters. The
 * passwords in the choice are wiped as soon as they are copied. A proxy without a user name is
 * tied to the module's THTTPAuth, which supplies stored credentials and receives the client's
 * authorization and status events.
 */
#include "settings/create_http.h"

#include "platform/text/text.h"
#include "settings/http_auth.h"
#include "settings/internet_settings_registry.h"

namespace qerlin::settings {

namespace {

// The chosen record as the client's proxy: its scheme, its no_proxy hosts, its credentials
// offered, and its refusal, which fails every request of the client.
platform::ProxyParameters ClientProxy(ProxyParams& record) {
  platform::ProxyParameters params;
  // Basic authentication is always offered to the proxy.
  params.BasicAuthentication = true;
  params.ProxyServer = record.Serwer;
  params.ProxyPort = record.Port;
  params.ProxyUsername = record.UserName;
  params.ProxyPassword = record.Password;
  params.NoProxy = record.NoProxy;
  params.ProxyScheme = record.Scheme;
  params.Refusal = record.Refusal;
  return params;
}

}  // namespace

std::unique_ptr<platform::TMainIdHTTP> CreateHTTP(const THaldenLIBInternetSettings* settings,
                                                  bool forHTTPS) {
  auto client = std::make_unique<platform::TMainIdHTTP>();
  client->SetOnProxyRefused([] {
    // The instance is looked up when the refusal happens, so a released store simply means nothing
    // is cleared.
    if (const auto auth = ModuleHTTPAuth()) auth->ClearCredentials();
  });
  if (settings == nullptr || settings->FIgnoreProxy) return client;
  std::optional<ProxyChoice> choice = ChooseProxy(*settings);
  if (!choice) return client;
  ProxyParams& record = forHTTPS ? choice->https : choice->http;
  platform::ProxyParameters params = ClientProxy(record);
  // Both records are wiped, not only the one used, so no password stays in `choice`.
  platform::SecureWipe(choice->http.Password);
  platform::SecureWipe(choice->https.Password);
  // With no server and no refusal there is nothing to configure, so the client stays direct.
  if (params.ProxyServer.empty() && params.Refusal.empty()) return client;

  if (!params.ProxyServer.empty() && params.ProxyUsername.empty()) {
    const std::shared_ptr<THTTPAuth> auth = EnsureModuleHTTPAuth();
    // TakeProxy fills the empty user name and password only when the store already belongs to this
    // server and port. The port is compared as text.
    auth->TakeProxy(params.ProxyServer, std::to_string(params.ProxyPort), params.ProxyUsername,
                    params.ProxyPassword);
    client->SetOnProxyAuthorization(
        [auth](platform::ProxyAuthentication& credentials, bool& handled) {
          auth->OnAuthorization(credentials, handled);
        });
    client->SetOnStatus([auth](platform::TransferStatus status) { auth->OnStatus(status); });
  }
  client->SetProxyParams(std::move(params));
  return client;
}

}  // namespace qerlin::settings
