/*
 * Answers control file requests from a shared map and turns to the base loader on a miss. A
 * request text becomes an SKey; a hit fills the asking loader from the held one, and a fetched
 * file is copied into the map, so callers do not work on the held loaders themselves. Save and
 * RemoveAllCachedItems take entries out, after which the next load fetches again. One lock guards
 * the map, and a load takes the loader's own lock before it.
 */
#include "viewer/model/cached_control_file_loader.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/resource_scopes.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/resource_loader.h"

namespace {

using TCflCache = std::map<CCachedControlFileLoader::SKey, std::shared_ptr<CConfigFileLoader>>;

// The process-wide cache and its lock (held without time-out). Left to the end of the process.
struct SCache {
  // Recursive because LoadControlFile calls PutInCache, which locks again, while it already holds
  // the lock.
  std::recursive_mutex lock;
  // Shared pointers, because PutInCache can file one loader under two keys.
  TCflCache entries;
};
SCache& Cache() {
  static SCache* cache = new SCache;
  return *cache;
}

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  return plat::CompareNoCase(a, b);
}

// The value after "key=" up to the next line feed; false without the key.
bool LineValue(const std::wstring& text, const wchar_t* key, std::wstring& value) {
  const std::wstring mark = std::wstring(key) + L"=";
  const std::size_t at = text.find(mark);
  if (at == std::wstring::npos) return false;
  const std::size_t start = at + mark.size();
  const std::size_t end = text.find(L'\n', start);
  // Trailing carriage returns and spaces are cut off below, leading ones stay: "ResourceName=abc
  // \r\nProfileType=2" gives "abc" for ResourceName.
  value = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  while (!value.empty() && (value.back() == L'\r' || value.back() == L' ')) value.pop_back();
  return true;
}

// A text that starts with a digit is read as the number itself; other text, empty included, is
// looked up as a scope name.
int ReadProfileType(const std::wstring& text) {
  if (!text.empty() && text[0] >= L'0' && text[0] <= L'9') return std::stoi(text);
  return Config::ResourceScopeFromName(text);
}

std::wstring Trim(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The cast is unchecked and relies on Copy of a CConfigFileLoader giving a CConfigFileLoader
// again.
std::unique_ptr<CConfigFileLoader> CopyOf(CConfigFileLoader& loader) {
  std::unique_ptr<CControlFileModel> copy = loader.Copy();
  return std::unique_ptr<CConfigFileLoader>(static_cast<CConfigFileLoader*>(copy.release()));
}

// The name a received list file answers to.
std::wstring ReceivedName(CConfigFileLoader& loader) {
  if (CBasicControlSection* general = loader.FindSection(L"GENERAL")) {
    if (std::optional<std::wstring> name = general->GetData(L"Name")) return *name;
    return general->GetData(L"Human name", L"");
  }
  // Stays empty when the loader's name has no ResourceName line, so the result of LineValue is not
  // needed.
  std::wstring value;
  LineValue(loader.GetName(), L"ResourceName", value);
  return value;
}

}  // namespace

// Types 2 and 3 are told apart by object name alone after server and site, so scope and resource
// name do not separate their entries. Other types compare the scope, then the key name, or escaped
// name and owner when both key names are empty. Texts compare without case, so requests that
// differ only in case share an entry.
bool CCachedControlFileLoader::SKey::operator<(const SKey& other) const {
  if (info.resourceType != other.info.resourceType)
    return info.resourceType < other.info.resourceType;
  if (int c = CompareNoCase(info.server, other.info.server)) return c < 0;
  if (int c = CompareNoCase(info.site, other.info.site)) return c < 0;
  if (info.resourceType == 2 || info.resourceType == 3)
    return CompareNoCase(info.objectName, other.info.objectName) < 0;
  if (resource.scope != other.resource.scope) return resource.scope < other.resource.scope;
  if (keyName.empty() && other.keyName.empty()) {
    if (int c = CompareNoCase(resource.escapedName, other.resource.escapedName)) return c < 0;
    return CompareNoCase(resource.owner, other.resource.owner) < 0;
  }
  return CompareNoCase(keyName, other.keyName) < 0;
}

CCachedControlFileLoader::CCachedControlFileLoader(const SServerZavazuInfo& info)
    : CConfigFileLoader(info) {}

CCachedControlFileLoader::~CCachedControlFileLoader() = default;

Config::SResourceId CCachedControlFileLoader::ResourceFromName(const std::wstring& name) {
  Config::SResourceId id;
  std::wstring value;
  if (LineValue(name, L"ResourceName", value)) {
    id.escapedName = value;
    if (LineValue(name, L"ProfileType", value)) id.scope = ReadProfileType(value);
  } else {
    id.escapedName = name;
  }
  return id;
}

// Leaves keyName empty, so operator< falls to the escaped name and owner for these keys.
CCachedControlFileLoader::SKey CCachedControlFileLoader::MakeKey(const std::wstring& name) const {
  SKey key;
  key.info = GetServerZavazuInfo();
  key.resource = ResourceFromName(name);
  return key;
}

