/*
 * Exchanges messages with another program over TCP, each message behind a four-byte length.
 * Outgoing messages are posted to the object's command queue, whose thread calls OnDispatchCommand
 * and SendData; incoming ones are read by worker threads that SetupServer starts and are offered
 * to the registered handlers, then to the window. A persistent link keeps one connection and
 * answers on it, while the other kind takes a connection per message. Readers, StopListener and
 * SetupServer share the listening socket and the reference-counted exchanges under m_exchangeLock.
 * Initialize has to come before SetupServer, which copies the window into the exchange.
 */
#include "viewer/transports/integration_socket.h"

#include <cstdlib>

#include "platform/base/text.h"
#include "platform/ui/window.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/sample_allocator.h"
#include "viewer/transports/worker_start.h"
#include "viewer/core/debug_trace.h"

namespace {

// Five minutes, the longest wait for reader threads to end, in StopListener and again in the
// destructor.
constexpr DWORD kStopWaitMs = 300000;

std::wstring W(const std::string& s) { return plat::Utf8ToWide(s); }

// A memory stream holding the bytes (an empty one for none); null when it cannot be made.
tsl::IMediaSample* NewStream(const std::vector<std::uint8_t>* bytes) {
  // The caller owns the returned reference. The class used here is registered by the link's
  // constructor, before any command can be posted.
  void* out = nullptr;
  if (FAILED(TessalCreateInstance(CLSID_HeapMediaSample, nullptr, 0, tsl::IID_IMediaSample, &out)) ||
      !out)
    return nullptr;
  auto* stream = static_cast<tsl::IMediaSample*>(out);
  if (bytes && !bytes->empty()) {
    const auto n = static_cast<std::uint32_t>(bytes->size());
    // Any result other than S_OK counts as a failure, success codes included, so a stream that is
    // handed out holds all the bytes.
    if (stream->Write(bytes->data(), n, 0, n) != S_OK) {
      stream->Release();
      return nullptr;
    }
  }
  return stream;
}

// Loops because TCP may deliver a message in pieces. A close by the peer gives ISC_PEER_CLOSED
// even when some of the bytes had arrived; `out` is then partly filled.
bool ReceiveExactly(plat::Socket s, std::uint8_t* out, std::size_t size, int* status) {
  std::size_t got = 0;
  while (got < size) {
    const long n = plat::ReceiveSocket(s, out + got, size - got);
    if (n == 0) {
      *status = ISC_PEER_CLOSED;
      return false;
    }
    if (n < 0) {
      *status = ISC_READ_ERROR;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// ---- error stack and registry

void SErrorStack::AddError(int code, const std::wstring& text) {
  std::lock_guard<std::mutex> hold(m_errorLock);
  m_errors.push_back({code, text});
}

// Returns a copy, so the caller can walk the entries while other threads add more.
std::vector<SErrorStack::SEntry> SErrorStack::GetErrors() {
  std::lock_guard<std::mutex> hold(m_errorLock);
  return m_errors;
}

void SErrorStack::ClearErrors() {
  std::lock_guard<std::mutex> hold(m_errorLock);
  m_errors.clear();
}

void CIntegrationCommandRegistry::AddHandler(IIntegrationCommandHandler* handler) {
  std::lock_guard<std::mutex> hold(m_handlerLock);
  if (handler) m_handlers.insert(handler);
}

void CIntegrationCommandRegistry::RemoveHandler(IIntegrationCommandHandler* handler) {
  std::lock_guard<std::mutex> hold(m_handlerLock);
  m_handlers.erase(handler);
}

int CIntegrationCommandRegistry::OfferMessage(SOCKCOMM_THREAD_EXCHANGE* exchange, int status) {
  std::set<IIntegrationCommandHandler*> copy;
  {
    std::lock_guard<std::mutex> hold(m_handlerLock);
    // The handlers are called on a copy and without the lock, so that a handler may add or remove
    // handlers from inside its call. One removed meanwhile can still get this message.
    copy = m_handlers;
  }
  for (IIntegrationCommandHandler* h : copy) {
    try {
      // The first non-zero result ends the round and becomes the answer. The set is ordered by
      // pointer, so the order of registration does not decide who is asked first.
      if (const int r = h->OnMessage(exchange, status)) return r;
    } catch (...) {
      // An exception must not leave the reader thread; it counts as a non-zero answer and later
      // handlers are not asked.
      return E_FAIL;
    }
  }
  return 0;
}

int CIntegrationCommandRegistry::OfferDisconnect(SOCKCOMM_THREAD_EXCHANGE* exchange) {
  std::set<IIntegrationCommandHandler*> copy;
  {
    std::lock_guard<std::mutex> hold(m_handlerLock);
    copy = m_handlers;
  }
  // As in OfferMessage, a non-zero result or an exception keeps the remaining handlers from being
  // told.
  for (IIntegrationCommandHandler* h : copy) {
    try {
      if (const int r = h->OnDisconnect(exchange)) return r;
    } catch (...) {
      return E_FAIL;
    }
  }
  return 0;
}

// ---- the link

CIntegrationSocketComm::CIntegrationSocketComm(bool persistent, std::uint32_t maxMessageBytes)
    : CCommandQueue("CIntegrationSocketCommCommandQueue"),
      m_persistent(persistent),
      m_maxMessageBytes(maxMessageBytes ? maxMessageBytes : kDefaultMaxMessageBytes) {
  // A function-local static, so the registration runs once per process however many links are
  // made.
  static const bool registered = (tsl::TslRegisterSampleClasses(), true);  // the memory streams
  (void)registered;
  // Comes last, since the queue's thread may use the members as soon as it runs.
  StartThread();
}

CIntegrationSocketComm::~CIntegrationSocketComm() {
  // Set first, so that a one-message reader reaching its next check neither accepts a connection
  // nor starts a successor.
  m_closing = true;
  StopThread(true);  // before the members the handler uses are gone
  StopListener();
  DisconnectClient();
  m_threadManager.Close(kStopWaitMs);
}

bool CIntegrationSocketComm::Initialize(plat::ui::Hwnd window, unsigned int message,
                                        bool synchronousNotify) {
  // SetupServer copies the window and message into the exchange, so a later change does not reach
  // a server already started. m_synchronousNotify is read afresh for each message.
  m_window = window;
  m_message = message;
  m_synchronousNotify = synchronousNotify;
  if (const int e = plat::SocketStartup()) {
    AddSocketError(L"WSAStartup in Initialize failed", e);
    return false;
  }
  m_initialised = true;
  return true;
}

void CIntegrationSocketComm::AddSocketError(const wchar_t* what, int code) {
  // 0 stands for the last socket error. A caller that has to close a socket first saves the code
  // and passes it, because closing may change the last error.
  if (code == 0) code = plat::SocketError();
  const std::string description = plat::SocketErrorText(code);
  std::wstring text = std::wstring(what) + L", Error Code: " + std::to_wstring(code) + L", Description: ";
  text += description.empty() ? L"FormatMessage failed, error description unavailable" : W(description);
  AddError(code, text);
}

void CIntegrationSocketComm::SetReady(bool ready) {
  if (ready) {
    m_readyEvent.Set();
  } else {
    m_readyEvent.Reset();
  }
}

// A wait of 0 polls the event, so this does not block.
bool CIntegrationSocketComm::IsReady() { return m_readyEvent.Wait(0) == WAIT_OBJECT_0; }

// Tells whether a client socket is kept, not whether the peer still answers; a lost peer is
// noticed at the next send. Sends that open a socket of their own do not show here.
bool CIntegrationSocketComm::IsConnected() {
  std::lock_guard<std::mutex> hold(m_clientLock);
  return m_clientSocket != plat::kInvalidSocket;
}

bool CIntegrationSocketComm::IsListening() {
  return m_readerRunning.load() && m_listenSocket.load() != plat::kInvalidSocket;
}

int CIntegrationSocketComm::WriteMessage(plat::Socket s, const std::vector<std::uint8_t>& payload,
                                         bool littleEndian) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  // Length and payload go into one buffer. A payload of 258 bytes is announced as 02 01 00 00 in
  // little-endian order and as 00 00 01 02 otherwise; an empty payload still sends four zero
  // bytes.
  std::vector<std::uint8_t> buffer(4 + payload.size());
  for (int i = 0; i < 4; ++i) {
    const int shift = littleEndian ? 8 * i : 8 * (3 - i);
    buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((n >> shift) & 0xFF);
  }
  std::copy(payload.begin(), payload.end(), buffer.begin() + 4);
  std::size_t sent = 0;
  // A send may take part of the buffer, so the rest is sent again from where it stopped.
  while (sent < buffer.size()) {
    const long k = plat::SendSocket(s, buffer.data() + sent, buffer.size() - sent);
    // The fallback code keeps a failed send from returning 0, which callers take for success.
    if (k <= 0) return plat::SocketError() ? plat::SocketError() : plat::WSAECONNRESET;
    sent += static_cast<std::size_t>(k);
  }
  return 0;
}

int CIntegrationSocketComm::ReadMessage(plat::Socket s, std::vector<std::uint8_t>& payload,
                                        bool littleEndian, std::uint32_t maxBytes) {
  payload.clear();
  std::uint8_t head[4];
  int status = 0;
  if (!ReceiveExactly(s, head, 4, &status)) return status;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = littleEndian ? 8 * i : 8 * (3 - i);
    n |= static_cast<std::uint32_t>(head[i]) << shift;
  }
  const auto length = static_cast<std::int32_t>(n);
  // Lengths of 0x80000000 and more turn negative as a signed number and are refused before
  // anything is allocated.
  if (length < 0) return ISC_READ_ERROR;
  // The body stays unread on the socket, so the next four bytes would not be a length. The callers
  // give up the connection after this status.
  if (static_cast<std::uint32_t>(length) > maxBytes) return ISC_TOO_LONG;
  // An empty message is a success with an empty payload; the callers tell it from a failure by the
  // status.
  if (length == 0) return 0;
  try {
    payload.resize(static_cast<std::size_t>(length));
  } catch (...) {
    return ISC_READ_ERROR;
  }
  if (!ReceiveExactly(s, payload.data(), payload.size(), &status)) {
    // Drops the half-filled buffer so that no caller sees part of a message.
    payload.clear();
    return status;
  }
  return 0;
}

bool CIntegrationSocketComm::SetupClient(const std::wstring& host, const std::wstring& port,
                                         plat::Socket* outSocket, bool connect) {
  // Without `connect` the peer is remembered for later sends and the link becomes ready. If host
  // or port is empty nothing is stored, yet the result is true.
  if (!connect) {
    if (!host.empty() && !port.empty()) {
      std::lock_guard<std::mutex> hold(m_clientLock);
      m_peerHost = plat::WideToUtf8(host);
      m_peerPort = plat::WideToUtf8(port);
      m_readyEvent.Set();
    }
    return true;
  }
  std::string h, p;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    // An empty host or port falls back to the remembered one; SendData relies on this by passing
    // both empty. The values are copied so that the lock is not held while connecting.
    h = host.empty() ? m_peerHost : plat::WideToUtf8(host);
    p = port.empty() ? m_peerPort : plat::WideToUtf8(port);
  }
  plat::SocketAddress address;
  if (const int e = plat::ResolveAddress(h, p, false, &address)) {
    AddSocketError(L"Getaddrinfo in SetupClient failed", e);
    return false;
  }
  const plat::Socket s = plat::CreateTcpSocket();
  if (s == plat::kInvalidSocket) {
    AddSocketError(L"Socket in SetupClient failed", 0);
    return false;
  }
  if (!plat::ConnectSocket(s, address)) {
    // Saved before the shutdown and close below, which may replace the last error.
    const int e = plat::SocketError();
    plat::ShutdownSocket(s);
    plat::CloseSocket(s);
    AddSocketError(L"Connect in SetupClient failed", e);
    if (outSocket) *outSocket = plat::kInvalidSocket;
    return false;
  }
  // With outSocket the caller owns the new socket and must close it. Otherwise it becomes the kept
  // client socket and the former one is closed. The ready event is not set here, so SetReady has
  // to follow before ordinary sends are accepted.
  if (outSocket) {
    *outSocket = s;
  } else {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_clientSocket != plat::kInvalidSocket) plat::CloseSocket(m_clientSocket);
    m_clientSocket = s;
  }
  return true;
}

