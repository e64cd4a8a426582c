// A headless MDI main window with study windows whose image panes hold slice image graphics,
// over images whose envelopes hand out cached bitmaps made in the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/series/slice_image_graphic.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/view_series.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace serieswintest {

// The static initialiser runs at the first call only, so repeated SetUp calls in one process share
// a single headless screen.
inline void HeadlessScreen() {
  static const bool ok = [] {
    // The process id gives each concurrently running test program a directory of its own.
    const auto dir =
        std::filesystem::temp_directory_path() / ("zor-series-win-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const bool started =
        plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1600, 1200), dir.string());
    plat::ui::InitCommonControls();
    return started;
  }();
  (void)ok;
}

// A 32-bit top-down DIB section of w × h with its bits.
struct SDib {
  // Makes the section without a device context and keeps the pointer to its pixels, which belong
  // to the section and end with the handle.
  SDib(int w, int h) : width(w), height(h) {
    plat::ui::win::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    // A negative height puts row 0 at the top. With a positive one, At(x, 0) would read the bottom
    // row.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row needs no padding, so the stride is exactly the width and y * width + x
    // finds a pixel.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = plat::ui::win::BI_RGB;
    void* data = nullptr;
    handle = plat::ui::CreateDIBSection(nullptr, &info, plat::ui::win::DIB_RGB_COLORS, &data,
                                        nullptr, 0);
    bits = static_cast<std::uint32_t*>(data);
  }
  ~SDib() {
    if (handle) plat::ui::DeleteObject(handle);
  }
  // A copy would hold the same handle and delete it a second time.
  SDib(const SDib&) = delete;
  SDib& operator=(const SDib&) = delete;
  // Returns 0xRRGGBB. The top byte of a BI_RGB pixel carries no colour, so it is masked off before
  // comparisons. The coordinates are not checked against the size.
  std::uint32_t At(int x, int y) const {
    return bits[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF;
  }
  int width, height;
  plat::ui::win::HBITMAP handle = nullptr;
  std::uint32_t* bits = nullptr;
};

class FakeStudy final : public IViewStudy {
 public:
  std::wstring GetStudyKey() override { return L"1.2.3"; }
};

// An image whose envelope renders a patterned bitmap of the destination's size, or none while
// `ready` is false (then the status values say what is shown).
class CachedImage final : public IViewImage, public ISliceGraphicImage {
 public:
  explicit CachedImage(int number) : number_(number) {}
  // IViewImage
  IViewSlice* GetSlice() override { return nullptr; }
  plat::ui::Size GetImageSize() override { return {64, 64}; }
  int GetImageNumber() override { return number_; }
  // ISliceGraphicImage
  bool HasImage() override { return hasImage; }
  bool IsViewed() override { return viewed; }
  // Clearing isSlice makes the image report no lock at all, as one without a slice.
  CSync* GetSliceLock() override { return isSlice ? &lock : nullptr; }
  SSliceCachedBitmap RenderCachedBitmap(const plat::ui::Rect& destination,
                                        const plat::ui::Rect&) override {
    // Calls are counted even when no bitmap comes out, which lets a test count repaints of an
    // image that is still loading.
    ++renders;
    SSliceCachedBitmap out;
    // The status values are filled in before the ready check, because they are what the caller
    // shows when the bitmap stays null.
    out.message = message;
    out.loadFraction = loadFraction;
    if (!ready) return out;
    // The same section is handed out until the destination's size changes. A new size replaces it
    // and deletes the old handle, so a bitmap from an earlier call must not be kept.
    if (!dib || dib->width != destination.Width() || dib->height != destination.Height()) {
      dib = std::make_unique<SDib>(destination.Width(), destination.Height());
      // The colours depend on position and image number, so a shifted picture or a neighbour's
      // image shows up as mismatches. For image 1, pixel (2, 3) has red 2 * 7 + 40 = 54, green 9
      // and blue 6, which is 0x360906.
      for (int y = 0; y < dib->height; ++y)
        for (int x = 0; x < dib->width; ++x)
          dib->bits[static_cast<std::size_t>(y) * dib->width + x] =
              static_cast<std::uint32_t>((x * 7 + number_ * 40) & 0xFF) << 16 |
              static_cast<std::uint32_t>((y * 3) & 0xFF) << 8 |
              static_cast<std::uint32_t>((x + y + number_) & 0xFF);
    }
    // The image keeps ownership of the handle; the caller only draws from it.
    out.bitmap = dib->handle;
    out.destination = destination;
    out.hasDestination = true;
    return out;
  }
  bool SuppressesStatusText() override { return suppress; }
  std::wstring GetErrorText() override { return error; }
  bool IsHeaderIncomplete() override { return headerIncomplete; }
  bool IsRemoteStudy() override { return remote; }
  std::wstring GetStudyFileName() override { return L"remote.zst"; }
  // Image 1 gives 101 here but 0 as its series position, so the two values cannot be confused in a
  // log record.
  int GetStudyImageOffset() override { return 100 + number_; }
  int GetSeriesPosition() override { return number_ - 1; }
  // Without a file record the output is left untouched and only the result tells the caller.
  bool GetFileRecordIds(SSliceFileRecordIds& out) override {
    if (!fileRecord) return false;
    out = {1, 2, 3, 4, 5};
    return true;
  }
  void NotifyImageDisplayed() override { ++displayed; }
  double GetPendingPhysicalScale() override { return pendingScale; }
  double GetPixelSpacing() override { return spacing; }
  void SetFitToWindow(bool on) override { fitToWindow = on; }
  void SetZoom(double z) override { zoom = z; }
  // Zero stands for no request, so a scale that has been applied is not found again at the next
  // query.
  void ClearPendingPhysicalScale() override { pendingScale = 0; }