namespace {
// The entry of the key (with the fallback and profile 5: profiles 1, 2, 0); the cache lock is
// held by the caller.
std::shared_ptr<CConfigFileLoader> FindEntry(TCflCache& entries,
                                             const CCachedControlFileLoader::SKey& key,
                                             bool fallback) {
  auto it = entries.find(key);
  // Only a key of unknown scope falls back; a request for a definite scope does not get another
  // scope's file.
  if (it == entries.end() && fallback && key.resource.scope == Config::RESOURCE_SCOPE_UNKNOWN) {
    for (int scope : {Config::RESOURCE_SCOPE_PRIVATE, Config::RESOURCE_SCOPE_GROUP,
                      Config::RESOURCE_SCOPE_SYSTEM}) {
      CCachedControlFileLoader::SKey other = key;
      other.resource.scope = scope;
      it = entries.find(other);
      if (it != entries.end()) break;
    }
  }
  return it == entries.end() ? nullptr : it->second;
}
}  // namespace

std::unique_ptr<CConfigFileLoader> CCachedControlFileLoader::FindCachedCopy(const SKey& key,
                                                                            bool fallback) {
  SCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> hold(cache.lock);
  // The copy is made under the lock too, because the held loader is shared with other threads.
  std::shared_ptr<CConfigFileLoader> found = FindEntry(cache.entries, key, fallback);
  return found ? CopyOf(*found) : nullptr;
}

int CCachedControlFileLoader::CachedCount() {
  SCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> hold(cache.lock);
  return static_cast<int>(cache.entries.size());
}

bool CCachedControlFileLoader::LoadControlFile(const std::wstring& name, bool ignoreComments,
                                               bool utf8) {
  // Loader lock first, then cache lock: code that needs both must keep this order, or two threads
  // can block each other.
  CLock loaderLock(&m_mutex, INFINITE);
  if (!m_caching || !IsServerResourceKind(GetServerZavazuInfo().transportKind))
    return CConfigFileLoader::LoadControlFile(name, ignoreComments, utf8);
  SCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> hold(cache.lock);
  const SKey key = MakeKey(name);
  // The key carries neither ignoreComments nor utf8, so a hit gives the content as the storing
  // load read it.
  if (std::shared_ptr<CConfigFileLoader> cached = FindEntry(cache.entries, key, m_fallback)) {
    Reset();
    SetName(cached->GetName());
    // With a raw serializer the held bytes are decoded from UTF-16, stripped of their header,
    // encoded again and loaded through it; without a held raw file the body is made from an empty
    // text. Otherwise the sections are copied one by one.
    if (IRawSerializer* serializer = GetRawSerializer()) {
      const CControlMemFile* raw = cached->GetRawFile();
      const std::wstring text = raw ? plat::Utf16ToWide(Utf16FromBytes(raw->Bytes())) : L"";
      CControlMemFile body(Utf16Bytes(plat::WideToUtf16(SkipHeader(text))));
      serializer->Load(&body);
    } else {
      for (int i = 0; i < cached->GetSectionCount(); ++i) {
        if (CBasicControlSection* section = cached->GetSection(i))
          InternalAddSection(section->Copy());
      }
    }
    return true;
  }
  // A failed load stores nothing, so the next request tries again.
  if (!CConfigFileLoader::LoadControlFile(name, ignoreComments, utf8)) return false;
  PutInCache(key);
  return true;
}

void CCachedControlFileLoader::PutInCache(const SKey& key,
                                          std::unique_ptr<CConfigFileLoader> loader) {
  std::shared_ptr<CConfigFileLoader> held(loader ? std::move(loader) : CopyOf(*this));
  SKey stored = key;
  if (stored.info.resourceType == 8) stored.info.resourceType = 6;
  SCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> hold(cache.lock);
  cache.entries[stored] = held;
  // A file of system, private or group scope also answers requests of unknown scope, and the last
  // one stored wins there: after a group file and then a private file of the same name, the
  // unknown scope gives the private one.
  const int scope = stored.resource.scope;
  if (scope == Config::RESOURCE_SCOPE_SYSTEM || scope == Config::RESOURCE_SCOPE_PRIVATE ||
      scope == Config::RESOURCE_SCOPE_GROUP) {
    stored.resource.scope = Config::RESOURCE_SCOPE_UNKNOWN;
    cache.entries[stored] = held;
  }
}

void CCachedControlFileLoader::RemoveAllCachedItems(int resourceType) {
  const std::uint32_t start = plat::TickCount();
  SCache& cache = Cache();
  {
    std::lock_guard<std::recursive_mutex> hold(cache.lock);
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
      if (it->first.info.resourceType == resourceType)
        it = cache.entries.erase(it);
      else
        ++it;
    }
  }
  DebugTrace(L"\n RemoveAllCachedItems took: %d", static_cast<int>(plat::TickCount() - start));
}

