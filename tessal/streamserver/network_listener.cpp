/*
 * Listens on a TCP address and passes accepted connections, wrapped as server channels, to the
 * host's OnRequest. The listener's own thread binds the socket, starts the configured number of
 * connection threads and then polls, waking the accepting thread when a connection waits.
 * Connection threads take turns under the accept mutex: the one that gets a connection starts its
 * successor, releases the mutex, serves and ends. Stopping sets the shared flags, shuts the socket
 * down and wakes the waiter; the socket is closed only in the destructor, after the connection
 * threads are gone.
 */
#include "tessal/streamserver/network_listener.h"

#include <new>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/net/tcp_stream.h"
#include "platform/sync/thread.h"
#include "tessal/base/com_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/channels/socket_channel.h"
#include "tessal/server/smb_share_manager.h"
#include "tessal/server/tessal_config.h"
#include "tessal/streamserver/tessalhost.h"

namespace tsl {

namespace {

// The longest a poll or a wait for the wake event lasts, and so the delay before the stop flags
// are looked at again if a wake is missed.
constexpr DWORD kRoundMs = 5000;
constexpr DWORD kRetryMs = 1000;
constexpr DWORD kCloseMs = 20000;

// The text goes through "%s" so that percent signs in it are not read as formats.
void Colored(int level, const wchar_t* colour, const std::wstring& text) {
  CTslConsole::SetTextColor(colour);
  dprintfW(level, L"%s", text.c_str());
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
}

const wchar_t* AcceptPrefix() {
  return Conf::IsServerBuild() ? L"CNetworkConnectionListener::Accept(): "
                               : L"[CNetworkConnectionListener::Accept()] ";
}

}  // namespace

// One connection thread: accepts while it holds the accept mutex, then serves what it
// accepted and ends.
class CNetworkConnectionListener::CConnectionThread : public CWorkerThread {
 public:
  explicit CConnectionThread(CNetworkConnectionListener* listener)
      : CWorkerThread("Tessalhost::NetworkConnectionThread", &listener->m_connections, &Main,
                      nullptr),
        m_pListener(listener) {
    m_pArgument = this;
    // Counted from construction, not from the start of the thread, so the listener's destructor
    // also waits for an object whose start is still under way.
    ++listener->m_nThreads;
  }
  ~CConnectionThread() override { --m_pListener->m_nThreads; }

  // The flag is set before the wake, so a woken thread finds it. The lock keeps the channel alive
  // during Abort, because Serve clears m_pChannel under the same lock before it releases the
  // channel.
  void Terminate() override {
    CWorkerThread::Terminate();
    m_pListener->Wake();
    CZorUntimedLock g(m_lock);
    if (m_pChannel) static_cast<INetworkChannel*>(static_cast<IServerNetworkChannel*>(m_pChannel))->Abort();
  }

 private:
  static DWORD Main(void* argument) {
    static_cast<CConnectionThread*>(argument)->Body();
    return 0;
  }

  void Body() {
    plat::SetCurrentThreadName("NetworkConnectionThread");
    CNetworkConnectionListener& l = *m_pListener;
    // Only the holder accepts; the other idle connection threads block here.
    l.m_acceptMutex.Lock();
    bool holding = true;
    while (!IsTerminated() && l.m_bStop.load() == 0) {
      if (l.m_bClosing.load() != 0) break;
      // The cap: the next connection waits until one ends.
      if (l.m_nServing.load() >= kMaxConnections) {
        plat::Sleep(5);
        continue;
      }
      // The reset must come before the accept. A wake that arrives after an empty accept then
      // stays set and ends the wait below at once; resetting later would erase it and could leave
      // the connection waiting up to 5 seconds.
      l.m_evWake.ResetEvent();
      const plat::Socket s = plat::AcceptSocket(l.m_socket.load());
      if (s != plat::kInvalidSocket) {
        // Counted before the mutex is released, so the next holder sees this connection when it
        // checks the cap.
        ++l.m_nServing;
        // The successor replaces this thread, which won't accept again. If it can't be started,
        // the accepted connection is still served.
        if (l.StartConnectionThread() != S_OK)
          dprintfW(1, L"CNetworkConnectionThread: could not start the next connection thread\n");
        l.m_acceptMutex.Unlock();
        holding = false;
        Serve(s);
        --l.m_nServing;
        break;
      }
      const int error = plat::SocketError();
      if (error != plat::WSAEWOULDBLOCK) {
        if (l.m_bStop.load() != 0 || l.m_bClosing.load() != 0) break;
        // An interrupted or aborted accept (or a passing shortage) is tried again.
        plat::Sleep(kRetryMs);
        continue;
      }
      ++l.m_nWaiting;
      l.m_evWake.TimedWait(kRoundMs);
      --l.m_nWaiting;
    }
    if (holding) l.m_acceptMutex.Unlock();
  }

