// Study windows whose image panes hold the page panes' tools, over series that record the
// palette changes their documents apply.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/panes/palette_series.h"
#include "viewer/panes/panes.h"
#include "viewer/panes/panes_services.h"
#include "viewer/scene/command.h"
#include "viewer/scene/interactor.h"
#include "viewer/series/slice_image_graphic.h"
#include "viewer/settings/sync_settings.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/tests/frame_fixture.h"

namespace panestest {

// An image the slice image graphic can show (no bitmap: it shows its status text).
class ToolImage final : public IViewImage, public ISliceGraphicImage {
 public:
  // The index goes into the fake slice, and the size and modality stay fixed for the life of the
  // image.
  ToolImage(int index, int width, int height, int modality)
      : slice(index), width_(width), height_(height), modality_(modality) {}
  // The pointer leads into this object, so it is valid only as long as the image itself.
  IViewSlice* GetSlice() override { return &slice; }
  plat::ui::Size GetImageSize() override { return {width_, height_}; }
  int GetModalityCode() override { return modality_; }
  bool IsFitToViewport() override { return true; }
  bool IsStackImage() override { return stack; }
  bool HasImage() override { return true; }
  // Image numbers count from one while series indices count from zero: a series index of 0 gives
  // number 1.
  int GetImageNumber() override { return slice.GetSeriesIndex() + 1; }
  bool IsViewed() override { return true; }
  CSync* GetSliceLock() override { return nullptr; }
  SSliceCachedBitmap RenderCachedBitmap(const plat::ui::Rect&, const plat::ui::Rect&) override {
    return {};
  }
  viewstest::FakeSlice slice;
  bool stack = false;

 private:
  int width_, height_, modality_;
};

// What a document applied to its series.
struct SStep {
  int mode;
  bool alt;
  int amount;
  // Compares all three fields, so a test can check a recorded step, or the whole vector of them,
  // in one expectation.
  bool operator==(const SStep&) const = default;
};

// Series double that implements both interfaces over one set of public fields. Changes requested
// through the palette interface are logged in call order, and the answers come from fields a test
// sets beforehand. It owns its images but only points at the study, which must outlive it.
class ToolSeries final : public IViewSeries, public IPaletteSeries {
 public:
  ToolSeries(IViewStudy* study, int count, int modality, int group = 0, int size = 256)
      : study_(study), modality_(modality), group_(group) {
    // Images get the indices 0 to count - 1; each is a square of the given size and carries the
    // modality of the series.
    for (int i = 0; i < count; ++i)
      images_.push_back(std::make_unique<ToolImage>(i, size, size, modality));
  }
  // IViewSeries
  int GetImageCount() override { return static_cast<int>(images_.size()); }
  // An index out of range gives null: with three images both -1 and 3 do. Image() below has no
  // such check and needs a valid index.
  IViewImage* GetImage(int index) override {
    return index >= 0 && index < GetImageCount() ? images_[index].get() : nullptr;
  }
  IViewStudy* GetStudy() override { return study_; }
  void SetDocument(CZor2Doc*) override {}
  SViewLayoutData GetLayoutData() override { return layout; }
  void SetLayoutData(const SViewLayoutData& data) override { layout = data; }
  std::wstring GetTitle(int) override { return L"series"; }
  bool HasCacheEntry() override { return false; }
  int GetCacheState() override { return 0; }
  void SetCacheState(int, bool) override {}
  void ClearCacheState() override {}
  void SetVisibleImages(int, int, int) override {}
  // IPaletteSeries
  int GetPaletteModality() override { return modality_; }
  int GetLinkGroup(int) override { return group_; }
  // Only logs the step. The palette stays as it was, so a later GetImagePalette does not reflect
  // the step.
  void QueueStep(int mode, bool alt, int amount, IViewImage*) override {
    steps.push_back({mode, alt, amount});
  }
  // Logs the palette and also makes it current, so the next GetImagePalette returns it for
  // whichever image is asked about.
  void SetSeriesPalette(const SPalette& p) override {
    palettes.push_back(p);
    palette = p;
  }
  // One palette serves the whole series. The counter rises on each call, which lets a test see
  // whether a caller read the palette again.
  SPalette GetImagePalette(IViewImage*) override {
    ++paletteReads;
    return palette;
  }
  // Logs the request without touching the inverted field, so IsInverted keeps giving the answer
  // the test chose.
  void SetInverted(bool on) override { inversions.push_back(on); }
  bool IsInverted(IViewImage*) override { return inverted; }
  int GetWindowCount(IViewImage*) override { return windows; }
  int GetVoiLutCount(IViewImage*) override { return luts; }
  int GetDefaultWindowIndex(IViewImage*) override { return defaultWindow; }
  int GetDefaultVoiLutIndex(IViewImage*) override { return defaultLut; }
  // The output is overwritten in either case: without presets the caller's list becomes empty and
  // the result is false.
  bool GetPresetList(std::vector<SPalette>& out) override {
    out = presets;
    return !presets.empty();
  }

  // Gives the concrete type, so a test can change the public fields of a single image, such as
  // stack.
  ToolImage* Image(int i) { return images_[i].get(); }
  SViewLayoutData layout;
  std::vector<SStep> steps;
  std::vector<SPalette> palettes;
  std::vector<bool> inversions;
  SPalette palette{0, 255};
  int paletteReads = 0;
  bool inverted = false;
  int windows = 0, luts = 0, defaultWindow = -1, defaultLut = -1;
  std::vector<SPalette> presets;

