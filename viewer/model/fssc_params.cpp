/*
 * Converts the parameter triple between text and numbers and names its modes from translated
 * resources, read at the first request and kept for later ones.
 */
#include "viewer/model/fssc_params.h"

#include <array>
#include <cwchar>

#include "viewer/core/trans_engine.h"

const unsigned char* ViewerModelResourcePack(std::size_t* size);

bool FsscParams::Parse(const std::wstring& text) {
  int a = 0, b = 0, c = 0;
  const int read = std::swscanf(text.c_str(), L"%d, %d, %d", &a, &b, &c);
  if (read < 2) return false;
  // Stored before the mode is checked: "3, 7" gives second 7 and third 5, then answers false with
  // the old mode kept.
  second = b;
  third = read >= 3 ? c : 5;
  if (a < 0 || a > 2) return false;
  mode = a;
  return true;
}

std::wstring FsscParams::Format() const {
  return std::to_wstring(mode) + L", " + std::to_wstring(second) + L", " + std::to_wstring(third);
}

std::wstring FsscParams::ModeName(int mode) {
  static const std::array<std::wstring, 3> names = [] {
    (void)ViewerModelResourcePack(nullptr);
    CTransEngine* engine = CTransEngine::GetInstance();
    return std::array<std::wstring, 3>{engine->LoadString(31041), engine->LoadString(31042),
                                       engine->LoadString(31043)};
  }();
  return mode >= 0 && mode <= 2 ? names[static_cast<std::size_t>(mode)] : std::wstring();
}