bool CIntegrationSocketComm::SetupServer(const std::wstring& host, const std::wstring& port,
                                         int* outPort) {
  // Marks that there is no port until the socket really listens.
  m_port = -100;
  plat::SocketAddress address;
  // A one-message server is for programs on this machine only.
  const std::string h = m_persistent ? plat::WideToUtf8(host) : std::string("127.0.0.1");
  // Port "0" lets the system choose a free port, which is read back after the bind.
  const std::string p = port.empty() ? std::string("0") : plat::WideToUtf8(port);
  if (const int e = plat::ResolveAddress(h, p, true, &address)) {
    AddSocketError(L"Getaddrinfo in SetupServer failed", e);
    return false;
  }
  const plat::Socket s = plat::CreateTcpSocket();
  if (s == plat::kInvalidSocket) {
    AddSocketError(L"Socket in SetupServer failed", 0);
    return false;
  }
  // Stored before the bind so that StopListener can close it on each failure below.
  m_listenSocket = s;
  if (!plat::BindSocket(s, address)) {
    const int e = plat::SocketError();
    StopListener();
    AddSocketError(L"Bind in SetupServer failed", e);
    return false;
  }
  int bound = address.port;
  if (bound == 0) {
    bound = plat::SocketLocalPort(s);
    if (bound == 0) {
      const int e = plat::SocketError();
      StopListener();
      AddSocketError(L"Getsockname in SetupServer failed", e);
      return false;
    }
  }
  if (!plat::ListenSocket(s, 0)) {
    const int e = plat::SocketError();
    StopListener();
    AddSocketError(L"Listen in SetupServer failed", e);
    return false;
  }
  m_port = bound;
  if (outPort) *outPort = bound;
  // The reference the exchange is born with belongs to the set m_exchanges; StartReader takes
  // another for the thread.
  auto* exchange = new SOCKCOMM_THREAD_EXCHANGE;
  exchange->listening = s;
  exchange->window = m_window;
  exchange->message = m_message;
  exchange->owner = this;
  {
    CLock hold(&m_exchangeLock);
    m_exchanges.insert(exchange);
  }
  // StopListener leaves the event set, and a reader started with it set would end without serving
  // anyone.
  m_stopEvent.Reset();
  // Set before the thread starts, because the reader clears the flag itself and may do so before
  // StartReader returns.
  m_readerRunning = true;
  if (!StartReader(exchange)) {
    m_readerRunning = false;
    StopListener();
    AddError(-1, L"Failed to begin reader thread in CIntegrationSocketComm");
    // StopListener has normally emptied the set and released the exchange by now; RemoveExchange
    // then finds nothing and releases nothing, so the reference is not given back twice.
    RemoveExchange(exchange);
    return false;
  }
  return true;
}

