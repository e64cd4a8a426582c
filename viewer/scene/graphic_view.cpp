#include "viewer/scene/graphic_view.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/ui/framework/print.h"
#include "platform/ui/resources.h"
#include "viewer/core/trans_common_dialogs.h"
#include "viewer/scene/command.h"
#include "viewer/scene/interactor.h"

using namespace plat::ui::win;
using plat::ui::Dc;
using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::Size;

// CGraphicZoomView

UI_IMPLEMENT_DYNAMIC(CGraphicZoomView, plat::ui::ScrollView)

const plat::ui::MessageMap& CGraphicZoomView::GetThisMessageMap() {
  static const auto map = plat::ui::MessageMap::Of<CGraphicZoomView, plat::ui::ScrollView>({
      plat::ui::On(WM_SIZE, &CGraphicZoomView::OnSize),
  });
  return map;
}

CGraphicZoomView::CGraphicZoomView() {
  m_nMapMode = MM_ANISOTROPIC;
}

Size CGraphicZoomView::TrueClientSize() {
  Rect rc;
  GetClientRect(&rc);
  Size s{rc.Width(), rc.Height()};
  const DWORD style = GetStyle();
  if (style & WS_VSCROLL) s.cx += plat::ui::GetSystemMetrics(SM_CXVSCROLL);
  if (style & WS_HSCROLL) s.cy += plat::ui::GetSystemMetrics(SM_CYHSCROLL);
  return s;
}

void CGraphicZoomView::UpdateScrollSizes() {
  // Anisotropic with the default extents maps one to one.
  m_pageDev = Size{std::abs(m_pageLog.cx), std::abs(m_pageLog.cy)};
  m_lineDev = Size{std::abs(m_lineLog.cx), std::abs(m_lineLog.cy)};
  if (m_pageDev.cx == 0) m_pageDev.cx = m_totalDev.cx / 10;
  if (m_pageDev.cy == 0) m_pageDev.cy = m_totalDev.cy / 10;
  if (m_lineDev.cx == 0) m_lineDev.cx = m_pageDev.cx / 10;
  if (m_lineDev.cy == 0) m_lineDev.cy = m_pageDev.cy / 10;
  if (m_hWnd) {
    UpdateBars();
    Invalidate(TRUE);
  }
}

void CGraphicZoomView::OnPrepareDC(Dc* pDC, plat::ui::PrintInfo* pInfo) {
  if (!pDC) return;
  auto* printer = dynamic_cast<plat::ui::PrinterDc*>(pDC);
  pDC->SetMapMode(MM_ANISOTROPIC);
  pDC->SetWindowExt(m_totalLog.cx, m_totalLog.cy);
  if (!pInfo && !printer) {
    pDC->SetViewportExt(m_totalDev.cx, m_totalDev.cy);
    Point org{0, 0};
    if (m_zoomMode != kFixedOrigin) org = Point{-m_pos.x, -m_pos.y};
    if (m_bCenter && m_hWnd) {
      Rect rc;
      GetClientRect(&rc);
      if (m_totalDev.cx < rc.Width()) org.x = (rc.Width() - m_totalDev.cx) / 2;
      if (m_totalDev.cy < rc.Height()) org.y = (rc.Height() - m_totalDev.cy) / 2;
    }
    pDC->SetViewportOrg(org.x, org.y);
  } else {
    // The content fitted into the drawing rectangle (or the whole page), aspect kept.
    Rect area = pInfo ? pInfo->m_rectDraw
                      : Rect{0, 0, pDC->GetDeviceCaps(HORZRES), pDC->GetDeviceCaps(VERTRES)};
    int w = area.Width(), h = area.Height();
    const float a = m_totalLog.cy ? static_cast<float>(m_totalLog.cx) / m_totalLog.cy : 1.0f;
    int leftoverW = 0, leftoverH = 0;
    if (h > 0 && a > static_cast<float>(w) / h) {
      const int vh = static_cast<int>(w / a);
      leftoverH = h - vh;
      h = vh;
    } else if (h > 0 && a < static_cast<float>(w) / h) {
      const int vw = static_cast<int>(h * a);
      leftoverW = w - vw;
      w = vw;
    }
    pDC->SetViewportExt(w, h);
    if (pInfo)
      pDC->SetViewportOrg(area.left + leftoverW / 2, area.top + leftoverH / 2);
    else
      pDC->SetViewportOrg(area.left + leftoverW, area.top + leftoverH);
  }
  plat::ui::View::OnPrepareDC(pDC, pInfo);
}

