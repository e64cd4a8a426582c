/*
 * Fetches named text resources from disk or through a server cache and writes them back, holding
 * them in memory as UTF-16 bytes. CResourceLoader::Load chooses the route by transport kind; the
 * server route either reads a cached file record or sends a request and splits the reply. A load
 * leaves one current file, a list of several or an error text. CResourceSaver::Save takes the same
 * routes the other way. Server work goes through CCacheHold, which must outlive each use of its
 * cache.
 */
#include "viewer/model/resource_loader.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/file_info.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/res_store.h"

namespace {

constexpr const char kEndOfFileMark[] = "EndOfFileMark\n";

std::wstring NativePath(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'\\') c = L'/';
  return path;
}

// The system's message for a failed open, then "%s\nfile:%s".
std::wstring OpenError(DWORD code, const std::wstring& name) {
  std::wstring message = TslSysError(code);
  if (message.size() > 1024) message.resize(1024);
  return plat::Format(L"%s\nfile:%s", message.c_str(), name.c_str());
}

std::unique_ptr<CControlMemFile> Utf16File(const std::u16string& text) {
  return std::make_unique<CControlMemFile>(Utf16Bytes(text));
}

}  // namespace

namespace {

// Collects a posted request's reply.
struct SReplyCollector : IFileCache::SAsyncRequestListener {
  SReplyCollector() : SAsyncRequestListener(65536) {}
  bool OnData(int count) override {
    if (count > 0) reply.insert(reply.end(), buffer.begin(), buffer.begin() + count);
    return true;
  }
  void OnComplete() override {}
  std::vector<std::uint8_t> reply;
};

}  // namespace

std::vector<std::uint8_t> PostServerCommand(const std::wstring& command,
                                            const std::wstring& parameters, const void* body,
                                            std::uint32_t length) {
  SServerZavazuInfo request = CResStore::GetLoadCtrl();
  request.requestName = command;
  // With an empty session query, command "get" and parameters "a=1" give "get?a=1"; a session
  // query is inserted as it stands, with nothing added before the parameters.
  request.objectName =
      command + (request.sessionQuery.empty() ? std::wstring(L"?") : request.sessionQuery) +
      parameters;
  request.transportKind = StudyPartTransportKind(GetWebSecurityLevel(), request.transportKind);
  CCacheHold hold(request);
  if (!hold.Get()) throw CRuntimeException(0, L"Cannot get file cache");
  SReplyCollector collector;
  // The error text is passed as an argument of "%s", so a percent sign in it is not read as a
  // format.
  if (!hold.Get()->RequestStream(body, length, &collector) || collector.failed)
    throw CRuntimeException(0, L"%s", collector.errorText.empty() ? L"Request failed"
                                                                 : collector.errorText.c_str());
  return std::move(collector.reply);
}

CCacheHold::CCacheHold(const SServerZavazuInfo& info) {
  CCacheFactory* factory = CCacheFactory::GetInstance();
  if (!factory) return;
  m_cache = factory->GetCache(info, true);
  if (!m_cache) return;
  // A cache found in the factory's list stays the factory's and m_own remains empty; one that is
  // not listed would have no owner, so it is taken over below.
  for (int i = 0, n = factory->GetCacheCount(); i < n; ++i)
    if (factory->GetCacheAt(i) == m_cache) return;
  m_own.reset(m_cache);
}

// Defined here because destroying m_own needs the full IFileCache type, which the header only
// declares.
CCacheHold::~CCacheHold() = default;

// Writes the low byte first whatever the host's byte order, with no byte order mark: U+0416
// becomes 16 04.
std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return bytes;
}

std::u16string Utf16FromBytes(const std::string& bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // Bytes 16 04 give U+0416, and an odd last byte is dropped. The unsigned casts keep a byte of
  // 0x80 or more from being sign-extended into the other half.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return text;
}

// Appends to files without clearing it. The end of the reply closes the last piece, so a final
// mark is optional: "ab", the 14-character mark and "c" give the pieces 0 to 2 and 16 to 17.
bool SplitResourceReply(const std::string& reply, std::vector<std::u16string>& files) {
  const std::string mark = kEndOfFileMark;
  std::size_t start = 0;
  while (start < reply.size()) {
    std::size_t end = reply.find(mark, start + 1);
    if (end == std::string::npos) end = reply.size();
    if (end > start) {
      const std::u16string text =
          plat::Utf8ToUtf16(std::string_view(reply).substr(start, end - start));
      if (text.empty()) return false;
      files.push_back(text);
    }
    start = end == reply.size() ? end : end + mark.size();
  }
  return true;
}

