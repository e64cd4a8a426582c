// The streaming protocol over a plain TCP connection: text header blocks ("Verb: ..." first
// in a request, an empty line at the end), raw bytes after them, and a close handshake (the
// server writes "ACK\n\n" and waits for the client to go; the client reads those five bytes).
// One channel class serves both roles. A header block over 64 KiB is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/channels/network_channel.h"
#include "tessal/engine/pipeline_rules.h"

namespace tsl {

class CSocketNetworkChannel : public CZorUnknown,
                              public ITcpNetworkChannel,
                              public IClientNetworkChannel,
                              public IServerNetworkChannel,
                              public IClass {
 public:
  static constexpr std::size_t kMaxHeaderBlock = 65536;

  explicit CSocketNetworkChannel(IUnknown* outer = nullptr);
  ~CSocketNetworkChannel() override;
  // The class-table creation function.
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  // The number of live socket channels.
  static std::int32_t LiveCount();

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ITcpNetworkChannel
  HRESULT AttachConnection(plat::TcpStream* connection) override;

  // INetworkChannel (reached through the client face)
  HRESULT Close() override;
  HRESULT Abort() override;
  bool IsConnected() override;
  HRESULT ReadData(void* buffer, std::uint32_t length) override;
  HRESULT SendData(const void* buffer, std::uint32_t length) override;
  HRESULT ReadHeader() override;
  HRESULT GetHeaders(IString** text, wchar_t* separator) override;
  HRESULT GetCookies(IString** text, wchar_t* separator) override;
  HRESULT ClearHeaders() override;
  HRESULT SetHeader(const wchar_t* name, const wchar_t* value) override;
  HRESULT GetHeader(const wchar_t* name, wchar_t* buffer, DWORD* length) override;
  HRESULT SetCookie(const wchar_t* name, const wchar_t* value) override;
  HRESULT GetCookie(const wchar_t* name, wchar_t* buffer, DWORD* length) override;

  // IClientNetworkChannel
  HRESULT SendRequest(const wchar_t* verb, const void* data, std::uint32_t length) override;
  HRESULT Connect(const wchar_t* host, std::uint16_t port, bool secure,
                  std::uint32_t timeout) override;
  HRESULT SendRequestEx(const wchar_t* verb, std::uint32_t length) override;
  HRESULT EndRequestEx() override { return S_OK; }

  // IServerNetworkChannel
  HRESULT GetVerb(wchar_t* buffer, DWORD* length) override;
  HRESULT SendResponseHeader() override;

  // IClass
  HRESULT GetClassID(const GUID** out) override;
  std::int32_t GetClassIndex() override;

  // The connection's own reads and writes (under the channel's mutex, except WriteRaw which
  // takes it). False, or nothing, while closed.
  bool ReadLine(std::string* line, bool acceptNulls, char delimiter);
  bool ReadParagraph(std::string* block, char delimiter);
  bool ReadRaw(void* buffer, std::uint32_t count);
  bool WriteRaw(const void* data, std::size_t count);

  // Milliseconds writers waited for the mutex in WriteRaw.
  std::int64_t GetWriteWaitTotal() const { return m_nWriteWaitMs.load(); }

 private:
  // The request (with the verb) or response block as UTF-8.
  std::string HeaderBlock(const wchar_t* verb);
  plat::TcpStream* Connection();

  CZorMutex m_mutex;  // waited on without a time-out
  CZorSpinLock m_connectionLock;
  std::unique_ptr<plat::TcpStream> m_connection;
  std::atomic<bool> m_bClosed{false};
  bool m_bClientMode = false;
  CChannelHeaders m_headers;
  std::atomic<std::int64_t> m_nWriteWaitMs{0};
};

}  // namespace tsl
