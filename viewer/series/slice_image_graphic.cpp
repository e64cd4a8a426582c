/*
 * Paints one slice image into a pane and records when it appeared. Each OnDraw first adopts the
 * pane's current image, then switches the device context to pixel units and calls DrawSlice, which
 * asks the image for a bitmap under its use lock. A ready bitmap is copied to the screen,
 * otherwise a status text is drawn. The wait that starts with a missing bitmap ends at the next
 * copied one, so the logged delay spans several paints. The logger is shared by all graphics and
 * may be absent.
 */
#include "viewer/series/slice_image_graphic.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/ui/clock.h"
#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"
#include "tessal/base/trace.h"
#include "viewer/core/debug_trace.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

UI_IMPLEMENT_DYNAMIC(CSliceImageGraphic, CGraphic)

namespace {

std::atomic<ISliceGraphicPerfLog*> g_perfLog{nullptr};
// Taken during static initialisation, so it is 0 if no clock exists by then.
const std::uint32_t g_programStart = SliceGraphicTick();

bool Detailed() {
  ISliceGraphicPerfLog* log = g_perfLog.load();
  return log && log->IsDetailed();
}

// The buffer holds 255 characters and a terminator. vswprintf fails on longer text instead of
// cutting it, and the result is then an empty string.
std::wstring Format(const wchar_t* format, ...) {
  wchar_t buffer[256];
  va_list args;
  va_start(args, format);
  const int n = std::vswprintf(buffer, 256, format, args);
  va_end(args);
  return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<std::size_t>(n));
}

// Millimetres per pixel of the monitor that holds the point; 0 when unknown.
double MonitorPitchAt(ui::Point point) {
  const ui::DisplaySnapshot displays = ui::CurrentDisplays();
  for (const ui::MonitorDesc& monitor : displays.monitors) {
    if (!monitor.rect.Contains(point)) continue;
    const int width = monitor.rect.Width();
    // A monitor 600 mm wide showing 2400 pixels gives 0.25 mm per pixel. An unknown width gives 0,
    // which the caller treats as no answer.
    return width > 0 && monitor.widthMm > 0 ? double(monitor.widthMm) / width : 0;
  }
  return 0;
}

// Releases the slice's use lock on every way out of the draw.
class CUseLock {
 public:
  // A null lock is accepted and makes both ends do nothing, which serves images that aren't
  // slices. INFINITE makes the call wait for the lock instead of giving up.
  explicit CUseLock(CSync* sync) : m_sync(sync) {
    if (m_sync) m_sync->TryLock(INFINITE);
  }
  ~CUseLock() {
    if (m_sync) m_sync->Unlock();
  }
  CUseLock(const CUseLock&) = delete;
  CUseLock& operator=(const CUseLock&) = delete;

 private:
  CSync* m_sync;
};

}  // namespace

// Only the pointer is stored and nothing here deletes it, so the log must outlive its use by the
// graphics.
void SetSliceGraphicPerfLog(ISliceGraphicPerfLog* log) {
  g_perfLog.store(log);
}
ISliceGraphicPerfLog* GetSliceGraphicPerfLog() {
  return g_perfLog.load();
}

// Ticks are cut to 32 bits. Unsigned subtraction of two ticks still gives the right interval
// across one wrap.
std::uint32_t SliceGraphicTick() {
  ui::Clock* clock = ui::GetClock();
  return clock ? static_cast<std::uint32_t>(clock->Now()) : 0;
}
std::uint32_t ProgramStartTick() {
  return g_programStart;
}

CSliceImageGraphic::CSliceImageGraphic() : m_creationTick(SliceGraphicTick()) {}

// The tick restarts only when the image differs, so setting the same one again doesn't prolong the
// wait for the loading text. The image isn't owned.
void CSliceImageGraphic::SetImage(ISliceGraphicImage* image) {
  if (image != m_image) m_imageSetTick = SliceGraphicTick();
  m_image = image;
  if (image && GetView()) ApplyPendingPhysicalSize();
}

// Each early return leaves the request pending, because it is cleared only after the zoom is set.
void CSliceImageGraphic::ApplyPendingPhysicalSize() {
  const double factor = m_image->GetPendingPhysicalScale();
  const double spacing = m_image->GetPixelSpacing();
  if (factor <= 0 || spacing <= 0) return;
  CGraphicView* view = GetView();
  ui::Rect window{};
  if (!view || !ui::GetWindowRect(view->m_hWnd, &window)) return;
  const double pitch =
      MonitorPitchAt({(window.left + window.right) / 2, (window.top + window.bottom) / 2});
  if (pitch <= 0) return;
  m_image->SetFitToWindow(false);
  // Millimetres per image pixel, times the requested scale, divided by millimetres per screen
  // pixel: 0.5 * 2 / 0.25 gives a zoom of 4.
  m_image->SetZoom(spacing * factor / pitch);
  m_image->ClearPendingPhysicalScale();
}

