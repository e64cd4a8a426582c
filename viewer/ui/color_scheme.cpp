#include "viewer/ui/color_scheme.h"

#include <atomic>

#include "platform/ui/window.h"

namespace w = plat::ui::win;

namespace {
std::atomic<IColorSchemeSource*> g_source{nullptr};

w::COLORREF SystemColor(int id) {
  return id >= 0 ? plat::ui::GetSysColor(id) : plat::ui::GetSysColor(id & 0xFF);
}

w::COLORREF FromTable(bool dark, int id) {
  w::COLORREF color = 0;
  IColorSchemeSource* source = g_source.load();
  if (source && source->LookupColor(dark, id, color)) return color;
  return SystemColor(id);
}
}  // namespace

void SetColorSchemeSource(IColorSchemeSource* source) {
  g_source.store(source);
}

IColorSchemeSource* GetColorSchemeSource() {
  return g_source.load();
}

w::COLORREF GetSchemeColor(int id) {
  IColorSchemeSource* source = g_source.load();
  if (source && source->IsAlternate()) return FromTable(true, id);
  if (id >= 0) return plat::ui::GetSysColor(id);
  return FromTable(false, id);
}

w::COLORREF GetSchemeColorFor(bool schemed, int id) {
  IColorSchemeSource* source = g_source.load();
  if (schemed && source && source->IsSchemeOn()) return FromTable(source->IsAlternate(), id);
  if (schemed && id >= 0) return plat::ui::GetSysColor(id);
  return FromTable(false, id);
}

w::COLORREF GetBuiltInSchemeColor(bool dark, int id) {
  return FromTable(dark, id);
}

void SelectColorScheme(bool alternate) {
  if (IColorSchemeSource* source = g_source.load()) source->SelectAlternate(alternate);
}

bool IsAlternateColorScheme() {
  IColorSchemeSource* source = g_source.load();
  return source && source->IsAlternate();
}

#include <map>
#include <mutex>

#include "platform/ui/gdi.h"

plat::ui::win::HBRUSH GetSchemeBrush(int id) {
  static std::mutex lock;
  static std::map<plat::ui::win::COLORREF, plat::ui::win::HBRUSH> brushes;
  const plat::ui::win::COLORREF color = GetSchemeColor(id);
  std::lock_guard<std::mutex> guard(lock);
  auto it = brushes.find(color);
  if (it == brushes.end()) it = brushes.emplace(color, plat::ui::CreateSolidBrush(color)).first;
  return it->second;
}

plat::ui::win::COLORREF ScaleColor(double factor, plat::ui::win::COLORREF color);

plat::ui::win::COLORREF AdjustSchemeColor(plat::ui::win::COLORREF color, double factor) {
  IColorSchemeSource* source = GetColorSchemeSource();
  if (source && source->IsSchemeOn() && source->IsAlternate()) return ScaleColor(factor, color);
  return color;
}
