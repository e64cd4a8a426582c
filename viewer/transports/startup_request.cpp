/*
 * Turns the viewer's default location and the values of one study into a descriptor for the
 * transport, without sending anything itself. The object text is joined from three pieces in a
 * fixed order: the request name, a session query and the start-up parameters. A session query
 * built here starts with "?" and ends with "&", so the parameters can follow directly; one taken
 * from the location is used as it is. One process-wide flag, tested and set under a lock, is
 * shared by all calls.
 */
#include "viewer/transports/startup_request.h"

#include <mutex>

#include "viewer/cache/request_url.h"

namespace {

std::mutex g_autoFetchLock;
bool g_autoFetchSent = false;

// Only A to Z change; other letters stay as they are, whatever the locale.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

}  // namespace

bool IsTranslatedAddress(const SServerZavazuInfo& location) {
  if (location.addressTranslation) return true;
  const std::wstring server = Lower(location.server);
  for (const wchar_t* mark : {L"/web", L"\\web"}) {
    // The search is for a substring from index 1: "pacs/WEB" and "pacs/webster" match, "/web"
    // alone does not.
    const std::size_t at = server.find(mark, 1);
    if (at != std::wstring::npos) return true;
  }
  return false;
}

std::wstring StartupSessionQuery(const SServerZavazuInfo& location, const std::wstring& login) {
  std::wstring user = login, password, institution;
  const std::size_t first = login.find(L':');
  if (first != std::wstring::npos) {
    user = login.substr(0, first);
    password = login.substr(first + 1);
    const std::size_t second = password.find(L':');
    if (second != std::wstring::npos) {
      // Taken before the erase cuts it off: "jo:pw:a:b" gives user "jo", password "pw" and
      // institution "a:b".
      institution = password.substr(second + 1);
      password.erase(second);
    }
  }
  CRequestUrl url(L"?");
  url.SetParam(L"login", user);
  url.SetParam(L"institution", institution);
  url.SetParam(L"password", password);
  if (IsTranslatedAddress(location)) url.SetParam(L"nat", L"true");
  return std::wstring(url.GetUrl()) + L"&";
}

std::wstring StartupParameters(const SStartupRequestParams& params,
                               const SStartupApplication& application, bool& autoFetchSent) {
  CRequestUrl url;
  // The flag is both read and set here without a lock, so callers sharing one must hold their own.
  if (params.firstStudy && params.zavazuionList.empty() && params.priorsToFetch > 0 && !autoFetchSent) {
    url.AddParam(L"AutoFetchPriors", params.priorsToFetch);
    autoFetchSent = true;
  }
  if (!params.bringOnline) url.AddParam(L"BringOnline", false);
  url.AddParam(L"CompareMode", params.compareMode);
  const bool locked = !params.unlockedView;
  url.SetParam(L"LockStudyView", locked ? L"true" : L"false");
  if (params.mammoMode == L"Native") url.SetParam(L"MammoMode", params.mammoMode);
  url.AddParam(L"MonitorConfiguration", application.monitorConfiguration);
  url.AddParam(L"ScreenSizeX", application.screenSizeX);
  url.AddParam(L"ScreenSizeY", application.screenSizeY);
  if (locked) url.AddParam(L"pid", application.processId);
  url.SetParam(L"study", params.study);
  return url.GetUrl();
}

SServerZavazuInfo StartupRequestLocation(const SServerZavazuInfo& defaultLocation,
                                         const SStartupRequestParams& params,
                                         const SStartupApplication& application) {
  SServerZavazuInfo location = defaultLocation;
  const int level = application.securityLevel;
  // Replaces the kind of the default location; levels other than 1 and 2 give HTTP.
  location.transportKind = level == 1 || level == 2 ? TRANSPORT_HTTPS : TRANSPORT_HTTP;
  location.requestType = REQUEST_STUDY_FILE;
  location.requestName = L"viewerstartup";
  std::wstring object = L"viewerstartup";
  object += defaultLocation.sessionQuery.empty()
                ? StartupSessionQuery(defaultLocation, application.login)
                : defaultLocation.sessionQuery;
  {
    // Held across test and set, so two simultaneous requests cannot both carry "AutoFetchPriors".
    std::lock_guard<std::mutex> hold(g_autoFetchLock);
    object += StartupParameters(params, application, g_autoFetchSent);
  }
  location.objectName = object;
  return location;
}
