// Documents, views, scroll views, document templates, the application's template manager and
// the view's print loop.
#include "platform/ui/framework/docview.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/ui/framework/print.h"
#include "platform/ui/menu.h"
#include "platform/ui/prompt.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"

namespace plat::ui {

using namespace win;

namespace {
// A POSITION here is an index plus one: index 0 becomes 1, which leaves null free to mean the end
// of the list. Both the view list and the template's document list use it.
POSITION ToPos(std::size_t index) {
  return reinterpret_cast<POSITION>(index + 1);
}
// The caller must rule out null first, as 0 - 1 would wrap to the largest size_t.
std::size_t FromPos(POSITION p) {
  return reinterpret_cast<std::size_t>(p) - 1;
}
}  // namespace

// Documents

UI_IMPLEMENT_DYNCREATE(Document, CmdTarget)

Document::Document() = default;

// Cuts the links from both sides. Views still listed are not deleted, but with a null m_pDocument
// their destructors no longer call RemoveView on a dead document; the template drops the document
// from its list.
Document::~Document() {
  for (View* v : views_) v->m_pDocument = nullptr;
  if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

namespace {
// Numbers the frames that show the same document (":1", ":2") and updates their titles.
void UpdateFrameCounts(Document* doc) {
  // Several views of the document may sit in one frame, so each frame is collected once, in the
  // order of its first view.
  std::vector<FrameWnd*> frames;
  for (View* v : doc->Views())
    if (FrameWnd* f = v->GetParentFrame();
        f && std::find(frames.begin(), frames.end(), f) == frames.end())
      frames.push_back(f);
  int n = 1;
  for (FrameWnd* f : frames) {
    // A lone frame gets 0 and two frames get 1 and 2. As RemoveView also leads here, the numbers
    // are worked out afresh when a view leaves.
    f->m_nWindow = frames.size() > 1 ? n++ : 0;
    f->OnUpdateFrameTitle(TRUE);
  }
}
}  // namespace

void Document::SetTitle(const wchar_t* title) {
  m_strTitle = title ? title : L"";
  UpdateFrameCounts(this);
}

void Document::SetPathName(const wchar_t* path, BOOL) {
  m_strPathName = path ? path : L"";
  // Only the last path component becomes the title: "docs/b.txt" gives "b.txt". A null path leaves
  // both the path and the title empty.
  const std::wstring name = std::filesystem::path(m_strPathName).filename().wstring();
  SetTitle(name.c_str());
}

POSITION Document::GetFirstViewPosition() const {
  return views_.empty() ? nullptr : ToPos(0);
}

// Returns the view at pos and moves pos on, to null after the last one. An index past the end, as
// when views were removed since pos was taken, gives null and ends the walk.
View* Document::GetNextView(POSITION& pos) const {
  if (!pos) return nullptr;
  const std::size_t i = FromPos(pos);
  if (i >= views_.size()) {
    pos = nullptr;
    return nullptr;
  }
  pos = i + 1 < views_.size() ? ToPos(i + 1) : nullptr;
  return views_[i];
}

// Sets both directions of the link, the list entry and the view's back pointer. Null and already
// listed views are ignored, so a view is never listed twice.
void Document::AddView(View* view) {
  if (!view || std::find(views_.begin(), views_.end(), view) != views_.end()) return;
  views_.push_back(view);
  view->m_pDocument = this;
  OnChangedViewList();
}

// The view is out of the list and has lost its back pointer before OnChangedViewList runs, so the
// count seen there is already the new one. Callers must not touch the document afterwards unless
// they know it survives.
void Document::RemoveView(View* view) {
  auto it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) return;
  views_.erase(it);
  view->m_pDocument = nullptr;
  OnChangedViewList();  // may delete this
}

void Document::OnChangedViewList() {
  // The last view leaving closes an auto-delete document. closing_ keeps this from starting a
  // second close while OnCloseDocument is itself removing the views.
  if (views_.empty() && m_bAutoDelete && !closing_) {
    OnCloseDocument();
    return;
  }
  UpdateFrameCounts(this);
}

void Document::UpdateAllViews(View* pSender, LPARAM lHint, Object* pHint) {
  // Walks a copy because OnUpdate may add or remove views. Each view is looked up in the live list
  // again before the call, so one removed by an earlier OnUpdate is skipped.
  const std::vector<View*> views = views_;
  for (View* v : views)
    if (v != pSender && std::find(views_.begin(), views_.end(), v) != views_.end())
      v->OnUpdate(pSender, lHint, pHint);
}

BOOL Document::OnNewDocument() {
  // Contents go first and the modified flag is cleared last, so an override of DeleteContents that
  // marks the document modified has no lasting effect.
  DeleteContents();
  m_strPathName.clear();
  SetModifiedFlag(FALSE);
  return TRUE;
}

BOOL Document::OnOpenDocument(const wchar_t* path) {
  // The error_code overload reports a bad path as false instead of throwing. The check comes
  // before DeleteContents, so a missing file leaves the present contents alone.
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(path, ec)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  DeleteContents();
  SetModifiedFlag(FALSE);
  return TRUE;
}

BOOL Document::OnSaveDocument(const wchar_t* path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Append mode creates a missing file but does not truncate an existing one, so opening it tests
  // for write access without losing what is there.
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::app);
  if (!out) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SetModifiedFlag(FALSE);
  return TRUE;
}

