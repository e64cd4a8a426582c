/*
 * Checks how host keys sort, how header lists and channel text are read, and how registrations put
 * objects into a lock-guarded table and take them out again. SHost is the key of that table, so
 * two spellings of one host have to land in one entry. The registration tests declare the registry
 * first, then the held objects, then the registrations, so the registrations are gone before what
 * they point to. The local test classes expose reference and call counts to the checks.
 */
#include "tessal/server/host_keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "platform/sync/waitable.h"
#include "tessal/base/zor_unknown.h"

namespace {

// ---- host keys

SHost Host(const wchar_t* host, std::uint16_t port, bool secure = false, const wchar_t* host2 = L"",
           std::uint16_t port2 = 0, bool secure2 = false) {
  return SHost(host, port, secure, host2, port2, secure2);
}

// The rows fix the order of comparison: port, then the secure flag, then the host without regard
// to case, and for the second host port2, then secure2, then host2. For example zz with port2 1
// sorts before aa with port2 2, since the ports decide before the names.
TEST(HostKeys, Ordering) {
  struct {
    SHost a, b;
    int order;  // -1: a before b, 0: one key
  } cases[] = {
      {Host(L"srva", 80), Host(L"SRVA", 80), 0},
      {Host(L"zzz", 80), Host(L"aaa", 443), -1},       // the port first
      {Host(L"zzz", 80), Host(L"aaa", 80, true), -1},  // plain before secure
      {Host(L"abc", 80), Host(L"ABD", 80), -1},
      {Host(L"abc", 80), Host(L"abcd", 80), -1},
      {Host(L"a_b", 80), Host(L"aAb", 80), -1},  // letters compared as lower case
      {Host(L"h", 80, false, L"zz", 1), Host(L"h", 80, false, L"aa", 2), -1},
      {Host(L"h", 80, false, L"zz", 1), Host(L"h", 80, false, L"aa", 1, true), -1},
      {Host(L"h", 80, false, L"a", 1), Host(L"h", 80, false, L"b", 1), -1},
      {Host(L"h", 80, false, L"Second", 1), Host(L"h", 80, false, L"sECOND", 1), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a.host.begin(), c.a.host.end()) + " / " +
                 std::string(c.b.host.begin(), c.b.host.end()));
    // No row has b before a, so the second check holds for all of them. In the rows with order 0
    // neither side is less, which makes a map treat both as one key.
    EXPECT_EQ(c.a < c.b, c.order < 0);
    EXPECT_FALSE(c.b < c.a);
  }
  std::map<SHost, int> table;
  table[Host(L"srva", 80)] = 1;
  table[Host(L"SRVA", 80)] = 2;
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->second, 2);
}

TEST(HostKeys, NoCaseLess) {
  EXPECT_FALSE(tsl_less_nocase(L"Host", L"HOST"));
  EXPECT_FALSE(tsl_less_nocase(L"HOST", L"host"));
  EXPECT_TRUE(tsl_less_nocase(L"Content-Type", L"cookie"));
  EXPECT_TRUE(tsl_less_nocase(L"", L"a"));
  EXPECT_TRUE(tsl_less_nocase(L"[", L"A"));  // '[' is below 'a'
}

TEST(RemoteGraph, TextAndKeyAreTheHostsOnly) {
  SRemoteGraph g(L"other", 8080, true, L"", 0, false, L"Quintor/1-2-3-4", 17, nullptr, L"c=1");
  EXPECT_EQ(g.backend, L"");
  EXPECT_EQ(g.cookie, L"c=1");
  std::wstring out;
  EXPECT_EQ(g.Frame(out), L"other*8080*S**0*");
  // Starts with session fields of its own, so the checks after Parse can tell whether reading a
  // host text overwrites them.
  SRemoteGraph read(L"", 0, false, L"", 0, false, L"s", 1, L"b", L"c");
  ASSERT_EQ(read.Parse(out.c_str()), out.size());
  EXPECT_EQ(read.host, L"other");
  EXPECT_EQ(read.sessionName, L"s");  // graph fields are not in the text
  EXPECT_EQ(read.sessionId, 1);

  SRemoteGraph second(L"OTHER", 8080, true, L"", 0, false, L"Quintor/5-6-7-8", 99, L"b", L"");
  EXPECT_FALSE(g < second);
  EXPECT_FALSE(second < g);
  SRemoteGraph copy = second;
  EXPECT_EQ(copy.sessionId, 99);
  EXPECT_EQ(copy.backend, L"b");

  RemoteGraphMap proxied;
  proxied.emplace(3, RemoteGraphEntry(3, g));
  EXPECT_EQ(proxied.at(3).second.sessionId, 17);
}