void CSliceImageGraphic::OnDraw(ui::Dc* dc) {
  auto* view = dynamic_cast<CZor2View*>(GetView());
  if (!view) return;
  // The graphic follows the image its pane shows.
  if (auto* pane = dynamic_cast<CImagePane*>(GetParent())) {
    auto* image = dynamic_cast<ISliceGraphicImage*>(pane->GetImage());
    // An image without the slice graphic interface casts to null, which clears the former image
    // and leads to the background fill below.
    if (image != m_image) SetImage(image);
  }
  if (m_image && m_image->HasImage()) {
    // Posted, not sent, so the view handles it after this paint. It is repeated on each draw until
    // the image reports itself viewed.
    if (!m_image->IsViewed()) ui::PostMessage(view->m_hWnd, kViewedMessage, 0, 0);
    const int saved = dc->SaveDC();
    ui::Point origin{};
    ui::GetWindowOrgEx(dc->m_hAttribDC ? dc->m_hAttribDC : dc->m_hDC, &origin);
    dc->SetMapMode(win::MM_TEXT);
    const double zoom = view->GetZoom();
    // The origin was read in zoomed units, while MM_TEXT counts pixels, so it is scaled to keep
    // the graphic in place: -100 at zoom 2 becomes -200.
    dc->SetWindowOrg(static_cast<int>(origin.x * zoom), static_cast<int>(origin.y * zoom));
    DrawSlice(dc);
    dc->RestoreDC(saved);
    return;
  }
  const ui::Size size = GetSize();
  const ui::Rect rect{0, 0, size.cx, size.cy};
  dc->FillRect(&rect, view->GetBackgroundBrush());
}

void CSliceImageGraphic::DrawSlice(ui::Dc* dc) {
  if (!m_image) return;
  const std::uint32_t start = SliceGraphicTick();
  ui::Rect clip{};
  if (dc->GetClipBox(&clip) == win::NULLREGION) return;
  try {
    // The lock is held through rendering, copying and the status text, and its destructor releases
    // it on the early return and on an exception too.
    CUseLock lock(m_image->GetSliceLock());
    const ui::Size size = GetSize();
    const ui::Rect destination{0, 0, size.cx, size.cy};
    const SSliceCachedBitmap bitmap = m_image->RenderCachedBitmap(destination, clip);
    if (bitmap.bitmap) {
      DrawPixels(dc, bitmap, start);
      return;
    }
    // The start time is taken only when the image number changes, so repeated paints of a waiting
    // image don't reset it.
    if (Detailed() && m_image->GetImageNumber() != m_waitingImage) {
      m_waitingImage = m_image->GetImageNumber();
      m_waitingSince = SliceGraphicTick();
    }
    DrawStatusText(dc, destination, bitmap);
  } catch (...) {
    // A failed draw ends here; the next paint tries again.
  }
}

