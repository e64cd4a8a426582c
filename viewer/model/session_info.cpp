/*
 * Fetches the user's session from the server and hands out copies of its values. LoadFromServer
 * sends the request through the file cache and passes the parsed reply to LoadFromControlFile,
 * which fills the members; ApplyToLoadControl then adds the session to the shared load-control
 * record. Two process-wide mutexes keep this in order: the load lock spans a whole load, while the
 * data lock covers only access to the members. Where both are needed, the load lock is taken
 * first, then the data lock.
 */
#include "viewer/model/session_info.h"

#include <cwchar>
#include <cwctype>
#include <exception>
#include <optional>
#include <vector>

#include "platform/sync/waitable.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/request_url.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"

CSessionInfo s_session_info;

namespace {

constexpr unsigned int IDS_CANNOT_LOAD_SESSION = 31133;

// The data lock and the load lock: process-wide mutexes waited for without limit.
plat::Mutex& DataLock() {
  // A function-local static is built on first use, so the lock exists even for code that runs
  // during static initialisation.
  static plat::Mutex lock;
  return lock;
}
plat::Mutex& LoadLock() {
  // Separate from the data lock so that the getters need not wait while a request is on the
  // network.
  static plat::Mutex lock;
  return lock;
}
class CHold {
 public:
  explicit CHold(plat::Mutex& m) : m_mutex(m) { m_mutex.Wait(INFINITE); }
  ~CHold() { m_mutex.Release(); }
  CHold(const CHold&) = delete;
  CHold& operator=(const CHold&) = delete;

 private:
  plat::Mutex& m_mutex;
};

// Copies at most 31 characters and fills the rest with zeros, so the name is always terminated and
// nothing of a longer earlier name remains.
void CopyName(const std::wstring& text, wchar_t (&out)[32]) {
  std::size_t i = 0;
  for (; i < text.size() && i < 31; ++i) out[i] = text[i];
  for (; i < 32; ++i) out[i] = 0;
}

// Two decimal integers "%d, %d": the low and high halves of a file time.
bool ReadFileTime(const std::wstring& text, plat::TimeParts& out) {
  long low = 0, high = 0;
  // Text without two numbers leaves the output untouched; LoadFromControlFile relies on this to
  // keep the earlier date.
  if (std::swscanf(text.c_str(), L"%ld, %ld", &low, &high) != 2) return false;
  // Both halves go through 32 bits unsigned, so a negative low half does not spill into the high
  // one: "-1, 0" gives 0x00000000FFFFFFFF, and "5, 1" gives 0x0000000100000005.
  const std::uint64_t value = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) |
                              static_cast<std::uint32_t>(low);
  return plat::FromFileTime(value, out);
}

// Loads the global s_session_info, whichever object started the thread. The result is dropped
// here; LoadFromServer reports errors itself.
int SessionThread(void*) {
  s_session_info.LoadFromServer();
  return 0;
}

}  // namespace

// The local time zone stands until a reply brings values of its own.
CSessionInfo::CSessionInfo() : m_timeZone(plat::LocalTimeZone()) {}

CSessionInfo::CSessionInfo(const CSessionInfo& other) {
  *this = other;
}

CSessionInfo& CSessionInfo::operator=(const CSessionInfo& other) {
  if (this == &other) return *this;
  // The lock is shared by all instances, so this one hold guards both the source and the target.
  CHold hold(DataLock());
  m_timeZone = other.m_timeZone;
  m_bSessionLoaded = other.m_bSessionLoaded;
  m_sessionId = other.m_sessionId;
  m_webSessionId = other.m_webSessionId;
  m_accountName = other.m_accountName;
  m_institution = other.m_institution;
  m_fullName = other.m_fullName;
  m_encryptedPassword = other.m_encryptedPassword;
  m_qpacsId = other.m_qpacsId;
  return *this;
}