// Destroys the windows that show the document, then deletes it if m_bAutoDelete was set on entry.
// The guard returns at once when destroying a view leads back here.
void Document::OnCloseDocument() {
  if (closing_) return;
  closing_ = true;
  const BOOL autoDelete = m_bAutoDelete;
  // Takes the front view anew each time, since destroying one frame can remove several views at
  // once and would invalidate an iterator. Each pass gets at least the front view off the list.
  while (!views_.empty()) {
    View* v = views_.front();
    FrameWnd* f = v->GetParentFrame();
    if (f) {
      PreCloseFrame(f);
      f->DestroyWindow();
    } else {
      v->DestroyWindow();
    }
    // A view that did not go with its window leaves the list here.
    if (!views_.empty() && views_.front() == v) RemoveView(v);
  }
  DeleteContents();
  closing_ = false;
  // Nothing may use the document after this. The views are gone by now, so the destructor only has
  // the template left to detach from.
  if (autoDelete) delete this;
}

// TRUE means the caller may go on, FALSE that it must stop. "No" goes on and leaves the modified
// flag set; "Cancel" stops; "Yes" gives the result of the save.
BOOL Document::SaveModified() {
  if (!IsModified()) return TRUE;
  std::wstring name = m_strPathName.empty() ? m_strTitle : m_strPathName;
  const std::wstring text = L"Save changes to " + name + L"?";
  const int answer =
      MessageBox(nullptr, text.c_str(), nullptr, MB_YESNOCANCEL | MB_ICONEXCLAMATION);
  if (answer == IDCANCEL) return FALSE;
  if (answer == IDNO) return TRUE;
  if (m_strPathName.empty()) return FALSE;  // no file to save to
  return OnSaveDocument(m_strPathName.c_str());
}

// Asks about saving only when every view sits in this frame, that is, when closing it would take
// away the last view of the document.
BOOL Document::CanCloseFrame(FrameWnd* frame) {
  for (View* v : views_)
    if (v->GetParentFrame() != frame) return TRUE;  // another frame still shows the document
  return SaveModified();
}

BOOL Document::OnCmdMsg(UINT nID, int nCode, void* pExtra, CmdHandlerInfo* pHandlerInfo) {
  // Commands travel from the view to its document and from there to the template; the first one to
  // handle the command ends the search.
  if (CmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return m_pDocTemplate && m_pDocTemplate->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// Views

UI_IMPLEMENT_DYNAMIC(View, Window)

const MessageMap& View::GetThisMessageMap() {
  static const auto map = MessageMap::Of<View, Window>({
      On(WM_CREATE, &View::OnCreate),
      On(WM_DESTROY, &View::OnDestroy),
      On(WM_PAINT, &View::OnPaint),
      On(WM_MOUSEACTIVATE, &View::OnMouseActivate),
      OnMessage(WM_INITIALUPDATE, &View::OnInitialUpdateMsg),
  });
  return map;
}

View::View() = default;

View::~View() {
  // Removing the last view can make an auto-delete document close and delete itself, so
  // m_pDocument must not be used after this call.
  if (m_pDocument) m_pDocument->RemoveView(this);
}

BOOL View::PreCreateWindow(CREATESTRUCT& cs) {
  // A class chosen by a derived view is kept. The default one asks for double-click messages and
  // paints the standard window background.
  if (!cs.lpszClass)
    cs.lpszClass =
        RegisterWndClass(CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW),
                         reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1)));
  // A plain border is exchanged for the sunken client edge; the two are not left on together.
  if (cs.style & WS_BORDER) {
    cs.dwExStyle |= WS_EX_CLIENTEDGE;
    cs.style &= ~static_cast<LONG>(WS_BORDER);
  }
  return TRUE;
}

