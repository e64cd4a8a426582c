/*
 * Shows one image in a cell of an image view, with measurements over the image and annotation
 * texts over the cell. CreateGraphics puts the child graphics at fixed indexes, and the getters
 * find them again by index and type. SetImage hands a new image to the annotation texts and the
 * image pane, and CViewportLayout turns its zoom or fit into the pane's rectangle, from which the
 * measurements take their scale. The pane registers the image's slice with the CHttpListener
 * registry and repaints when the slice reports a change. Viewport and pane each hold their own
 * m_lock while they swap an image or draw.
 */
#include "viewer/views/image_viewport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/base/env.h"
#include "platform/sync/thread.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"
#include "tessal/base/int128.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/measurement_graphic.h"
#include "viewer/annotations/template_manager.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/http_listener.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

constexpr DWORD kPaneTimeout = 60000;

// The environment is read once, at the first use; later changes come through SetViewportInfoOn. A
// value that does not start with a number parses as 0 and leaves the text off.
std::atomic<int>& InfoSwitch() {
  static std::atomic<int> on{[] {
    std::wstring value;
    if (!plat::GetEnv(std::wstring_view(L"ZOR_SHOW_VIEWPORT_INFO"), value)) return 0;
    return std::wcstol(value.c_str(), nullptr, 10) > 0 ? 1 : 0;
  }()};
  return on;
}

// An image without a slice counts as no image throughout the registration, template and
// measurement code.
bool IsValid(IViewImage* image) { return image && image->GetSlice(); }

}  // namespace

// Multiplies in 64 bits and rounds to the nearest integer, halves away from zero: (5, 1, 2) gives
// (5 + 1) / 2 = 3 and (-5, 1, 2) gives -3. A zero divisor gives -1, which the point conversions
// below pass on when a size is 0.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long product = static_cast<long long>(a) * b;
  const long long half = (c > 0 ? c : -c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const long long magnitude = (product < 0 ? -product : product) + half;
  const long long q = magnitude / (c > 0 ? c : -static_cast<long long>(c));
  return static_cast<int>(negative ? -q : q);
}

bool IsViewportInfoOn() { return InfoSwitch().load() != 0; }
void SetViewportInfoOn(bool on) { InfoSwitch() = on ? 1 : 0; }

// ---- the image pane

UI_IMPLEMENT_DYNAMIC(CImagePane, CGroupGraphic)

CImagePane::CImagePane(IViewportHost* view, int viewportIndex)
    : CGroupGraphic(new CLayeredLayout(false)),
      m_view(view),
      m_viewportIndex(viewportIndex) {}

CImagePane::~CImagePane() {
  // Unregister also takes the slice out of m_listenedSlices, so the loop below detaches only from
  // slices whose registration was kept or could not be undone here.
  if (IViewImage* image = m_image.load(); CanRegister(image)) Unregister(image);
  for (IViewSlice* slice : m_listenedSlices) slice->RemoveNotifier(this);
}

// Must hold before Register, Unregister or Mark is called, as those use the slice and the registry
// without a check of their own. While a cine runs, no slice is registered or unregistered, so the
// images passing through leave the cache states alone.
bool CImagePane::CanRegister(IViewImage* image) {
  return !m_registrationSuspended && IsValid(image) && m_view && !m_view->IsCineRunning() &&
         CHttpListener::GetRegistry();
}

void CImagePane::Register(IViewImage* image) {
  IViewSlice* slice = image->GetSlice();
  slice->AddNotifier(this);
  m_listenedSlices.insert(slice);
  CHttpListener::GetRegistry()->RegisterSlice(slice);
}

void CImagePane::Unregister(IViewImage* image) {
  IViewSlice* slice = image->GetSlice();
  slice->RemoveNotifier(this);
  m_listenedSlices.erase(slice);
  CHttpListener::GetRegistry()->UnregisterSlice(slice);
}