  // The defaults describe a viewed slice image with its bitmap ready. A test changes just the
  // flags its case needs, before the window paints.
  bool hasImage = true, viewed = true, isSlice = true, ready = true;
  bool suppress = false, headerIncomplete = false, remote = false, fileRecord = false;
  std::wstring message, error;
  // A fraction of one, not a percentage: 0.372 is shown as 37%.
  double loadFraction = 0;
  double pendingScale = 0, spacing = 0, zoom = 1;
  bool fitToWindow = true;
  int renders = 0, displayed = 0;
  // Null until the first render with ready set; tests compare the window's pixels with it.
  std::unique_ptr<SDib> dib;
  CSync lock;

 private:
  int number_;
};

// Owns its images and only borrows the study, which must outlive it. Layout data is stored and
// returned as given, while the cache calls do nothing.
class CachedSeries final : public IViewSeries {
 public:
  CachedSeries(IViewStudy* study, int count) : study_(study) {
    // Numbers start at 1 and indexes at 0, so Cached(0) is image number 1.
    for (int i = 0; i < count; ++i) images_.push_back(std::make_unique<CachedImage>(i + 1));
  }
  int GetImageCount() override { return static_cast<int>(images_.size()); }
  IViewImage* GetImage(int index) override { return Cached(index); }
  // Returns null for an index outside the series, and GetImage passes that on to the views.
  CachedImage* Cached(int index) {
    return index >= 0 && index < GetImageCount() ? images_[index].get() : nullptr;
  }
  IViewStudy* GetStudy() override { return study_; }
  void SetDocument(CZor2Doc*) override {}
  SViewLayoutData GetLayoutData() override { return layout; }
  void SetLayoutData(const SViewLayoutData& data) override { layout = data; }
  std::wstring GetTitle(int page) override { return L"CT " + std::to_wstring(page); }
  bool HasCacheEntry() override { return false; }
  int GetCacheState() override { return 0; }
  void SetCacheState(int, bool) override {}
  void ClearCacheState() override {}
  void SetVisibleImages(int, int, int) override {}
  void SetCurrentImage(int index) override { current = index; }
  SViewLayoutData layout;
  // Stays -1 until a current image has been set.
  int current = -1;

