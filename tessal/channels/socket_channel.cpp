/*
 * Runs the header-and-bytes exchange over a TcpStream that the channel owns. Senders build the
 * header block from the map under m_mutex, let the mutex go and pass the bytes to WriteRaw, which
 * takes it again; ReadHeader and ReadData hold it for the whole read. m_connectionLock guards just
 * the pointer, so Abort can reach a stream on which another thread is blocked. A connection must
 * be attached before Connect or a transfer. Once Abort has set m_bClosed nothing clears it, so
 * later transfers on that channel fail.
 */
#include "tessal/channels/socket_channel.h"

#include <new>
#include <string>

#include "platform/base/clock.h"
#include "platform/net/socket.h"
#include "platform/net/tcp_stream.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"

namespace tsl {

namespace {

constexpr std::uint32_t kReadPiece = 65535;

// A function-local static is built on first use, so a channel created during static initialisation
// still finds a ready lock.
CZorMutex& LiveLock() {
  static CZorMutex lock;
  return lock;
}
std::int32_t g_nLive = 0;

// Startup runs under the lock when the count leaves zero, so a second thread creating a channel
// waits here until it has finished.
void CountChannel(int delta) {
  CZorUntimedLock g(LiveLock());
  if (delta > 0 && g_nLive++ == 0) plat::SocketStartup();
  if (delta < 0) --g_nLive;
}

}  // namespace

CSocketNetworkChannel::CSocketNetworkChannel(IUnknown* outer)
    : CZorUnknown(L"CSocketNetworkChannel", outer) {
  CountChannel(+1);
}

CSocketNetworkChannel::~CSocketNetworkChannel() {
  m_bClosed.store(true);
  {
    CZorUntimedLock g(m_connectionLock);
    m_connection.reset();
  }
  CountChannel(-1);
  const std::int64_t waited = m_nWriteWaitMs.load();
  if (waited > 200)
    dprintfW(1, L"CSocketNetworkChannel: TOTAL MUTEX BLOCKING AT WRITE RAW: %d ms\n",
             static_cast<int>(waited));
}

std::int32_t CSocketNetworkChannel::LiveCount() {
  CZorUntimedLock g(LiveLock());
  return g_nLive;
}

// On success result is not written and keeps the caller's value.
IZorNonDelegatingUnknown* CSocketNetworkChannel::CreateInstance(IUnknown* outer,
                                                                HRESULT* result) {
  auto* channel = new (std::nothrow) CSocketNetworkChannel(outer);
  if (!channel && result) *result = E_OUTOFMEMORY;
  return channel;
}

HRESULT CSocketNetworkChannel::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // INetworkChannel is a base of both the client and the server face, so a direct cast would be
  // ambiguous; the client face stands for it.
  if (iid == IID_INetworkChannel || iid == IID_IClientNetworkChannel)
    return ZorGetInterface(static_cast<IClientNetworkChannel*>(this), out);
  if (iid == IID_IServerNetworkChannel)
    return ZorGetInterface(static_cast<IServerNetworkChannel*>(this), out);
  if (iid == IID_ITcpNetworkChannel)
    return ZorGetInterface(static_cast<ITcpNetworkChannel*>(this), out);
  if (iid == IID_IClass) return ZorGetInterface(static_cast<IClass*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CSocketNetworkChannel::AttachConnection(plat::TcpStream* connection) {
  CZorUntimedLock g(m_connectionLock);
  // Resetting a unique_ptr to the pointer it already holds would delete the stream and keep a
  // dangling pointer.
  if (connection && connection == m_connection.get()) return S_OK;
  m_connection.reset(connection ? connection : new plat::TcpStream);
  return S_OK;
}

// The lock is released before the caller uses the stream. Held across a blocking read, it would
// keep Abort out.
plat::TcpStream* CSocketNetworkChannel::Connection() {
  CZorUntimedLock g(m_connectionLock);
  return m_connection.get();
}

bool CSocketNetworkChannel::ReadLine(std::string* line, bool acceptNulls, char delimiter) {
  plat::TcpStream* c = Connection();
  if (m_bClosed.load() || !c) return false;
  return c->ReadLine(line, delimiter, acceptNulls, kMaxHeaderBlock);
}

bool CSocketNetworkChannel::ReadParagraph(std::string* block, char delimiter) {
  plat::TcpStream* c = Connection();
  if (m_bClosed.load() || !c) return false;
  return c->ReadParagraph(block, delimiter, kMaxHeaderBlock);
}

// Does not take m_mutex itself: ReadData calls it with the mutex held.
bool CSocketNetworkChannel::ReadRaw(void* buffer, std::uint32_t count) {
  plat::TcpStream* c = Connection();
  if (m_bClosed.load() || !c) return false;
  return c->ReadExact(buffer, count);
}

bool CSocketNetworkChannel::WriteRaw(const void* data, std::size_t count) {
  // Taken before the lock is asked for, so the difference counts the wait and not the write.
  const std::uint32_t start = plat::TickCount();
  CZorUntimedLock g(m_mutex);
  m_nWriteWaitMs.fetch_add(static_cast<std::int64_t>(plat::TickCount() - start));
  plat::TcpStream* c = Connection();
  if (m_bClosed.load() || !data || !c) return false;
  return c->WriteAll(data, count);
}

// The handshake is best effort: whether or not the peer answers, the stream is closed and the
// result is S_OK. m_mutex is held throughout, so a sender on another thread waits until the
// exchange ends.
HRESULT CSocketNetworkChannel::Close() {
  CZorUntimedLock g(m_mutex);
  plat::TcpStream* c = Connection();
  if (m_bClosed.load() || !c) return S_OK;
  if (m_bClientMode) {
    char ack[5];
    c->ReadExact(ack, sizeof ack);
  } else if (c->WriteAll("ACK\n\n", 5)) {
    char one;
    c->ReadExact(&one, 1);
  }
  c->Close();
  return S_OK;
}

HRESULT CSocketNetworkChannel::Abort() {
  // The flag goes first, so transfers that start after it are refused, and the stream's own Abort
  // then deals with one already under way. Taking m_mutex here would mean waiting for the very
  // read that is to be cancelled.
  m_bClosed.store(true);
  CZorUntimedLock g(m_connectionLock);
  if (m_connection) m_connection->Abort();
  return S_OK;
}

bool CSocketNetworkChannel::IsConnected() {
  if (m_bClosed.load()) return false;
  plat::TcpStream* c = Connection();
  return c && c->IsActive();
}

HRESULT CSocketNetworkChannel::ReadData(void* buffer, std::uint32_t length) {
  if (length == 0) return ERROR_INVALID_PARAMETER;
  if (!buffer) return E_POINTER;
  CZorUntimedLock g(m_mutex);
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::uint32_t done = 0; done < length;) {
    // A length of 70000 is read as 65535 and then 4465 bytes. If a later piece fails, the earlier
    // ones are already in the buffer.
    const std::uint32_t piece = length - done < kReadPiece ? length - done : kReadPiece;
    if (!ReadRaw(out + done, piece)) return E_FAIL;
    done += piece;
  }
  return S_OK;
}

HRESULT CSocketNetworkChannel::SendData(const void* buffer, std::uint32_t length) {
  if (!buffer) return E_POINTER;
  if (length == 0) return ERROR_INVALID_PARAMETER;
  return WriteRaw(buffer, length) ? S_OK : E_FAIL;
}

HRESULT CSocketNetworkChannel::ReadHeader() {
  CZorUntimedLock g(m_mutex);
  std::string block;
  if (!ReadParagraph(&block, '\n')) return E_FAIL;
  const std::wstring text = zor_from_utf8(block.c_str());
  // A blank block fails before ParseBlock runs, so the previous headers survive; a good block
  // replaces them all.
  if (tsl_trim(text).empty()) return E_FAIL;
  m_headers.ParseBlock(text, false);
  return S_OK;
}

HRESULT CSocketNetworkChannel::GetHeaders(IString** text, wchar_t* separator) {
  CZorUntimedLock g(m_mutex);
  // The verb line is left out of the text; GetVerb reads that entry.
  return CChannelHeaders::Text(m_headers.Headers(), L": ", L"Verb", text, separator);
}

// SetCookie and GetCookie work on the header map, so there is no cookie text to give; a cookie set
// on this channel appears in GetHeaders.
HRESULT CSocketNetworkChannel::GetCookies(IString** text, wchar_t* separator) {
  if (!text || !separator) return E_POINTER;
  *text = nullptr;
  *separator = 0;
  return S_FALSE;
}

HRESULT CSocketNetworkChannel::ClearHeaders() {
  CZorUntimedLock g(m_mutex);
  m_headers.Headers().clear();
  return S_OK;
}

HRESULT CSocketNetworkChannel::SetHeader(const wchar_t* name, const wchar_t* value) {
  CZorUntimedLock g(m_mutex);
  return CChannelHeaders::Set(m_headers.Headers(), name, value);
}

HRESULT CSocketNetworkChannel::GetHeader(const wchar_t* name, wchar_t* buffer, DWORD* length) {
  CZorUntimedLock g(m_mutex);
  return CChannelHeaders::Get(m_headers.Headers(), name, buffer, length);
}

HRESULT CSocketNetworkChannel::SetCookie(const wchar_t* name, const wchar_t* value) {
  return SetHeader(name, value);
}

HRESULT CSocketNetworkChannel::GetCookie(const wchar_t* name, wchar_t* buffer, DWORD* length) {
  return GetHeader(name, buffer, length);
}

// Walks the map without locking, so callers hold m_mutex. Verb "GET" with one header A = 1 gives
// "Verb: GET\nA: 1\n\n"; a null verb leaves out the first line, which is the response form.
std::string CSocketNetworkChannel::HeaderBlock(const wchar_t* verb) {
  std::wstring block;
  if (verb) {
    block += L"Verb: ";
    block += verb;
    block += L'\n';
  }
  for (const auto& [name, value] : m_headers.Headers()) {
    block += name;
    block += L": ";
    block += value;
    block += L'\n';
  }
  block += L'\n';
  return zor_to_utf8(block.c_str());
}

HRESULT CSocketNetworkChannel::SendRequest(const wchar_t* verb, const void* data,
                                           std::uint32_t length) {
  if (m_bClosed.load()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  std::string block;
  {
    CZorUntimedLock g(m_mutex);
    // A null verb becomes an empty one, because null would make HeaderBlock write a response
    // block.
    block = HeaderBlock(verb ? verb : L"");
  }
  if (!WriteRaw(block.data(), block.size())) return E_FAIL;
  if (length != 0 && !WriteRaw(data, length)) return E_FAIL;
  return S_OK;
}

HRESULT CSocketNetworkChannel::SendRequestEx(const wchar_t* verb, std::uint32_t length) {
  if (m_bClosed.load()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  std::string block;
  {
    CZorUntimedLock g(m_mutex);
    // The body follows through SendData. The entry stays in the map, so later blocks carry it too
    // until it is replaced or removed.
    m_headers.Headers()[L"Content-Length"] = std::to_wstring(length);
    block = HeaderBlock(verb ? verb : L"");
  }
  return WriteRaw(block.data(), block.size()) ? S_OK : E_FAIL;
}

HRESULT CSocketNetworkChannel::Connect(const wchar_t* host, std::uint16_t port, bool,
                                       std::uint32_t) {
  // Set before anything can fail; it makes Close wait for the server's bytes instead of sending
  // them.
  m_bClientMode = true;
  plat::SocketAddress address;
  if (!host || plat::ResolveAddress(zor_to_utf8(host), std::to_string(port), false, &address) != 0) {
    dprintfW(1, L"[CSocketNetworkChannel::Connect] Could not resolve host: %s\n",
             host ? host : L"");
    return E_FAIL;
  }
  // Null until AttachConnection has been called, if only with null to get a fresh stream.
  plat::TcpStream* c = Connection();
  if (!c) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  // Checked after the name lookup, so an Abort made meanwhile stops the connect.
  if (m_bClosed.load()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  return c->Connect(address) ? S_OK : E_FAIL;
}

HRESULT CSocketNetworkChannel::GetVerb(wchar_t* buffer, DWORD* length) {
  if (!length) return ERROR_INVALID_PARAMETER;
  CZorUntimedLock g(m_mutex);
  // Finds the verb that ReadHeader stored as an ordinary entry; the S_FALSE for a missing one
  // turns into E_FAIL.
  const HRESULT hr = CChannelHeaders::Get(m_headers.Headers(), L"Verb", buffer, length);
  return hr == S_OK ? S_OK : E_FAIL;
}

HRESULT CSocketNetworkChannel::SendResponseHeader() {
  if (m_bClosed.load()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  std::string block;
  {
    CZorUntimedLock g(m_mutex);
    block = HeaderBlock(nullptr);
  }
  return WriteRaw(block.data(), block.size()) ? S_OK : E_FAIL;
}

HRESULT CSocketNetworkChannel::GetClassID(const GUID** out) {
  if (!out) return E_POINTER;
  *out = &CLSID_SocketNetworkChannel;
  return S_OK;
}

std::int32_t CSocketNetworkChannel::GetClassIndex() {
  return ClassIdToIndex(&CLSID_SocketNetworkChannel);
}

}  // namespace tsl