bool CIntegrationSocketComm::StartReader(SOCKCOMM_THREAD_EXCHANGE* exchange) {
  // Taken before the start, since the thread may finish and release it before StartWorker returns.
  // It is given back here if no thread was started.
  exchange->AddRef();  // the reader's
  const bool ok = StartWorker(
      m_persistent ? "PersistentReadingThread" : "FennickReadingThread", &m_threadManager,
      m_persistent ? &CIntegrationSocketComm::PersistentReader : &CIntegrationSocketComm::OneMessageReader,
      exchange);
  if (!ok) exchange->Release();
  return ok;
}

void CIntegrationSocketComm::CloseConnectionOf(SOCKCOMM_THREAD_EXCHANGE* exchange) {
  // StopListener shuts connections down under the same lock, so it cannot touch a socket number
  // that was closed here. The reset value makes a second call do nothing.
  CLock hold(&m_exchangeLock, INFINITE);
  if (exchange->connection != plat::kInvalidSocket) {
    plat::ShutdownSocket(exchange->connection);
    plat::CloseSocket(exchange->connection);
    exchange->connection = plat::kInvalidSocket;
  }
}

void CIntegrationSocketComm::RemoveExchange(SOCKCOMM_THREAD_EXCHANGE* exchange) {
  bool found = false;
  {
    CLock hold(&m_exchangeLock, LockTimeOut);
    if (hold.IsTimeOut()) return;
    // Whoever takes the exchange out of the set releases the set's reference. StopListener empties
    // the set under the same lock, so one of the two does it and not both.
    found = m_exchanges.erase(exchange) > 0;
  }
  if (found) exchange->Release();  // the set's
}