  // Takes over the socket: it is closed here if no channel can be made, otherwise it passes to the
  // channel's stream.
  void Serve(plat::Socket s) {
    auto* channel = new (std::nothrow) CSocketNetworkChannel;
    if (!channel) {
      plat::CloseSocket(s);
      return;
    }
    channel->NonDelegatingAddRef();
    channel->AttachConnection(new plat::TcpStream(s));
    {
      CZorUntimedLock g(m_lock);
      m_pChannel = channel;
    }
    IUnknown* unknown = channel->GetNonDelegatingUnknown();
    HRESULT hr = E_FAIL;
    try {
      hr = m_pListener->HandOver(unknown);
    } catch (...) {
      hr = E_FAIL;
    }
    // A result of 1 means the channel stays open after the hand-over. Any other result, including
    // the E_FAIL set after an exception, closes it here.
    if (hr != 1) static_cast<IServerNetworkChannel*>(channel)->Close();
    {
      CZorUntimedLock g(m_lock);
      m_pChannel = nullptr;
    }
    channel->NonDelegatingRelease();
  }

  CNetworkConnectionListener* m_pListener;
  CZorSpinLock m_lock;
  // Set only while Serve runs, guarded by m_lock; it holds no reference of its own.
  CSocketNetworkChannel* m_pChannel = nullptr;
};

CNetworkConnectionListener::CNetworkConnectionListener(CTessalhost* server, CThreadManager* manager,
                                                       const std::wstring& address,
                                                       std::uint16_t port)
    : CWorkerThread("CNetworkConnectionListenerThread", manager, nullptr, nullptr),
      m_sAddress(address),
      m_nPort(port),
      m_pServer(server) {}

CNetworkConnectionListener::~CNetworkConnectionListener() {
  Stop(1);
  // The listener's own thread first: until it has ended it may start connection threads.
  if (m_hThread != nullptr && !IsCurrentThread()) {
    // Needed besides Stop, which does nothing if the listener isn't listening. The check above
    // keeps the thread from waiting for itself.
    Terminate();
    WaitFor();
  }
  m_connections.Close(true, kCloseMs);
  // A thread started while the connections closed is refused by them, but still reaches them
  // as it starts: they stay until every connection thread object has ended.
  for (std::uint32_t waited = 0; m_nThreads.load() > 0; ++waited) {
    if (waited && waited % 5000 == 0)
      dprintfW(1, L"CNetworkConnectionListener: waiting for %d connection thread(s)\n",
               static_cast<int>(m_nThreads.load()));
    plat::Sleep(1);
  }
  // Until now the socket was only shut down, so its handle could not be reused while a connection
  // thread might still call accept on it.
  const plat::Socket s = m_socket.exchange(plat::kInvalidSocket);
  if (s != plat::kInvalidSocket) plat::CloseSocket(s);
}

DWORD CNetworkConnectionListener::Run() {
  return static_cast<DWORD>(Accept());
}

void CNetworkConnectionListener::Wake() {
  m_evWake.SetEvent();
}

HRESULT CNetworkConnectionListener::Accept() {
  plat::SetCurrentThreadName("CNetworkConnectionListener");
  if (!m_pServer) return 5023;
  try {
    plat::SocketAddress address;
    if (plat::ResolveAddress(plat::WideToUtf8(m_sAddress), std::to_string(m_nPort), true,
                             &address) != 0) {
      Colored(1, L"a0",
              dformat(L"%sFailed to gethostbyname() for \"%s\"\n", AcceptPrefix(), m_sAddress.c_str()));
      return E_FAIL;
    }
    const plat::Socket s = plat::CreateTcpSocket();
    // Non-blocking mode lets an accept with nothing pending return, so its thread can wait on the
    // wake event and look at the stop flags.
    if (s == plat::kInvalidSocket || !plat::BindSocket(s, address) || !plat::ListenSocket(s, 10) ||
        !plat::SetSocketNonBlocking(s, true)) {
      // Read before the socket is closed, which could change the last error.
      const int error = plat::SocketError();
      if (s != plat::kInvalidSocket) plat::CloseSocket(s);
      dprintfW(1, L"%sListen on %s:%d failed (%d)\n", AcceptPrefix(), m_sAddress.c_str(),
               static_cast<int>(m_nPort), error);
      return E_FAIL;
    }
    // Read back from the socket because a configured port of 0 lets the system choose one.
    m_nBoundPort.store(static_cast<std::uint16_t>(plat::SocketLocalPort(s)));
    m_socket.store(s);
    // Set after the socket is stored: Stop acts only when this is 1 and must then find the socket
    // to shut down.
    m_bListening.store(1);
    const std::int32_t threads = Conf::Application.m_nDefaultNumberOfNetworkListeners;
    for (std::int32_t i = 0; i < threads; ++i) {
      const HRESULT hr = StartConnectionThread();
      if (hr != S_OK) {
        Stop(0);
        return hr;
      }
    }
    const std::wstring line(63, L'=');
    Colored(2, L"e0",
            dformat(L"%s\nTESSAL SERVER ACCEPTING CONNECTIONS ON %s, PORT %d\n%s\n", line.c_str(),
                    FormatIPv4(address.ip).c_str(), static_cast<int>(m_nBoundPort.load()),
                    line.c_str()));
    // The poll loop: a waiting connection wakes the accepting thread.
    while (!IsTerminated() && m_bStop.load() == 0) {
      const int ready = plat::PollSocketReadable(s, static_cast<int>(kRoundMs));
      if (IsTerminated() || m_bStop.load() != 0) break;
      if (ready < 0) break;
      if (ready > 0) {
        Wake();
        // Let the accepting thread take the connection before polling again.
        for (int i = 0; i < 50 && m_evWake.TimedWait(0) && m_bStop.load() == 0; ++i) plat::Sleep(1);
      }
    }
    Stop(0);
    return S_OK;
  } catch (const std::exception& e) {
    dprintfW(1, L"%sException: %s\n", AcceptPrefix(), plat::Utf8ToWide(e.what()).c_str());
  } catch (...) {
    dprintfW(1, L"%sUnhandled exception\n", AcceptPrefix());
  }
  return E_FAIL;
}

// Unlike Stop it neither waits nor needs the listener to be listening. It leaves m_bListening
// alone, so a later Stop still does its full work.
void CNetworkConnectionListener::Terminate() {
  CWorkerThread::Terminate();
  m_bStop.store(1);
  m_bClosing.store(1);
  const plat::Socket s = m_socket.load();
  if (s != plat::kInvalidSocket) plat::ShutdownSocket(s);
  Wake();
  m_connections.Close(false, 0);
}

// The exchange lets only the first call after listening began do the work; a concurrent caller
// waits on the lock and then gets S_OK. S_OK doesn't tell whether the connections ended within the
// 20 seconds.
HRESULT CNetworkConnectionListener::Stop(int flag) {
  CZorUntimedLock g(m_stopLock);
  if (m_bListening.exchange(0) == 0) return S_OK;
  m_bStop.store(1);
  m_bClosing.store(1);
  const plat::Socket s = m_socket.load();
  if (s != plat::kInvalidSocket) plat::ShutdownSocket(s);
  Wake();
  m_connections.Close(flag != 0, kCloseMs);
  if (flag == 0) m_connections.WaitFor(kCloseMs);
  return S_OK;
}

// Runs on the connection thread, and Serve decides by the result whether to close the channel.
HRESULT CNetworkConnectionListener::HandOver(IUnknown* channel) {
  return static_cast<ITessalhost*>(m_pServer)->OnRequest(channel);
}

// Used by Accept for the first threads and by a connection thread for its successor. An object
// that fails to start is deleted here, which also takes it out of m_nThreads.
HRESULT CNetworkConnectionListener::StartConnectionThread() {
  auto* thread = new (std::nothrow) CConnectionThread(this);
  if (!thread) return E_FAIL;
  if (!thread->Start(&m_connections, CZorThread::PRIORITY_NORMAL)) {
    delete thread;
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace tsl
