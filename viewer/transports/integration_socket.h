// The viewer's TCP link to the programs that integrate with it. Every message is a 4-byte
// signed length (little-endian in persistent mode, network order otherwise) and that many
// payload bytes. One object listens (reader threads hand each message to the registered
// handlers or to a window) and sends (over a kept connection or one connection per message)
// on its own command queue. Failures never throw: calls answer false and add an entry to the
// error stack.
//
// A one-message server listens on 127.0.0.1 only. A message longer than the configured
// maximum (64 MiB unless set) closes its connection with an error entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/net/socket.h"
#include "platform/sync/waitable.h"
#include "platform/ui/types.h"
#include "viewer/foundation/command_queue.h"
#include "viewer/foundation/sync.h"
#include "viewer/foundation/worker_thread.h"

// Queue commands of the link.
inline constexpr int ISC_SEND = 0x6270501;
inline constexpr int ISC_STOP_LISTENER = 0x6270502;
// The handler's (or window's) answer that sends the exchange's reply bytes back.
inline constexpr int ISC_REPLY = 0x415E;
// Read statuses.
inline constexpr int ISC_PEER_CLOSED = -1000;
inline constexpr int ISC_READ_ERROR = -1;
inline constexpr int ISC_TOO_LONG = -2;

inline constexpr std::uint32_t kDefaultMaxMessageBytes = 64u << 20;

// A locked list of error entries.
struct SErrorStack {
  struct SEntry {
    int code;
    std::wstring text;
  };
  void AddError(int code, const std::wstring& text);
  std::vector<SEntry> GetErrors();
  void ClearErrors();

 private:
  std::mutex m_errorLock;
  std::vector<SEntry> m_errors;
};

class CIntegrationSocketComm;

// One connection's state, shared by the reader thread and the receivers.
struct SOCKCOMM_THREAD_EXCHANGE {
  SOCKCOMM_THREAD_EXCHANGE() = default;
  SOCKCOMM_THREAD_EXCHANGE(const SOCKCOMM_THREAD_EXCHANGE&) = delete;
  SOCKCOMM_THREAD_EXCHANGE& operator=(const SOCKCOMM_THREAD_EXCHANGE&) = delete;
  void AddRef() { ++m_refs; }
  void Release() {
    if (--m_refs == 0) delete this;
  }

  plat::Socket listening = plat::kInvalidSocket;
  plat::Socket connection = plat::kInvalidSocket;  // guarded by the owner's exchange lock
  plat::ui::Hwnd window = nullptr;
  unsigned int message = 0;
  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> reply;
  CIntegrationSocketComm* owner = nullptr;

 private:
  ~SOCKCOMM_THREAD_EXCHANGE() = default;
  std::atomic<int> m_refs{1};
};

// A receiver of messages; a non-zero result ends the round.
class IIntegrationCommandHandler {
 public:
  virtual ~IIntegrationCommandHandler() = default;
  virtual int OnMessage(SOCKCOMM_THREAD_EXCHANGE* exchange, int status) = 0;
  virtual int OnDisconnect(SOCKCOMM_THREAD_EXCHANGE* exchange) = 0;
};

class CIntegrationCommandRegistry {
 public:
  void AddHandler(IIntegrationCommandHandler* handler);
  void RemoveHandler(IIntegrationCommandHandler* handler);
  // The first non-zero result of the handlers in turn (E_FAIL when one throws); 0 otherwise.
  int OfferMessage(SOCKCOMM_THREAD_EXCHANGE* exchange, int status);
  int OfferDisconnect(SOCKCOMM_THREAD_EXCHANGE* exchange);

 private:
  std::mutex m_handlerLock;
  std::set<IIntegrationCommandHandler*> m_handlers;
};