void View::PostNcDestroy() {
  // Views must therefore be created with new, and a pointer to one is dead once its window has
  // been destroyed.
  delete this;
}

int View::OnCreate(CREATESTRUCT* cs) {
  // The window's own creation must succeed before the view joins the document; otherwise a failed
  // view would stay listed. The document arrives through the CreateContext given as the creation
  // parameter, and without one the view stays unattached.
  if (Default() == -1) return -1;
  auto* context = static_cast<CreateContext*>(cs->lpCreateParams);
  if (context && context->m_pCurrentDoc) context->m_pCurrentDoc->AddView(this);
  return 0;
}

void View::OnDestroy() {
  // The frame must let go of its active view here, because the view deletes itself shortly after,
  // in PostNcDestroy.
  if (FrameWnd* f = GetParentFrame(); f && f->GetActiveView() == this)
    f->SetActiveView(nullptr, FALSE);
  Default();
}

void View::OnPaint() {
  PaintDc dc(this);
  // Runs before OnDraw so that a derived view can set mapping mode and origin. No PrintInfo is
  // passed, which is how an override tells screen from printer.
  OnPrepareDC(&dc);
  OnDraw(&dc);
}

int View::OnMouseActivate(Window*, UINT, UINT) {
  // The default result is asked for first: if a parent refuses activation, the active view stays
  // as it is.
  const int result = static_cast<int>(Default());
  if (result == MA_NOACTIVATE || result == MA_NOACTIVATEANDEAT) return result;
  if (FrameWnd* f = GetParentFrame(); f && f->GetActiveView() != this) f->SetActiveView(this);
  return result;
}

LRESULT View::OnInitialUpdateMsg(WPARAM, LPARAM) {
  OnInitialUpdate();
  return 0;
}

void View::OnInitialUpdate() {
  OnUpdate(nullptr, 0, nullptr);
}

void View::OnUpdate(View*, LPARAM, Object*) {
  Invalidate(TRUE);
}

void View::OnActivateView(BOOL bActivate, View*, View*) {
  // Takes the focus only when this view's top-level window is the active one, so activating a view
  // in a background window does not pull the focus there.
  if (bActivate && GetActiveWindow() == GetAncestor(m_hWnd, GA_ROOT)) SetFocus();
}