Point CGraphicZoomView::GetClientCenter() {
  Rect rc;
  GetClientRect(&rc);
  Point c{rc.Width() / 2, rc.Height() / 2};
  if (!m_hWnd) return c;
  plat::ui::ClientDc dc(this);
  OnPrepareDC(&dc, nullptr);
  dc.DPtoLP(&c);
  return c;
}

void CGraphicZoomView::CenterOnPoint(Point devicePoint) {
  Rect rc;
  GetClientRect(&rc);
  const int x = devicePoint.x - rc.Width() / 2;
  const int y = devicePoint.y - rc.Height() / 2;
  ScrollDevice(x - m_pos.x, y - m_pos.y);
}

void CGraphicZoomView::CenterOnLogicalPoint(Point point) {
  if (!m_hWnd) return;
  Point p = point;
  {
    plat::ui::ClientDc dc(this);
    OnPrepareDC(&dc, nullptr);
    dc.LPtoDP(&p);
  }
  p.x += m_pos.x;
  p.y += m_pos.y;
  CenterOnPoint(p);
}

void CGraphicZoomView::ApplyZoom(Point point) {
  m_totalDev =
      Size{static_cast<int>(m_baseDev.cx * m_zoom), static_cast<int>(m_baseDev.cy * m_zoom)};
  UpdateScrollSizes();
  CenterOnLogicalPoint(point);
  OnZoomChanged();
}

void CGraphicZoomView::SetZoom(float zoom) {
  const bool tooSmall = m_lowestZoom != -1.0f && zoom < m_lowestZoom;
  const bool tooBig = m_highestZoom != -1.0f && zoom > m_highestZoom;
  if (tooSmall || tooBig) {
    OnZoomLimit(tooSmall, zoom);
    return;
  }
  const Point c = GetClientCenter();
  m_zoom = zoom;
  ApplyZoom(c);
}

void CGraphicZoomView::ZoomIn(Point point, float factor) {
  if (m_zoomMode != kFreeZoom) return;
  SetZoom(m_zoom * factor);
  ApplyZoom(point);
}

void CGraphicZoomView::ZoomOut(Point point, float factor) {
  if (m_zoomMode != kFreeZoom) return;
  SetZoom(m_zoom / factor);
  ApplyZoom(point);
}

void CGraphicZoomView::ResetZoom(Point point) {
  if (m_zoomMode != kFreeZoom) return;
  m_zoom = 1.0f;
  ApplyZoom(point);
}

void CGraphicZoomView::SetZoomPercent(int percent, Point point) {
  if (m_zoomMode != kFreeZoom) return;
  m_zoom = static_cast<float>(percent) / 100.0f;
  ApplyZoom(point);
}

void CGraphicZoomView::ZoomToRect(Rect rect) {
  if (m_zoomMode != kFreeZoom) return;
  if (rect.left > rect.right) std::swap(rect.left, rect.right);
  if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
  if (rect.Width() == 0 || rect.Height() == 0) return;
  const Point centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  Rect rc;
  GetClientRect(&rc);
  const float zh = static_cast<float>(rc.Height() + 1) / static_cast<float>(rect.Height());
  const float zw = static_cast<float>(rc.Width() + 1) / static_cast<float>(rect.Width());
  SetZoom(std::min(zh, zw));
  ApplyZoom(centre);
}

