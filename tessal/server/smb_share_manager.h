// The network share manager (CSMBShareManager) and one share connection (CSMBShare).
//
// A share is connected through the share layer (platform/media): its share table gives the
// local folder of a share, else the share is mounted where the process may mount. The result
// path is the share's local folder followed by the rest of the archive path.
//
// Locks: the login table's mutex (held, without a time-out, from the login look-up until the
// connection attempt has ended) before the mount table's (LockTimeOut, per look-up, removal or
// record). An expired mount-table wait is counted and the translation fails with 258.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/server/network_share_manager.h"

namespace tsl {

// The text of a Windows network error ("Error: Bad Net Name"; "UNKNOWN ERROR: %d").
std::wstring WNetErrorText(std::uint32_t code);
// The dotted form of an IPv4 address (host order).
std::wstring FormatIPv4(std::uint32_t address);
// A name of digits and dots as it is; otherwise the first IPv4 address of the name. Empty
// for an empty name or when the look-up fails (traced).
std::wstring get_ip(const wchar_t* host);

class CLocalMachine {
 public:
  CLocalMachine() = default;
  virtual ~CLocalMachine() = default;
  // Fills the set of the machine's addresses while it is empty.
  void Load();
  bool IsLocalAddress(const wchar_t* ip);

 private:
  CZorSpinLock m_lock;
  std::set<std::wstring> m_ips;
};

class CSMBShare : public CZorUnknown, public IRemoteFileSystem {
 public:
  CSMBShare();
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Connect(const wchar_t* remote, const wchar_t* user, const wchar_t* password,
                  bool reuseMappedDrive) override;
  HRESULT Disconnect() override;
  HRESULT GetLocalName(wchar_t* buffer, std::uint32_t* size) override;

 private:
  wchar_t m_cDrive = 0;  // no drive letters on this platform
  std::wstring m_sLocalName;
};

class CSMBShareManager : public CZorUnknown, public INetworkShareManager {
 public:
  CSMBShareManager();
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT TranslatePath(const wchar_t* path, wchar_t* buffer, std::uint32_t* size) override;
  HRESULT Remount(const wchar_t* path) override;

  // The connection of one share; the share layer in production, a double in tests.
  virtual IRemoteFileSystem* CreateShare();

 protected:
  ~CSMBShareManager() override = default;

 private:
  struct SShareLogin {
    std::wstring host, share, user, password;
    bool mount = false;
    std::wstring root;  // the share root the connection is made to
  };
  HRESULT Translate(const wchar_t* path, wchar_t* buffer, std::uint32_t* size, bool remount);
  // The base path of the share (connected when needed); 0, 1 when the connection has no
  // local name, or the connection's error.
  HRESULT Connect(const std::wstring& host, const std::wstring& address, const std::wstring& share,
                  bool drive, bool local, const std::pair<std::wstring, std::wstring>& key,
                  std::wstring& base);
  HRESULT Record(const std::pair<std::wstring, std::wstring>& key, const std::wstring& base);

  CLocalMachine m_local;
  CZorMutex m_mountLock;
  std::map<std::pair<std::wstring, std::wstring>, std::wstring> m_mounts;  // (share, HOST)
  CZorMutex m_loginLock;
  std::map<std::wstring, SShareLogin> m_logins;  // by \\host\share
};

}  // namespace tsl
