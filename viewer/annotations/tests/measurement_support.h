// Test equipment of the measurement graphics: a view double that records what the graphics
// ask of it, slices over raw pixel files, python3 runs with arguments, and memory canvases.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "viewer/annotations/measurement_graphic.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/slice.h"

namespace measure_test {

// Answers each question from a public field that a test may change at any time, and keeps the
// calls that would act on a real view for the test to inspect.
class CFakeMeasurementView : public IMeasurementView {
 public:
  bool CanEditGraphics() override { return editing; }
  bool IsMeasurementToolActive() override { return tool; }
  bool IsSelectModeActive() override { return selectMode; }
  bool IsOverlayWindowShown() override { return overlay; }
  bool IsMomentaryZoomActive() override { return momentaryZoom; }
  double GetMeasurementLineWidth() override { return lineWidth; }
  // True even while owner is null, so a test can have an image without an owner.
  bool HasCurrentImage() override { return true; }
  IGraffityOwner* GetCurrentOwner() override { return owner; }
  bool IsCommandRunning(std::uint32_t id) override {
    for (auto c : running)
      if (c == id) return true;
    return false;
  }
  void SetCurrentCellAtPoint(plat::ui::Point) override { ++cellChanges; }
  // No menu opens and the call returns at once. menus keeps the number of each request in order,
  // while lastMenu and menuTarget hold just the latest one.
  void TrackMeasurementMenu(int subMenu, plat::ui::Point, const SMenuState& state,
                            IGraffityVisualizer* target) override {
    menus.push_back(subMenu);
    lastMenu = state;
    menuTarget = target;
  }

  // By default editing is allowed with the measurement tool active, and the other modes are off.
  bool editing = true, tool = true, selectMode = false, overlay = false, momentaryZoom = false;
  double lineWidth = 2;
  IGraffityOwner* owner = nullptr;
  std::vector<std::uint32_t> running;
  int cellChanges = 0;
  std::vector<int> menus;
  SMenuState lastMenu;
  IGraffityVisualizer* menuTarget = nullptr;
};

// Records the measurement-changed events while it lives.
struct EventRecorder {
  // The sink captures this, so a recorder must stay at its address and not be copied or moved
  // while it is installed.
  EventRecorder() {
    SetGraffityChangedSink([this](const CGraffityChangedEvent& e) { events.push_back(e); });
  }
  // Without this the sink would go on calling into a destroyed recorder. It sets no sink at all
  // and does not bring back an earlier one.
  ~EventRecorder() { SetGraffityChangedSink(nullptr); }
  std::vector<CGraffityChangedEvent> events;
};

// An empty folder for one test, named after the process, suite and test. It must be created inside
// a running test, because current_test_info() is null elsewhere.
struct ScratchDir {
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = plat::TempDir() / (std::string("zor_measure_") + std::to_string(plat::ProcessId()) +
                              "_" + info->test_suite_name() + "_" + info->name());
    // Clears what an earlier run with the same process id may have left behind.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// python3 with the script and arguments; the text of `out`.
inline std::string RunPythonWith(const std::filesystem::path& script,
                                 const std::vector<std::wstring>& args,
                                 const std::filesystem::path& out) {
  // The script is not told about `out` here: the caller has to put that path into args as well. A
  // failed start or a wait that runs out gives an empty string, and the exit code is not examined,
  // so callers notice a failing script by its text.
  plat::ProcessStart start;
  start.program = "python3";
  start.args = {script.wstring()};
  for (const auto& a : args) start.args.push_back(a);
  plat::Process process;
  if (process.Start(start) != ERROR_SUCCESS || process.Wait(120000) != WAIT_OBJECT_0) return {};
  std::ifstream in(out, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::filesystem::path ScriptPath(const std::string& name) {
  return std::filesystem::path(ZOR_TEST_DATA) / ".." / "scripts" / name;
}

// A slice read from a raw pixel file of the folder through the local-file cache.
class CRawSlice : public CSlice {
 public:
  CRawSlice(const SServerZavazuInfo& location, IFileCache* cache)
      : CSlice(location), m_cache(cache) {}
  // Done here and not left to the base class: once this destructor has finished, a virtual call to
  // GetCache() no longer reaches the override below.
  ~CRawSlice() override { UnregisterLoadNotify(); }

 protected:
  IFileCache* GetCache() override { return m_cache; }

 private:
  // Not owned; the cache has to outlive the slice.
  IFileCache* m_cache;
};

struct RawImage {
  RawImage(const std::filesystem::path& root, const std::wstring& lines) {
    location.transportKind = TRANSPORT_LOCAL_FILES;
    location.server = plat::Utf8ToWide(root.string());
    cache = std::make_unique<CFileCache>(location, 0);
    // `lines` is the body of the image section, without its header, which is added here. The slice
    // then finds its settings through the loader and the indexes in the identity below.
    loader.LoadControlStream(L"[IMAGE#1#1]\n" + lines, false);
    slice = std::make_unique<CRawSlice>(location, cache.get());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    id.imageIndex = 0;
    slice->InitFromImageSection(id);
  }
  // Starts the load and blocks until it ends or the wait runs out. False also covers a load that
  // did not start and a slice without a file record.
  bool Load() {
    if (!slice->StartLoadImage(4)) return false;
    CFileInfo* record = slice->GetFileInfo();
    return record && record->WaitForLoad(20000);
  }
  // The order of these members matters: they are destroyed from the last to the first, so the
  // slice goes before the loader and the cache it was given pointers to.
  SServerZavazuInfo location;
  std::unique_ptr<CFileCache> cache;
  CBasicConfigFileLoader loader;
  std::unique_ptr<CRawSlice> slice;
};

// A memory DC with a 32-bit bitmap, filled black.
class Canvas {
 public:
  Canvas(int w, int h) : width(w), height(h) {
    dc.CreateCompatibleDC(nullptr);
    bitmap = plat::ui::CreateCompatibleBitmap(nullptr, w, h);
    old = dc.SelectObject(bitmap);
    Clear(plat::ui::win::RGB(0, 0, 0));
  }
  // The old bitmap goes back first, because GDI does not delete a bitmap that is still selected
  // into a device context.
  ~Canvas() {
    dc.SelectObject(old);
    plat::ui::DeleteObject(bitmap);
  }
  void Clear(plat::ui::win::COLORREF c) {
    plat::ui::win::HBRUSH b = plat::ui::CreateSolidBrush(c);
    const plat::ui::Rect r{0, 0, width, height};
    plat::ui::FillRect(dc, &r, b);
    plat::ui::DeleteObject(b);
  }
  plat::ui::win::COLORREF At(int x, int y) { return plat::ui::GetPixel(dc, x, y); }
  // Counts exact matches; a pixel blended at the edge of a line has another value and is left out.
  int Count(plat::ui::win::COLORREF c) {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += At(x, y) == c;
    return n;
  }
  plat::ui::Dc dc;
  plat::ui::win::HBITMAP bitmap;
  plat::ui::win::HGDIOBJ old;
  int width, height;
};

}  // namespace measure_test