void CImagePane::Mark(IViewImage* image, bool active) {
  // Direct placement lowers an active mark to visible here; the registry does the same for
  // single-series mode.
  CHttpListener::GetRegistry()->MarkSlice(image->GetSlice(),
                                          active && !GetViewsAppShell()->IsDirectPlacement());
}

void CImagePane::SetImage(IViewImage* image, bool keepOldRegistration) {
  CLock lock(&m_lock, kPaneTimeout);
  IViewImage* old = m_image.load();
  // With keepOldRegistration the old slice stays registered and in m_listenedSlices, so its
  // reports still arrive and the destructor can still detach from it.
  if (!keepOldRegistration && CanRegister(old)) {
    if (old != image) {
      Unregister(old);
    } else {
      Mark(old, true);
    }
  }
  m_image = image;
  if (CanRegister(image)) Register(image);
  // Without a valid image there is no image size to follow, so the pane fills its parent from the
  // origin.
  if (!IsValid(image)) {
    if (CGraphic* parent = GetParent()) {
      const ui::Size s = parent->GetSize();
      SetBounds({0, 0, s.cx, s.cy});
    }
  }
}

// Scales by pane size over image size: with a 512 pixel wide image in a 256 pixel wide pane, x =
// 100 becomes 50. PaneToImage is the inverse up to rounding, and both return the point unchanged
// without an image.
ui::Point CImagePane::ImageToPane(ui::Point point) {
  IViewImage* image = GetImage();
  if (!image) return point;
  const ui::Size s = image->GetImageSize();
  const ui::Size p = GetSize();
  return {MulDiv(point.x, p.cx, s.cx), MulDiv(point.y, p.cy, s.cy)};
}

ui::Point CImagePane::PaneToImage(ui::Point point) {
  IViewImage* image = GetImage();
  if (!image) return point;
  const ui::Size s = image->GetImageSize();
  const ui::Size p = GetSize();
  return {MulDiv(point.x, s.cx, p.cx), MulDiv(point.y, s.cy, p.cy)};
}

double CImagePane::GetScaleX() {
  IViewImage* image = GetImage();
  if (!image || image->GetImageSize().cx == 0) return 1.0;
  return double(GetSize().cx) / image->GetImageSize().cx;
}

double CImagePane::GetScaleY() {
  IViewImage* image = GetImage();
  if (!image || image->GetImageSize().cy == 0) return 1.0;
  return double(GetSize().cy) / image->GetImageSize().cy;
}

ui::Point CImagePane::ClampToPane(ui::Point point) {
  const ui::Size s = GetSize();
  // The last valid coordinate is size - 1, so a pane 200 wide gives 0 .. 199. The outer max comes
  // last and turns the -1 of an empty pane into 0.
  point.x = std::max(0, std::min(point.x, s.cx - 1));
  point.y = std::max(0, std::min(point.y, s.cy - 1));
  return point;
}

// Confines the cursor to the part of the pane that lies inside the parent, as a zoomed image can
// reach beyond it. Both rectangles shrink by the same insets before they are intersected; without
// a parent the whole pane is used and the insets are ignored.
void CImagePane::ClipCursorInsideInsets(int left, int top, int right, int bottom) {
  const ui::Size own = GetSize();
  ui::Rect pane = RectToScreen({0, 0, own.cx, own.cy});
  ui::Rect clip = pane;
  if (CGraphic* parent = GetParent()) {
    const ui::Size ps = parent->GetSize();
    ui::Rect outer = parent->RectToScreen({0, 0, ps.cx, ps.cy});
    outer = {outer.left + left, outer.top + top, outer.right - right, outer.bottom - bottom};
    pane = {pane.left + left, pane.top + top, pane.right - right, pane.bottom - bottom};
    clip = {std::max(pane.left, outer.left), std::max(pane.top, outer.top),
            std::min(pane.right, outer.right), std::min(pane.bottom, outer.bottom)};
  }
  ui::ClipCursor(&clip);
}

