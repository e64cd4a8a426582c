// The start-up language selection: the command-line option "language" and the switch
// ZOR_DEBUG_LANGUAGE.
#include <cwchar>

#include "platform/base/env.h"
#include "platform/base/format.h"
#include "platform/base/status.h"
#include "platform/ui/prompt.h"
#include "platform/ui/resources.h"
#include "viewer/core/trans_engine.h"

namespace {

void SetSubLanguageFrom(CTransEngine* engine, unsigned int value) {
  const unsigned int sub = (value >> 10) & 0x3F;
  if (sub) engine->subLanguage = static_cast<std::uint16_t>(sub);
}

}  // namespace

bool ApplyLanguageOption(unsigned int languageId, const wchar_t* library) {
  if ((languageId & 0x3FF) == 9) return false;
  CTransEngine* engine = CTransEngine::GetInstance();
  engine->subLanguage = 0;
  plat::ui::win::HMODULE module = plat::ui::LoadLibrary(library);
  if (!module) {
    const DWORD error = plat::GetLastError();
    plat::ui::MessageBox(nullptr,
                         plat::Format(L"Failed to load foreign resource DLL, the user interface "
                                      L"will be in English only. Error code = %d",
                                      static_cast<int>(error)),
                         L"", plat::ui::win::MB_OK);
    return false;
  }
  if (engine->hLanguageLibrary) plat::ui::FreeLibrary(engine->hLanguageLibrary);
  engine->hLanguageLibrary = module;
  engine->primaryLanguage = static_cast<std::uint16_t>(languageId & 0x3FF);
  SetSubLanguageFrom(engine, languageId);
  CTransEngine::ClearStringCache();
  return true;
}

void ApplyDebugLanguageSwitch(const wchar_t* library) {
  std::wstring value;
  if (!plat::GetEnv(std::wstring_view(L"ZOR_DEBUG_LANGUAGE"), value)) return;
  wchar_t* end = nullptr;
  const unsigned long number = std::wcstoul(value.c_str(), &end, 10);
  if (end == value.c_str()) return;
  const unsigned int low = static_cast<unsigned int>(number & 0xFFFF);
  if (!low) return;
  CTransEngine* engine = CTransEngine::GetInstance();
  if (!engine->hLanguageLibrary) {
    engine->hLanguageLibrary = plat::ui::LoadLibrary(library);
    if (!engine->hLanguageLibrary)
      plat::ui::MessageBox(nullptr,
                           L"Failed to load foreign resource DLL, the user interface will be in "
                           L"English only.",
                           L"", plat::ui::win::MB_OK);
  }
  engine->primaryLanguage = static_cast<std::uint16_t>(low);
  SetSubLanguageFrom(engine, low);
}