void CIntegrationSocketComm::CloseListening() {
  CLock hold(&m_exchangeLock, INFINITE);
  // Swapping in the invalid value gives the socket to a single caller: the reader's end and
  // StopListener may both come here, and the second finds nothing to close.
  const plat::Socket s = m_listenSocket.exchange(plat::kInvalidSocket);
  if (s != plat::kInvalidSocket) {
    plat::ShutdownSocket(s);
    plat::CloseSocket(s);
  }
}

// Serves a single connection until a stop, a close by the peer or an error, then closes the
// listening socket as well. Another client needs a new SetupServer.
int CIntegrationSocketComm::PersistentReader(void* argument) {
  auto* exchange = static_cast<SOCKCOMM_THREAD_EXCHANGE*>(argument);
  CIntegrationSocketComm* self = exchange->owner;
  const plat::Socket c = plat::AcceptSocket(exchange->listening);
  if (c == plat::kInvalidSocket) {
    self->AddSocketError(L"Fail to connect to Vq client", 0);
  } else {
    {
      // Published under the lock so that StopListener can find the connection and shut it down,
      // which ends a blocked read.
      CLock hold(&self->m_exchangeLock, INFINITE);
      exchange->connection = c;
    }
    while (self->m_stopEvent.Wait(0) != WAIT_OBJECT_0) {
      if (!self->ReadDataFromSocket(exchange)) break;
    }
    // A stop that was asked for is not recorded here as a lost client.
    if (self->m_stopEvent.Wait(0) != WAIT_OBJECT_0)
      self->AddError(ISC_PEER_CLOSED, L"Vq client is not connected");
    self->EndConnection(exchange);
  }
  self->CloseConnectionOf(exchange);
  self->CloseListening();
  self->RemoveExchange(exchange);
  self->m_readerRunning = false;
  // Last, because the exchange may be deleted with it; the reference is the one StartReader took.
  exchange->Release();
  return 0;
}