 private:
  IViewStudy* study_;
  std::vector<std::unique_ptr<CachedImage>> images_;
};

// The class needs one matching UI_IMPLEMENT_DYNCREATE in a source file of the test program, inside
// this namespace.
class SeriesWindowDoc : public CZor2Doc {
  UI_DECLARE_DYNCREATE(SeriesWindowDoc)
 public:
  // Registration lasts exactly as long as the object, so the destructor has to undo it.
  SeriesWindowDoc() { RegisterDocument(this); }
  ~SeriesWindowDoc() override { UnregisterDocument(this); }
};

// A test makes a series, opens a view over it and reaches the tile's graphic through GraphicOf. To
// run several cases in one test, call CloseMain and then SetUp again; earlier series stay alive
// until the fixture ends.
class SeriesWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessScreen();
    InstallSliceImageGraphics();
    main_ = new plat::ui::MdiFrameWnd;
    ASSERT_TRUE(main_->Create(nullptr, L"Vardex",
                              plat::ui::win::WS_OVERLAPPEDWINDOW | plat::ui::win::WS_VISIBLE,
                              plat::ui::Rect{0, 0, 1400, 1000}));
  }
  void TearDown() override {
    // The windows go before the hook and the members, since their panes still refer to images in
    // series_.
    CloseMain();
    SetImagePaneGraphicsHook(nullptr);
  }
  // May be called twice, as when a test closes the window itself and TearDown follows: the pointer
  // is null by then.
  void CloseMain() {
    if (main_ && plat::ui::IsWindow(main_->m_hWnd)) main_->DestroyWindow();
    main_ = nullptr;
    plat::ui::testkit::PumpPending();
  }

  // The reference stays valid when more series are added, because the vector holds pointers and
  // not the series themselves.
  CachedSeries& MakeSeries(int count) {
    series_.push_back(std::make_unique<CachedSeries>(&study_, count));
    return *series_.back();
  }

  // A shown study window over the series with the view's initial update run.
  CZor2View* OpenView(IViewSeries* series, int columns = 1, int rows = 1,
                      plat::ui::Rect rect = {0, 0, 600, 500},
                      const plat::ui::RuntimeClass* viewClass = UI_RUNTIME_CLASS(CZor2View),
                      CZor2Doc* doc = nullptr) {
    if (!doc) doc = new SeriesWindowDoc;
    // The sequence is prepared before Create, which builds the view from the context, and attached
    // only once the frame exists.
    doc->PrepareSequence(series);
    plat::ui::CreateContext context;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = viewClass;
    auto* frame = new CChildFrame;
    frame->SetOwnerFrame(main_);
    if (!frame->Create(nullptr, L"", plat::ui::win::WS_CHILD | plat::ui::win::WS_OVERLAPPEDWINDOW,
                       rect, main_, &context)) {
      return nullptr;
    }
    doc->AttachSequence(series);
    frame->InitialUpdateFrame(doc, plat::ui::win::TRUE);
    frame->MoveWindow(rect, plat::ui::win::TRUE);
    auto* view = dynamic_cast<CZor2View*>(frame->GetActiveView());
    // A single tile is taken as the starting layout, so only other tilings are set and the images
    // refreshed.
    if (view && (columns != 1 || rows != 1)) {
      doc->SetTiling(columns, rows);
      view->RefreshImages();
    }
    Settle(view);
    return view;
  }

  // Handles waiting messages, forces a full repaint at once, then handles whatever the painting
  // posted. Each call with a live view therefore causes another draw, which matters to tests that
  // count them.
  static void Settle(CZor2View* view) {
    plat::ui::testkit::PumpPending();
    if (view && view->m_hWnd) {
      plat::ui::RedrawWindow(view->m_hWnd, nullptr, nullptr,
                             plat::ui::win::RDW_INVALIDATE | plat::ui::win::RDW_UPDATENOW |
                                 plat::ui::win::RDW_ALLCHILDREN);
    }
    plat::ui::testkit::PumpPending();
  }

  // The slice image graphic of a tile.
  static CSliceImageGraphic* GraphicOf(CZor2View* view, int tile) {
    CViewPagePane* page = view->GetPagePane();
    if (!page || tile >= page->GetViewportCount()) return nullptr;
    CImagePane* pane = page->GetViewport(tile)->GetImagePane();
    // A missing pane skips the loop and gives null; otherwise the first graphic of the right type
    // is taken.
    for (int i = 0; pane && i < pane->GetChildCount(); ++i)
      if (auto* g = dynamic_cast<CSliceImageGraphic*>(pane->GetChild(i))) return g;
    return nullptr;
  }

  plat::ui::MdiFrameWnd* main_ = nullptr;
  // Declared before series_ so that it is destroyed after the series that point to it.
  FakeStudy study_;
  std::vector<std::unique_ptr<CachedSeries>> series_;
};

}  // namespace serieswintest