BOOL View::OnCmdMsg(UINT nID, int nCode, void* pExtra, CmdHandlerInfo* pHandlerInfo) {
  if (Window::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return m_pDocument && m_pDocument->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// Printing

void View::OnPrepareDC(Dc*, PrintInfo* pInfo) {
  // A maximum page of 0xFFFF stands for an unknown length. In that case only page 1 is printed
  // unless an override sets m_bContinuePrinting again after calling this: for page 2 it becomes
  // FALSE and the print loop stops.
  if (pInfo) pInfo->m_bContinuePrinting = pInfo->GetMaxPage() != 0xFFFF || pInfo->m_nCurPage == 1;
}

BOOL View::OnPreparePrinting(PrintInfo* pInfo) {
  return DoPreparePrinting(pInfo);
}

BOOL View::DoPreparePrinting(PrintInfo* pInfo) {
  if (!pInfo || !pInfo->m_pPD) return FALSE;
  PrintDialog* pd = pInfo->m_pPD;
  // Direct printing and preview take the default printer without showing a dialog. Otherwise the
  // dialog runs with the view as owner, and cancelling it ends the job before OnBeginPrinting.
  if (pInfo->m_bDirect || pInfo->m_bPreview) {
    if (!pd->m_pd.hDC && !pd->GetDefaults()) return FALSE;
  } else {
    pd->m_pd.hwndOwner = m_hWnd;
    if (pd->DoModal() != IDOK) return FALSE;
  }
  // Neither path is relied on to have made the printer DC, so it is created here when still
  // absent. Success means that a DC exists.
  if (!pd->m_pd.hDC) pd->CreatePrinterDC();
  return pd->m_pd.hDC != nullptr ? TRUE : FALSE;
}

void View::OnBeginPrinting(Dc*, PrintInfo*) {}
void View::OnEndPrinting(Dc*, PrintInfo*) {}

void View::OnPrint(Dc* pDC, PrintInfo*) {
  OnDraw(pDC);
}

void View::OnFilePrint() {
  PrintInfo info;
  const MSG* cur = GetCurrentMessage();
  // The same handler serves both print commands; the id in the WM_COMMAND being handled decides
  // whether the dialog is skipped.
  if (cur && cur->message == WM_COMMAND && LOWORD(cur->wParam) == ID_FILE_PRINT_DIRECT)
    info.m_bDirect = TRUE;
  RunPrintLoop(&info);
}

// Runs one print job: prepare, begin, the pages, end. Once OnBeginPrinting has been called, each
// way out calls OnEndPrinting, so what an override allocates in the first can be freed in the
// second.
BOOL View::RunPrintLoop(PrintInfo* pInfo) {
  PrintInfo& info = *pInfo;
  if (!OnPreparePrinting(&info)) return FALSE;
  HDC hdc = info.m_pPD->m_pd.hDC;
  if (!hdc || !IsPrinterDC(hdc)) return FALSE;
  Dc dc;  // the dialog keeps the DC
  // The handle is only borrowed, so it is taken out of dc again on each return below, before dc is
  // destroyed.
  dc.m_hDC = dc.m_hAttribDC = hdc;
  std::wstring title = m_pDocument ? m_pDocument->GetTitle() : GetWindowText();
  DOCINFO di;
  // Points into title, which must stay alive and unchanged while di is in use.
  di.lpszDocName = title.c_str();
  OnBeginPrinting(&dc, &info);
  if (StartDoc(hdc, &di) == SP_ERROR) {
    OnEndPrinting(&dc, &info);
    dc.m_hDC = dc.m_hAttribDC = nullptr;
    return FALSE;
  }
  const UINT start = info.GetFromPage();
  const UINT end = info.GetToPage();
  bool error = false;
  // A start page of 0 prints no page. The range is inclusive: from 2 to 4 prints three pages.
  for (info.m_nCurPage = start; info.m_nCurPage <= end && info.m_nCurPage != 0; ++info.m_nCurPage) {
    // This first call decides whether the page exists at all and sets the mapping that DPtoLP
    // needs below. It must come before StartPage, or the end of an open-ended document would leave
    // a blank page.
    OnPrepareDC(&dc, &info);
    if (!info.m_bContinuePrinting) break;
    // Starts as the full printable area in device pixels; DPtoLP then turns it into the logical
    // units OnPrint draws in.
    info.m_rectDraw = Rect{0, 0, PrinterDeviceCaps(hdc, HORZRES), PrinterDeviceCaps(hdc, VERTRES)};
    dc.DPtoLP(&info.m_rectDraw);
    if (StartPage(hdc) < 0) {
      error = true;
      break;
    }
    // StartPage reset the DC's attributes.
    OnPrepareDC(&dc, &info);
    OnPrint(&dc, &info);
    if (EndPage(hdc) < 0) {
      error = true;
      break;
    }
    // 0xFFFF is the highest page number, so the loop ends here even when the range has no known
    // end.
    if (info.m_nCurPage == 0xFFFF) break;
  }
  // A failed page drops the whole job; otherwise EndDoc finishes it, and its failure counts as an
  // error too.
  if (error)
    AbortDoc(hdc);
  else if (EndDoc(hdc) == SP_ERROR)
    error = true;
  OnEndPrinting(&dc, &info);
  dc.m_hDC = dc.m_hAttribDC = nullptr;
  return error ? FALSE : TRUE;
}

// Scroll views

UI_IMPLEMENT_DYNAMIC(ScrollView, View)

const Size ScrollView::sizeDefault{0, 0};

const MessageMap& ScrollView::GetThisMessageMap() {
  static const auto map = MessageMap::Of<ScrollView, View>({
      On(WM_SIZE, &ScrollView::OnSize),
      On(WM_HSCROLL, &ScrollView::OnHScroll),
      On(WM_VSCROLL, &ScrollView::OnVScroll),
  });
  return map;
}

namespace {
// Converts a logical size to pixels by mapping two points and taking the difference, so the origin
// drops out. The absolute value is needed because y grows upwards in the metric modes. MM_TEXT is
// already in pixels.
Size ToDevice(Hwnd hwnd, int mapMode, Size s) {
  if (mapMode == MM_TEXT || mapMode == 0) return s;
  HDC dc = GetDC(hwnd);
  SetMapMode(dc, mapMode);
  Point p[2] = {{0, 0}, {s.cx, s.cy}};
  LPtoDP(dc, p, 2);
  ReleaseDC(hwnd, dc);
  return Size{std::abs(p[1].x - p[0].x), std::abs(p[1].y - p[0].y)};
}
}  // namespace

void ScrollView::SetScrollSizes(int nMapMode, Size sizeTotal, const Size& sizePage,
                                const Size& sizeLine) {
  m_nMapMode = nMapMode;
  m_totalLog = sizeTotal;
  m_totalDev = ToDevice(m_hWnd, nMapMode, sizeTotal);
  m_pageDev = ToDevice(m_hWnd, nMapMode, sizePage);
  m_lineDev = ToDevice(m_hWnd, nMapMode, sizeLine);
  // Zero page or line sizes are derived: a total of 1000 gives a page of 100 and a line of 10. A
  // total of 50 gives a page of 5, where a line would round to 0 and is raised to 1.
  if (m_pageDev.cx == 0) m_pageDev.cx = m_totalDev.cx / 10;
  if (m_pageDev.cy == 0) m_pageDev.cy = m_totalDev.cy / 10;
  if (m_lineDev.cx == 0) m_lineDev.cx = std::max(1, m_pageDev.cx / 10);
  if (m_lineDev.cy == 0) m_lineDev.cy = std::max(1, m_pageDev.cy / 10);
  if (m_hWnd) {
    UpdateBars();
    Invalidate(TRUE);
  }
}

void ScrollView::UpdateBars() {
  if (!m_hWnd) return;
  // Twice: showing one bar narrows the client for the other.
  for (int pass = 0; pass < 2; ++pass) {
    Rect rc;
    GetClientRect(&rc);
    const bool h = m_totalDev.cx > rc.Width();
    const bool v = m_totalDev.cy > rc.Height();
    // Pulls the position back when the client grew or the total shrank. The clamp runs only if the
    // content is larger than the client, as its upper bound would otherwise be negative.
    m_pos.x = h ? std::clamp(m_pos.x, 0, m_totalDev.cx - rc.Width()) : 0;
    m_pos.y = v ? std::clamp(m_pos.y, 0, m_totalDev.cy - rc.Height()) : 0;
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // The range is inclusive, hence the - 1. With a total of 1000 and a client of 300 the bar
    // stops at 999 - 300 + 1 = 700, the same limit as the clamp above.
    si.nMax = m_totalDev.cx - 1;
    si.nPage = static_cast<UINT>(rc.Width());
    si.nPos = m_pos.x;
    SetScrollInfo(m_hWnd, SB_HORZ, &si, TRUE);
    si.nMax = m_totalDev.cy - 1;
    si.nPage = static_cast<UINT>(rc.Height());
    si.nPos = m_pos.y;
    SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
    ShowScrollBar(m_hWnd, SB_HORZ, h);
    ShowScrollBar(m_hWnd, SB_VERT, v);
  }
}

void ScrollView::OnSize(UINT, int, int) {
  UpdateBars();
}

Point ScrollView::GetDeviceScrollPosition() const {
  return m_pos;
}

Point ScrollView::GetScrollPosition() const {
  if (m_nMapMode == MM_TEXT || m_nMapMode == 0) return m_pos;
  HDC dc = GetDC(m_hWnd);
  SetMapMode(dc, m_nMapMode);
  // Maps the origin along with the position, so the difference is a pure distance. In the metric
  // modes y comes out negative once the view is scrolled down.
  Point p[2] = {{0, 0}, m_pos};
  DPtoLP(dc, p, 2);
  ReleaseDC(m_hWnd, dc);
  return Point{p[1].x - p[0].x, p[1].y - p[0].y};
}

void ScrollView::ScrollToPosition(Point pt) {
  Point dev = pt;
  if (m_nMapMode != MM_TEXT && m_nMapMode != 0) {
    HDC dc = GetDC(m_hWnd);
    SetMapMode(dc, m_nMapMode);
    Point p[2] = {{0, 0}, pt};
    LPtoDP(dc, p, 2);
    ReleaseDC(m_hWnd, dc);
    dev = Point{p[1].x - p[0].x, p[1].y - p[0].y};
  }
  // The target is absolute, so the present position is subtracted; ScrollDevice trims whatever
  // goes beyond the ends.
  ScrollDevice(dev.x - m_pos.x, dev.y - m_pos.y);
}

void ScrollView::ScrollDevice(int dx, int dy) {
  Rect rc;
  GetClientRect(&rc);
  const int maxX = std::max(0, m_totalDev.cx - rc.Width());
  const int maxY = std::max(0, m_totalDev.cy - rc.Height());
  const Point to{std::clamp(m_pos.x + dx, 0, maxX), std::clamp(m_pos.y + dy, 0, maxY)};
  // The deltas are recomputed from the clamped target: at 650 with a limit of 700, a request for
  // 100 scrolls by 50. At the limit both become 0 and nothing is repainted.
  dx = to.x - m_pos.x;
  dy = to.y - m_pos.y;
  if (dx == 0 && dy == 0) return;
  // Set before the window scrolls, because painting the uncovered strip reads m_pos through
  // OnPrepareDC.
  m_pos = to;
  SetScrollPos(m_hWnd, SB_HORZ, m_pos.x, TRUE);
  SetScrollPos(m_hWnd, SB_VERT, m_pos.y, TRUE);
  // The content moves against the scroll position, hence the minus signs.
  ScrollWindow(m_hWnd, -dx, -dy, nullptr, nullptr);
}

BOOL ScrollView::OnScrollBy(Size sizeScroll, BOOL bDoScroll) {
  const Point before = m_pos;
  if (bDoScroll) ScrollDevice(sizeScroll.cx, sizeScroll.cy);
  return before != m_pos;
}

namespace {
// Turns a scroll code into a relative move in pixels. The result may overshoot, as SB_BOTTOM aims
// at the full extent rather than the last valid position; ScrollDevice clamps it.
int ScrollDelta(UINT code, UINT pos, int cur, int line, int page, int max) {
  switch (code) {
    case SB_LINEUP:
      return -line;
    case SB_LINEDOWN:
      return line;
    case SB_PAGEUP:
      return -page;
    case SB_PAGEDOWN:
      return page;
    case SB_TOP:
      return -cur;
    case SB_BOTTOM:
      return max - cur;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      return static_cast<int>(pos) - cur;
    default:
      return 0;
  }
}
}  // namespace

void ScrollView::OnHScroll(UINT code, UINT pos, Window*) {
  SCROLLINFO si;
  si.fMask = SIF_TRACKPOS;
  // The position carried by the scroll message has only 16 bits. While the thumb is dragged, the
  // 32-bit track position replaces it so that long content can be reached.
  if (GetScrollInfo(m_hWnd, SB_HORZ, &si) && code == SB_THUMBTRACK)
    pos = static_cast<UINT>(si.nTrackPos);
  OnScrollBy(Size{ScrollDelta(code, pos, m_pos.x, m_lineDev.cx, m_pageDev.cx, m_totalDev.cx), 0});
}

void ScrollView::OnVScroll(UINT code, UINT pos, Window*) {
  SCROLLINFO si;
  si.fMask = SIF_TRACKPOS;
  if (GetScrollInfo(m_hWnd, SB_VERT, &si) && code == SB_THUMBTRACK)
    pos = static_cast<UINT>(si.nTrackPos);
  OnScrollBy(Size{0, ScrollDelta(code, pos, m_pos.y, m_lineDev.cy, m_pageDev.cy, m_totalDev.cy)});
}

void ScrollView::OnPrepareDC(Dc* pDC, PrintInfo* pInfo) {
  if (pDC) {
    pDC->SetMapMode(m_nMapMode ? m_nMapMode : MM_TEXT);
    // Shifting the origin by the scroll position lets OnDraw use document coordinates throughout.
    // A printed page is not shifted, since what it shows must not depend on how far the window is
    // scrolled.
    if (!pInfo) pDC->SetViewportOrg(-m_pos.x, -m_pos.y);
  }
  View::OnPrepareDC(pDC, pInfo);
}

// Templates

UI_IMPLEMENT_DYNAMIC(DocTemplate, CmdTarget)
UI_IMPLEMENT_DYNAMIC(MultiDocTemplate, DocTemplate)

DocTemplate::DocTemplate(UINT nIDResource, const RuntimeClass* docClass,
                         const RuntimeClass* frameClass, const RuntimeClass* viewClass)
    : m_nIDResource(nIDResource),
      m_pDocClass(docClass),
      m_pFrameClass(frameClass),
      m_pViewClass(viewClass) {}

DocTemplate::~DocTemplate() = default;

void DocTemplate::LoadTemplate() {
  if (m_strDocStrings.empty() && m_nIDResource) m_strDocStrings = Resources::String(m_nIDResource);
}

BOOL DocTemplate::GetDocString(std::wstring& rString, DocStringIndex index) const {
  // Fields are separated by newlines. For "a\nb\nc" and index 1, start moves to 2, the next
  // newline is at 3 and the result is "b". Too few fields give FALSE; a field that is present but
  // empty gives TRUE with an empty string.
  rString.clear();
  std::size_t start = 0;
  for (int i = 0; i < static_cast<int>(index); ++i) {
    const auto nl = m_strDocStrings.find(L'\n', start);
    if (nl == std::wstring::npos) return FALSE;
    start = nl + 1;
  }
  const auto nl = m_strDocStrings.find(L'\n', start);
  rString =
      m_strDocStrings.substr(start, nl == std::wstring::npos ? std::wstring::npos : nl - start);
  return TRUE;
}

Document* DocTemplate::CreateNewDocument() {
  if (!m_pDocClass) return nullptr;
  Object* obj = m_pDocClass->CreateObject();
  // An object of the wrong class is deleted rather than leaked; deleting null, if nothing was
  // created, does nothing.
  auto* doc = dynamic_cast<Document*>(obj);
  if (!doc) {
    delete obj;
    return nullptr;
  }
  AddDocument(doc);
  return doc;
}

FrameWnd* DocTemplate::CreateNewFrame(Document* doc, FrameWnd* other) {
  if (!m_pFrameClass) return nullptr;
  // The context carries the document and the view class through window creation; View::OnCreate
  // reads the document from it and attaches itself.
  CreateContext context;
  context.m_pCurrentFrame = other;
  context.m_pCurrentDoc = doc;
  context.m_pNewViewClass = m_pViewClass;
  context.m_pNewDocTemplate = this;
  Object* obj = m_pFrameClass->CreateObject();
  auto* frame = dynamic_cast<FrameWnd*>(obj);
  if (!frame) {
    delete obj;
    return nullptr;
  }
  if (auto* child = dynamic_cast<MdiChildWnd*>(frame)) {
    // Lent to the child before LoadFrame runs; the template keeps ownership and destroys both
    // handles in its destructor.
    child->m_hMenuShared = m_hMenuShared;
    child->m_hAccelShared = m_hAccelTable;
  }
  if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context))
    return nullptr;  // the frame deleted itself
  return frame;
}