void CImagePane::OnSliceImageChanged(IViewSlice* slice, bool force) {
  if (!m_view || !slice) return;
  // A slice with several image sources reports more than once, so its unforced reports are passed
  // over.
  if (!force && slice->GetImageSourceCount() > 1) return;
  const ui::Hwnd window = m_view->GetViewWindow();
  // Invalidate goes through the graphics tree and is used only on the thread that owns the view's
  // window.
  if (window && ui::GetWindowThreadProcessId(window, nullptr) == plat::CurrentThreadId()) {
    Invalidate();
  } else if (window) {
    // From a loading thread: only the update region is marked, nothing waits.
    ui::InvalidateRect(window, nullptr, win::TRUE);
    ++m_directInvalidations;
  }
}

void CImagePane::OnSliceGone(IViewSlice* slice) {
  {
    CLock lock(&m_lock, kPaneTimeout);
    m_listenedSlices.erase(slice);
  }
  // The block above has released the lock by now; SetImage takes it again itself.
  if (IViewImage* image = GetImage(); image && image->GetSlice() == slice) SetImage(nullptr, false);
}

void CImagePane::Draw(ui::Dc* dc) {
  CLock lock(&m_lock, kPaneTimeout);
  CGroupGraphic::Draw(dc);
}

// ---- the viewport

UI_IMPLEMENT_DYNAMIC(CImageViewport, CGroupGraphic)

CImageViewport::CImageViewport(IViewportHost* view, int firstPlacement, int secondPlacement,
                               int index)
    : CGroupGraphic(new CViewportLayout),
      m_view(view),
      m_index(index),
      m_firstPlacement(firstPlacement),
      m_secondPlacement(secondPlacement) {}

namespace {
// Read when CreateGraphics runs, so a new hook affects only viewports whose graphics are made
// afterwards.
std::atomic<ImagePaneGraphicsHook> g_paneGraphicsHook{nullptr};
}  // namespace

void SetImagePaneGraphicsHook(ImagePaneGraphicsHook hook) { g_paneGraphicsHook = hook; }

namespace {

// Keeps a child place of a graphic around the image that is not made here.
class CReservedPlace : public CGraphic {
 public:
  // Invisible from the start, so it holds an index without showing anything.
  CReservedPlace() { SetFlags(kVisible, false); }
  void OnDraw(ui::Dc*) override {}
};

}  // namespace

CImageViewport::~CImageViewport() {
  // The annotation data is a member and goes before the base class does, so the pane must let go
  // of it first.
  if (CAnnotationPane* annotations = GetAnnotationPane()) annotations->SetDataProvider(nullptr);
}

bool CImageViewport::CreateGraphics() {
  auto* pane = new CImagePane(m_view, m_index);
  AddChild(pane);
  // Runs when the pane is already a child but before the measurements are added, so graphics the
  // hook adds to the pane come below them.
  if (ImagePaneGraphicsHook hook = g_paneGraphicsHook.load()) hook(this, pane);
  // The measurements lie over the image and take its input first.
  auto* measurements = new CTextLabelGraphic;
  measurements->SetView(dynamic_cast<IMeasurementView*>(m_view));
  measurements->SetFactory(&CreateMeasurementGraphic);
  pane->AddChild(measurements);
  while (GetChildCount() < kAnnotationPaneChild) AddChild(new CReservedPlace);
  // The loop above has filled the free indexes, which puts this pane where GetAnnotationPane looks
  // for it.
  AddChild(new CAnnotationPane(0));
  return true;
}

CImagePane* CImageViewport::GetImagePane() {
  return GetChildCount() > kImagePaneChild
             ? dynamic_cast<CImagePane*>(GetChild(kImagePaneChild))
             : nullptr;
}

CAnnotationPane* CImageViewport::GetAnnotationPane() {
  return GetChildCount() > kAnnotationPaneChild
             ? dynamic_cast<CAnnotationPane*>(GetChild(kAnnotationPaneChild))
             : nullptr;
}

