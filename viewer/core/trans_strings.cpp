// The engine's creation and its string lookup with the process-wide cache.
#include <map>
#include <mutex>

#include "platform/ui/resources.h"
#include "viewer/core/trans_engine.h"
#include "viewer/core/trans_internal.h"

// The program's own resources of the viewer core (generated from resources/en).
const unsigned char* ViewerCoreResourcePack(std::size_t* size);

namespace {

std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}
std::map<unsigned int, std::wstring>& Cache() {
  static std::map<unsigned int, std::wstring> cache;
  return cache;
}

}  // namespace

CTransEngine* CTransEngine::GetInstance() {
  if (!trans_detail::g_instance) {
    // Keeps the built-in pack linked into every program that translates.
    (void)ViewerCoreResourcePack(nullptr);
    trans_detail::g_instance = new CTransEngine;
  }
  return trans_detail::g_instance;
}

std::wstring CTransEngine::LoadString(unsigned int id) {
  {
    std::lock_guard<std::mutex> g(CacheLock());
    auto it = Cache().find(id);
    if (it != Cache().end()) return it->second;
  }
  std::wstring text;
  bool found = false;
  if (primaryLanguage != 9 && hLanguageLibrary)
    found = trans_detail::LibraryString(hLanguageLibrary, LanguageId(), id, &text);
  if (!found) {
    // An empty program string counts as missing, as the system's string loading has it.
    text = trans_detail::ProgramString(id);
    if (text.empty()) return {};
  }
  std::lock_guard<std::mutex> g(CacheLock());
  return Cache().emplace(id, std::move(text)).first->second;
}

void CTransEngine::ClearStringCache() {
  std::lock_guard<std::mutex> g(CacheLock());
  Cache().clear();
}