void CSliceImageGraphic::DrawPixels(ui::Dc* dc, const SSliceCachedBitmap& bitmap,
                                    std::uint32_t start) {
  ui::Dc memory;
  if (!memory.CreateCompatibleDC(dc)) return;
  const win::HGDIOBJ former = memory.SelectObject(bitmap.bitmap);
  if (!bitmap.hasDestination) {
    // GDI lets a bitmap be selected into only one device context at a time, so the image's bitmap
    // is deselected on each way out. This exit leaves the first draw pending.
    memory.SelectObject(former);
    return;
  }
  ISliceGraphicPerfLog* log = g_perfLog.load();
  const bool detailed = log && log->IsDetailed();
  // The flag belongs to the graphic, so each graphic reports its own first draw.
  if (m_firstDrawPending) {
    if (log && m_image->IsRemoteStudy()) {
      log->LogEvent(L"Thread", 2,
                    Format(L"Remote First Image Load : %ls", m_image->GetStudyFileName().c_str()));
    }
    m_firstDrawPending = false;
    const std::uint32_t now = SliceGraphicTick();
    CTslConsole::SetTextColor(L"a0");
    const std::wstring stars(59, L'*');
    DebugTrace(L"%ls\n", stars.c_str());
    DebugTrace(L"*** FIRST IMAGE DRAWN AT %d ms since startup (draw took %d ms)\n",
               static_cast<int>(now - g_programStart), static_cast<int>(now - start));
    DebugTrace(L"%ls\n", stars.c_str());
    if (detailed && m_image->GetSliceLock()) {
      log->LogText(L"Thread", 3, L"First Image Displayed (ms)",
                   Format(L"%d:%d", m_image->GetStudyImageOffset(), m_image->GetSeriesPosition()));
    }
    CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
  }
  const ui::Rect& d = bitmap.destination;
  // Source and target offsets are equal because the bitmap is laid out in destination coordinates.
  dc->BitBlt(d.left, d.top, d.Width(), d.Height(), &memory, d.left, d.top, win::SRCCOPY);
  memory.SelectObject(former);
  if (detailed) {
    // A start at tick 5000 and a copy at 5340 log 340 ms. The reset below keeps later repaints
    // from logging the wait again.
    if (m_image->GetImageNumber() == m_waitingImage && m_waitingSince != 0) {
      log->LogValue(L"Thread", 3, L"Image Display Delay (ms)",
                    static_cast<std::int64_t>(SliceGraphicTick() - m_waitingSince));
    }
    m_waitingImage = -1;
    m_waitingSince = 0;
    SSliceFileRecordIds ids;
    if (m_image->GetFileRecordIds(ids)) {
      log->LogText(
          L"Thread", 3, L"Image Displayed",
          Format(L"%d:%d:%d:%d:%d:%d:%d", static_cast<int>(reinterpret_cast<std::uintptr_t>(this)),
                 m_image->GetImageNumber(), ids.positionFirst, ids.positionSecond, ids.seriesNumber,
                 ids.ownerFirst, ids.ownerSecond));
    }
  }
  // The slice lock is still held during this call, so its implementation must not wait for a
  // thread that needs that lock.
  m_image->NotifyImageDisplayed();
}

// The first text that applies wins: the bitmap's message, then the load error, the loading text
// and finally the percentage. Images that suppress status text still show a message.
void CSliceImageGraphic::DrawStatusText(ui::Dc* dc, const ui::Rect& rect,
                                        const SSliceCachedBitmap& bitmap) {
  ui::Font font;
  font.CreatePointFont(120, L"Arial", dc);
  const win::HGDIOBJ formerFont = dc->SelectObject(font.m_hObject);
  dc->PatBlt(0, 0, rect.Width(), rect.Height(), win::BLACKNESS);
  const win::COLORREF formerColour = dc->SetTextColor(win::RGB(255, 255, 255));
  const int formerMode = dc->SetBkMode(win::TRANSPARENT);
  ui::Rect area = rect;
  constexpr win::UINT kOneLine = win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE;
  if (!bitmap.message.empty()) {
    // Vertical centring works only for single lines, so wrapped text starts at the middle of the
    // area instead.
    area.top = rect.top + rect.Height() / 2;
    dc->DrawText(bitmap.message, &area, win::DT_CENTER | win::DT_WORDBREAK);
  } else if (m_image->SuppressesStatusText()) {
  } else if (const std::wstring error = m_image->GetErrorText(); !error.empty()) {
    dc->DrawText(error, &area, kOneLine);
  } else if (m_image->IsHeaderIncomplete()) {
    // A memory device context has no window, so the view's window is used. With neither, no timer
    // can be set and the text is drawn at once.
    ui::Hwnd window = ui::WindowFromDC(dc->m_hDC);
    if (!window && GetView()) window = GetView()->m_hWnd;
    // For an image set at tick 10000, a paint at 11000 only restarts the timer and leaves the area
    // black, while one at 12000 shows the text.
    const bool late =
        m_imageSetTick != 0 && SliceGraphicTick() - m_imageSetTick >= kLoadingTextDelay;
    if (!window || late) {
      dc->DrawText(std::wstring(L"Loading..."), &area, kOneLine);
    } else {
      ui::KillTimer(window, kLoadingTimer);
      ui::SetTimer(window, kLoadingTimer, kLoadingTimerPeriod, nullptr);
    }
  } else {
    // Adding 0.5 rounds to the nearest percent: 0.376 gives 38.
    const int percent = static_cast<int>(bitmap.loadFraction * 100 + 0.5);
    dc->DrawText(Format(L"%d%% loaded...", percent), &area, kOneLine);
  }
  dc->SetBkMode(formerMode);
  dc->SetTextColor(formerColour);
  // The local font must be out of the device context before its destructor runs.
  dc->SelectObject(formerFont);
}

void AddSliceImageGraphic(CImageViewport*, CImagePane* pane) {
  // The graphic starts without an image and picks one up from its pane at the first OnDraw.
  pane->AddChild(new CSliceImageGraphic);
}

void InstallSliceImageGraphics() {
  SetImagePaneGraphicsHook(&AddSliceImageGraphic);
}
