/*
 * Produces identifiers by one of two routes, fixed at construction from the location's transport
 * kind. On the server route CreateUid runs Initialize on first use, which fetches and checks a
 * prefix through a file cache, and later calls only append a counter. On the local route it joins
 * the organisation root, a component shared by the whole process and a counter, or falls back to a
 * random 128-bit value. Each manager guards its own state with its own lock, while the root is
 * shared by all managers under a separate one.
 */
#include "viewer/cache/guid_manager.h"

#include <memory>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/text.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/file_cache.h"
#include "viewer/foundation/exceptions.h"

namespace {

constexpr std::size_t kMaxUid = 64;

std::mutex g_rootLock;
std::wstring g_root;

std::wstring Trim(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return std::wstring();
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Digits come out lowest first and are inserted at the front: 305 gives "5", "05", "305". Zero
// needs its own case because the loop would leave an empty string. The largest value has 39
// digits, so "2.25." plus any result stays within kMaxUid.
std::wstring Decimal(unsigned __int128 value) {
  if (value == 0) return L"0";
  std::wstring out;
  while (value) {
    out.insert(out.begin(), static_cast<wchar_t>(L'0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return out;
}

unsigned __int128 RandomValue() {
  plat::Guid g;
  plat::CreateGuid(g);
  // Data1 ends up in the top 32 bits, and the shifts by 16, 16 and eight times 8 fill the
  // remaining 96.
  unsigned __int128 v = g.Data1;
  v = (v << 16) | g.Data2;
  v = (v << 16) | g.Data3;
  for (std::uint8_t b : g.Data4) v = (v << 8) | b;
  return v;
}

// Drawn once per process; 1 to 2^48, so never a leading zero.
const std::wstring& ProcessComponent() {
  static const std::wstring component =
      Decimal((RandomValue() & ((static_cast<unsigned __int128>(1) << 48) - 1)) + 1);
  return component;
}

// Whether the factory keeps the cache (else it is the caller's).
bool IsListed(IFileCache* cache) {
  // Only pointers are compared; the result decides whether Initialize deletes the cache.
  CCacheFactory* factory = CCacheFactory::GetInstance();
  for (int i = 0, n = factory->GetCacheCount(); i < n; ++i) {
    if (factory->GetCacheAt(i) == cache) return true;
  }
  return false;
}

}  // namespace

bool CGuidManager::IsValidUid(const std::wstring& uid) {
  if (uid.empty() || uid.size() > kMaxUid) return false;
  std::size_t start = 0;
  // The index runs one past the end so that the last component is checked like the others.
  // "1.20.3" and a lone "0" pass; "1.02", "1..2" and "1." fail.
  for (std::size_t i = 0; i <= uid.size(); ++i) {
    if (i == uid.size() || uid[i] == L'.') {
      const std::size_t len = i - start;
      if (len == 0) return false;
      if (len > 1 && uid[start] == L'0') return false;
      start = i + 1;
    } else if (uid[i] < L'0' || uid[i] > L'9') {
      return false;
    }
  }
  return true;
}

bool CGuidManager::SetOrganisationUidRoot(const std::wstring& root) {
  // An empty root is accepted and clears the setting, which sends CreateUid to the "2.25." form.
  if (!root.empty() && !IsValidUid(root)) return false;
  std::lock_guard<std::mutex> hold(g_rootLock);
  g_root = root;
  return true;
}

std::wstring CGuidManager::GetOrganisationUidRoot() {
  std::lock_guard<std::mutex> hold(g_rootLock);
  return g_root;
}

CGuidManager::CGuidManager(const SServerZavazuInfo& location)
    : m_location(location), m_useServer(location.transportKind != TRANSPORT_I5_ADAPTOR) {
  m_location.objectName = L"getuniqid" + location.sessionQuery;
}

bool CGuidManager::Initialize() {
  // CreateUid calls this with the lock already held, so the mutex has to be recursive.
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  try {
    IFileCache* cache = CCacheFactory::GetInstance()->GetCache(m_location, true);
    if (!cache) return false;
    // A cache the factory does not keep (the HTTP kinds) is this call's own.
    std::unique_ptr<IFileCache> own(IsListed(cache) ? nullptr : cache);
    std::vector<std::uint8_t> reply;
    const bool sent = cache->Request(m_location.objectName, reply);
    if (!sent) return false;
    std::string bytes(reply.begin(), reply.end());
    const std::size_t zero = bytes.find('\0');
    // The reply counts only up to its first zero byte; blanks are trimmed after that cut.
    if (zero != std::string::npos) bytes.resize(zero);
    const std::wstring prefix = Trim(plat::AnsiToWide(bytes));
    // A literal: a valid UID with room for at least ".1" after it.
    if (!IsValidUid(prefix) || prefix.size() + 2 > kMaxUid) return false;
    m_prefix = prefix;
    m_initialised = true;
    return true;
  } catch (CBaseException& e) {
    CReportError report;
    report.SetError(e);
    report.AddContext(L"CGuidManager::Initialize. ");
    report.AppendMessage(L"Failed Getting GUID From Server");
  } catch (...) {
    CReportError report;
    report.Error(0);
    report.AddContext(L"CGuidManager::Initialize. ");
    report.AppendMessage(L"Failed Getting GUID From Server");
  }
  // m_initialised is still false on every failure, so the next CreateUid asks the server again.
  return false;
}

bool CGuidManager::CreateUid(std::wstring& out) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (m_useServer) {
    if (!m_initialised && !Initialize()) return false;
    std::wstring uid = m_prefix + L"." + std::to_wstring(m_counter);
    // Leaves before the counter moves and before out is written. A 62-character prefix has room
    // for counters 1 to 9; 10 would make 65 characters.
    if (uid.size() > kMaxUid) return false;
    ++m_counter;
    out = uid;
    return true;
  }
  const std::wstring root = GetOrganisationUidRoot();
  std::wstring uid;
  if (!root.empty()) {
    uid = root + L".9.14.1983." + ProcessComponent() + L"." + std::to_wstring(m_localCounter);
  }
  // The fixed text, a 15-digit process component and its dot add 27 characters, so with a
  // one-digit counter a root of 36 characters just fits and one of 37 falls back to this form.
  if (uid.empty() || uid.size() > kMaxUid) uid = L"2.25." + Decimal(RandomValue());
  ++m_localCounter;
  out = uid;
  return true;
}