class CIntegrationSocketComm : public CCommandQueue,
                               public SErrorStack,
                               public CIntegrationCommandRegistry {
 public:
  explicit CIntegrationSocketComm(bool persistent,
                                  std::uint32_t maxMessageBytes = kDefaultMaxMessageBytes);
  ~CIntegrationSocketComm() override;

  bool Initialize(plat::ui::Hwnd window, unsigned int message, bool synchronousNotify);
  // Listens: in persistent mode on the given host and port, otherwise on 127.0.0.1 and the
  // given port (0 or none: the system chooses). The port listened on goes to *outPort.
  bool SetupServer(const std::wstring& host, const std::wstring& port, int* outPort);
  // connect false: remembers host and port as the peer of one-message sends and sets the
  // ready event. connect true: opens a connection (empty host or port: the remembered ones;
  // no out socket: the kept client socket).
  bool SetupClient(const std::wstring& host, const std::wstring& port, plat::Socket* outSocket,
                   bool connect);
  bool IsConnected();
  bool IsListening();
  int GetPort() const { return m_port.load(); }
  bool IsPersistent() const { return m_persistent; }

  bool PostMessage(int command, int parameter, const std::vector<std::uint8_t>& payload,
                   bool replace);
  bool SendMessage(const std::vector<std::uint8_t>& payload);
  bool SendMessageWithConfirmation(const std::vector<std::uint8_t>& payload,
                                   std::vector<std::uint8_t>& reply, bool skipReady = false);
  void StopListener();
  void DisconnectClient();
  // The integrations set the ready event themselves once their side is set up.
  void SetReady(bool ready);
  bool IsReady();

  int OnDispatchCommand(SCommandObject* command) override;

  // Wire helpers. WriteMessage answers 0 or the socket error; ReadMessage 0, ISC_PEER_CLOSED,
  // ISC_READ_ERROR or ISC_TOO_LONG.
  static int WriteMessage(plat::Socket s, const std::vector<std::uint8_t>& payload,
                          bool littleEndian);
  static int ReadMessage(plat::Socket s, std::vector<std::uint8_t>& payload, bool littleEndian,
                         std::uint32_t maxBytes);

 private:
  bool SendData(const std::vector<std::uint8_t>& payload, IUnknown* replyStream);
  void AddSocketError(const wchar_t* what, int code);
  bool StartReader(SOCKCOMM_THREAD_EXCHANGE* exchange);
  static int PersistentReader(void* argument);
  static int OneMessageReader(void* argument);
  // false when the reader is to end.
  bool ReadDataFromSocket(SOCKCOMM_THREAD_EXCHANGE* exchange);
  void EndConnection(SOCKCOMM_THREAD_EXCHANGE* exchange);
  void CloseConnectionOf(SOCKCOMM_THREAD_EXCHANGE* exchange);
  void RemoveExchange(SOCKCOMM_THREAD_EXCHANGE* exchange);
  void CloseListening();

  const bool m_persistent;
  const std::uint32_t m_maxMessageBytes;
  bool m_initialised = false;
  bool m_synchronousNotify = true;
  plat::ui::Hwnd m_window = nullptr;
  unsigned int m_message = 0;
  std::atomic<plat::Socket> m_listenSocket{plat::kInvalidSocket};
  std::atomic<int> m_port{-100};
  plat::Socket m_clientSocket = plat::kInvalidSocket;  // used on the queue's thread
  std::mutex m_clientLock;
  std::string m_peerHost;
  std::string m_peerPort;
  std::atomic<bool> m_readerRunning{false};
  plat::Event m_stopEvent{true, false};
  plat::Event m_readyEvent{true, false};
  CSync m_exchangeLock;
  std::set<SOCKCOMM_THREAD_EXCHANGE*> m_exchanges;
  CSync m_sendMutex;
  std::atomic<bool> m_closing{false};
  CThreadManager m_threadManager{"CIntegrationSocketCommThreadManager"};
};

// Text helpers of the integrations.
bool Utf8BytesToWide(const std::vector<std::uint8_t>& bytes, std::wstring& out);
std::vector<std::uint8_t> WideToUtf8Bytes(const std::wstring& text);
bool ContainsText(const std::wstring& text, const std::wstring& part);
// The text between `key` and the next "<" after it; false when either is missing.
bool ExtractValue(const std::wstring& text, const std::wstring& key, std::wstring& value);
// All bytes of a memory stream (an IMediaSample).
std::vector<std::uint8_t> ReadStreamBytes(IUnknown* stream);
