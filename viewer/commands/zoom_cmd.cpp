/*
 * Turns zoom command ids into zoom events and hands them to the view's document. The message map
 * leads the fit, step and true-size ids to ApplyZoom, and the two cycling commands pick the next
 * id and go through ApplyZoom as well. True-size ids take a detour through ApplyTrueSize, which
 * computes the factor from pixel spacing and monitor pixel size and decides whether the study
 * window is resized first. That detour needs the process-wide services set by
 * SetZoomTrueSizeServices; while they are null, a true-size command ends without sending anything.
 */
#include "viewer/commands/zoom_cmd.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/theme.h"
#include "platform/ui/window.h"
#include "viewer/commands/zoom1_momentary_cmd.h"
#include "viewer/frames/zor_mdi_child_wnd.h"
#include "viewer/layouts/app_events.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/view_series.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Smaller than half the narrowest gap between steps (0.1), so a value cannot match two steps of
// one table.
constexpr double kCheckTolerance = 0.02;

IZoomTrueSizeServices* g_trueSizeServices = nullptr;

// Relies on the four true-size ids being consecutive, 33005 to 33008.
bool IsTrueSizeId(std::uint32_t id) {
  return id >= TS_X09 && id <= TS_X12;
}

const SZoomStep* FindStep(const SZoomStep* first, const SZoomStep* last, std::uint32_t id) {
  for (const SZoomStep* step = first; step != last; ++step)
    if (step->id == id) return step;
  return nullptr;
}

const SZoomStep* FindZoomStep(std::uint32_t id) {
  return FindStep(std::begin(kZoomSteps), std::end(kZoomSteps), id);
}

const SZoomStep* FindTrueSizeStep(std::uint32_t id) {
  return FindStep(std::begin(kTrueSizeSteps), std::end(kTrueSizeSteps), id);
}

bool LayoutLocked() {
  IViewsAppShell* shell = GetViewsAppShell();
  return shell && shell->IsStudyLayoutPlacementOn();
}

// The image view's study window, or null.
CChildFrame* ChildFrameOf(CZor2View* view) {
  return view ? dynamic_cast<CChildFrame*>(view->GetParentFrame()) : nullptr;
}

}  // namespace

// Compares exactly: the literal 1.1 finds its step, while a computed value that is off by a
// rounding error gives 0.
std::uint32_t TrueSizeCommandForFactor(double factor) {
  for (const SZoomStep& step : kTrueSizeSteps)
    if (step.factor == factor) return step.id;
  return 0;
}

// A document that takes application events gets the zoom event; the views' study document
// takes the request itself.
void SendZoomToDocument(CZoomEvent& event, CZor2View* view, CZor2Doc* document) {
  // The cast goes up to the base document first, then asks the object's real type for the events
  // interface. The document must not be null, since the other branch calls it; the callers check
  // that beforehand.
  if (dynamic_cast<IStudyDocumentEvents*>(static_cast<ui::Document*>(document)))
    event.SendToDocument(view, document);
  else
    document->ApplyZoomRequest(event.m_factor, event.m_mode);
}

// Hands back the former pointer so that a caller can reinstate it; nothing is deleted here.
IZoomTrueSizeServices* SetZoomTrueSizeServices(IZoomTrueSizeServices* services) {
  IZoomTrueSizeServices* former = g_trueSizeServices;
  g_trueSizeServices = services;
  return former;
}

UI_IMPLEMENT_DYNCREATE(CZoomCmd, CCommand)

const ui::MessageMap& CZoomCmd::GetThisMessageMap() {
  // Two ranges are needed because the ids of steps 2.5 to 3.5 (33212 to 33214) lie apart from
  // 33000 to 33008.
  static const auto map = ui::MessageMap::Of<CZoomCmd, CCommand>({
      ui::OnCommandRange(ZOOM2FIT, TS_X12, &CZoomCmd::ApplyZoom),
      ui::OnCommandRange(ZOOM_2_5, ZOOM_3_5, &CZoomCmd::ApplyZoom),
      ui::OnUpdateCommandUIRange(ZOOM2FIT, TS_X12, &CZoomCmd::OnUpdateZoom),
      ui::OnUpdateCommandUIRange(ZOOM_2_5, ZOOM_3_5, &CZoomCmd::OnUpdateZoom),
      ui::OnCommand(CYCLE_ZOOM, &CZoomCmd::OnCycleZoom),
      ui::OnCommand(CYCLE_TRUE_SIZE, &CZoomCmd::OnCycleTrueSize),
  });
  return map;
}