bool IsServerResourceKind(int kind) {
  return kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 7 || kind == 8;
}

bool UsesFileRequest(const SServerZavazuInfo& info) {
  if (info.resourceType == 2 || info.resourceType == 3) return true;
  // Type 8 changes to requests one minor version later than the types not named here: at version
  // 3.0 it still comes as a file, at 3.1 by request, while the others leave files at 3.0.
  if (info.resourceType == 8)
    return !(info.majorVersion > 3 || (info.majorVersion == 3 && info.minorVersion > 0));
  return info.majorVersion < 3;
}

std::string ExecuteResourceRequest(IFileCache* cache, const std::wstring& text) {
  if (!cache || text.empty()) return std::string();
  const int kind = cache->GetLocation().transportKind;
  std::vector<std::uint8_t> reply;
  try {
    cache->Request(text, reply);
  } catch (CBaseException& e) {
    DebugTrace(L"Resource Loader: execute(): %s\n", e.GetDescription().c_str());
    throw;
  }
  std::string out(reply.begin(), reply.end());
  for (char& c : out)
    if (c == '\0') c = ' ';
  if (kind == TRANSPORT_HTTP) {
    static const std::string kResult = "ResultCode=";
    // "ResultCode=0" and "ResultCode=-1" pass and "ResultCode=3" is emptied; with no digits atoi
    // gives 0 and the reply passes. An accepted reply keeps this prefix.
    if (out.compare(0, kResult.size(), kResult) != 0 || std::atoi(out.c_str() + kResult.size()) > 0)
      out.clear();
  }
  return out;
}

CResourceLoader::~CResourceLoader() {
  m_current.reset();
  ClearFiles();
}

void CResourceLoader::ClearFiles() {
  // The list's unique_ptrs would delete the files, so files owned elsewhere are released first and
  // clear() then drops only empty holders.
  if (!m_ownsFiles) {
    for (auto& f : m_files) f.release();
  }
  m_files.clear();
}

void CResourceLoader::Load(SServerZavazuInfo* info, const std::wstring& name) {
  // Kept as a pointer, not a copy: LoadFromServer writes through it. A null descriptor, or a kind
  // with neither route, leaves the earlier results and error text as they were.
  m_info = info;
  if (!info) return;
  if (info->transportKind == TRANSPORT_LOCAL_FILES) {
    LoadLocal(name);
  } else if (IsServerResourceKind(info->transportKind)) {
    LoadFromServer(name);
  }
}

void CResourceLoader::LoadLocal(const std::wstring& name) {
  CControlDiskFile file;
  const DWORD code = file.Open(NativePath(name), L"rb");
  if (code != 0) {
    m_errorText = OpenError(code, name);
    m_current.reset();
    return;
  }
  std::error_code ignored;
  // With an error code argument absolute() does not throw for a path it cannot resolve. The name
  // is set before the text is checked, so a filled m_fileName does not prove a load.
  const std::filesystem::path full =
      std::filesystem::absolute(std::filesystem::path(plat::WideToUtf8(NativePath(name))), ignored);
  m_fileName = plat::Utf8ToWide(full.string());
  std::string bytes;
  file.ReadAll(bytes);
  const std::u16string text =
      bytes.empty() || !plat::IsValidUtf8(bytes) ? std::u16string() : plat::Utf8ToUtf16(bytes);
  if (text.empty()) {
    m_errorText = plat::Format(L"TraslateUTF8ToAnsi() is Failed \n(file:%s)", name.c_str());
    return;
  }
  m_current = Utf16File(text);
}