// Chooses by modality and, where the image has annotation texts, by its series description and
// image type. When the chooser sets keep, the pane's present template stays.
void CImageViewport::ApplyAnnotationTemplate(IViewImage* image) {
  CAnnotationPane* annotations = GetAnnotationPane();
  if (!annotations || !IsValid(image)) return;
  const IAnnotationImage* texts = image->GetAnnotationImage();
  SImageTemplateChoice choice;
  choice.hasImageInformation = texts && texts->HasSlice();
  choice.modalityCode = image->GetModalityCode();
  if (texts) {
    choice.firstSeriesDescription = texts->GetSeriesDescription();
    choice.firstImageType = texts->GetImageTypeValues();
  }
  bool keep = false;
  CAnnotationTemplateRef chosen = ChooseImageTemplate(choice, keep);
  if (!keep) annotations->SetTemplate(chosen.get());
}

CTextLabelGraphic* CImageViewport::GetMeasurementHost() {
  CImagePane* pane = GetImagePane();
  // Searches from the last child, because CreateGraphics adds the measurements after whatever the
  // hook put into the pane.
  for (int i = pane ? pane->GetChildCount() - 1 : -1; i >= 0; --i)
    if (auto* host = dynamic_cast<CTextLabelGraphic*>(pane->GetChild(i))) return host;
  return nullptr;
}

void CImageViewport::RebuildMeasurements() {
  CTextLabelGraphic* host = GetMeasurementHost();
  if (!host) return;
  IViewImage* image = m_image.load();
  const bool valid = IsValid(image);
  // Without a valid image the host gets null for both, and the rebuild still runs.
  host->SetImage(valid ? image->GetMeasurementSlice() : nullptr,
                 valid ? image->GetGraffityOwner() : nullptr);
  if (CImagePane* pane = GetImagePane(); pane && valid) host->SetZoom(pane->GetScaleX());
  host->RebuildMeasurements();
}

IViewImage* CImageViewport::GetImageLocked() {
  CLock lock(&m_lock, kPaneTimeout);
  return m_image.load();
}

void CImageViewport::SetImage(IViewImage* image, bool keepOldRegistration) {
  CLock lock(&m_lock, kPaneTimeout);
  // Setting the same image again does nothing: no new template, no layout and no reset of the draw
  // count.
  if (image == m_image.load()) return;
  m_image = image;
  CAnnotationPane* annotations = GetAnnotationPane();
  // The pane must drop the old provider before the reset below deletes it.
  if (annotations) annotations->SetDataProvider(nullptr);
  m_annotationData.reset(image ? new CAnnotationDataProvider(image->GetAnnotationImage()) : nullptr);
  if (CImagePane* pane = GetImagePane()) pane->SetImage(image, keepOldRegistration);
  if (annotations && m_annotationData) {
    annotations->SetDataProvider(m_annotationData.get());
    if (IsValid(image)) {
      ApplyAnnotationTemplate(image);
      annotations->SetSlice(image);
    } else {
      annotations->SetTemplate(nullptr);
    }
  }
  if (image && image->GetSlice()) BeforeDraw();
  m_drawCount = 0;
  // The layout comes first because RebuildMeasurements takes its zoom from the pane's new width.
  Relayout();
  RebuildMeasurements();
}

void CImageViewport::SetBounds(const ui::Rect& rect) {
  const ui::Size s = GetSize();
  // Keeps the size from before the change, which lets Arrange see that the width or height differs
  // and tell the host.
  m_lastWidth = s.cx;
  m_lastHeight = s.cy;
  CGroupGraphic::SetBounds(rect);
}

