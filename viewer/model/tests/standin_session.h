// The stand-in's reader logged in over HTTPS with the stand-in's certificate as the test
// program's session: the transport settings, the libcurl caches and the load-control record
// that every request copies.
#pragma once

#include "platform/base/text.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace model_test {

// majorVersion 0 keeps the record's default protocol version. True when the session opened.
inline bool OpenStandinSession(StandinPeer& peer, unsigned majorVersion = 0) {
  STransportSettings settings;
  settings.caFile = plat::WideToUtf8(peer.Value(L"cert"));
  SetTransportSettings(settings);
  InstallLibCurlCacheCreator();
  SServerZavazuInfo info;
  info.transportKind = TRANSPORT_HTTPS;
  info.server = L"127.0.0.1:" + peer.Value(L"port");
  info.login = L"reader:" + peer.Value(L"password") + L":Sample Hospital";
  info.memoryMode = 0;
  if (majorVersion) info.majorVersion = majorVersion;
  CResStore::SetLoadCtrl(info);
  SetWebSecurityLevel(0);
  return s_session_info.LoadFromServer();
}

}  // namespace model_test