void DocTemplate::InitialUpdateFrame(FrameWnd* frame, Document* doc, BOOL bMakeVisible) {
  if (frame) frame->InitialUpdateFrame(doc, bMakeVisible);
}

void DocTemplate::AddDocument(Document* doc) {
  if (doc) doc->m_pDocTemplate = this;
}

void DocTemplate::RemoveDocument(Document* doc) {
  if (doc && doc->m_pDocTemplate == this) doc->m_pDocTemplate = nullptr;
}

void DocTemplate::CloseAllDocuments(BOOL) {
  // Collected first, because closing a document can delete it and take it out of the template's
  // list, which would shift the positions still to be visited.
  std::vector<Document*> docs;
  for (POSITION p = GetFirstDocPosition(); p;) docs.push_back(GetNextDoc(p));
  for (Document* d : docs) d->OnCloseDocument();
}

MultiDocTemplate::MultiDocTemplate(UINT nIDResource, const RuntimeClass* docClass,
                                   const RuntimeClass* frameClass, const RuntimeClass* viewClass)
    : DocTemplate(nIDResource, docClass, frameClass, viewClass) {}

MultiDocTemplate::~MultiDocTemplate() {
  // Documents may outlive the template; with the pointer cleared, their destructors do not call
  // RemoveDocument on it.
  for (Document* d : docs_) d->m_pDocTemplate = nullptr;
  if (m_hMenuShared) DestroyMenu(m_hMenuShared);
  if (m_hAccelTable) DestroyAcceleratorTable(m_hAccelTable);
}

