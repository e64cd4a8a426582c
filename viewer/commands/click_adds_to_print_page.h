// While the print page is open, a left click on an image of an image view adds the image to
// the print page; pressing and dragging starts the image's drag towards the print page.
#pragma once

#include <cstdint>

#include "platform/ui/types.h"
#include "viewer/scene/interactor.h"

class CGraphicView;

inline constexpr std::uint32_t kClickAddsToPrintPageCommand = 32932;

// What the interactor reaches in the views, the main frame and the print page.
class IPrintPageClickServices {
 public:
  virtual ~IPrintPageClickServices() = default;
  // The manager's command 32932 is there, active and not disabled.
  virtual bool IsClickModeActive(CInputManager* manager) = 0;
  // The window is an image view.
  virtual bool IsImageView(CGraphicView* view) = 0;
  virtual void StartImageDrag(CGraphicView* view, plat::ui::Point client) = 0;
  // False for a print-page view, a view without document, a document of scanned prior
  // documents.
  virtual bool AcceptsClick(CGraphicView* view) = 0;
  // The main frame's print-page window exists and is visible.
  virtual bool IsPrintPageVisible() = 0;
  virtual void SelectImageAt(CGraphicView* view, plat::ui::Point screen) = 0;
  // An MPR view adds its current image; another view runs its add-this-image handler.
  virtual void AddImageToPrintPage(CGraphicView* view) = 0;
  // The print-page window refreshed and its document at its last page.
  virtual void RefreshPrintPageAtLastPage() = 0;
};

class CClickAddsToPrintPageInteractor : public CInteractor {
 public:
  enum Outcome : int { kNone = 0, kDrag = 1, kClick = 2 };

  explicit CClickAddsToPrintPageInteractor(IPrintPageClickServices* services)
      : m_services(services) {}

  bool IsEnabled(CInputManager* manager) override;
  // A left button down with neither the right nor the middle button.
  bool IsStartEvent(CInputEvent& event) override;
  // A move with the left button held outside the tolerance square is a drag, a release
  // inside it a click.
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;

  int GetOutcome() const { return m_outcome; }
  // The offset lies in the square from (-2, -2) to (2, 2), right and bottom edges excluded.
  static bool IsWithinTolerance(int dx, int dy);

 private:
  IPrintPageClickServices* m_services;
  int m_outcome = kNone;
  plat::ui::Point m_press{};
};