void CGraphicZoomView::FitToWindow() {
  if (m_zoomMode != kFit || m_baseDev.cx <= 0 || m_totalLog.cy <= 0) return;
  Size dev = TrueClientSize();
  if (dev.cx <= 0 || dev.cy <= 0) return;
  const float aspect = static_cast<float>(m_totalLog.cx) / static_cast<float>(m_totalLog.cy);
  const float client = static_cast<float>(dev.cx) / static_cast<float>(dev.cy);
  if (aspect > client)
    dev.cy = static_cast<int>(dev.cx / aspect);
  else if (aspect < client)
    dev.cx = static_cast<int>(dev.cy * aspect);
  m_totalDev = dev;
  SetZoom(static_cast<float>(dev.cx) / static_cast<float>(m_baseDev.cx));
  UpdateBars();
  Invalidate(TRUE);
  OnZoomChanged();
}

void CGraphicZoomView::OnSize(UINT type, int cx, int cy) {
  if (m_zoomMode == kFit) FitToWindow();
  plat::ui::ScrollView::OnSize(type, cx, cy);
}

// CGraphicView

UI_IMPLEMENT_DYNCREATE(CGraphicView, CGraphicZoomView)

const plat::ui::MessageMap& CGraphicView::GetThisMessageMap() {
  static const auto map = plat::ui::MessageMap::Of<CGraphicView, CGraphicZoomView>({
      plat::ui::On(WM_PAINT, &CGraphicView::OnPaint),
      plat::ui::On(WM_ERASEBKGND, &CGraphicView::OnEraseBkgnd),
      plat::ui::OnMessage(WM_PALETTECHANGED, &CGraphicView::OnPaletteChanged),
      plat::ui::OnMessage(WM_QUERYNEWPALETTE, &CGraphicView::OnQueryNewPalette),
      plat::ui::On(WM_DESTROY, &CGraphicView::OnDestroy),
      plat::ui::On(WM_SETCURSOR, &CGraphicView::OnSetCursor),
  });
  return map;
}

