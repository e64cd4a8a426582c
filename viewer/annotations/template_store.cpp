/*
 * Gives the template manager its access to stored templates, through the server unless another
 * store has been installed. Listing and deleting are text requests built here and sent by one
 * shared routine; a list reply is then parsed line by line into records. Loading and saving go
 * through a control-file loader instead, with a request text from the data model. Caught failures
 * are traced and come back as an empty reply or false, so an empty list can mean that nothing is
 * stored or that the request failed.
 */
#include "viewer/annotations/template_store.h"

#include <atomic>
#include <exception>

#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/resource_scopes.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/resource_services.h"

namespace {

std::wstring Trim(const std::wstring& s) {
  const std::size_t b = s.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return L"";
  return s.substr(b, s.find_last_not_of(L" \t\r\n") - b + 1);
}

// Sends a servlet request through the image cache of the load-control record; empty on any
// failure.
std::wstring Execute(int resourceType, const std::wstring& text, int& kindOut) {
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  info.resourceType = resourceType;
  // The kind is reported before any early return, because the list parser needs it to know whether
  // the reply carries a header. If it is not a server kind nothing is sent, and the empty reply
  // gives no records.
  info.transportKind = SecureTransportKind(info.transportKind, GetWebSecurityLevel());
  kindOut = info.transportKind;
  if (!IsServerResourceKind(info.transportKind)) return L"";
  try {
    CCacheHold hold(info);
    const std::string reply = ExecuteResourceRequest(hold.Get(), text);
    std::wstring wide;
    if (!plat::TryUtf8ToWide(reply, wide)) return L"";
    return wide;
  } catch (CBaseException& e) {
    DebugTrace(L"Annotation templates: request failed: %s\n", e.GetDescription().c_str());
  } catch (std::exception& e) {
    DebugTrace(L"Annotation templates: request failed: %hs\n", e.what());
  }
  return L"";
}

// The server store over the data model.
class CServerTemplateStore : public IAnnotationTemplateStore {
 public:
  int LoadList(int resourceType, const std::wstring& attributes, std::vector<SResData>& out,
               int scope) override {
    int kind = 0;
    const std::wstring reply =
        Execute(resourceType, ListRequestText(resourceType, attributes, scope), kind);
    return ParseResourceList(reply, kind, resourceType, scope, out);
  }
  bool DeleteResource(const std::wstring& name, int resourceType, int scope) override {
    int kind = 0;
    Execute(resourceType, DeleteRequestText(name, resourceType, scope), kind);
    return true;
  }
  std::wstring FormatRequest(int resourceType, bool save, int scope,
                             const std::wstring& name) override {
    return CResStore::FormatResourceRequestForType(resourceType, save, scope, name);
  }
  std::unique_ptr<CConfigFileLoader> CreateLoader(int resourceType) override {
    return ::CreateControlFileLoader(resourceType, L"", true);
  }
  bool LoadFile(CConfigFileLoader& loader, const std::wstring& request) override {
    try {
      return loader.LoadControlFile(request, false, true);
    } catch (CBaseException& e) {
      DebugTrace(L"Annotation templates: load failed: %s\n", e.GetDescription().c_str());
    } catch (std::exception& e) {
      DebugTrace(L"Annotation templates: load failed: %hs\n", e.what());
    }
    return false;
  }
  bool SaveFile(CConfigFileLoader& loader, const std::wstring& request) override {
    try {
      return loader.Save(request, true);
    } catch (CBaseException& e) {
      DebugTrace(L"Annotation templates: save failed: %s\n", e.GetDescription().c_str());
    } catch (std::exception& e) {
      DebugTrace(L"Annotation templates: save failed: %hs\n", e.what());
    }
    return false;
  }
};

std::atomic<IAnnotationTemplateStore*> g_store{nullptr};

}  // namespace

IAnnotationTemplateStore& GetAnnotationTemplateStore() {
  static CServerTemplateStore server;
  // Read once into a local, so that another thread installing or removing a store cannot change it
  // between the test and the use. An installed store must outlive the use of the returned
  // reference.
  IAnnotationTemplateStore* store = g_store.load();
  return store ? *store : server;
}

void SetAnnotationTemplateStore(IAnnotationTemplateStore* store) {
  g_store.store(store);
}

std::wstring ListRequestText(int resourceType, const std::wstring& attributes, int scope) {
  return L"ResourceType=" + Config::ResourceKindName(resourceType) +
         L"\nAction=LoadList\nProfileType=" + Config::ResourceScopeName(scope) +
         L"\nListAttributes=" + attributes + L"\n";
}

// The name is inserted as given, and a line break in it would start another request line; callers
// must keep control characters out, as DeleteTemplate does.
std::wstring DeleteRequestText(const std::wstring& name, int resourceType, int scope) {
  return L"ResourceType=" + Config::ResourceKindName(resourceType) +
         L"\nAction=Delete\nProfileType=" + Config::ResourceScopeName(scope) + L"\nResourceName=" +
         name + L"\n";
}

int ParseResourceList(const std::wstring& reply, int transportKind, int resourceType, int scope,
                      std::vector<SResData>& out) {
  std::wstring body = reply;
  if (transportKind != 6) {
    static const std::wstring kMark = L"endHeaderMark";
    const std::size_t at = reply.find(kMark);
    if (at == std::wstring::npos) return 0;
    body = reply.substr(at + kMark.size());
  }
  int added = 0;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find_first_of(L"\r\n", pos);
    if (end == std::wstring::npos) end = body.size();
    const std::wstring line = body.substr(pos, end - pos);
    // Steps over one character only, so a CR LF pair leaves an empty line behind, which the next
    // test skips.
    pos = end + 1;
    if (Trim(line).empty()) continue;
    SResData entry;
    // This is the scope that was asked for, not the resource's own, which arrives among the values
    // when the request lists it.
    entry.scope = scope;
    entry.resourceType = resourceType;
    bool named = false;
    std::size_t start = 0;
    for (;;) {
      // Only the first "=" ends the name; after it, commas alone split. "T=a=b,c" gives the name T
      // with the values "a=b" and "c", and a line without "=" is a name with no values.
      const std::size_t stop = named ? line.find(L',', start) : line.find(L'=', start);
      const std::wstring token =
          Trim(line.substr(start, stop == std::wstring::npos ? std::wstring::npos : stop - start));
      const bool last = stop == std::wstring::npos;
      // An empty value before a comma is kept so that later ones hold their positions, but an
      // empty last one is dropped: "T=a,,c" gives three values, "T=a,b," gives two. Readers must
      // check the count before indexing.
      if (!last || !token.empty()) {
        if (!named) {
          entry.escapedName = token;
          entry.name = Config::UnescapeResourceName(token);
          named = true;
        } else {
          entry.values.push_back(token);
        }
      }
      if (last) break;
      start = stop + 1;
    }
    out.push_back(std::move(entry));
    ++added;
  }
  return added;
}
