#include "settings/create_http.h"

#include "platform/net/environment_proxy.h"
#include "settings/http_auth.h"

namespace qerlin::settings {

namespace {

void TakePair(const THTTPAddress& address, bool forHTTPS, platform::ProxyParameters& params) {
  const bool httpPair = address.FSameSettings || !forHTTPS;
  params.ProxyServer = httpPair ? address.FAddressHTTP : address.FAddressHTTPS;
  params.ProxyPort = PortNumber(httpPair ? address.FPortHTTP : address.FPortHTTPS);
}

}  // namespace

std::unique_ptr<platform::TMainIdHTTP> CreateHTTP(const THaldenLIBInternetSettings* settings,
                                                  bool forHTTPS) {
  auto client = std::make_unique<platform::TMainIdHTTP>();
  client->SetOnProxyRefused([] {
    if (const auto auth = ModuleHTTPAuth()) auth->ClearCredentials();
  });
  if (settings == nullptr || settings->FIgnoreProxy) return client;

  platform::ProxyParameters params;
  params.BasicAuthentication = true;
  if (settings->UseUserProxy()) {
    params.ProxyUsername = settings->FUserName;
    params.ProxyPassword = settings->FPassword;
    TakePair(settings->FProxy, forHTTPS, params);
  } else {
    const THTTPAddress system = settings->GetSysProxy();
    if (!system.FEnable) return client;
    TakePair(system, forHTTPS, params);
    params.NoProxy = platform::EnvironmentNoProxy();
  }

  if (params.ProxyUsername.empty()) {
    const std::shared_ptr<THTTPAuth> auth = EnsureModuleHTTPAuth();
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