void MultiDocTemplate::LoadTemplate() {
  DocTemplate::LoadTemplate();
  if (!m_nIDResource) return;
  HINSTANCE inst = Resources::Current();
  // Loaded only when not yet set, so a second call does not leak the handles already held.
  if (!m_hMenuShared) m_hMenuShared = LoadMenu(inst, MAKEINTRESOURCE(m_nIDResource));
  if (!m_hAccelTable) m_hAccelTable = LoadAccelerators(inst, MAKEINTRESOURCE(m_nIDResource));
}

void MultiDocTemplate::AddDocument(Document* doc) {
  DocTemplate::AddDocument(doc);
  if (doc && std::find(docs_.begin(), docs_.end(), doc) == docs_.end()) docs_.push_back(doc);
}

void MultiDocTemplate::RemoveDocument(Document* doc) {
  DocTemplate::RemoveDocument(doc);
  docs_.erase(std::remove(docs_.begin(), docs_.end(), doc), docs_.end());
}

POSITION MultiDocTemplate::GetFirstDocPosition() const {
  return docs_.empty() ? nullptr : ToPos(0);
}

Document* MultiDocTemplate::GetNextDoc(POSITION& pos) const {
  if (!pos) return nullptr;
  const std::size_t i = FromPos(pos);
  if (i >= docs_.size()) {
    pos = nullptr;
    return nullptr;
  }
  pos = i + 1 < docs_.size() ? ToPos(i + 1) : nullptr;
  return docs_[i];
}

