/*
 * Joins blocks of reply bytes into text lines and files a collected text in the resource cache.
 * OnData feeds AssembleLines, which hands each finished line to OnLine; that offers lines starting
 * with "<" to OnTag and appends the rest to the buffer m_currentText points to. StoreResource
 * reads the same buffer, so it must run before the next tag clears it, and after ParseProfileType
 * has set the scope.
 */
#include "viewer/series/request_listener.h"

#include <memory>
#include <string_view>

#include "platform/base/text.h"
#include "viewer/core/resource_scopes.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/series/startup_services.h"

namespace {
constexpr wchar_t kUnnamedSection[] = L"*** No name section ---";
constexpr wchar_t kProfileKey[] = L"ProfileType=";
}  // namespace

int ProfileScopeOfLine(const std::wstring& line) {
  const std::size_t at = line.find(kProfileKey);
  if (at == std::wstring::npos) return Config::RESOURCE_SCOPE_UNKNOWN;
  // std::size counts the literal's terminating null, hence the minus 1. The scope word must follow
  // the equals sign directly; only its beginning is compared, so text after it does not matter.
  const std::wstring_view rest = std::wstring_view(line).substr(at + std::size(kProfileKey) - 1);
  if (rest.starts_with(L"Private")) return Config::RESOURCE_SCOPE_PRIVATE;
  if (rest.starts_with(L"Group")) return Config::RESOURCE_SCOPE_GROUP;
  if (rest.starts_with(L"System")) return Config::RESOURCE_SCOPE_SYSTEM;
  return Config::RESOURCE_SCOPE_UNKNOWN;
}

// ---- CRequestListener

CRequestListener::CRequestListener() : SAsyncRequestListener(kBufferSize) {
  m_pendingLine.reserve(kLineReserve);
}

CRequestListener::~CRequestListener() = default;

bool CRequestListener::IsShuttingDown() { return GetStartupReplyServices()->IsAppShuttingDown(); }

bool CRequestListener::OnData(int count) {
  if (IsShuttingDown()) return false;
  AssembleLines(count);
  return true;
}

void CRequestListener::OnError(const std::wstring& text) { SAsyncRequestListener::OnError(text); }

// Bytes are converted only once a line is complete, so a UTF-8 character split between two blocks
// survives. With "ab\r\ncd", the "\r" delivers "ab", the "\n" finds nothing pending and is
// skipped, and "cd" waits in m_pendingLine for the next block.
void CRequestListener::AssembleLines(int count) {
  if (count <= 0) return;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), buffer.size());
  const char* bytes = reinterpret_cast<const char*>(buffer.data());
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    m_pendingLine.append(bytes + start, i - start);
    start = i + 1;
    if (m_pendingLine.empty()) continue;
    std::wstring line;
    if (plat::TryUtf8ToWide(m_pendingLine, line) && !line.empty()) OnLine(&line);
    m_pendingLine.clear();
    if (m_pendingLine.capacity() < kLineReserve) m_pendingLine.reserve(kLineReserve);
  }
  m_pendingLine.append(bytes + start, n - start);
}

void CRequestListener::AppendContent(const std::wstring& line) {
  std::wstring& text = *m_currentText;
  if (text.empty()) {
    text = line;
    text += L'\n';
    return;
  }
  // Growing in large steps keeps long replies from reallocating often: at capacity 1000, a text of
  // 801 characters reserves 4000.
  if (static_cast<double>(text.size()) > 0.8 * static_cast<double>(text.capacity()))
    text.reserve(text.capacity() * 4);
  text += line;
  text += L'\n';
}

void CRequestListener::OnLine(const std::wstring* line) {
  if (!line || line->empty()) return;
  if ((*line)[0] == L'<' && OnTag(*line)) return;
  // Content that arrives before the first tag has no buffer and is dropped.
  if (!m_currentText) return;
  AppendContent(*line);
}

bool CRequestListener::OnTag(const std::wstring& line) {
  // A closing tag is not consumed, so OnLine goes on to treat it as content.
  if (line.size() > 1 && line[1] == L'/') return false;
  m_defaultText.clear();
  m_currentText = &m_defaultText;
  return true;
}

// ---- CResourceRequestListener

void CResourceRequestListener::ParseProfileType(const std::wstring& line) {
  m_profile.scope = ProfileScopeOfLine(line);
}

void CResourceRequestListener::GetLoadCtrl(SServerZavazuInfo& out) {
  out = CResStore::GetLoadCtrl();
  IStartupReplyServices* services = GetStartupReplyServices();
  if (services->IsRemoteSource()) out.objectName = m_studyArgument;
  if (services->IsDelayedCheckOut()) out.delayedCheckout = true;
}

void CResourceRequestListener::OnResourceStored(const SResourceEntry&, const std::wstring&) {}

void CResourceRequestListener::StoreResource(const wchar_t* name) {
  if (!m_currentText) return;
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(*m_currentText, false)) return;
  // The name in the file's General section wins. The passed name is only the fallback, and is then
  // written into the file too, before SaveToText makes the text that is cached.
  const std::wstring passed = name ? name : L"";
  if (m_profile.scope != Config::RESOURCE_SCOPE_UNKNOWN) {
    if (CBasicControlSection* section = file.FindSection(kUnnamedSection))
      section->AddEntry(L"ProfileType", Config::ResourceScopeName(m_profile.scope));
  }
  std::wstring resourceName;
  CBasicControlSection* general = file.FindSection(L"General");
  if (general) resourceName = general->GetData(L"Name", L"");
  if (resourceName.empty() && !passed.empty()) {
    if (!general) general = file.AddSection(L"General");
    if (general) general->AddEntry(L"Human name", passed);
  }

  SServerZavazuInfo settings;
  GetLoadCtrl(settings);
  // Set after GetLoadCtrl, which overwrites the whole structure.
  settings.resourceType = m_profileType;
  m_profile.name = resourceName;

  auto loader = std::make_unique<CCachedControlFileLoader>(settings);
  const std::wstring loaderName = !resourceName.empty() ? resourceName : passed;
  loader->SetName(loaderName);
  loader->LoadControlStream(file.SaveToText(), false);

  SResourceEntry entry(L"", settings, m_profile);
  // Only the entry's copy takes the fallback name; m_profile.name stays empty.
  if (!passed.empty() && entry.profile.name.empty()) entry.profile.name = passed;
  auto keyOf = [](const SResourceEntry& e) {
    CCachedControlFileLoader::SKey key;
    key.keyName = e.entryName;
    key.info = e.loadCtrl;
    key.resource.scope = e.profile.scope;
    key.resource.escapedName = e.profile.name;
    key.resource.name = e.profile.name;
    return key;
  };
  loader->PutInCache(keyOf(entry));
  OnResourceStored(entry, loaderName);
  // Type 8 is cached a second time under the study: argument "S1" gives the entry name
  // "default:S1". OnResourceStored therefore runs twice.
  if (settings.resourceType == 8) {
    SResourceEntry byStudy(entry);
    byStudy.entryName = L"default:" + m_studyArgument;
    loader->PutInCache(keyOf(byStudy));
    OnResourceStored(byStudy, loaderName);
  }
}