std::wstring CImageViewport::GetInfoText() {
  IViewImage* image = GetImage();
  IViewSlice* slice = image ? image->GetSlice() : nullptr;
  // An empty text makes Draw skip the information overlay.
  if (!slice || !slice->HasCacheEntry()) return {};
  int id = -1, comp = -1;
  slice->GetPriorityPair(id, comp);
  unsigned short words[8] = {};
  if (!slice->GetPriorityWords(words)) std::fill(words, words + 8, 0);
  std::uint16_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = words[i];
  std::wstring pairs;
  for (const auto& [name, value] : slice->GetCacheInfoPairs()) pairs += L" " + name + L":" + value;
  return L"IC: " + std::to_wstring(slice->GetCacheImageNumber()) + L"\nState: " +
         CacheStateNames(slice->GetCacheState()) + L"\nID: " + std::to_wstring(id) +
         L"\nComp: " + std::to_wstring(comp) + L"\nPrio: " + Int128ToText(w, 10) +
         L"\nDraws: " + std::to_wstring(m_drawCount) + L"\n" + pairs;
}

void CImageViewport::Draw(ui::Dc* dc) {
  // Shares the lock with SetImage, so an image change on another thread waits while this one is
  // drawn.
  CLock lock(&m_lock, kPaneTimeout);
  ++m_drawCount;
  BeforeDraw();
  // The measurements follow the image's scale in the pane.
  if (CTextLabelGraphic* host = GetMeasurementHost(); host && IsValid(m_image.load()))
    if (CImagePane* pane = GetImagePane()) host->SetZoom(pane->GetScaleX());
  CGroupGraphic::Draw(dc);
  if (!IsViewportInfoOn() || !dc) return;
  const std::wstring text = GetInfoText();
  if (text.empty()) return;
  const ui::Rect r = GetRect();
  const int w = r.right - r.left, h = r.bottom - r.top;
  // The text box is the middle half of the viewport in each direction.
  ui::Rect box{r.left + w / 4, r.top + h / 4, r.right - w / 4, r.bottom - h / 4};
  ui::Font font;
  font.CreatePointFont(180, L"Arial", dc);
  const int mode = dc->SetBkMode(win::TRANSPARENT);
  const win::COLORREF colour = dc->SetTextColor(0xFF00FF);
  const win::HGDIOBJ former = dc->SelectObject(font.GetSafeHandle());
  ui::Rect measure = box;
  // DT_CALCRECT only measures and draws nothing. A box 200 high with text 80 high gives an offset
  // of (200 - 80) / 2 = 60, which centres the text vertically.
  dc->DrawText(text, &measure, win::DT_CENTER | win::DT_CALCRECT);
  const int offset = ((box.bottom - box.top) - (measure.bottom - measure.top)) / 2;
  ui::Rect centred{box.left, box.top + offset, box.right, box.bottom};
  dc->DrawText(text, &centred, win::DT_CENTER);
  // The former font must be back in the context before the local font object is destroyed.
  dc->SelectObject(former);
  dc->SetTextColor(colour);
  dc->SetBkMode(mode);
}

// ---- the layout

int StudyFrameMargin(const void* study) {
  IViewsAppShell* shell = GetViewsAppShell();
  IViewsAppShell::SStudyFrame frame;
  // With a line width of 2, a double line takes 4 * 2 + 5 = 13 pixels and a single one 2 * 2 = 4.
  // The result is the total for both sides, which InnerRect divides.
  if (!study || !shell->GetStudyFrame(study, frame)) return 0;
  if (shell->IsDesktopColourScheme()) return 4;
  if (!frame.draw) return 0;
  return frame.doubleLine ? 4 * frame.lineWidth + 5 : 2 * frame.lineWidth;
}

ui::Rect CViewportLayout::InnerRect(int width, int height, int f) {
  // An odd margin puts its extra pixel on the right and bottom: width 100 and f = 5 give 2 .. 97,
  // still 95 wide.
  return {f / 2, f / 2, width - f + f / 2, height - f + f / 2};
}

// Moves an image at least as large as the cell so that no gap shows at an edge. For a cell of 100
// and a width of 150, x = -80 would end at 70 and becomes -50, while x = 20 becomes 0. Each
// direction is treated alone, and a smaller image keeps its position.
ui::Rect CViewportLayout::CoverCell(const ui::Rect& pane, int width, int height) {
  auto cover = [](int x, int w, int cell) {
    if (w < cell) return x;
    if (x + w < cell) x = cell - w;
    return std::min(x, 0);
  };
  const int w = pane.Width(), h = pane.Height();
  const int x = cover(pane.left, w, width), y = cover(pane.top, h, height);
  return {x, y, x + w, y + h};
}

