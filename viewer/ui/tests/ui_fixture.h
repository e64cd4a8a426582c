// Shared set-up of the viewer/ui tests: a headless presenter, canvases, a colour-scheme double
// and the artefact folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/base/folders.h"
#include "platform/ui/dc.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "viewer/ui/color_scheme.h"

namespace uitest {

// Three 640 x 480 screens side by side (a main window over several monitors).
inline plat::ui::DisplaySnapshot ThreeScreens() {
  plat::ui::DisplaySnapshot s = plat::ui::testkit::TwoScreens();
  s.monitors.resize(3, s.monitors[0]);
  for (int i = 0; i < 3; ++i) {
    auto& m = s.monitors[i];
    m.deviceName = L"\\\\.\\DISPLAY" + std::to_wstring(i + 1);
    m.rect = plat::ui::Rect{640 * i, 0, 640 * (i + 1), 480};
    m.work = m.rect;
    m.bitsPerPixel = 32;
    m.primary = i == 0;
  }
  s.taskbar.present = false;
  return s;
}

inline void Headless() {
  static const bool ok = [] {
    const auto dir =
        std::filesystem::temp_directory_path() / ("zor-vui-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return plat::ui::testkit::StartHeadless(ThreeScreens(), dir.string());
  }();
  (void)ok;
}

inline std::string Artefact(const std::string& name) {
  const auto dir = plat::ProgramDir() / "artefacts";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// A memory DC over a 32-bit bitmap, filled with a colour.
class Canvas {
 public:
  Canvas(int w, int h, plat::ui::win::COLORREF fill = plat::ui::win::RGB(255, 255, 255))
      : w_(w), h_(h) {
    dc.CreateCompatibleDC(nullptr);
    bitmap.CreateCompatibleBitmap(nullptr, w, h);
    old_ = dc.SelectObject(bitmap.m_hObject);
    dc.FillSolidRect(0, 0, w, h, fill);
  }
  ~Canvas() { dc.SelectObject(old_); }
  plat::ui::win::COLORREF At(int x, int y) const { return dc.GetPixel(x, y); }
  // Rows as text: '#' for the colour, '.' for anything else.
  std::vector<std::string> Mask(plat::ui::win::COLORREF c) const {
    std::vector<std::string> rows;
    for (int y = 0; y < h_; ++y) {
      std::string row;
      for (int x = 0; x < w_; ++x) row += At(x, y) == c ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }
  int Width() const { return w_; }
  int Height() const { return h_; }
  plat::ui::Dc dc;
  plat::ui::Bitmap bitmap;

 private:
  int w_, h_;
  plat::ui::win::HGDIOBJ old_;
};

// A colour scheme of fixed tables: scheme ids map to colours made from the id, so a test can
// tell which id fed a pixel.
class SchemeDouble : public IColorSchemeSource {
 public:
  SchemeDouble() { SetColorSchemeSource(this); }
  ~SchemeDouble() override { SetColorSchemeSource(nullptr); }
  static plat::ui::win::COLORREF ColorOf(bool dark, unsigned id) {
    const unsigned n = id & 0xFFF;
    return plat::ui::win::RGB(static_cast<std::uint8_t>(n & 0xFF),
                              static_cast<std::uint8_t>(((n >> 8) & 0xF) * 16 + (dark ? 8 : 0)),
                              static_cast<std::uint8_t>(dark ? 200 : 100));
  }
  bool LookupColor(bool dark, int id, plat::ui::win::COLORREF& color) const override {
    const auto& table = dark ? darkTable : lightTable;
    auto it = table.find(static_cast<unsigned>(id));
    if (it != table.end()) {
      color = it->second;
      return true;
    }
    if (id >= 0) return false;
    color = ColorOf(dark, static_cast<unsigned>(id));
    return true;
  }
  bool IsSchemeOn() const override { return true; }
  bool IsAlternate() const override { return alternate; }
  void SelectAlternate(bool a) override { alternate = a; }
  bool alternate = false;
  std::map<unsigned, plat::ui::win::COLORREF> lightTable, darkTable;
};

}  // namespace uitest

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace uitest {

// Compares a text picture with its reference under data/golden/<name>.txt; with
// ZOR_UPDATE_GOLDEN set in the environment the reference is written instead.
inline void ExpectGolden(const std::string& name, const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& r : rows) text += r + "\n";
  const std::string path = std::string(ZOR_TEST_DATA) + "/golden/" + name + ".txt";
  if (std::getenv("ZOR_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(std::string(ZOR_TEST_DATA) + "/golden");
    std::ofstream(path) << text;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "no reference " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(text, ss.str()) << name;
}

}  // namespace uitest