void MultiDocTemplate::SetDefaultTitle(Document* doc) {
  // The document name from the resource string, or "Untitled", gets the next number: with a count
  // of 0 the first title is "Untitled1".
  std::wstring name;
  if (!GetDocString(name, docName) || name.empty()) name = L"Untitled";
  name += std::to_wstring(m_nUntitledCount + 1);
  doc->SetTitle(name.c_str());
}

// Creates the document, then its frame and view, and only then fills the document, so the views
// are already attached while it loads. InitialUpdateFrame comes last and finds the data in place.
Document* MultiDocTemplate::OpenDocumentFile(const wchar_t* path, BOOL bMakeVisible) {
  Document* doc = CreateNewDocument();
  if (!doc) return nullptr;
  const BOOL autoDelete = doc->m_bAutoDelete;
  doc->m_bAutoDelete = FALSE;  // the frame's failure must not delete it yet
  FrameWnd* frame = CreateNewFrame(doc, nullptr);
  doc->m_bAutoDelete = autoDelete;
  // Auto-delete was off during the attempt, so the document still exists here and is deleted
  // explicitly, once.
  if (!frame) {
    delete doc;
    return nullptr;
  }
  if (!path) {
    SetDefaultTitle(doc);
    if (!doc->OnNewDocument()) {
      // Destroying the frame takes its views along, and the last one to leave closes an
      // auto-delete document. It must not be deleted here as well.
      frame->DestroyWindow();
      return nullptr;
    }
    // Counted only after success, so a failed attempt does not use up a number.
    ++m_nUntitledCount;
  } else {
    if (!doc->OnOpenDocument(path)) {
      frame->DestroyWindow();
      return nullptr;
    }
    doc->SetPathName(path);
  }
  InitialUpdateFrame(frame, doc, bMakeVisible);
  return doc;
}