namespace {
cfc::ref<XImage>& CachedBackBuffer() {
  static cfc::ref<XImage> buffer;
  return buffer;
}

HPALETTE BuildDefaultPalette() {
  std::vector<std::uint8_t> storage(sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(storage.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = 256;
  PALETTEENTRY* e = &lp->palPalEntry[0];
  HDC screen = plat::ui::GetDC(nullptr);
  if (screen && (plat::ui::GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE)) {
    const int size = std::min(256, plat::ui::GetDeviceCaps(screen, SIZEPALETTE));
    const int reserved = plat::ui::GetDeviceCaps(screen, NUMRESERVED);
    std::vector<PALETTEENTRY> system(static_cast<std::size_t>(std::max(size, 1)));
    plat::ui::GetSystemPaletteEntries(screen, 0, static_cast<UINT>(size), system.data());
    const int half = reserved / 2;
    for (int i = 0; i < half && i < size; ++i) {
      e[i] = system[static_cast<std::size_t>(i)];
      e[size - half + i] = system[static_cast<std::size_t>(size - half + i)];
    }
    const int n = size - reserved;
    for (int i = 0; i < n; ++i) {
      const auto v = static_cast<BYTE>(i * 256 / n);
      e[half + i] = PALETTEENTRY{v, v, v, static_cast<BYTE>(PC_NOCOLLAPSE)};
    }
  }
  if (screen) plat::ui::ReleaseDC(nullptr, screen);
  return plat::ui::CreatePalette(lp);
}
}  // namespace

HPALETTE CGraphicView::GetDefaultPalette() {
  static const HPALETTE palette = BuildDefaultPalette();
  return palette;
}

CGraphicView::CGraphicView() : m_palette(GetDefaultPalette()) {}

CGraphicView::~CGraphicView() {
  delete m_backgroundBrush;
  DeleteInputManager(m_root.get());
  m_root.reset();
}

BOOL CGraphicView::Create(const wchar_t* className, const wchar_t* windowName, DWORD style,
                          const Rect& rect, plat::ui::Window* parent, UINT id, void* context) {
  if (!className) {
    static const wchar_t* const registered = [] {
      HCURSOR arrow = plat::ui::LoadCursor(nullptr, MAKEINTRESOURCE(IDC_ARROW));
      SetArrowCursor(arrow);
      return plat::ui::RegisterWndClass(CS_BYTEALIGNWINDOW | CS_BYTEALIGNCLIENT | CS_DBLCLKS, arrow,
                                        nullptr, nullptr);
    }();
    className = registered;
  }
  if (!CGraphicZoomView::Create(className, windowName, style, rect, parent, id, context))
    return FALSE;
  m_inputManager = new (std::nothrow) CInputManager(this);
  return TRUE;
}

void CGraphicView::OnInitialUpdate() {
  SetMapping(MM_ANISOTROPIC, 100, 100, Size{0, 0}, Size{0, 0});
  m_root = new CRootGraphic(this);
  CGraphicZoomView::OnInitialUpdate();
}

void CGraphicView::SetMapping(int, int cx, int cy, Size pageSize, Size lineSize) {
  if (cx == 0 && cy == 0) cx = cy = 1;
  m_nMapMode = MM_ANISOTROPIC;
  m_totalLog = Size{cx, cy};
  m_totalDev = m_totalLog;
  m_baseDev = m_totalDev;
  m_pageLog = pageSize;
  m_lineLog = lineSize;
  UpdateScrollSizes();
  OnZoomChanged();
}

void CGraphicView::SetContentSize(int cx, int cy, bool keepScroll) {
  const Point centre = GetClientCenter();
  if (cx == 0 && cy == 0) cx = cy = 1;
  m_nMapMode = MM_ANISOTROPIC;
  m_totalLog = Size{cx, cy};
  m_totalDev = m_totalLog;
  m_baseDev = m_totalDev;
  if (m_zoomMode == kFreeZoom) {
    ApplyZoom(centre);
  } else if (m_zoomMode == kFit) {
    FitToWindow();
  } else {
    if (!keepScroll) UpdateScrollSizes();
    OnZoomChanged();
  }
}

void CGraphicView::FillOutside(Dc* dc, HBRUSH brush) {
  Rect client;
  GetClientRect(&client);
  Rect content{-m_pos.x, -m_pos.y, m_totalDev.cx - m_pos.x, m_totalDev.cy - m_pos.y};
  if (m_bCenter) {
    if (m_totalDev.cx >= client.Width() && m_totalDev.cy >= client.Height()) return;
    if (m_totalDev.cx < client.Width()) content.left += (client.Width() - m_totalDev.cx) / 2;
    if (m_totalDev.cy < client.Height()) content.top += (client.Height() - m_totalDev.cy) / 2;
    content.right = content.left + m_totalDev.cx;
    content.bottom = content.top + m_totalDev.cy;
  } else {
    content.left = client.left;
    content.top = client.top;
  }
  HRGN outside = plat::ui::CreateRectRgnIndirect(&client);
  HRGN inside = plat::ui::CreateRectRgnIndirect(&content);
  plat::ui::CombineRgn(outside, outside, inside, RGN_DIFF);
  dc->FillRgn(outside, brush);
  plat::ui::DeleteObject(inside);
  plat::ui::DeleteObject(outside);
}

void CGraphicView::FillBackground(Dc* dc, HBRUSH brush) {
  if (!brush) return;
  const int saved = dc->SaveDC();
  dc->SetMapMode(MM_TEXT);
  dc->SetWindowOrg(0, 0);
  dc->SetViewportOrg(0, 0);
  if (m_root) {
    FillOutside(dc, brush);
  } else {
    Rect client;
    GetClientRect(&client);
    dc->FillRect(&client, brush);
  }
  dc->RestoreDC(saved);
}

void CGraphicView::OnDraw(Dc* pDC) {
  HBRUSH brush = GetBackgroundBrush();
  if (!brush && m_hWnd)
    brush = reinterpret_cast<HBRUSH>(plat::ui::GetClassLongPtr(m_hWnd, GCLP_HBRBACKGROUND));
  FillBackground(pDC, brush);
  if (!m_root) return;
  try {
    m_root->UpdateLayout();
  } catch (...) {
  }
  HGDIOBJ oldBrush = brush ? pDC->SelectObject(brush) : nullptr;
  pDC->SetBkColor(m_backgroundColour);
  try {
    m_root->Draw(pDC);
  } catch (...) {
    if (oldBrush) pDC->SelectObject(oldBrush);
    throw;
  }
  if (oldBrush) pDC->SelectObject(oldBrush);
}

void CGraphicView::OnPrepareDC(Dc* pDC, plat::ui::PrintInfo* pInfo) {
  CGraphicZoomView::OnPrepareDC(pDC, pInfo);
}

BOOL CGraphicView::OnCmdMsg(UINT nID, int nCode, void* pExtra,
                            plat::ui::CmdHandlerInfo* pHandlerInfo) {
  if (CGraphicZoomView::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return m_inputManager ? m_inputManager->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo) : FALSE;
}

BOOL CGraphicView::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message != WM_MBUTTONDOWN && CGraphicZoomView::OnWndMsg(message, wParam, lParam, pResult))
    return TRUE;
  // The input manager may go with the window while the message is handled.
  CInputManager* manager = m_inputManager;
  return manager ? manager->OnWndMsg(message, wParam, lParam, pResult) : FALSE;
}