void CViewportLayout::ComputeImageRect(IViewImage* image, CImageViewport* viewport,
                                       ui::Rect& rect) {
  // A zoom of 0 without fit leaves the caller's rectangle, the whole viewport, as it is.
  if (!image || !(image->IsFitToViewport() || image->GetZoom() != 0)) return;
  const ui::Size s = viewport->GetSize();
  rect = image->GetDisplayRect(s.cx, s.cy, image->IsFitToViewport(),
                               viewport->GetSecondPlacement());
}

void CViewportLayout::Arrange(CGroupGraphic* group) {
  auto* viewport = dynamic_cast<CImageViewport*>(group);
  if (!viewport) {
    CLayeredLayout::Arrange(group);
    return;
  }
  const ui::Size size = viewport->GetSize();
  const int W = size.cx, H = size.cy;
  IViewportHost* host = viewport->GetHost();
  const int f = host ? StudyFrameMargin(host->GetStudyForFrame()) : 0;
  const ui::Rect inner = InnerRect(W, H, f);
  const ui::Rect scale{m_horizontalMargin, m_verticalMargin, W - m_horizontalMargin,
                       H - m_verticalMargin};
  const double t = (H - f) * 0.25;
  IViewImage* image = viewport->GetImage();

  if (viewport->GetViewportIndex() >= 0 && IsValid(image) && host) {
    // A changed width is always reported, a changed height alone only for modality code 27.
    // Storing the reported dimension keeps a repeated layout at the same size from reporting it
    // again.
    if (W != viewport->GetLastWidth()) {
      host->OnViewportResized(viewport->GetViewportIndex(), W, H);
      viewport->SetLastSize(W, viewport->GetLastHeight());
    } else if (image->GetModalityCode() == 27 && H != viewport->GetLastHeight()) {
      host->OnViewportResized(viewport->GetViewportIndex(), W, H);
      viewport->SetLastSize(viewport->GetLastWidth(), H);
    }
  }

  ui::Rect imageRect{0, 0, W, H};
  if (image) {
    if (!GetViewsAppShell()->IsStudyLayoutPlacementOn()) {
      ComputeImageRect(image, viewport, imageRect);
    } else if (image->IsFitToViewport() || image->GetZoom() != 0) {
      imageRect = image->GetZoomedRect(W, H, image->IsFitToViewport());
    }
    imageRect = CoverCell(imageRect, W, H);
  }

  // The graphics around the image, where the viewport has them.
  const int n = viewport->GetChildCount();
  auto place = [&](int index, int x, int y) {
    // The viewport may have fewer children than the indexes used below; those beyond the end are
    // skipped.
    if (index >= n) return;
    if (CGraphic* child = viewport->GetChild(index)) child->MoveTo(x, y);
  };
  auto cover = [&](int index, const ui::Rect& r) {
    if (index >= n) return;
    if (CGraphic* child = viewport->GetChild(index)) child->SetBounds(r);
  };
  place(2, 0, static_cast<int>(t));
  place(10, static_cast<int>((W - f) * 0.7), 5);
  // Children 13 to 17 form a column with 30 pixels between them: with H = 404 and f = 4, t is 100
  // and they stand at y = 100, 130, 160, 190 and 220.
  for (int k = 0; 30 * k < 150; ++k) {
    place(13 + k, static_cast<int>((W - f) * 0.25), static_cast<int>(30 * k + t));
  }
  place(11, static_cast<int>((W - f) * 0.3), 5);
  for (int index : {4, 18, 8, 9, 12}) cover(index, inner);
  cover(6, scale);
  // The image pane gets the image's own rectangle, which can be larger than the cell, so its size
  // over the image's size is the scale in use.
  if (CImagePane* pane = viewport->GetImagePane()) pane->SetBounds(imageRect);
}
