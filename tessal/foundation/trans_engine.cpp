// The pass-through translation engine and message box (see trans_engine.h). Everything the
// translation engine's module will replace is in this file alone.
#include "tessal/foundation/trans_engine.h"

#include "platform/ui/prompt.h"

CTransEngine* CTransEngine::GetInstance() {
  static CTransEngine engine;
  return &engine;
}

std::wstring CTransEngine::LoadString(unsigned int id) {
  const wchar_t* text = FoundationEnglishText(id);
  return text ? text : L"";
}

int TransMessageBoxEx(plat::ui::Hwnd owner, const wchar_t* text, const wchar_t* caption,
                      unsigned int style, int /*display*/) {
  const int result = plat::ui::MessageBox(owner, text ? text : L"", caption ? caption : L"", style);
  return result == 0 ? plat::ui::win::IDCANCEL : result;
}