void CResourceLoader::LoadFromServer(const std::wstring& name) {
  // Set before the hold is made, because the cache is looked up with this descriptor; the change
  // stays in the caller's record.
  if (m_info->resourceType == 32) m_info->lastText = L"color_tables";
  CCacheHold hold(*m_info);
  IFileCache* cache = hold.Get();
  if (!cache) {
    m_errorText = plat::Format(L"Cannot get file cache\n(file:%s)", name.c_str());
    return;
  }
  if (UsesFileRequest(*m_info)) {
    SFileRequest request;
    request.name = name;
    request.loadNow = true;
    CFileInfo* record = cache->GetFileInfo(request);
    if (!record) {
      m_errorText = plat::Format(L"Cannot open file\n(file:%s)", name.c_str());
      return;
    }
    CLayer* layer = record->GetDataLayer(0);
    std::string bytes;
    // The bytes are copied while the hold keeps the cache. A missing layer, a zero size or a view
    // without data leaves them untouched, so emptiness is what leads to the fallback and the
    // error.
    auto take = [&bytes](CLayer* from, std::uint32_t size) {
      if (!from || size == 0) return;
      ILayer::CView view(from);
      if (view.GetData()) bytes.assign(reinterpret_cast<const char*>(view.GetData()), size);
    };
    if (layer) take(layer, layer->GetSize());
    // A processed record keeps its bytes in the header layer and lets the data layer go.
    if (bytes.empty() && layer && layer->IsProcessedOk())
      take(record->GetHeaderLayer(), record->GetHeaderLayer()->GetSize());
    if (bytes.empty()) {
      m_errorText = plat::Format(L"File data is empty\n(file:%s)", name.c_str());
      // The transfer's own failure, when the layer recorded one.
      const std::wstring failure = layer ? layer->GetErrorMessage() : std::wstring();
      if (!failure.empty()) {
        m_errorText += L"\n" + failure;
      } else if (layer && layer->GetErrorCode() != 0) {
        m_errorText += plat::Format(L"\nerror %d", layer->GetErrorCode());
      }
      return;
    }
    const std::u16string text = plat::Utf8ToUtf16(bytes);
    if (text.empty()) {
      m_errorText = plat::Format(L"File data after convertion is empty\n(file:%s)", name.c_str());
      return;
    }
    m_current = Utf16File(text);
    m_fileName = name;
    return;
  }
  m_reply = ExecuteResourceRequest(cache, name + L"\n");
  if (m_reply.empty()) {
    m_errorText = plat::Format(L"File data is empty\n(file:%s)", name.c_str());
    return;
  }
  std::vector<std::u16string> texts;
  const bool converted = SplitResourceReply(m_reply, texts);
  // Pieces converted before a failed one are listed too, so m_files can hold files beside an error
  // text.
  for (const std::u16string& text : texts) m_files.push_back(Utf16File(text));
  if (!converted) {
    m_errorText = plat::Format(L"File data after convertion is empty\n(file:%s)", name.c_str());
    return;
  }
  // A single file moves to m_current; with several, m_current is left alone and the caller reads
  // GetFiles().
  if (m_files.size() == 1) {
    m_current = std::move(m_files.front());
    m_files.clear();
  }
  m_fileName = name;
}

bool CResourceSaver::Save() {
  if (!m_info) return false;
  const std::u16string content = Utf16FromBytes(m_content.Bytes());
  if (m_info->transportKind == TRANSPORT_LOCAL_FILES) {
    const std::filesystem::path path(plat::WideToUtf8(NativePath(m_name)));
    std::error_code ignored;
    // Only the last folder level is created; if its own parent is missing, the open below fails
    // and reports it.
    if (path.has_parent_path() && !std::filesystem::exists(path.parent_path(), ignored))
      std::filesystem::create_directory(path.parent_path(), ignored);
    CControlDiskFile file;
    const DWORD code = file.Open(NativePath(m_name), L"wb");
    if (code != 0) {
      m_errorText = OpenError(code, m_name);
      return false;
    }
    // Text mode: each line feed reaches the disk as CR LF.
    const std::string utf8 = plat::Utf16ToUtf8(content);
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 16);
    for (char c : utf8) {
      if (c == '\n') out.push_back('\r');
      out.push_back(c);
    }
    if (out.empty()) return false;
    return file.Write(out.data(), out.size());
  }
  if (!IsServerResourceKind(m_info->transportKind)) {
    // Kinds without a saver (1, 5, above 8) fail rather than report a save that never ran.
    m_errorText = plat::Format(L"Function is not supported\n(file:%s)", m_name.c_str());
    return false;
  }
  CCacheHold hold(*m_info);
  IFileCache* cache = hold.Get();
  if (!cache) {
    m_errorText = plat::Format(L"Cannot get file cache\n(file:%s)", m_name.c_str());
    return false;
  }
  if (m_info->resourceType == 2 || m_info->resourceType == 3 || m_info->majorVersion <= 2) {
    m_errorText = plat::Format(L"Function is not supported\n(file:%s)", m_name.c_str());
    return false;
  }
  const std::wstring request = m_name + L"\n" + plat::Utf16ToWide(content);
  if (cache->GetLocation().transportKind == TRANSPORT_I5_ADAPTOR) {
    // The reply is not looked at; a transport exception still fails the save.
    std::vector<std::uint8_t> reply;
    cache->Request(request, reply);
    return true;
  }
  // Over plain HTTP a reply such as "ResultCode=3" arrives here as empty and fails the save; for
  // the other kinds left here only an empty reply does.
  if (ExecuteResourceRequest(cache, request).empty()) {
    m_errorText = plat::Format(L"Cannot save file\n(file:%s)", m_name.c_str());
    return false;
  }
  return true;
}