// Each thread accepts one connection, starts a successor on the same listening exchange and then
// serves its own message. When the accept fails or a stop is set, no successor starts and the
// chain ends.
int CIntegrationSocketComm::OneMessageReader(void* argument) {
  auto* listening = static_cast<SOCKCOMM_THREAD_EXCHANGE*>(argument);
  CIntegrationSocketComm* self = listening->owner;
  // Each connection gets an exchange of its own, so the received bytes and replies of overlapping
  // connections do not mix. The listening one is passed on to the next reader.
  auto* exchange = new SOCKCOMM_THREAD_EXCHANGE;
  exchange->listening = listening->listening;
  exchange->window = listening->window;
  exchange->message = listening->message;
  exchange->owner = self;
  {
    CLock hold(&self->m_exchangeLock, INFINITE);
    self->m_exchanges.insert(exchange);
    // Two references are held from here: the set's, released by RemoveExchange, and this thread's,
    // released at the end.
    exchange->AddRef();  // the set's
  }
  plat::Socket c = plat::kInvalidSocket;
  if (!self->m_closing && self->m_stopEvent.Wait(0) != WAIT_OBJECT_0)
    c = plat::AcceptSocket(exchange->listening);
  // Only the first reader tells whether the server listens.
  self->m_readerRunning = false;
  if (c != plat::kInvalidSocket) {
    {
      CLock hold(&self->m_exchangeLock, INFINITE);
      exchange->connection = c;
    }
    // Checked again because a stop may have come while the thread was blocked in accept; a
    // successor started now would outlive the request to stop.
    if (!self->m_closing && self->m_stopEvent.Wait(0) != WAIT_OBJECT_0) {
      // Started before the message is read, so that a slow sender or handler does not hold up the
      // next connection.
      self->StartReader(listening);  // the next connection
      self->ReadDataFromSocket(exchange);
      self->EndConnection(exchange);
    }
    self->CloseConnectionOf(exchange);
  }
  self->RemoveExchange(exchange);
  exchange->Release();
  listening->Release();
  return 0;
}

