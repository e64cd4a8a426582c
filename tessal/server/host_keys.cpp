/*
 * Orders server addresses and texts without regard to letter case, turns header text into a map,
 * and enters objects in a table under the server they belong to. The host ordering decides which
 * addresses share a table key. A registration inserts its object when built and erases it when
 * destroyed, both under the registry's lock. The movable handle decides when an owned registration
 * is deleted, and so when the entry goes. The registry must outlive its registrations, whose
 * destructors lock it.
 */
#include "tessal/server/host_keys.h"

#include <vector>

#include "tessal/base/text_helpers.h"
#include "tessal/server/token_text.h"

namespace {

// _wcsicmp: both texts folded to lower case, compared character by character.
int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const wchar_t x = tsl::token_text::FoldCase(a[i]);
    const wchar_t y = tsl::token_text::FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // The shared part is equal here, so the shorter text sorts first: "ab" comes before "Abc".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool tsl_less_nocase(const std::wstring& a, const std::wstring& b) {
  return CompareNoCase(a, b) < 0;
}

bool SHost::operator<(const SHost& other) const {
  if (port != other.port) return port < other.port;
  // The fields differ here, so !secure is true just when this host is the one without the flag.
  if (secure != other.secure) return !secure;
  if (const int c = CompareNoCase(host, other.host)) return c < 0;
  if (port2 != other.port2) return port2 < other.port2;
  if (secure2 != other.secure2) return !secure2;
  return CompareNoCase(host2, other.host2) < 0;
}

HRESULT tsl_parse_name_value_list(const wchar_t* text, const wchar_t* delimiters, HeaderMap& map) {
  if (!text || !delimiters || !*delimiters) return static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
  map.clear();
  if (*text == L'?') ++text;
  std::vector<std::wstring> pieces;
  tsl_parse_string2vector(text, delimiters, pieces);
  for (std::wstring& piece : pieces) {
    const std::size_t colon = piece.find(L':');
    std::wstring name = colon == std::wstring::npos ? piece : piece.substr(0, colon);
    // Only the first colon separates, so with line breaks as delimiters "Host: srv:80" gives the
    // name "Host" and the value "srv:80".
    std::wstring value = colon == std::wstring::npos ? std::wstring() : piece.substr(colon + 1);
    trim(name);
    trim(value);
    // Drops a blank piece, while a piece such as ": x" is stored under an empty name.
    if (colon == std::wstring::npos && name.empty()) continue;
    map.emplace(std::move(name), std::move(value));  // a repeated name keeps its first value
  }
  return map.empty() ? S_FALSE : S_OK;
}

SRemoteGraph::SRemoteGraph(const std::wstring& host_, std::uint16_t port_, bool secure_,
                           const std::wstring& host2_, std::uint16_t port2_, bool secure2_,
                           const std::wstring& sessionName_, std::int32_t sessionId_,
                           const wchar_t* backend_, const wchar_t* cookie_)
    : SHost(host_, port_, secure_, host2_, port2_, secure2_),
      sessionName(sessionName_),
      sessionId(sessionId_),
      backend(backend_ ? backend_ : L""),
      cookie(cookie_ ? cookie_ : L"") {}

// ---- registrations

CHostRegistration::CHostRegistration(CHostRegistry* owner, IUnknown* object, const SHost& host)
    : m_pOwner(owner),
      m_pTable(owner ? &owner->m_table : nullptr),
      m_pObject(object),
      m_host(host) {
  // Leaves m_bRegistered false, so the destructor returns before it touches a null owner.
  if (!m_pOwner || !m_pObject) return;
  CZorLock lock(m_pOwner->m_lock, LockTimeOut);
  if (!lock.IsLocked()) return;  // counted by the lock; nothing entered
  m_pObject->AddRef();
  (*m_pTable)[m_host].insert(m_pObject);
  // Set only after the insertion, so the destructor erases nothing that was not entered.
  m_bRegistered = true;
  m_pObject->Release();
}

CHostRegistration::~CHostRegistration() {
  if (!m_bRegistered) return;
  if (!m_pOwner->m_lock.TryLock(LockTimeOut)) {
    ++CZorMutex::s_nTimedOutCount;
    m_pOwner->m_lock.Lock();  // the entry must not outlive the registration
  }
  m_pObject->AddRef();
  const auto it = m_pTable->find(m_host);
  // Only the object is erased; the host's key stays in the table, possibly with an empty set.
  if (it != m_pTable->end()) it->second.erase(m_pObject);
  m_pObject->Release();
  m_pOwner->m_lock.Unlock();
}

CHostRegistrationHandle::CHostRegistrationHandle(CHostRegistrationHandle&& other) noexcept
    : m_bOwns(other.m_bOwns), m_pRegistration(other.m_pRegistration) {
  // The source must give up ownership, or both handles would delete the same registration.
  other.m_bOwns = false;
  other.m_pRegistration = nullptr;
}

CHostRegistrationHandle& CHostRegistrationHandle::operator=(
    CHostRegistrationHandle&& other) noexcept {
  if (this != &other) {
    // Unregisters what this handle owned before the pointer is overwritten; the self-check above
    // keeps a self-move from deleting its own registration.
    Drop();
    m_bOwns = other.m_bOwns;
    m_pRegistration = other.m_pRegistration;
    other.m_bOwns = false;
    other.m_pRegistration = nullptr;
  }
  return *this;
}

CHostRegistrationHandle::~CHostRegistrationHandle() {
  Drop();
}

void CHostRegistrationHandle::Drop() {
  // A handle that does not own leaves the registration alone, and clearing both fields makes a
  // repeated call harmless.
  if (m_bOwns) delete m_pRegistration;
  m_bOwns = false;
  m_pRegistration = nullptr;
}
