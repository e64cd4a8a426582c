// Replaces the pass-through translation engine of the library in the test program (every
// function of trans_engine.cpp is defined here, so the library's copy is not linked).
#include "tessal/foundation/tests/trans_double.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/ui/prompt.h"
#include "tessal/foundation/trans_engine.h"

namespace {

std::mutex g_lock;
std::map<unsigned int, std::wstring> g_translations;
std::atomic<int> g_lookups{0};

}  // namespace

void SetTestTranslation(unsigned int id, const std::wstring& text) {
  std::lock_guard<std::mutex> g(g_lock);
  g_translations[id] = text;
}

void ClearTestTranslations() {
  std::lock_guard<std::mutex> g(g_lock);
  g_translations.clear();
}

int TranslationLookups() {
  return g_lookups.load();
}

CTransEngine* CTransEngine::GetInstance() {
  static CTransEngine engine;
  return &engine;
}

std::wstring CTransEngine::LoadString(unsigned int id) {
  ++g_lookups;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_translations.find(id);
    if (it != g_translations.end()) return it->second;
  }
  const wchar_t* text = FoundationEnglishText(id);
  return text ? text : L"";
}

int TransMessageBoxEx(plat::ui::Hwnd owner, const wchar_t* text, const wchar_t* caption,
                      unsigned int style, int) {
  const int result = plat::ui::MessageBox(owner, text ? text : L"", caption ? caption : L"", style);
  return result == 0 ? plat::ui::win::IDCANCEL : result;
}