// "user:pw:clinic" gives user, pw and clinic, and "pw" alone gives just a password. Later colons
// stay in the institution: "user:pw:a:b" ends in "a:b".
SSessionLogin SplitSessionLogin(const std::wstring& login) {
  SSessionLogin out;
  const std::size_t colon = login.find(L':');
  if (colon == std::wstring::npos) {
    out.password = login;
  } else {
    out.user = login.substr(0, colon);
    out.password = login.substr(colon + 1);
  }
  const std::size_t second = out.password.find(L':');
  // A colon at the very start of the password part does not split it: "user::x" keeps ":x" as the
  // password and has no institution.
  if (second != std::wstring::npos && second >= 1) {
    out.institution = out.password.substr(second + 1);
    out.password = out.password.substr(0, second);
  }
  return out;
}

std::wstring SessionLoginQuery(const std::wstring& login, const std::wstring& server, bool nat) {
  const SSessionLogin parts = SplitSessionLogin(login);
  CRequestUrl url;
  url.SetParam(L"login", parts.user);
  url.SetParam(L"institution", parts.institution);
  url.SetParam(L"password", parts.password);
  std::wstring lower = server;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  bool web = false;
  // Looks for "web" directly after a slash or backslash: "//host/web" and "//webhost" match,
  // "//host/myweb" does not. Starting at 2 keeps the look at the preceding character inside the
  // string.
  for (std::size_t at = lower.find(L"web", 2); at != std::wstring::npos;
       at = lower.find(L"web", at + 1)) {
    if (lower[at - 1] == L'/' || lower[at - 1] == L'\\') web = true;
  }
  if (nat || web) url.SetParam(L"nat", L"true");
  return std::wstring(L"?") + url.GetUrl();
}

bool CSessionInfo::AsyncStartLoadFromServer(bool synchronous) {
  if (synchronous) return LoadFromServer();
  BeginNamedThread("CSessionInfo::AsyncStartLoadFromServer", &SessionThread, nullptr);
  return true;
}