BOOL CGraphicView::OnPreparePrinting(plat::ui::PrintInfo* pInfo) {
  if (pInfo && pInfo->m_pPD) {
    plat::ui::PrintDialog* previous = pInfo->m_pPD;
    auto* replacement = new CZorPrintDialog(*previous);
    if (previous->m_pd.hDC) {
      plat::ui::DeleteDC(previous->m_pd.hDC);
      previous->m_pd.hDC = nullptr;
    }
    delete previous;
    pInfo->m_pPD = replacement;
  }
  return CGraphicZoomView::OnPreparePrinting(pInfo);
}

void CGraphicView::RegisterCommand(CCommand* command) {
  if (m_inputManager && command) m_inputManager->RegisterCommand(command->GetCommandID(), command);
}

void CGraphicView::RegisterCommandAs(std::uint32_t id, CCommand* command) {
  if (m_inputManager && command) m_inputManager->RegisterCommand(id, command);
}

void CGraphicView::AddInteractor(CInteractor* interactor) {
  if (m_inputManager) m_inputManager->AddViewInteractor(interactor);
}

bool CGraphicView::ActivateCommand(std::uint32_t id) {
  return m_inputManager && m_inputManager->ActivateCommand(id);
}

bool CGraphicView::DeactivateCommand(std::uint32_t id) {
  return m_inputManager && m_inputManager->DeactivateCommand(id);
}

void CGraphicView::SetBackground(COLORREF colour, bool makeBrush) {
  m_backgroundColour = colour;
  if (makeBrush) {
    delete m_backgroundBrush;
    m_backgroundBrush = new plat::ui::Brush(colour);
  }
}

HBRUSH CGraphicView::GetBackgroundBrush() const {
  return m_backgroundBrush ? static_cast<HBRUSH>(m_backgroundBrush->m_hObject) : nullptr;
}

XImage* CGraphicView::GetBackBuffer(int cx, int cy, Dc* dc) {
  auto& cached = CachedBackBuffer();
  if (cached) {
    const Size s = cached->GetBitmapSize();
    if (s.cx >= cx && s.cy >= cy) return cached.get();
  }
  return CreateBackBuffer(cx, cy, dc);
}

void CGraphicView::ReleaseBackBuffer() {
  CachedBackBuffer().reset();
}

XImage* CGraphicView::CreateBackBuffer(int cx, int cy, Dc* dc) {
  try {
    cfc::ref<XImage> image(new XImage);
    if (!image->CreateCompatible(cx, cy, dc)) return nullptr;
    CachedBackBuffer() = image;
    return image.get();
  } catch (...) {
    return nullptr;
  }
}

XImage* CGraphicView::GetClientBackBuffer(Dc* dc) {
  Rect rc;
  GetClientRect(&rc);
  return GetBackBuffer(rc.Width(), rc.Height(), dc);
}