void CZoomCmd::OnUpdateZoom(ui::CmdUI* cmdUI) {
  if (!m_document || !cmdUI) return;
  IViewImage* image = m_view ? m_view->GetActiveImage() : nullptr;
  bool checked = false;
  if (image) {
    if (cmdUI->m_nID == ZOOM2FIT) {
      checked = image->IsFitToViewport();
    } else if (const SZoomStep* step = FindZoomStep(cmdUI->m_nID)) {
      checked = std::fabs(image->GetZoom() - step->factor) < kCheckTolerance;
    } else if (const SZoomStep* ts = FindTrueSizeStep(cmdUI->m_nID)) {
      // Compared with the remembered magnification, not the image's zoom: true size x1.0 can be
      // any zoom, depending on spacing and monitor.
      checked = std::fabs(m_trueSize - ts->factor) < kCheckTolerance;
    }
  }
  cmdUI->SetCheck(checked ? 1 : 0);
  cmdUI->Enable(IsActive() ? win::TRUE : win::FALSE);
}

void CZoomCmd::OnCycleZoom() {
  if (!IsActive() || !m_document || !m_view) return;
  IViewImage* image = m_view->GetActiveImage();
  if (!image) return;
  const double z = image->GetZoom();
  std::uint32_t next = ZOOM_1;
  // The last step (4.0) is not examined: above 3.5 the cycle starts again at 1.
  constexpr std::size_t examined = std::size(kZoomSteps) - 1;
  // Finds the first step at or above the current zoom and moves one further on an exact hit: 1.7
  // goes to 2.0, 2.0 goes to 2.5, 3.5 goes to 4.0, and 4.0 finds none and goes to 1.
  for (std::size_t i = 0; i < examined; ++i) {
    if (kZoomSteps[i].factor >= z) {
      next = kZoomSteps[i].factor == z ? kZoomSteps[i + 1].id : kZoomSteps[i].id;
      break;
    }
  }
  ApplyZoom(next);
  IViewImage* after = m_view->GetActiveImage();
  // If the zoom did not move, the cycle would stay on this step at each call, so it starts again
  // at 1.
  if (after && after->GetZoom() == z) ApplyZoom(ZOOM_1);
}

void CZoomCmd::OnCycleTrueSize() {
  if (!IsActive() || !m_document || !m_view || !m_view->GetActiveImage()) return;
  std::uint32_t next = TS_X09;
  constexpr std::size_t examined = std::size(kTrueSizeSteps) - 1;
  // With no true size applied (0) nothing matches and the cycle begins at 0.9; 1.0 leads to 1.1,
  // and 1.2, which is not examined, leads back to 0.9.
  for (std::size_t i = 0; i < examined; ++i) {
    if (std::fabs(m_trueSize - kTrueSizeSteps[i].factor) < kCheckTolerance) {
      next = kTrueSizeSteps[i + 1].id;
      break;
    }
  }
  ApplyZoom(next);
}

void CZoomCmd::ApplyZoom(win::UINT id) {
  CZoomEvent event(-1.0, 0, 0.0);
  const bool locked = LayoutLocked();
  if (locked) {
    event.m_mode = 1;
  } else {
    IViewImage* first = m_document ? m_document->GetImage(0) : nullptr;
    event.m_mode = first && !first->IsFitToViewport() ? 1 : 0;
  }

  // Fit sends two events: the first, with factor -1, lets the document fit its images; the second,
  // at the end of the method, carries the factor measured afterwards. That factor stays -1 when
  // there is no image or its size is empty.
  if (id == ZOOM2FIT) {
    ThreadProc();
    event.m_mode = 0;
    if (m_document) {
      SendZoomToDocument(event, m_view, m_document);
      IViewImage* image = m_document->GetImageInTile(0);
      const ui::Size size = image ? image->GetImageSize() : ui::Size{};
      double fit = -1.0;
      if (image && size.cx > 0 && size.cy > 0) {
        auto* frame = m_view ? dynamic_cast<CZorMdiChildWnd*>(m_view->GetParentFrame()) : nullptr;
        if (locked && frame) {
          ui::Rect client{};
          ui::GetClientRect(frame->m_hWnd, &client);
          // The smaller ratio makes the whole image fit: an 800 x 600 client and a 1000 x 1000
          // image give min(0.6, 0.8) = 0.6.
          fit = std::min(static_cast<double>(client.Height()) / size.cy,
                         static_cast<double>(client.Width()) / size.cx);
        } else if (locked) {
          fit = image->GetZoom();
        } else {
          // The factor the document chose for the fitted image in its viewport.
          const ui::Rect viewport = m_view ? m_view->GetViewportRect(0) : ui::Rect{};
          const ui::Rect shown =
              image->GetDisplayRect(viewport.Width(), viewport.Height(), true, 0);
          if (shown.Width() > 0) fit = static_cast<double>(shown.Width()) / size.cx;
        }
      }
      event.m_factor = fit;
    }
    m_trueSize = 0;
  } else if (const SZoomStep* step = FindZoomStep(id)) {
    event.m_factor = step->factor;
    // The study window does not adapt its size to a zoom step: the images take the factor.
    event.m_mode = 1;
    m_trueSize = 0;
  } else if (const SZoomStep* ts = FindTrueSizeStep(id)) {
    // Only the magnification is known here; ApplyTrueSize turns it into the zoom factor. The id is
    // kept so that a report of missing spacing can name the command to repeat.
    event.m_second = ts->factor;
    m_pendingId = id;
  } else {
    return;
  }

  // Filled by ApplyTrueSize; for other ids grow stays false and the window keeps its size.
  int needW = 0, needH = 0;
  bool grow = false;
  const bool trueSizeMode = IsTrueSizeId(id);
  if (trueSizeMode && !ApplyTrueSize(event, needW, needH, grow)) return;

  // A true-size zoom that needs more (or less) room asks the study window for it.
  if (CChildFrame* frame = ChildFrameOf(m_view))
    if (event.m_mode != 0 && trueSizeMode && grow) frame->SizeClientTo(ui::Size{needW, needH});

  if (m_document) SendZoomToDocument(event, m_view, m_document);
}

