// The image view as the cardiology movie command (viewer/cine) sees it: its window, the
// document's series and pages, the first tile. The view owns it.
#pragma once

#include "viewer/cine/cardio_cmd.h"
#include "viewer/views/zor2_view.h"

// Hands the movie command's questions and orders to one image view, so the command needs only the
// interface. No state is kept besides the view pointer, which the calls use directly: it must be
// non-null and outlive the adapter.
class CViewCardioMovie final : public ICardioMovieView {
 public:
  explicit CViewCardioMovie(CZor2View* view) : m_view(view) {}
  plat::ui::Window* GetViewWindow() override { return m_view; }
  bool HasDocument() override { return m_view->HasDocument(); }
  ICineFrameSeries* GetMovieSeries() override { return m_view->GetMovieSeries(); }
  int GetCurrentImage() override { return m_view->GetCurrentImage(); }
  int GetImageCount() override { return m_view->GetImageCount(); }
  void ScrollToImage(int index) override { m_view->ScrollToImage(index); }
  void GetTiling(int& columns, int& rows) override { m_view->GetTiling(columns, rows); }
  void SendPageLayout(int columns, int rows) override { m_view->SendPageLayout(columns, rows); }
  CCommand* FindCommand(std::uint32_t id) override { return m_view->FindCommand(id); }
  // The argument is ignored, because the view counts over its whole series: 20 images need 20
  // loaded, and two counts of 0 also answer true.
  bool AllImagesLoaded(int) override {
    return m_view->CountLoadedImages() >= m_view->GetImageCount();
  }
  int GetViewportCount() override { return m_view->GetViewportCount(); }
  plat::ui::Rect GetFirstViewportRect() override { return m_view->GetViewportRect(0); }
  bool GetDisplayedImage(plat::ui::Rect* shown, plat::ui::Size* image,
                         plat::ui::Size* displayed) override {
    return m_view->GetDisplayedImage(shown, image, displayed);
  }
  // The view takes two switches here, and the movie sets both on or both off.
  void SetSeriesCineMode(bool on) override { m_view->SetSeriesCineMode(on, on); }
  bool HasPagePane() override { return m_view->GetPagePane() != nullptr; }

 private:
  CZor2View* m_view;
};

