// Tables keyed by a server address (SHost ordered by SHost::operator<), proxied-graph
// records, header maps and the small helpers of the request path.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/base/status.h"
#include "platform/com/unknown.h"
#include "tessal/base/zor_lock.h"
#include "tessal/server/load_token.h"

// Case-insensitive ordering as _wcsicmp gives it (letters compared as lower case).
bool tsl_less_nocase(const std::wstring& a, const std::wstring& b);
struct SLessNoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return tsl_less_nocase(a, b);
  }
};

// Name to value, names unique without regard to case.
using HeaderMap = std::map<std::wstring, std::wstring, SLessNoCase>;

// Reads lines of "name: value" cut at any character of delimiters (one leading "?" skipped,
// empty pieces dropped; a piece without ":" is a name with an empty value; names and values
// trimmed of white space; the first value of a repeated name is kept) into map, which is
// cleared first. 87 for a null text or a null or empty delimiter set (map untouched); else 0
// when a pair was stored, 1 when none was.
HRESULT tsl_parse_name_value_list(const wchar_t* text, const wchar_t* delimiters, HeaderMap& map);

// The request-text query of a server channel, GetVerb(buffer or null, in/out length): asked
// once for the length and once with a buffer. Empty for a null channel and on any failure.
template <class Channel>
std::wstring tsl_get_channel_text(Channel* channel) {
  if (!channel) return std::wstring();
  DWORD length = 0;
  if (channel->GetVerb(nullptr, &length) != S_OK || length == 0) return std::wstring();
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  if (channel->GetVerb(buffer.data(), &length) != S_OK) return std::wstring();
  buffer.resize(std::wstring(buffer.c_str()).size());
  return buffer;
}

// A host with the identity of a graph that host runs for a proxied request. Its text form,
// validity and ordering are the host's: the graph fields are never written.
struct SRemoteGraph : SHost {
  std::wstring sessionName;    // session token part of the other server's session value
  std::int32_t sessionId = 0;  // the graph id on that server
  std::wstring backend;        // routing value of the request's "X-Orpheon-Backend" header
  std::wstring cookie;         // the request's streaming cookie

  SRemoteGraph(const std::wstring& host, std::uint16_t port, bool secure, const std::wstring& host2,
               std::uint16_t port2, bool secure2, const std::wstring& sessionName,
               std::int32_t sessionId, const wchar_t* backend, const wchar_t* cookie);
  SRemoteGraph(const SRemoteGraph&) = default;
  SRemoteGraph& operator=(const SRemoteGraph&) = default;
  ~SRemoteGraph() override = default;
};

// The server's table of proxied graphs: local graph id to (local graph id, remote graph).
using RemoteGraphEntry = std::pair<std::int32_t, SRemoteGraph>;
using RemoteGraphMap = std::map<std::int32_t, RemoteGraphEntry>;

// Objects (channels, as a rule) entered under the host they talk to. The sets hold no
// references: an object stays in its set only while a registration for it lives.
struct CHostRegistry {
  using ObjectSet = std::set<IUnknown*>;
  using Table = std::map<SHost, ObjectSet>;

  CZorMutex m_lock;
  Table m_table;
};

// Keeps one object entered under a host in an owner's table while it lives. Insertion and
// removal take the owner's lock with LockTimeOut and hold a reference to the object while
// they do. An insertion whose lock times out enters nothing; a removal whose timed wait
// fails waits on, so that no pointer outlives its registration.
class CHostRegistration {
 public:
  CHostRegistration(CHostRegistry* owner, IUnknown* object, const SHost& host);
  ~CHostRegistration();
  CHostRegistration(const CHostRegistration&) = delete;
  CHostRegistration& operator=(const CHostRegistration&) = delete;

  bool IsRegistered() const { return m_bRegistered; }

 private:
  CHostRegistry* m_pOwner;
  CHostRegistry::Table* m_pTable;
  IUnknown* m_pObject;
  SHost m_host;
  bool m_bRegistered = false;
};

// Holds one registration; moving hands it on, destroying or overwriting an owning handle
// unregisters and deletes it.
class CHostRegistrationHandle {
 public:
  CHostRegistrationHandle() = default;
  explicit CHostRegistrationHandle(CHostRegistration* registration)
      : m_bOwns(registration != nullptr), m_pRegistration(registration) {}
  CHostRegistrationHandle(CHostRegistrationHandle&& other) noexcept;
  CHostRegistrationHandle& operator=(CHostRegistrationHandle&& other) noexcept;
  CHostRegistrationHandle(const CHostRegistrationHandle&) = delete;
  CHostRegistrationHandle& operator=(const CHostRegistrationHandle&) = delete;
  ~CHostRegistrationHandle();

  CHostRegistration* get() const { return m_pRegistration; }
  bool owns() const { return m_bOwns; }

 private:
  void Drop();

  bool m_bOwns = false;
  CHostRegistration* m_pRegistration = nullptr;
};

namespace tsl {

// Queries an engine object for one interface and holds the result with its reference: null
// when the object is null or the query fails. For example, with the graph's interface:
//   using CFilterGraphQuery = TInterfaceQuery<tsl::IFilterGraph, IID_IFilterGraph>;
template <class I, const IID& Iid>
class TInterfaceQuery {
 public:
  explicit TInterfaceQuery(IUnknown* object) {
    void* p = nullptr;
    if (object && object->QueryInterface(Iid, &p) == S_OK) m_p = static_cast<I*>(p);
  }
  ~TInterfaceQuery() {
    if (m_p) m_p->Release();
  }
  TInterfaceQuery(const TInterfaceQuery&) = delete;
  TInterfaceQuery& operator=(const TInterfaceQuery&) = delete;

  I* get() const { return m_p; }
  I* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  I* m_p = nullptr;
};

}  // namespace tsl