// Fills in the event's factor and mode and the client size that all tiles need. Each false return
// comes before the event or m_trueSize is changed, so a failed command keeps the former true-size
// factor.
bool CZoomCmd::ApplyTrueSize(CZoomEvent& event, int& needW, int& needH, bool& grow) {
  if (!g_trueSizeServices || !m_document || !m_view) return false;
  if (!g_trueSizeServices->EnsureCalibrated(m_view)) return false;
  const int position = m_view->GetActiveImageIndex();
  IViewImage* image = m_document->GetImage(position);
  if (!image || !image->GetSlice()) return false;
  double sx = 0, sy = 0;
  if (!g_trueSizeServices->GetPixelSpacing(m_view, position, sx, sy)) return false;
  int columns = 1, rows = 1;
  m_document->GetTiling(columns, rows);
  if (sx == 0 || sy == 0) {
    g_trueSizeServices->ReportMissingSpacing(m_view, columns == 1 && rows == 1, m_pendingId);
    return false;
  }
  // Written this way round, the test turns away negative values and NaN alike.
  if (!(sx > 0)) return false;
  double monitor = 0;
  // A monitor pixel size of 0 would divide by zero: the command ends.
  if (!g_trueSizeServices->GetMonitorPixelSize(m_view->m_hWnd, monitor) || !(monitor > 0))
    return false;

  // Example: 0.5 mm per image pixel at x1.0 on a monitor with 0.25 mm pixels gives zoom 2; a 500
  // pixel wide image then needs 1000 pixels, or 2000 in two columns.
  const double zoom = sx * event.m_second / monitor;
  const ui::Size size = image->GetImageSize();
  needW = static_cast<int>(size.cx * zoom) * columns;
  needH = static_cast<int>(size.cy * zoom) * rows;

  IViewImage* first = m_document->GetImage(0);
  if (first && first->IsFitToViewport()) {
    grow = true;
    // Images fitted at a larger zoom than true size already have room: mode 0 keeps ApplyZoom from
    // resizing the window.
    if (first->GetZoom() > zoom) {
      event.m_mode = 0;
    } else if (CChildFrame* frame = ChildFrameOf(m_view)) {
      ui::Rect window{};
      ui::GetWindowRect(frame->m_hWnd, &window);
      const int border =
          ui::GetSystemMetrics(win::SM_CXBORDER) + ui::GetSystemMetrics(win::SM_CXFRAME);
      const int heightLimit = window.Height() + border - ui::GetSystemMetrics(win::SM_CYCAPTION) -
                              ui::GetSystemMetrics(win::SM_CYBORDER) -
                              ui::GetSystemMetrics(win::SM_CYFRAME) - 50;
      event.m_mode = needW >= window.Width() - 2 * border - 50 || needH >= heightLimit ? 1 : 0;
    } else {
      event.m_mode = 1;
    }
  } else {
    ui::Rect client{};
    ui::GetClientRect(m_view->m_hWnd, &client);
    // Despite its name, grow also covers shrinking: it is set when the tiles need less than the
    // client area in either direction.
    grow = needW < client.Width() || needH < client.Height();
    event.m_mode = 1;
  }
  event.m_factor = zoom;
  m_trueSize = event.m_second;
  return true;
}

// Both commands are created together and handed over as raw pointers; the momentary command looks
// up the first one by its id, 33000, in the same view.
void RegisterZoomCommand(CZor2View* view, CZor2Doc* document) {
  if (!view) return;
  view->RegisterCommand(new CZoomCmd(document, view));
  view->RegisterCommand(new CZoom1MomentaryCmd(document, view));
}