bool CSessionInfo::LoadFromServer() {
  // Held to the end, so a second caller waits and then makes its own request.
  CHold loading(LoadLock());
  bool result = false;
  CReportError report;
  try {
    CCacheFactory* factory = CCacheFactory::GetInstance();
    // A local copy: the changes below shape this request only and do not reach the shared record.
    SServerZavazuInfo info = CResStore::GetLoadCtrl();
    info.objectName = L"sessioninfo" + info.sessionQuery;
    info.requestType = 24;
    info.requestName = L"sessioninfo";
    std::wstring body;
    if (info.transportKind == TRANSPORT_I5_ADAPTOR) {
      body = L"\nAction=load\n";
    } else {
      // A secure kind stays secure; the security level only raises the kind.
      info.transportKind = SecureTransportKind(
          info.transportKind == TRANSPORT_HTTPS ? TRANSPORT_HTTPS : TRANSPORT_HTTP,
          GetWebSecurityLevel());
      // Once the record carries a session, the object name already has it from above and the login
      // with its password is not sent again.
      if (info.sessionQuery.empty())
        info.objectName += SessionLoginQuery(info.login, info.server, info.nat);
    }
    CCacheHold hold(info);
    IFileCache* cache = factory ? hold.Get() : nullptr;
    if (!cache) throw CRuntimeException(0, L"Cannot get file cache");
    std::vector<std::uint8_t> reply;
    cache->Request(body, reply);
    // An empty reply is no error: the result stays false and nothing is reported.
    if (!reply.empty()) {
      CConfigFileLoader loader(info);
      CControlMemFile file(std::string(reply.begin(), reply.end()));
      if (loader.LoadControlFile(&file, true, true)) result = LoadFromControlFile(loader);
    }
    // Must follow the parsing, which supplies the identifiers, and comes after LoadFromControlFile
    // has released the data lock that this call takes again.
    if (info.transportKind != TRANSPORT_I5_ADAPTOR) ApplyToLoadControl();
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  // Reported outside the try block, when the cache hold has already been released.
  if (report.HasError()) {
    // The context names no parameter: the request carries the password.
    report.AddContext(L"CSessionInfo::LoadFromServer() failed");
    report.ShowFatalError(L"%s",
                          CTransEngine::GetInstance()->LoadString(IDS_CANNOT_LOAD_SESSION).c_str());
  }
  return result;
}

bool CSessionInfo::LoadFromControlFile(CBasicConfigFileLoader& file) {
  CHold hold(DataLock());
  if (CBasicControlSection* account = file.FindSection(L"Account")) {
    const struct {
      const wchar_t* key;
      std::wstring* member;
    } keys[] = {{L"AccountName", &m_accountName},
                {L"Institution", &m_institution},
                {L"FullName", &m_fullName},
                {L"SessionID", &m_sessionId},
                {L"WebSessionID", &m_webSessionId},
                {L"EncryptedPSW", &m_encryptedPassword},
                {L"QpacsID", &m_qpacsId}};
    for (const auto& k : keys) {
      // A key missing from the reply leaves its member as it was.
      if (std::optional<std::wstring> v = account->GetData(k.key)) *k.member = *v;
    }
  }
  if (m_fullName.empty()) m_fullName = m_accountName;
  if (CBasicControlSection* zone = file.FindSection(L"Server Time Zone")) {
    // Each zone value is replaced only when present, so a partial section keeps the rest of the
    // current zone.
    if (zone->NodeExsist(L"Offset")) m_timeZone.bias = zone->GetIntData(L"Offset");
    if (std::optional<std::wstring> v = zone->GetData(L"StandardName"))
      CopyName(*v, m_timeZone.standardName);
    if (std::optional<std::wstring> v = zone->GetData(L"StandardStart"))
      ReadFileTime(*v, m_timeZone.standardDate);
    if (zone->NodeExsist(L"StandardOffset"))
      m_timeZone.standardBias = zone->GetIntData(L"StandardOffset");
    if (std::optional<std::wstring> v = zone->GetData(L"DaylightName"))
      CopyName(*v, m_timeZone.daylightName);
    if (std::optional<std::wstring> v = zone->GetData(L"DaylightStart"))
      ReadFileTime(*v, m_timeZone.daylightDate);
    if (zone->NodeExsist(L"DaylightOffset"))
      m_timeZone.daylightBias = zone->GetIntData(L"DaylightOffset");
  }
  // Set even when neither section was found.
  m_bSessionLoaded = true;
  return true;
}

void CSessionInfo::ApplyToLoadControl() {
  CHold hold(DataLock());
  {
    CLock record(&CResStore::LoadCtrlLock(), 60000);
    SServerZavazuInfo& info = CResStore::s_load_ctrl;
    // The empty test makes this happen once; a second pass would append the session to every
    // servlet name again.
    if (info.sessionQuery.empty() && !m_sessionId.empty() && !m_webSessionId.empty()) {
      // Web session W1 and session S2 give ";jsessionid=W1?exid=S2&". The closing "&" lets further
      // parameters follow directly.
      info.sessionQuery = L";jsessionid=" + m_webSessionId + L"?exid=" + m_sessionId + L"&";
      info.sessionId = m_webSessionId;
      for (std::wstring* servlet : {&info.imageServlet, &info.resourceServlet, &info.objectName,
                                    &info.getPipe, &info.putPipe})
        *servlet += info.sessionQuery;
    }
  }
  SessionUserName::Set(m_fullName);
}

bool CSessionInfo::IsSessionLoaded() const {
  CHold hold(DataLock());
  return m_bSessionLoaded;
}

// Each getter returns a copy made under the data lock, so a load cannot change the string while it
// is read. Two calls in a row may still see values from different loads.
#define ZOR_SESSION_GETTER(name, member)    \
  std::wstring CSessionInfo::name() const { \
    CHold hold(DataLock());                 \
    return member;                          \
  }
ZOR_SESSION_GETTER(GetSessionID, m_sessionId)
ZOR_SESSION_GETTER(GetWebSessionID, m_webSessionId)
ZOR_SESSION_GETTER(GetAccountName, m_accountName)
ZOR_SESSION_GETTER(GetInstitution, m_institution)
ZOR_SESSION_GETTER(GetFullName, m_fullName)
ZOR_SESSION_GETTER(GetEncryptedPassword, m_encryptedPassword)
ZOR_SESSION_GETTER(GetQpacsID, m_qpacsId)
#undef ZOR_SESSION_GETTER

plat::TimeZoneInfo CSessionInfo::GetTimeZone() const {
  CHold hold(DataLock());
  return m_timeZone;
}
