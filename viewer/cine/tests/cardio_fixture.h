// A series view double for the cardio movie tests: a window, a generated series, the
// commands the cardio movie command switches, the document's current image and tiling.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/tests/helpers.h"
#include "viewer/cine/cardio_cmd.h"
#include "viewer/cine/frame_cache.h"

namespace cardiotest {

namespace ui = plat::ui;
using namespace plat::ui::win;

// Each frame is one flat colour, 0x080808 times index + 1: frame 0 is 0x080808, frame 1 is
// 0x101010 and frame 11 is 0x606060. The frames stay distinct greys up to index 30; from 31 on the
// product carries into the next byte.
class CFlatSeries : public ICineFrameSeries {
 public:
  explicit CFlatSeries(int count) : m_count(count) {}
  int GetImageCount() override { return m_count; }
  bool RenderFrame(int index, SMovieFrame* frame) override {
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(16 * 16, 0x080808u * static_cast<unsigned>(index + 1));
    frame->width = frame->height = 16;
    frame->pixels = pixels->data();
    // The holder shares ownership of the vector, so the raw pixel pointer stays valid after this
    // function returns for as long as the frame keeps its holder.
    frame->holder = pixels;
    return true;
  }
  // The series serves as its own study, so two series never appear to share one.
  const void* GetStudy() override { return this; }
  double GetFrameRate() override { return 15.0; }

 private:
  int m_count;
};

// A series view and its document: the commands it has and the images it shows.
class CFakeMovieView : public ICardioMovieView {
 public:
  explicit CFakeMovieView(int images) : series(images), count(images) {
    // Successive views open 100 pixels apart and start over after eight, so the ninth is back at x
    // = 50.
    window.Attach(uitest::Make(WS_POPUP | WS_VISIBLE, 50 + 100 * (s_views % 8), 50, 96, 96));
    ++s_views;
    // Adding an id twice replaces the earlier command, so the map holds one command for each id
    // even if the lists overlap.
    auto add = [&](std::uint32_t id) {
      commands[id] = std::make_unique<CCommandID>(id);
    };
    for (std::uint32_t id : CCardioCmd::kShownCommands) add(id);
    for (std::uint32_t id : CCardioCmd::kLayoutCommands) add(id);
    add(32790);
    add(CCardioCmd::kSyncCommand);
  }
  ~CFakeMovieView() { ui::DestroyWindow(window.Detach()); }

  ui::Window* GetViewWindow() override { return &window; }
  ICineFrameSeries* GetMovieSeries() override { return &series; }
  int GetCurrentImage() override { return current; }
  int GetImageCount() override { return count; }
  // Takes any index without a range check and logs it, so tests can see both the last image asked
  // for and whether a request was made at all.
  void ScrollToImage(int index) override {
    current = index;
    scrolls.push_back(index);
  }
  void GetTiling(int& c, int& r) override {
    c = columns;
    r = rows;
  }
  void SendPageLayout(int c, int r) override {
    columns = c;
    rows = r;
  }
  // The map keeps ownership of the command; an id that was not added in the constructor gives
  // null.
  CCommand* FindCommand(std::uint32_t id) override {
    auto it = commands.find(id);
    return it == commands.end() ? nullptr : it->second.get();
  }
  ui::Rect GetFirstViewportRect() override { return ui::Rect{0, 0, 96, 96}; }
  bool FirstFramesReady() override { return framesReady; }
  // Reports the whole 16 x 16 image as visible and displayed at 64 x 64, a magnification of 4.
  bool GetDisplayedImage(ui::Rect* shown, ui::Size* image, ui::Size* displayed) override {
    *shown = ui::Rect{0, 0, 16, 16};
    *image = ui::Size{16, 16};
    *displayed = ui::Size{64, 64};
    return true;
  }

  static inline int s_views = 0;
  ui::Window window;
  CFlatSeries series;
  int count;
  int current = 0;
  int columns = 1, rows = 1;
  bool framesReady = true;
  std::vector<int> scrolls;
  std::map<std::uint32_t, std::unique_ptr<CCommandID>> commands;
};

}  // namespace cardiotest