// ---- header maps

TEST(HeaderMaps, NameValueLists) {
  HeaderMap map;
  map[L"stale"] = L"x";
  // Four lines give three entries: the leading ? is dropped, the blanks around b are trimmed, the
  // second Host loses to the first, and flag without a colon gets an empty value. The old entry is
  // gone as well.
  EXPECT_EQ(tsl_parse_name_value_list(L"?Host: a\r\nX-Orpheon-Backend:  b \r\nHost: c\r\nflag\r\n",
                                      L"\r\n", map),
            0);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map[L"Host"], L"a");
  EXPECT_EQ(map[L"x-orpheon-backend"], L"b");
  EXPECT_EQ(map[L"flag"], L"");
  EXPECT_EQ(map.count(L"stale"), 0u);

  EXPECT_EQ(tsl_parse_name_value_list(L"", L"\n", map), 1);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(tsl_parse_name_value_list(L"?", L"\n", map), 1);
  EXPECT_EQ(tsl_parse_name_value_list(L"\n \t\n\n", L"\n", map), 1);

  // A null text or a null or empty separator set returns 87 without touching the map, so this
  // entry survives all three calls.
  map[L"kept"] = L"1";
  EXPECT_EQ(tsl_parse_name_value_list(L"a: 1", L"", map), 87);
  EXPECT_EQ(tsl_parse_name_value_list(L"a: 1", nullptr, map), 87);
  EXPECT_EQ(tsl_parse_name_value_list(nullptr, L"\n", map), 87);
  EXPECT_EQ(map.count(L"kept"), 1u);

  // Only the first ":" separates; a value keeps later ones. One "?" only is skipped.
  EXPECT_EQ(tsl_parse_name_value_list(L"??url: http://h:80/x\n", L"\n", map), 0);
  EXPECT_EQ(map[L"?url"], L"http://h:80/x");
  // Any character of the set cuts.
  EXPECT_EQ(tsl_parse_name_value_list(L"a:1;b:2\nc", L";\n", map), 0);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map[L"b"], L"2");
}

// ---- channel text

struct FakeChannel {
  const wchar_t* verb = L"GET";
  HRESULT first = S_OK, second = S_OK;
  DWORD reportedLength = 4;
  int calls = 0;
  // A null buffer asks for the length, a real one for the text. The second form sets length to the
  // characters written, terminator included when it fits: GET with room for 4 writes 4, with room
  // for 3 just the letters.
  HRESULT GetVerb(wchar_t* buffer, DWORD* length) {
    ++calls;
    if (!buffer) {
      *length = reportedLength;
      return first;
    }
    if (second != S_OK) return second;
    const std::wstring v(verb);
    DWORD n = 0;
    for (; n < *length && n <= v.size(); ++n) buffer[n] = n < v.size() ? v[n] : 0;
    *length = n;
    return S_OK;
  }
};