 private:
  IViewStudy* study_;
  int modality_, group_;
  std::vector<std::unique_ptr<ToolImage>> images_;
};

// Records the menus the tools open.
class RecordingServices final : public IPanesServices {
 public:
  void OpenContextMenu(CZor2View*, plat::ui::Point screen) override { contextMenus.push_back(screen); }
  void ShowPresetMenu(CZor2View*, plat::ui::Point screen) override { presetMenus.push_back(screen); }
  // Exactly one code counts as proportional at a time: with the field at 6, modality 6 gives true
  // and 1 gives false.
  bool IsProportionalWlModality(int modality) override { return modality == proportional; }
  // The style is copied out even when the answer is false, so callers have to go by the return
  // value.
  bool GetStudyFrameStyle(CZor2View*, SStudyFrameStyle& out) override {
    out = frame;
    return hasFrame;
  }
  bool hasFrame = false;
  SStudyFrameStyle frame;
  std::vector<plat::ui::Point> contextMenus, presetMenus;
  int proportional = -1;
};

// Surrounds the frame fixture with the pane hooks, the recording services and a bitmap processor.
// These are registered through global setters, so whatever SetUp registers has to be taken back in
// TearDown before the members behind it are destroyed.
class PanesFixture : public viewstest::FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    InstallPanes();
    SetViewCommandRegistrar(&RegisterPanesCommands);
    // The services registered before are kept, so that TearDown can put them back.
    former_ = SetPanesServices(&services_);
    processor_ = std::make_unique<CBitmapProcessor>();
    SetBitmapProcessor(processor_.get());
    // A static setting outlives the fixture. It is switched off before and after each test, so one
    // that turns it on does not influence the next.
    SyncSettings::wlSync = false;
  }
  void TearDown() override {
    // The windows go first, while the hooks, services and processor they may still call are
    // registered.
    CloseMain();
    SetImagePaneGraphicsHook(nullptr);
    SetPagePaneFactory(nullptr);
    SetViewCommandRegistrar(nullptr);
    SetPanesServices(former_);
    // Clears the global pointer while processor_ still owns the object; the object itself dies
    // later, with the fixture.
    SetBitmapProcessor(nullptr);
    SyncSettings::wlSync = false;
  }
  // A study window of 700 × 560 over the series, laid out and painted.
  CZor2View* OpenView(IViewSeries* series, plat::ui::Rect where = {0, 0, 700, 560}) {
    viewstest::TestSeriesDoc* doc = nullptr;
    viewstest::TestChildFrame* frame = Open(series, &doc);
    if (!frame) return nullptr;
    frame->InitialUpdateFrame(doc, plat::ui::win::TRUE);
    frame->MoveWindow(where, plat::ui::win::TRUE);
    // The cast gives null when the active view is of another type. Settle accepts that, and the
    // caller receives null just as when no frame was opened.
    auto* view = dynamic_cast<CZor2View*>(frame->GetActiveView());
    Settle(view);
    return view;
  }
  // Handles what is queued, forces a paint of the window and its children that completes before
  // the call returns, then handles whatever the painting queued.
  static void Settle(CZor2View* view) {
    plat::ui::testkit::PumpPending();
    if (view && view->m_hWnd)
      plat::ui::RedrawWindow(view->m_hWnd, nullptr, nullptr,
                             plat::ui::win::RDW_INVALIDATE | plat::ui::win::RDW_UPDATENOW |
                                 plat::ui::win::RDW_ALLCHILDREN);
    plat::ui::testkit::PumpPending();
  }
  // The view's mouse modes: every command the tools ask about, the given ones active.
  static void SetModes(CZor2View* view, std::initializer_list<std::uint32_t> active) {
    // Replaces the modes instead of adding to them: all six are switched off before the given ones
    // are switched on. After a call with 33733 and another with 32790, only 32790 of the six is
    // active.
    CInputManager* manager = view->GetInputManager();
    for (std::uint32_t id : {32776u, 33733u, 33734u, 32790u, 32794u, 33012u}) {
      // Registers a command only if the manager does not know it yet, so the helper can be called
      // repeatedly on one view.
      if (!manager->FindCommand(id)) manager->RegisterCommand(id, new CCommandID(id));
      manager->DeactivateCommand(id);
    }
    for (std::uint32_t id : active) manager->ActivateCommand(id);
  }
  // Mouse messages in the view's client coordinates, as the window receives them.
  static void Mouse(CZor2View* view, unsigned message, plat::ui::Point p, unsigned flags) {
    // SendMessage returns after the window has handled the message, so a test can check the
    // recorded steps or menus straight away. The flags travel as the key and button state.
    plat::ui::SendMessage(view->m_hWnd, message, flags,
                          plat::ui::win::MAKELPARAM(p.x, p.y));
  }
  static plat::ui::Point Centre(CZor2View* view) {
    // Uses the first viewport: a cell from 0, 0 to 700, 560 gives 350, 280.
    const plat::ui::Rect cell = view->GetViewportRect(0);
    return {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
  }

  // Series outlive the windows (the fixture closes them first).
  ToolSeries& Make(int count, int modality, int group = 0, int size = 256) {
    // The vector holds pointers, so a returned reference stays valid when further series are made.
    series_.push_back(std::make_unique<ToolSeries>(&study_, count, modality, group, size));
    return *series_.back();
  }

  std::vector<std::unique_ptr<ToolSeries>> series_;
  RecordingServices services_;
  IPanesServices* former_ = nullptr;
  std::unique_ptr<CBitmapProcessor> processor_;
};

}  // namespace panestest