bool CIntegrationSocketComm::ReadDataFromSocket(SOCKCOMM_THREAD_EXCHANGE* exchange) {
  exchange->received.clear();
  exchange->reply.clear();
  plat::Socket c;
  {
    CLock hold(&m_exchangeLock, INFINITE);
    c = exchange->connection;
  }
  const int status = ReadMessage(c, exchange->received, m_persistent, m_maxMessageBytes);
  // Handlers are asked before the status is examined, so they also learn of failed reads and empty
  // messages. For those the result is not used.
  const int result = OfferMessage(exchange, status);
  if (status == ISC_PEER_CLOSED) {
    AddError(ISC_PEER_CLOSED, L"Vq client is not connected");
    return false;
  }
  if (status == ISC_TOO_LONG) {
    // Has a text of its own because the socket reports no error for a message over the limit.
    AddError(plat::WSAEMSGSIZE, L"ReadDataFromSocket in reader thread failed, Error Code: " +
                                    std::to_wstring(plat::WSAEMSGSIZE) +
                                    L", Description: the message is longer than " +
                                    std::to_wstring(m_maxMessageBytes) + L" bytes");
    return false;
  }
  if (status != 0) {
    AddSocketError(L"ReadDataFromSocket in reader thread failed", 0);
    return false;
  }
  // An empty message gets no answer and is not passed to the window, and the connection goes on.
  if (exchange->received.empty()) return true;
  int answer = result;
  // The window is asked when no handler gave a non-zero result.
  if (result == 0 && exchange->window) {
    const auto wParam = reinterpret_cast<plat::ui::win::WPARAM>(exchange);
    if (m_synchronousNotify) {
      // Waits for the window, which gets the exchange in wParam and can fill its reply before
      // returning ISC_REPLY.
      answer = static_cast<int>(plat::ui::SendMessage(exchange->window, exchange->message, wParam, 0));
    } else {
      plat::ui::PostMessage(exchange->window, exchange->message, wParam, 0);
      // A posted message has no result yet, so the peer gets the empty answer at once.
      answer = 0;
    }
  }
  static const std::vector<std::uint8_t> kEmpty;
  // Any answer but ISC_REPLY sends an empty message, even if a reply was filled in, because the
  // peer waits for an answer to each message.
  const std::vector<std::uint8_t>& out = answer == ISC_REPLY ? exchange->reply : kEmpty;
  if (const int e = WriteMessage(c, out, m_persistent)) {
    AddSocketError(L"SendMessage failed", e);
    return false;
  }
  return true;
}

void CIntegrationSocketComm::EndConnection(SOCKCOMM_THREAD_EXCHANGE* exchange) {
  if (!exchange->window) return;
  // A wParam of 0 in place of an exchange tells the window that the connection has ended.
  plat::ui::SendMessage(exchange->window, exchange->message, 0, 0);
  OfferDisconnect(exchange);
}

void CIntegrationSocketComm::StopListener() {
  DebugTrace(L"CIntegrationSocketComm::StopListener() \n");
  // Set before the sockets are shut down, so that a reader woken by the shutdown finds the event
  // set and does not carry on.
  m_stopEvent.Set();
  {
    CLock hold(&m_exchangeLock, INFINITE);
    // The sockets are shut down but not closed here: each reader closes its own connection after
    // it wakes.
    for (SOCKCOMM_THREAD_EXCHANGE* e : m_exchanges)
      if (e->connection != plat::kInvalidSocket) plat::ShutdownSocket(e->connection);
    const plat::Socket s = m_listenSocket.load();
    if (s != plat::kInvalidSocket) plat::ShutdownSocket(s);  // wakes a reader in accept
  }
  // Waits without the lock, which the readers need in order to finish. If the wait fails the
  // exchanges stay listed, because a reader may still be using them.
  if (m_threadManager.Close(kStopWaitMs)) {
    // No reader is left: the exchanges still listed are the listening ones.
    std::set<SOCKCOMM_THREAD_EXCHANGE*> left;
    {
      CLock hold(&m_exchangeLock, INFINITE);
      // Taking the whole set out at once lets the exchanges be closed and released without holding
      // the lock around the loop.
      left.swap(m_exchanges);
    }
    for (SOCKCOMM_THREAD_EXCHANGE* e : left) {
      CloseConnectionOf(e);
      e->Release();
    }
  }
  CloseListening();
  m_readerRunning = false;
}

// Leaves the ready event alone; SendData resets it itself after a failure.
void CIntegrationSocketComm::DisconnectClient() {
  std::lock_guard<std::mutex> hold(m_clientLock);
  if (m_clientSocket != plat::kInvalidSocket) {
    plat::ShutdownSocket(m_clientSocket);
    plat::CloseSocket(m_clientSocket);
    m_clientSocket = plat::kInvalidSocket;
  }
}