TEST(ChannelText, TwoCallLengthProtocol) {
  FakeChannel get;
  EXPECT_EQ(tsl_get_channel_text(&get), L"GET");
  EXPECT_EQ(get.calls, 2);
  FakeChannel post;
  post.verb = L"POST";
  post.reportedLength = 5;
  EXPECT_EQ(tsl_get_channel_text(&post), L"POST");

  FakeChannel none;
  none.first = E_FAIL;
  EXPECT_EQ(tsl_get_channel_text(&none), L"");
  EXPECT_EQ(none.calls, 1);
  FakeChannel empty;
  empty.reportedLength = 0;
  EXPECT_EQ(tsl_get_channel_text(&empty), L"");
  FakeChannel failing;
  // A plain Win32 code has no failure bit when cast to HRESULT, so a SUCCEEDED test would accept
  // it; the text still has to be empty.
  failing.second = static_cast<HRESULT>(ERROR_INVALID_STATE);
  EXPECT_EQ(tsl_get_channel_text(&failing), L"");
  // A length that leaves out the terminator still gives a terminated text.
  FakeChannel shortLength;
  shortLength.reportedLength = 3;
  EXPECT_EQ(tsl_get_channel_text(&shortLength), L"GET");
  EXPECT_EQ(tsl_get_channel_text(static_cast<FakeChannel*>(nullptr)), L"");
}

// ---- registrations and interface holders

// {3E0B6C1D-55A2-4F7B-9C3E-8A1D2B4C6E70}
const IID IID_IRegisteredThing = {
    0x3E0B6C1D, 0x55A2, 0x4F7B, {0x9C, 0x3E, 0x8A, 0x1D, 0x2B, 0x4C, 0x6E, 0x70}};

struct IRegisteredThing : XUnknown {
  virtual int Value() = 0;

 protected:
  ~IRegisteredThing() = default;
};

class CThing : public CZorUnknown, public IRegisteredThing {
 public:
  CThing() : CZorUnknown(L"CThing", nullptr) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_IRegisteredThing)
      return ZorGetInterface(static_cast<IRegisteredThing*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  int Value() override { return 7; }
  // Goes through IRegisteredThing on each call and so gives one stable pointer, which the entries
  // of the registry's set are compared with.
  IUnknown* Unknown() { return static_cast<IRegisteredThing*>(this); }
};

// Holds a reference for the test's duration.
struct Held {
  // The member initializer has already created the object here; this reference brings its count to
  // 1, and the destructor gives it back.
  Held() { thing->GetNonDelegatingUnknown()->AddRef(); }
  ~Held() { thing->GetNonDelegatingUnknown()->Release(); }
  CThing* thing = new CThing();
};

TEST(HostRegistrations, EnterAndLeaveTheTable) {
  CHostRegistry registry;
  Held a, b;
  const SHost host = Host(L"srv", 80);
  {
    CHostRegistration ra(&registry, a.thing->Unknown(), host);
    CHostRegistration rb(&registry, b.thing->Unknown(), Host(L"SRV", 80));
    EXPECT_TRUE(ra.IsRegistered());
    ASSERT_EQ(registry.m_table.size(), 1u);
    EXPECT_EQ(registry.m_table[host].size(), 2u);
    EXPECT_EQ(a.thing->GetRefCount(), 1);  // the set holds no reference
  }
  // Removing the last object empties the set but keeps its key in the table.
  ASSERT_EQ(registry.m_table.size(), 1u);
  EXPECT_TRUE(registry.m_table[host].empty());

  // A registration whose object already left the set changes nothing.
  {
    CHostRegistration ra(&registry, a.thing->Unknown(), Host(L"other", 1));
    // With the key gone while ra still lives, ra's destructor finds no set, and it must not create
    // one again.
    registry.m_table.erase(Host(L"other", 1));
  }
  EXPECT_EQ(registry.m_table.count(Host(L"other", 1)), 0u);
  EXPECT_EQ(registry.m_table.size(), 1u);

  CHostRegistration nothing(&registry, nullptr, host);
  CHostRegistration noOwner(nullptr, a.thing->Unknown(), host);
  EXPECT_FALSE(nothing.IsRegistered());
  EXPECT_FALSE(noOwner.IsRegistered());
}

