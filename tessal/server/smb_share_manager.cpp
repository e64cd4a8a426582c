/*
 * Translates paths of the form \\host\share\rest into paths under a local base folder or share
 * root, connecting to the share when needed. Translate splits the path and looks for a remembered
 * base in m_mounts; on a miss Connect finds the login, makes the connection through a short-lived
 * CSMBShare and has Record store the base for the next call. Remount takes the same way but drops
 * the remembered base first. Mounts and logins have separate locks: the mount lock is held only
 * for a lookup or an insert, the login lock for the whole of Connect.
 */
#include "tessal/server/smb_share_manager.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/base/text.h"
#include "platform/media/share_mount.h"
#include "platform/net/socket.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/server/tessal_config.h"

namespace tsl {

const IID IID_INetworkShareManager = {
    0x95C1D266, 0x6522, 0x4D21, {0x96, 0xE6, 0x08, 0xE1, 0x0F, 0x25, 0x95, 0xDA}};
const IID IID_IRemoteFileSystem = {
    0x39D4B467, 0x0AC9, 0x45F4, {0xB4, 0x13, 0x48, 0xBD, 0x48, 0x8F, 0x50, 0x17}};

namespace {

// Counted in wchar_t, not bytes: it serves both as the vector length and as the size passed along
// with it.
constexpr std::uint32_t kLocalNameBuffer = 8192;

struct SErrorRow {
  std::uint32_t code;
  const wchar_t* text;
};

// Searched from the top; the first row with the code wins.
constexpr SErrorRow kErrorTexts[] = {
    {5, L"Error: Zavazu Denied"},         {85, L"Error: Already Assigned"},
    {1200, L"Error: Bad Device"},         {67, L"Error: Bad Net Name"},
    {1204, L"Error: Bad Provider"},       {1223, L"Error: Cancelled"},
    {1208, L"Error: Extended Error"},     {487, L"Error: Invalid Address"},
    {87, L"Error: Invalid Parameter"},    {86, L"Error: Invalid Password"},
    {234, L"Error:\tMore Data"},          {259, L"Error: No More Items"},
    {1203, L"Error: No Net Or Bad Path"}, {1222, L"Error: No Network"},
    {1206, L"Error: Bad Profile"},        {1205, L"Error: Cannot Open Profile"},
    {2404, L"Error: Device In Use"},      {1208, L"Error: Extended Error"},
    {2250, L"Error: Not Connected"},      {2401, L"Error: Open Files"},
};

// Afterwards the console goes back to its default colour, not to the colour that was set before
// the call.
void TraceColored(int level, const wchar_t* colour, const std::wstring& text) {
  CTslConsole::SetTextColor(colour);
  dprintfW(level, L"%s", text.c_str());
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
}

// Looks only at the characters, so an empty text passes; get_ip has already returned for an empty
// host before it asks.
bool IsDigitsAndDots(const std::wstring& s) {
  for (wchar_t c : s)
    if (!(c == L'.' || (c >= L'0' && c <= L'9'))) return false;
  return true;
}

// Copies `text` out by the TranslatePath size convention.
HRESULT CopyOut(const std::wstring& text, wchar_t* buffer, std::uint32_t* size) {
  // The size includes the terminator: a text of 10 characters needs 11, so a size of 10 gives
  // S_FALSE with *size set to 11.
  const auto needed = static_cast<std::uint32_t>(text.size() + 1);
  if (*size < needed) {
    *size = needed;
    return S_FALSE;
  }
  // With a null buffer and a large enough size nothing is copied, yet the call returns S_OK and
  // the needed size.
  if (buffer) {
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
  }
  *size = needed;
  return S_OK;
}

}  // namespace

std::wstring WNetErrorText(std::uint32_t code) {
  for (const SErrorRow& row : kErrorTexts) {
    if (row.code != code) continue;
    std::wstring text = row.text;
    if (code == 86)
      text += L": and also check for Network Security: LAN manager authentication level as well";
    return text;
  }
  // A code without a row still gives a readable text: 53 becomes "UNKNOWN ERROR: 53".
  return dformat(L"UNKNOWN ERROR: %d", static_cast<int>(code));
}

std::wstring FormatIPv4(std::uint32_t a) {
  return dformat(L"%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// A host made of digits and dots is returned as it stands, without a lookup. An empty result means
// that no address was found; Translate goes on with it, and Connect then builds the root from the
// host name.
std::wstring get_ip(const wchar_t* host) {
  if (!host || !*host) return std::wstring();
  const std::wstring name = host;
  if (IsDigitsAndDots(name)) return name;
  plat::SocketAddress address;
  if (plat::ResolveAddress(plat::WideToUtf8(name), "0", false, &address) != 0) {
    TraceColored(1, L"a0",
                 dformat(L"[get_ip] Failed to gethostbyname() for \"%S\"\n",
                         plat::WideToUtf8(name).c_str()));
    return std::wstring();
  }
  return FormatIPv4(address.ip);
}

void CLocalMachine::Load() {
  CZorUntimedLock g(m_lock);
  // A filled set is kept; when the earlier load found no address, a later call tries again.
  if (!m_ips.empty()) return;
  LoadLocalIPs(m_ips);
}

// Compares the text exactly, so the argument has to be written as it is in the set; Translate
// passes the result of get_ip.
bool CLocalMachine::IsLocalAddress(const wchar_t* ip) {
  if (!ip) return false;
  CZorUntimedLock g(m_lock);
  return m_ips.count(ip) != 0;
}

// CSMBShare

CSMBShare::CSMBShare() : CZorUnknown(L"CSMBShare", nullptr) {}

HRESULT CSMBShare::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IRemoteFileSystem)
    return ZorGetInterface(static_cast<IRemoteFileSystem*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CSMBShare::Connect(const wchar_t* remote, const wchar_t* user, const wchar_t* password,
                           bool /*reuseMappedDrive: no drive letters here*/) {
  if (!remote || !*remote) return ERROR_INVALID_PARAMETER;
  const std::wstring name = remote;
  if (name.rfind(L"\\\\127.0.0.1\\", 0) == 0) {
    // The local machine: its share-table folder when it has one, else the name as it stands.
    m_sLocalName = plat::FindShareFolder(name).value_or(name);
    return S_OK;
  }
  const std::wstring u = user ? user : L"";
  const std::wstring p = password ? password : L"";
  // An empty user or password is only traced; the connection is still tried.
  if (u.empty() || p.empty())
    dprintfW(2, L"ERROR  %s -- unmouting and remounting\n", L"Empty password or username");
  std::wstring folder;
  const DWORD error = plat::ConnectShare(name, u, p, folder);
  if (error != 0) {
    CTslConsole::SetTextColor(L"a0");
    dprintfW(1, L"Failed to connect to %s: %s\n", name.c_str(), TslSysError(error).c_str());
    dprintfW(2, L"ERROR  %s -- unmouting and remounting\n", WNetErrorText(error).c_str());
    CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
    // The system code is passed on unchanged. A code such as 5 is positive, so FAILED() would not
    // notice it and callers have to compare with S_OK.
    return static_cast<HRESULT>(error);
  }
  // Set only after success, so a failed attempt leaves an earlier local name in place.
  m_sLocalName = folder;
  return S_OK;
}

HRESULT CSMBShare::Disconnect() {
  if (m_cDrive == 0) return ERROR_INVALID_PARAMETER;
  return S_OK;
}

// Unlike CopyOut, this refuses a null buffer. S_FALSE has two meanings, told apart by *size: 0
// when there is no local name yet, else the length needed with its terminator.
HRESULT CSMBShare::GetLocalName(wchar_t* buffer, std::uint32_t* size) {
  if (!buffer || !size) return E_POINTER;
  if (m_sLocalName.empty()) {
    *size = 0;
    return S_FALSE;
  }
  const auto needed = static_cast<std::uint32_t>(m_sLocalName.size() + 1);
  if (needed > *size) {
    *size = needed;
    return S_FALSE;
  }
  m_sLocalName.copy(buffer, m_sLocalName.size());
  buffer[m_sLocalName.size()] = L'\0';
  *size = needed;
  return S_OK;
}

// CSMBShareManager

CSMBShareManager::CSMBShareManager() : CZorUnknown(L"CSMBShareManager", nullptr) {
  // Translate asks m_local about each host address, so the local addresses are loaded before the
  // first path can arrive.
  m_local.Load();
}

// Cannot be part of an outer object: a non-null outer gives null and E_NOINTERFACE. *result is
// written only on failure, so the caller has to set it to a success value beforehand.
IZorNonDelegatingUnknown* CSMBShareManager::CreateInstance(IUnknown* outer, HRESULT* result) {
  if (outer) {
    if (result) *result = E_NOINTERFACE;
    return nullptr;
  }
  auto* manager = new (std::nothrow) CSMBShareManager;
  if (!manager && result) *result = E_OUTOFMEMORY;
  return static_cast<CZorUnknown*>(manager);
}

HRESULT CSMBShareManager::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_INetworkShareManager)
    return ZorGetInterface(static_cast<INetworkShareManager*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

IRemoteFileSystem* CSMBShareManager::CreateShare() {
  auto* share = new (std::nothrow) CSMBShare;
  if (!share) return nullptr;
  // This reference belongs to the caller, who gives it back with Release as Connect does.
  share->NonDelegatingAddRef();
  return share;
}

HRESULT CSMBShareManager::TranslatePath(const wchar_t* path, wchar_t* buffer, std::uint32_t* size) {
  return Translate(path, buffer, size, false);
}

// The translated path is thrown away; only the new connection and the result code matter. A path
// that does not start with two separators is merely copied and connects nothing.
HRESULT CSMBShareManager::Remount(const wchar_t* path) {
  std::vector<wchar_t> buffer(kLocalNameBuffer, L'\0');
  std::uint32_t size = kLocalNameBuffer;
  return Translate(path, buffer.data(), &size, true);
}

// For "//srv1/d:/img/a.dcm" the host is "SRV1", the key share "D", the share to connect "D$" and
// the rest "img\a.dcm". For "\\srv1\data\x.dcm" both share names are "data" and the rest is
// "x.dcm".
HRESULT CSMBShareManager::Translate(const wchar_t* path, wchar_t* buffer, std::uint32_t* size,
                                    bool remount) {
  if (!path || !*path || !size) return ERROR_INVALID_PARAMETER;
  std::wstring copy = path;
  if (copy.size() < 2) return ERROR_INVALID_PARAMETER;
  for (wchar_t& c : copy)
    if (c == L'/') c = L'\\';
  // Any other path goes out as the caller wrote it, with its own slashes, because `path` is copied
  // here and not the changed `copy`.
  if (copy[0] != L'\\' || copy[1] != L'\\') return CopyOut(path, buffer, size);

  const std::size_t hostEnd = copy.find(L'\\', 2);
  if (hostEnd == std::wstring::npos) return ERROR_INVALID_PARAMETER;
  std::wstring host = copy.substr(2, hostEnd - 2);
  // Upper case makes "srv1" and "SRV1" share one mount record. Share names keep their case, apart
  // from a single drive letter, so "Data" and "data" get separate records.
  for (wchar_t& c : host)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  if (host.empty()) return E_FAIL;
  const std::wstring address = get_ip(host.c_str());

  const std::wstring part = copy.substr(hostEnd + 1);
  if (part.empty()) return ERROR_INVALID_PARAMETER;
  std::wstring shareKey, shareToConnect, rest;
  bool drive = false;
  std::size_t restStart = 0;
  if (part.size() >= 2 && part[1] == L':') {
    drive = true;
    const wchar_t letter = (part[0] >= L'a' && part[0] <= L'z')
                               ? static_cast<wchar_t>(part[0] - L'a' + L'A')
                               : part[0];
    shareKey = std::wstring(1, letter);
    shareToConnect = shareKey + L"$";
    restStart = 2;
  } else {
    // The search starts at 1 so that the share name has at least one character. A colon marks a
    // drive without adding "$": "vol:\x" gives the share "vol". A share name with no separator
    // after it, as in "\\srv1\data", is refused with 87.
    const std::size_t cut = part.find_first_of(L":\\", 1);
    if (cut == std::wstring::npos) return ERROR_INVALID_PARAMETER;
    drive = part[cut] == L':';
    shareKey = shareToConnect = part.substr(0, cut);
    restStart = cut + 1;
  }
  // Skips the backslash after a colon, or a doubled one after the share name, so that the rest
  // does not begin with it.
  if (restStart < part.size() && part[restStart] == L'\\') ++restStart;
  rest = part.substr(std::min(restStart, part.size()));

  const bool local = m_local.IsLocalAddress(address.c_str());
  const auto key = std::make_pair(shareKey, host);
  std::wstring base;
  bool found = false;
  {
    // Released before Connect runs, so a slow connection does not hold up lookups of other shares,
    // and Record can take the same lock again.
    CZorLock lock(m_mountLock);
    if (!lock.IsLocked()) return lock.Result();
    auto it = m_mounts.find(key);
    if (it != m_mounts.end()) {
      if (remount) {
        // Without the erase, the emplace in Record would keep the old base and later calls would
        // go on using it.
        m_mounts.erase(it);
      } else {
        base = it->second;
        found = true;
      }
    }
  }
  if (!found) {
    const HRESULT hr = Connect(host, address, shareToConnect, drive, local, key, base);
    // Compared with S_OK because Connect can hand back positive system codes, which FAILED() would
    // let through.
    if (hr != S_OK) return hr;
  }
  std::wstring result = base;
  // The base "\\SRV1\data" with the rest "x.dcm" gives "\\SRV1\data\x.dcm"; a base that already
  // ends in a backslash, such as a drive root, gets no second one.
  if (result.empty() || result.back() != L'\\') result += L'\\';
  result += rest;
  return CopyOut(result, buffer, size);
}

HRESULT CSMBShareManager::Connect(const std::wstring& host, const std::wstring& address,
                                  const std::wstring& share, bool drive, bool local,
                                  const std::pair<std::wstring, std::wstring>& key,
                                  std::wstring& base) {
  std::wstring root = L"\\\\" + host + L"\\" + share;
  // Held until return, so connections are made one after another and the login entry used below
  // stays unchanged meanwhile.
  CZorUntimedLock logins(m_loginLock);
  auto it = m_logins.find(root);
  if (it == m_logins.end()) {
    SShareLogin login;
    login.host = host;
    login.share = share;
    std::uint32_t flags = 0;
    if (!Conf::Application.GetLoginForNode(host.c_str(), login.user, login.password, flags)) {
      TraceColored(1, L"a0", dformat(L"No login for remote share: %s\n", root.c_str()));
      // A node without a login is still recorded below, with flags 0, so the configuration is
      // asked and this trace written only once per root.
      flags = 0;
    }
    login.mount = (flags & Conf::NODE_MOUNT_UNC) != 0;
    const bool byName = (flags & Conf::NODE_TRANSLATE_IP) != 0 || address.empty();
    login.root = L"\\\\" + (byName ? host : address) + L"\\" + share;
    it = m_logins.emplace(root, std::move(login)).first;
  }
  const SShareLogin& login = it->second;
  root = login.root;

  // Only a remote share is connected, and only if it is a drive or its login asks for mounting;
  // the others need no connection of their own.
  if (!local && (drive || login.mount)) {
    IRemoteFileSystem* connection = CreateShare();
    if (!connection) return E_OUTOFMEMORY;
    TraceColored(2, L"e0", dformat(L"Mounting %s... \n", root.c_str()));
    const HRESULT hr =
        connection->Connect(root.c_str(), login.user.c_str(), login.password.c_str(), false);
    if (hr != S_OK) {
      connection->Release();
      return hr;
    }
    std::vector<wchar_t> name(kLocalNameBuffer, L'\0');
    std::uint32_t size = kLocalNameBuffer;
    const HRESULT named = connection->GetLocalName(name.data(), &size);
    // The share object is needed only until its local name has been copied out, so both outcomes
    // of GetLocalName release it here.
    connection->Release();
    if (named != S_OK) return S_FALSE;
    base = name.data();
    TraceColored(2, L"e0",
                 dformat(L"Mount of %s on \"%s:\\\" succeeded...\n", root.c_str(), base.c_str()));
  } else {
    // Not connected: the share table's folder when it has one, else the share root.
    base = plat::FindShareFolder(root).value_or(root);
  }
  return Record(key, base);
}

HRESULT CSMBShareManager::Record(const std::pair<std::wstring, std::wstring>& key,
                                 const std::wstring& base) {
  // Two threads can miss the same key in Translate and both connect. The first base recorded
  // serves later calls, while the second thread finishes its own call with the base it got itself.
  CZorLock lock(m_mountLock);
  if (!lock.IsLocked()) return lock.Result();
  m_mounts.emplace(key, base);  // a record already present stays
  return S_OK;
}

}  // namespace tsl