bool CIntegrationSocketComm::PostMessage(int command, int parameter,
                                         const std::vector<std::uint8_t>& payload, bool replace) {
  if (!IsReady()) {
    DebugTrace(L"CIntegrationSocketComm::PostMessage(): Attempt to send message before system is ready\n");
    return false;
  }
  // Comes before the new command is posted, so it cannot remove that one.
  if (replace) RemoveCommands(parameter);
  if (payload.empty()) {
    // A send needs bytes, while other commands, such as ISC_STOP_LISTENER, may go without a
    // payload.
    if (command == ISC_SEND) return false;
    return Post(command, parameter) == 0;
  }
  tsl::IMediaSample* stream = NewStream(&payload);
  if (!stream) return false;
  const HRESULT hr = Post(command, parameter, 0, 0, 0, 0, stream);
  stream->Release();  // the command holds its own
  // True means that the command was queued, not that the message reached the peer.
  return hr == 0;
}

bool CIntegrationSocketComm::SendMessage(const std::vector<std::uint8_t>& payload) {
  if (!IsReady()) {
    DebugTrace(L"CIntegrationSocketComm::SendMessage(): Attempt to send message before system is ready\n");
    return false;
  }
  if (payload.empty()) return false;
  tsl::IMediaSample* stream = NewStream(&payload);
  if (!stream) return false;
  // Passes INFINITE where PostMessage passes 0. No answer stream is given, so a reply from the
  // peer is read and dropped.
  const HRESULT hr = Post(ISC_SEND, 0, 0, 0, 0, INFINITE, stream);
  stream->Release();
  return hr == 0;
}

bool CIntegrationSocketComm::SendMessageWithConfirmation(const std::vector<std::uint8_t>& payload,
                                                         std::vector<std::uint8_t>& reply,
                                                         bool skipReady) {
  // skipReady allows a first exchange on a link that is not ready yet; a non-empty reply to it
  // makes the link ready in SendData.
  if (!skipReady && !IsReady()) {
    DebugTrace(L"CIntegrationSocketComm::SendMessageWithConfirmation(): Attempt to send message before system is ready\n");
    return false;
  }
  reply.clear();
  if (payload.empty()) return false;
  tsl::IMediaSample* stream = NewStream(&payload);
  tsl::IMediaSample* answer = NewStream(nullptr);
  // Either stream may have failed alone, so the one that exists has to be released.
  if (!stream || !answer) {
    if (stream) stream->Release();
    if (answer) answer->Release();
    return false;
  }
  const HRESULT hr = Post(ISC_SEND, 0, 0, 0, 0, INFINITE, stream, answer);
  if (hr != 0) {
    DebugTrace(L"CIntegrationSocketComm::SendMessageWithConfirmation(): TIMEOUT\n");
  } else {
    // Relies on Post coming back after the command has run, since SendData fills the answer stream
    // on the queue's thread.
    reply = ReadStreamBytes(answer);
  }
  stream->Release();
  answer->Release();
  return hr == 0;
}

int CIntegrationSocketComm::OnDispatchCommand(SCommandObject* command) {
  int result = 0;
  if (command && command->code == ISC_SEND) {
    // objects[0] is the payload and objects[1] the answer stream, in the order Post was given
    // them; the second is empty for sends that want no reply.
    const std::vector<std::uint8_t> payload = ReadStreamBytes(command->objects[0]);
    result = SendData(payload, command->objects[1]) ? 0 : static_cast<int>(E_FAIL);
  } else if (command && command->code == ISC_STOP_LISTENER) {
    StopListener();
  }
  // The base class gets each command, a null one included, after the work here has finished with
  // the command's streams.
  CCommandQueue::OnDispatchCommand(command);
  return result;
}