// The template manager and the application's calls

DocManager::~DocManager() {
  for (DocTemplate* t : templates_) delete t;
}

// The manager takes ownership and deletes the template in its destructor. Ignoring one already
// listed prevents a double delete.
void DocManager::AddDocTemplate(DocTemplate* tmpl) {
  if (!tmpl || std::find(templates_.begin(), templates_.end(), tmpl) != templates_.end()) return;
  templates_.push_back(tmpl);
  tmpl->LoadTemplate();
}

void DocManager::CloseAllDocuments(BOOL bEndSession) {
  for (DocTemplate* t : templates_) t->CloseAllDocuments(bEndSession);
}

// Stops at the first document that is not to be left, so documents before it may already be saved.
// GetNextDoc has moved p on before the prompt appears.
BOOL DocManager::SaveAllModified() {
  for (DocTemplate* t : templates_)
    for (POSITION p = t->GetFirstDocPosition(); p;)
      if (Document* d = t->GetNextDoc(p); d && !d->SaveModified()) return FALSE;
  return TRUE;
}

int DocManager::GetOpenDocumentCount() const {
  int n = 0;
  for (DocTemplate* t : templates_)
    for (POSITION p = t->GetFirstDocPosition(); p; t->GetNextDoc(p)) ++n;
  return n;
}

void App::AddDocTemplate(DocTemplate* pTemplate) {
  // The manager is made on first use. docManager_ owns it and m_pDocManager is a plain pointer to
  // the same object, so an application without templates has neither.
  if (!docManager_) {
    auto* m = new DocManager;
    docManager_.reset(m);
    m_pDocManager = m;
  }
  m_pDocManager->AddDocTemplate(pTemplate);
}

Document* App::OpenDocumentFile(const wchar_t* fileName) {
  if (!m_pDocManager || m_pDocManager->Templates().empty()) return nullptr;
  // The first template registered handles every file, whatever its extension.
  return m_pDocManager->Templates().front()->OpenDocumentFile(fileName);
}

void App::CloseAllDocuments(BOOL bEndSession) {
  if (m_pDocManager) m_pDocManager->CloseAllDocuments(bEndSession);
}

// A null path is what makes OpenDocumentFile create a new, untitled document. Without templates
// the command does nothing.
void App::OnFileNew() {
  if (m_pDocManager && !m_pDocManager->Templates().empty())
    m_pDocManager->Templates().front()->OpenDocumentFile(nullptr);
}

}  // namespace plat::ui