TEST(HostRegistrations, HandlesOwnAndMove) {
  CHostRegistry registry;
  Held a, b;
  const SHost host = Host(L"srv", 80);
  CHostRegistrationHandle outer;
  {
    CHostRegistrationHandle h(new CHostRegistration(&registry, a.thing->Unknown(), host));
    EXPECT_TRUE(h.owns());
    outer = std::move(h);
    EXPECT_FALSE(h.owns());
    EXPECT_EQ(h.get(), nullptr);
  }
  EXPECT_EQ(registry.m_table[host].size(), 1u);
  // The new registration enters before the assignment destroys the old one, so the set briefly
  // holds both and ends with b alone.
  outer = CHostRegistrationHandle(new CHostRegistration(&registry, b.thing->Unknown(), host));
  ASSERT_EQ(registry.m_table[host].size(), 1u);  // overwriting dropped the first
  EXPECT_EQ(*registry.m_table[host].begin(), b.thing->Unknown());
  CHostRegistrationHandle moved(std::move(outer));
  EXPECT_TRUE(moved.owns());
  moved = CHostRegistrationHandle();
  EXPECT_TRUE(registry.m_table[host].empty());
}

// Caps each wait at 20 ms so that lock timeouts come quickly; shorter waits keep their length.
DWORD ShortWait(plat::Waitable& object, DWORD milliseconds) {
  return object.Wait(milliseconds > 20 ? 20 : milliseconds);
}

TEST(HostRegistrations, BusyOwnerLock) {
  CHostRegistry registry;
  Held a, b;
  const SHost host = Host(L"srv", 80);
  // Made before the lock is taken, since an insertion against a held lock enters nothing. The raw
  // pointer lets another thread delete it later.
  auto* early = new CHostRegistration(&registry, b.thing->Unknown(), host);
  const ZorWaitFunction previous = SetZorWaitFunction(&ShortWait);
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    registry.m_lock.Lock();
    held = true;
    while (!release) std::this_thread::yield();
    registry.m_lock.Unlock();
  });
  while (!held) std::this_thread::yield();

  // An insertion that cannot take the lock enters nothing.
  const std::int32_t timedOut = CZorMutex::s_nTimedOutCount.load();
  {
    CHostRegistration late(&registry, a.thing->Unknown(), Host(L"late", 1));
    EXPECT_FALSE(late.IsRegistered());
  }
  EXPECT_GT(CZorMutex::s_nTimedOutCount.load(), timedOut);

  // A removal waits on until the lock is free, so no entry outlives its registration.
  const std::int32_t beforeRemoval = CZorMutex::s_nTimedOutCount.load();
  // The delete blocks until the lock is free, so it needs its own thread. Once the timeout count
  // has moved, the remover has waited in vain at least once and is still trying.
  std::thread remover([&] { delete early; });
  while (CZorMutex::s_nTimedOutCount.load() == beforeRemoval) std::this_thread::yield();
  // Can read the table without the lock: the holder only spins, and the remover cannot get in yet.
  EXPECT_EQ(registry.m_table[host].size(), 1u);
  release = true;
  remover.join();
  holder.join();
  SetZorWaitFunction(previous);
  EXPECT_EQ(registry.m_table.count(Host(L"late", 1)), 0u);
  EXPECT_TRUE(registry.m_table[host].empty());
}

TEST(InterfaceHolders, QueryAndRelease) {
  Held a;
  {
    // The query adds one reference next to the one in Held, hence 2, and drops it at the end of
    // the scope.
    tsl::TInterfaceQuery<IRegisteredThing, IID_IRegisteredThing> q(a.thing->Unknown());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Value(), 7);
    EXPECT_EQ(a.thing->GetRefCount(), 2);
  }
  EXPECT_EQ(a.thing->GetRefCount(), 1);
  tsl::TInterfaceQuery<IRegisteredThing, IID_IRegisteredThing> none(nullptr);
  EXPECT_FALSE(none);
  tsl::TInterfaceQuery<IRegisteredThing, tsl::IID_IMediaInfo> wrong(a.thing->Unknown());
  EXPECT_FALSE(wrong);
  EXPECT_EQ(wrong.get(), nullptr);
  EXPECT_EQ(a.thing->GetRefCount(), 1);
}

}  // namespace