bool CIntegrationSocketComm::SendData(const std::vector<std::uint8_t>& payload, IUnknown* replyStream) {
  m_sendMutex.TryLock(INFINITE);
  m_sendMutex.Unlock();
  plat::Socket s = plat::kInvalidSocket;
  bool kept = false;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    // A persistent link uses the kept socket and nothing else. The other kind prefers a kept
    // socket and otherwise connects to the remembered peer for this one message. `kept` also
    // decides who closes the socket later.
    if (m_persistent || m_clientSocket != plat::kInvalidSocket) {
      s = m_clientSocket;
      kept = true;
    }
  }
  if (kept && s == plat::kInvalidSocket) return false;
  if (!kept && !SetupClient(L"", L"", &s, true)) return false;

  if (const int e = WriteMessage(s, payload, m_persistent)) {
    DebugTrace(L"Socket failed with error: %d\n", e);
    AddSocketError(L"SendMessage failed", e);
    if (kept) {
      DisconnectClient();
    } else {
      plat::CloseSocket(s);
    }
    // Ordinary sends are refused from here until SetReady or a newly stored peer makes the link
    // ready again.
    m_readyEvent.Reset();
    return false;
  }
  std::vector<std::uint8_t> reply;
  if (m_persistent) {
    // The answer is read even if nobody asked for it; left on the connection, it would be taken
    // for the answer to the next message.
    const int status = ReadMessage(s, reply, true, m_maxMessageBytes);
    if (status != 0) {
      if (status == ISC_PEER_CLOSED) {
        AddError(ISC_PEER_CLOSED, L"Other Side Disconnected!");
      } else {
        AddSocketError(L"SendMessageWithConfirmation failed in ReadDataFromSocket failed", 0);
      }
      DisconnectClient();
      m_readyEvent.Reset();
      return false;
    }
    if (replyStream && !reply.empty()) {
      void* out = nullptr;
      // The connection is still good at this point, so a failure to store the reply fails the call
      // without disconnecting.
      if (FAILED(replyStream->QueryInterface(tsl::IID_IMediaSample, &out)) || !out) return false;
      auto* sample = static_cast<tsl::IMediaSample*>(out);
      const auto n = static_cast<std::uint32_t>(reply.size());
      const HRESULT hr = sample->Write(reply.data(), n, 0, n);
      sample->Release();
      if (hr != S_OK) return false;
      m_readyEvent.Set();
    }
    return true;
  }
  if (!kept) {
    const int status = ReadMessage(s, reply, false, m_maxMessageBytes);
    // The socket served this one message, so it is closed whether or not the answer could be read.
    plat::ShutdownSocket(s);
    plat::CloseSocket(s);
    if (status != 0) {
      AddSocketError(L"SendMessageWithConfirmation failed in ReadDataFromSocket failed", 0);
      return false;
    }
    const std::string text(reply.begin(), reply.end());
    // The answer is a number as text, and 0 means success. atoi also gives 0 for an empty text, so
    // the empty answer of a one-message server counts as success, while "5" does not.
    return std::atoi(text.c_str()) == 0;
  }
  // A kept socket of a link that is not persistent: the message was written and no answer is read.
  return true;
}

// ---- text helpers

bool Utf8BytesToWide(const std::vector<std::uint8_t>& bytes, std::wstring& out) {
  out.clear();
  // Empty input gives false with `out` cleared, so true also means that there was something to
  // convert.
  if (bytes.empty()) return false;
  return plat::TryUtf8ToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
}

std::vector<std::uint8_t> WideToUtf8Bytes(const std::wstring& text) {
  const std::string s = plat::WideToUtf8(text);
  // The bytes carry no terminating zero; the message length tells where they end.
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

bool ContainsText(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// The key has to include its closing bracket: "<id>" in "<id>42</id>" gives "42". The first
// occurrence counts, an empty value is a success, and on failure `value` keeps its old content.
bool ExtractValue(const std::wstring& text, const std::wstring& key, std::wstring& value) {
  const std::size_t k = text.find(key);
  if (k == std::wstring::npos) return false;
  const std::size_t start = k + key.size();
  const std::size_t end = text.find(L'<', start);
  if (end == std::wstring::npos) return false;
  value = text.substr(start, end - start);
  return true;
}

// Returns a copy, so the bytes outlive the stream. A null stream, one of another type and an empty
// one all give an empty result, which the caller cannot tell apart.
std::vector<std::uint8_t> ReadStreamBytes(IUnknown* stream) {
  std::vector<std::uint8_t> out;
  if (!stream) return out;
  void* p = nullptr;
  if (FAILED(stream->QueryInterface(tsl::IID_IMediaSample, &p)) || !p) return out;
  auto* sample = static_cast<tsl::IMediaSample*>(p);
  std::uint8_t* data = nullptr;
  const std::uint32_t n = sample->GetActualDataLength();
  if (n > 0 && sample->GetPointer(&data) == S_OK && data) out.assign(data, data + n);
  sample->Release();
  return out;
}