void CGraphicView::SetDoubleBuffer(bool on) {
  m_doubleBuffer = on;
  if (!on) ReleaseBackBuffer();
  if (m_hWnd) Invalidate(TRUE);
}

void CGraphicView::SetPalette(HPALETTE palette) {
  if (palette) {
    m_palette = palette;
    m_defaultPalette = false;
    m_paletteChanged = true;
  } else if (!m_defaultPalette) {
    m_palette = GetDefaultPalette();
    m_defaultPalette = true;
    m_paletteChanged = true;
  }
}

void CGraphicView::PaintInto(Dc* dc) {
  HPALETTE old = dc->SelectPalette(m_palette, FALSE);
  if (m_paletteChanged) dc->RealizePalette();
  OnPrepareDC(dc, nullptr);
  OnDraw(dc);
  dc->SelectPalette(old, FALSE);
}

void CGraphicView::OnPaint() {
  if (!m_root) {
    plat::ui::PaintDc dc(this);
    return;
  }
  HRGN update = nullptr;
  int updateKind = ERROR;
  if (m_doubleBuffer) {
    update = plat::ui::CreateRectRgn(0, 0, 0, 0);
    updateKind = plat::ui::GetUpdateRgn(m_hWnd, update, FALSE);
  }
  try {
    plat::ui::PaintDc dc(this);
    const Rect paint = dc.m_ps.rcPaint;
    const bool empty = paint.IsEmpty();
    XImage* buffer = nullptr;
    if (m_doubleBuffer) {
      Rect rc;
      GetClientRect(&rc);
      buffer = GetBackBuffer(rc.Width(), rc.Height(), &dc);
    }
    if (buffer) {
      cfc::ref<XImage> hold(buffer);
      OnBeforeBufferedPaint(update, paint);
      Dc& b = buffer->GetDC();
      HPALETTE oldBuffer = b.SelectPalette(m_palette, FALSE);
      if (m_paletteChanged) b.RealizePalette();
      const int saved = b.SaveDC();
      if (updateKind == SIMPLEREGION || updateKind == COMPLEXREGION) b.SelectClipRgn(update);
      b.SetWindowOrg(0, 0);
      try {
        OnPrepareDC(&b, nullptr);
        OnDraw(&b);
      } catch (...) {
      }
      b.RestoreDC(saved);
      HPALETTE oldPaint = dc.SelectPalette(m_palette, FALSE);
      if (m_paletteChanged) dc.RealizePalette();
      dc.BitBlt(paint.left, paint.top, paint.Width(), paint.Height(), &b, paint.left, paint.top,
                SRCCOPY);
      dc.SelectPalette(oldPaint, FALSE);
      b.SelectPalette(oldBuffer, FALSE);
      ReleaseBackBuffer();
    } else {
      PaintInto(&dc);
    }
    if (!empty) m_paletteChanged = false;
  } catch (...) {
  }
  if (update) plat::ui::DeleteObject(update);
}

BOOL CGraphicView::OnEraseBkgnd(Dc*) {
  return FALSE;
}

LRESULT CGraphicView::OnPaletteChanged(WPARAM wParam, LPARAM) {
  if (reinterpret_cast<plat::ui::Hwnd>(wParam) != m_hWnd && IsWindowVisible()) {
    m_paletteChanged = true;
    Invalidate(TRUE);
  }
  return 0;
}

LRESULT CGraphicView::OnQueryNewPalette(WPARAM, LPARAM) {
  if (!IsWindowVisible()) return TRUE;
  plat::ui::ClientDc dc(this);
  HPALETTE old = dc.SelectPalette(m_palette, FALSE);
  const UINT changed = dc.RealizePalette();
  dc.SelectPalette(old, FALSE);
  if (changed) Invalidate(TRUE);
  m_paletteChanged = false;
  return changed ? TRUE : FALSE;
}

void CGraphicView::OnDestroy() {
  plat::ui::View::OnDestroy();
  cfc::ref<CRootGraphic> root = std::move(m_root);
  DeleteInputManager(root.get());
}

