// The raw TCP listeners of the streaming server: one CNetworkConnectionListener per
// configured address, each with a small pool of connection threads. Only the thread holding
// the accept mutex accepts; it polls the listening socket in rounds of 5000 ms (a stop shuts
// the socket down, which wakes the poll). The thread that accepted starts the next one, then
// serves its connection through the server's OnRequest over a socket channel. At most
// kMaxConnections connections per listener are served at once; the next one waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/com/unknown.h"
#include "platform/net/socket.h"
#include "tessal/base/zor_lock.h"
#include "tessal/engine/thread_manager.h"

namespace tsl {

class CTessalhost;
class CSocketNetworkChannel;

class CNetworkConnectionListener : public CWorkerThread {
 public:
  static constexpr std::int32_t kMaxConnections = 256;

  CNetworkConnectionListener(CTessalhost* server, CThreadManager* manager,
                             const std::wstring& address, std::uint16_t port);
  // Stops (flag 1), closes the connection threads and joins its own thread.
  ~CNetworkConnectionListener() override;

  // The listener thread's body: 0 after a normal end; E_FAIL on a lookup or listen failure;
  // 5023 without a server.
  virtual HRESULT Accept();
  // Ends accepting and the connection threads (waiting up to 20000 ms for them). 0.
  virtual HRESULT Stop(int flag);
  // The server's OnRequest.
  virtual HRESULT HandOver(IUnknown* channel);
  // 0, or E_FAIL when the thread cannot be created or started.
  virtual HRESULT StartConnectionThread();

  // IManagedThread: asks the thread and its connection threads to stop without waiting.
  void Terminate() override;

  bool IsListening() const { return m_bListening.load() != 0; }
  // The port bound (the configured one, or the system's choice for port 0).
  std::uint16_t BoundPort() const { return m_nBoundPort.load(); }
  std::size_t ConnectionThreadCount() { return m_connections.Count(); }
  std::int32_t ServingCount() const { return m_nServing.load(); }

 protected:
  DWORD Run() override;

 private:
  class CConnectionThread;
  friend class CConnectionThread;
  void Wake();

  std::wstring m_sAddress;
  std::uint16_t m_nPort;
  CTessalhost* m_pServer;
  CZorMutex m_acceptMutex;
  std::atomic<std::int32_t> m_bStop{0};
  std::atomic<std::int32_t> m_bClosing{0};
  std::atomic<plat::Socket> m_socket{plat::kInvalidSocket};
  std::atomic<std::int32_t> m_nWaiting{0};
  std::int32_t m_nWaiting2 = 0;
  CZorEvent m_evWake{true};
  std::atomic<std::int32_t> m_bListening{0};
  std::atomic<std::uint16_t> m_nBoundPort{0};
  std::atomic<std::int32_t> m_nServing{0};
  // Connection threads alive (counted from their start to their object's end).
  std::atomic<std::int32_t> m_nThreads{0};
  CZorSpinLock m_stopLock;
  CThreadManager m_connections;
};

}  // namespace tsl