bool CCachedControlFileLoader::Save(const std::wstring& name, bool utf8) {
  if (m_caching && IsServerResourceKind(GetServerZavazuInfo().transportKind)) {
    SKey key = MakeKey(name);
    SCache& cache = Cache();
    // The unknown-scope entry added by PutInCache must go as well, or it would keep serving the
    // old content. Nothing is stored in its place; the next load reads the file anew.
    for (int scope = 0; scope <= 5; ++scope) {
      key.resource.scope = scope;
      std::lock_guard<std::recursive_mutex> hold(cache.lock);
      cache.entries.erase(key);
    }
  }
  return CConfigFileLoader::Save(name, utf8);
}

// Appends loaders that the caller then owns. The cache lock is taken for each lookup and each
// store but not during the fetch, so other threads can use the cache meanwhile. Exceptions end
// here as a warning and false.
bool CCachedControlFileLoader::LoadControlFileList(const std::wstring& request,
                                                   CControlFileList& list) {
  CReportError report;
  try {
    // The request's entries, in order; the last "ResourceName" entry names the resources.
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    int nameEntry = -1;
    std::size_t start = 0;
    while (start <= request.size()) {
      std::size_t end = request.find(L'\n', start);
      if (end == std::wstring::npos) end = request.size();
      const std::wstring line = Trim(request.substr(start, end - start));
      start = end + 1;
      if (line.empty() || line[0] == L';') continue;
      const ControlNode node = ControlNode::FromLine(line, false);
      entries.emplace_back(node.GetKey(), node.GetValue());
      if (plat::EqualNoCase(node.GetKey(), L"ResourceName"))
        nameEntry = static_cast<int>(entries.size()) - 1;
    }
    if (nameEntry < 0) return false;
    // Puts another value into the name entry and keeps the other lines: for "ResourceName=a,b" and
    // "ProfileType=1", the value b gives "ResourceName=b\nProfileType=1\n". Each name thus gets a
    // key of its own, and the fetch can ask for all missing names at once.
    auto rebuild = [&](const std::wstring& value) {
      std::wstring text;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        text += entries[i].first + L"=" +
                (static_cast<int>(i) == nameEntry ? value : entries[i].second) + L"\n";
      }
      return text;
    };
    std::vector<std::wstring> names;
    // Repeated names are dropped and the first place kept: "a,b,a" gives a, b.
    for (const std::wstring& n : SplitText(entries[nameEntry].second.c_str(), L",")) {
      bool seen = false;
      for (const std::wstring& m : names) seen = seen || m == n;
      if (!seen) names.push_back(n);
    }
    std::map<std::wstring, std::unique_ptr<CConfigFileLoader>> found;
    std::map<std::wstring, SKey> missing;
    std::vector<std::wstring> missingOrder;
    for (const std::wstring& n : names) {
      const SKey key = MakeKey(rebuild(n));
      if (std::unique_ptr<CConfigFileLoader> copy = FindCachedCopy(key, false)) {
        found[n] = std::move(copy);
      } else {
        missing[n] = key;
        missingOrder.push_back(n);
      }
    }
    // With nothing to fetch, one cached file is enough for success. Otherwise the result of the
    // fetch replaces this value, though cached copies are still appended below.
    bool result = !found.empty();
    std::map<std::wstring, std::unique_ptr<CConfigFileLoader>> fetched;
    if (!missingOrder.empty()) {
      std::wstring joined;
      for (std::size_t i = 0; i < missingOrder.size(); ++i)
        joined += (i ? L"," : L"") + missingOrder[i];
      CControlFileList received;
      result = CConfigFileLoader::LoadControlFileList(rebuild(joined), received);
      for (CConfigFileLoader* raw : received) {
        // Taking ownership at once means that a loader nobody asked for is deleted when the loop
        // goes on.
        std::unique_ptr<CConfigFileLoader> one(raw);
        const std::wstring name = ReceivedName(*one);
        auto it = missing.find(name);
        if (it == missing.end()) continue;
        // The cache gets its own copy because the received loader goes to the caller.
        std::unique_ptr<CConfigFileLoader> copy = CopyOf(*one);
        PutInCache(it->second, std::move(copy));
        fetched[name] = std::move(one);
      }
    }
    // Walking the requested names makes the list independent of the order of arrival; a name
    // neither received nor cached is left out.
    for (const std::wstring& n : names) {
      if (auto f = fetched.find(n); f != fetched.end()) {
        list.push_back(f->second.release());
      } else if (auto c = found.find(n); c != found.end()) {
        list.push_back(c->second.release());
      }
    }
    return result;
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  if (report.HasError()) {
    report.AddContext(
        L"CConfigFileLoader::LoadControlFileList(LPCTSTR file_path=%s, "
        L"CControlFileList&) failed.",
        request.c_str());
    plat::DebugOutput(report.GetDescription() + L"\n");
    report.ShowReport(REPORT_WARNING, L"Failed Loading from Server", L"");
  }
  return false;
}