void CGraphicView::DeleteInputManager(CRootGraphic* root) {
  if (!m_inputManager) return;
  // Other threads reach the input manager only under the tree lock (a loader aborting the
  // interactors of a graphic it removes): it goes while they cannot.
  CLock hold(root ? root->GetLock() : nullptr, kTreeLockTimeOut);
  if (hold.IsTimeOut()) TraceTreeLockTimeOut("DeleteInputManager");
  CInputManager* manager = std::exchange(m_inputManager, nullptr);
  delete manager;
}

BOOL CGraphicView::OnSetCursor(plat::ui::Window* window, UINT hitTest, UINT message) {
  if (HCURSOR cursor = GetViewCursor()) {
    plat::ui::SetCursor(cursor);
    return TRUE;
  }
  return static_cast<BOOL>(Default());
  (void)window, (void)hitTest, (void)message;
}

// Drag scrolling

namespace {
DragInteractorFactory g_dragFactory = nullptr;

int ScrollLimit(plat::ui::Hwnd hwnd, int bar) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE | SIF_PAGE;
  if (!plat::ui::GetScrollInfo(hwnd, bar, &si)) return 0;
  return std::max(0, si.nMax - si.nMin + 1 - static_cast<int>(si.nPage));
}
}  // namespace

void RegisterDragInteractorFactory(DragInteractorFactory factory) {
  g_dragFactory = factory;
}

CInteractor* CreateDragInteractor(std::uint16_t pressCursorId, std::uint16_t dragCursorId,
                                  std::unique_ptr<IDragTool> tool) {
  return g_dragFactory ? g_dragFactory(pressCursorId, dragCursorId, std::move(tool)) : nullptr;
}

CInteractor* CScrollViewInteractor::Create(std::uint16_t pressCursorId,
                                           std::uint16_t dragCursorId) {
  return CreateDragInteractor(pressCursorId, dragCursorId,
                              std::make_unique<CScrollViewInteractor>());
}

bool CScrollViewInteractor::IsStartEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonDown && event.m_keyFlags == MK_LBUTTON;
}

bool CScrollViewInteractor::IsFinishEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonUp;
}

plat::ui::Object* CScrollViewInteractor::GetStartTarget(CInputEvent& event) {
  CGraphicView* view = event.m_view;
  if (!view || !view->m_hWnd) return nullptr;
  if (view->GetZoomMode() == CGraphicZoomView::kFit) return nullptr;
  Rect rc;
  view->GetClientRect(&rc);
  const Size total = view->GetDeviceTotalSize();
  m_horizontal = rc.Width() < total.cx ? 1 : 0;
  m_vertical = rc.Height() < total.cy ? 1 : 0;
  if (!m_horizontal && !m_vertical) return nullptr;
  m_view = view;
  return view;
}

void CScrollViewInteractor::OnDragMove(Point last, int x, int y) {
  if (!m_view) return;
  ScrollWindowBy(m_view, m_horizontal ? last.x - x : 0, m_vertical ? last.y - y : 0);
}

void CScrollViewInteractor::ScrollWindowBy(plat::ui::ScrollView* view, int dx, int dy) {
  const plat::ui::Hwnd hwnd = view->m_hWnd;
  const Point pos = view->GetDeviceScrollPosition();
  Point to{std::clamp(pos.x + dx, 0, ScrollLimit(hwnd, SB_HORZ)),
           std::clamp(pos.y + dy, 0, ScrollLimit(hwnd, SB_VERT))};
  const int sx = std::abs(to.x - pos.x), sy = std::abs(to.y - pos.y);
  if (sx == 0 && sy == 0) return;
  const bool keepX = (sx == 1 && sy > 2) || (sx == 2 && sy > 5);
  const bool keepY = (sy == 1 && sx > 2) || (sy == 2 && sx > 5);
  if (keepX) to.x = pos.x;
  if (keepY) to.y = pos.y;
  if (to == pos) return;
  view->OnScrollBy(Size{to.x - pos.x, to.y - pos.y}, TRUE);
  view->UpdateWindow();
}
