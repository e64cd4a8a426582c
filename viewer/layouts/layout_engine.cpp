/*
 * Turns a layout of placeholders into MDI child windows and keeps the current layout in step with
 * them. ApplyLayoutToWindows groups the changed placeholders by base series, opens, copies and
 * places frames, rebinds the split parts, stores the result, notifies the listeners and then
 * closes the surplus windows. RebuildInternalLayout joins the per-study layouts, first built from
 * hanging protocols, into the internal layout; the suspend functions run it when a scope ends and
 * send the notifications held back until then. The state is plain globals: locks cover only the
 * listener list and the walk over the open documents.
 */
#include "viewer/layouts/layout_engine.h"

#include <algorithm>
#include <exception>

#include "platform/base/debug.h"
#include "platform/ui/monitors.h"
#include "viewer/foundation/sync.h"
#include "viewer/layouts/layout_services.h"
#include "viewer/model/sequence.h"
#include "viewer/model/study_envelope.h"

using plat::ui::Document;
using plat::ui::FrameWnd;
using plat::ui::Hwnd;
using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::Window;
namespace win = plat::ui::win;

namespace {

constexpr DWORD kListenerTimeout = 60000;
constexpr DWORD kRegistryTimeout = 10000;

// Recognised by its address, not by being empty. Code that adds placeholders first moves
// m_CurrentLayout from here to g_internalLayout, so this object stays without content.
CApplicationLayout g_emptyLayout;
CInternalLayout g_internalLayout;
CApplicationLayout* m_CurrentLayout = &g_emptyLayout;
// Keyed by the study's address. An entry stays until ForgetStudyLayout erases it, so that call
// belongs with the end of the study.
std::map<CStudyEnvelope*, CInternalLayout> g_studyLayouts;

// False while ApplyLayoutToWindows runs. A nested apply then returns at once, and
// RemoveDocumentFromLayout ignores documents that go away.
bool g_notBusy = true;
// Set while ArrangeWindows works, so that AddPlaceholderForSeriesWindow adds no second placeholder
// for a window opened or copied there.
bool g_arranging = false;
// Shared by the three suspend functions. While it is above zero, Notify drops notifications
// instead of queueing them; only lock changes, resets and rebuilds are remembered, in the pending
// flags below.
int g_suspendCount = 0;
// The two nesting counts follow their own kind of scope, so the outermost reset or lock scope is
// recognised even while suspensions of another kind are still open.
int g_resetNesting = 0;
int g_lockNesting = 0;
bool g_layoutLock = false;
bool g_pendingLockChanged = false;
bool g_pendingReset = false;
bool g_pendingRebuilt = false;

// A function-local static is built on first use, so listeners can be registered from static
// initialisers of other source files, whatever their order.
CSync2& ListenerLock() {
  static CSync2 lock;
  return lock;
}
std::vector<CApplicationLayoutListener*>& Listeners() {
  static std::vector<CApplicationLayoutListener*> listeners;
  return listeners;
}
// Guards the reads of the open documents against a change of the document list by another
// thread (the documents themselves are the user-interface thread's).
CSync2& RegistryLock() {
  static CSync2 lock;
  return lock;
}

// Calls the listeners in the order they were added, with the use lock held throughout;
// AddLayoutListener and RemoveLayoutListener ask for the modify lock on the same object. Passing
// force overrides a suspension, not the lock timeout.
template <class Fn>
void Notify(Fn&& fn, bool force = false) {
  if (g_suspendCount > 0 && !force) return;
  CWaitToUse use(&ListenerLock(), kListenerTimeout);
  if (use.IsTimeOut()) {
    plat::DebugOutput(L"Layout listeners: lock not had in time, notification skipped\n");
    return;
  }
  for (CApplicationLayoutListener* listener : Listeners()) {
    try {
      fn(listener);
    } catch (...) {
      // The next listener is still called.
    }
  }
}

// The base of all document lookups here: one-screen views are left out and so are never found by
// them. An empty result can also mean that the lock was not had in time. The lock is released on
// return, before the caller uses the pointers.
std::vector<ILayoutDocument*> OpenLayoutDocuments() {
  std::vector<ILayoutDocument*> docs;
  CWaitToUse use(&RegistryLock(), kRegistryTimeout);
  if (use.IsTimeOut()) return docs;
  plat::ui::App* app = plat::ui::GetApp();
  if (!app || !app->m_pDocManager) return docs;
  for (plat::ui::DocTemplate* tmpl : app->m_pDocManager->Templates()) {
    plat::ui::POSITION pos = tmpl->GetFirstDocPosition();
    while (pos) {
      auto* doc = dynamic_cast<ILayoutDocument*>(tmpl->GetNextDoc(pos));
      if (doc && !doc->IsOneScreenView()) docs.push_back(doc);
    }
  }
  return docs;
}

// Maps the screen point (0, 0) into the main client area, which gives the amount to add to a
// screen coordinate. With the client area at screen (100, 50) the result is (-100, -50), so screen
// (300, 200) becomes (200, 150). Without a main window the offset is zero.
Point ScreenToMainClientOffset() {
  Point offset{0, 0};
  ILayoutShell* shell = GetLayoutShell();
  plat::ui::MdiFrameWnd* main = shell ? shell->GetMainFrame() : nullptr;
  if (main && main->m_hWnd) plat::ui::MapWindowPoints(nullptr, main->m_hWnd, &offset, 1);
  return offset;
}

// MoveWindow takes a child's rectangle in its parent's client coordinates, so the rectangle is
// stored in that form and ApplyPlacement can use it unchanged.
Rect FrameRectInParent(Hwnd frame) {
  Rect r;
  plat::ui::GetWindowRect(frame, &r);
  plat::ui::MapWindowPoints(nullptr, plat::ui::GetParent(frame), &r);
  return r;
}

// Makes the present series the starting point for the next comparison in CollectPlacements.
// lastShownSeries is left alone for an empty placeholder, so it still names the series that was
// there before.
void SetPreviousSeries(CApplicationLayout& layout) {
  for (SLayoutPlaceholder& p : layout.m_placeholders) {
    p.previousSeries = p.series;
    if (p.series) p.lastShownSeries = p.series;
  }
}

void ApplyPlacement(const SLayoutPlaceholder& placement, FrameWnd* frame) {
  if (!frame) return;
  auto* doc = dynamic_cast<ILayoutDocument*>(frame->GetActiveDocument());
  if (!doc) return;
  Document* document = dynamic_cast<Document*>(doc);
  int first = 0, second = 0;
  doc->GetPageGrid(&first, &second);
  // The page grid and zoom events are sent only on a difference, so a document that already
  // matches does no work for them.
  if (first != placement.pageGrid[0] || second != placement.pageGrid[1]) {
    CPageLayoutEvent event(placement.pageGrid[0], placement.pageGrid[1], -1, -1);
    event.SendToDocument(nullptr, document);
  }
  if (doc->GetCurrentZoom().Differs(placement.zoom)) {
    CZoomEvent event(placement.zoom);
    event.SendToDocument(nullptr, document);
  }
  // A normal window is restored before the move, so that the rectangle applies to the restored
  // window. For the other states the rectangle is set first and the state change comes last, so
  // the move does not disturb it.
  if (placement.showCommand == win::SW_SHOWNORMAL) {
    frame->ShowWindow(win::SW_SHOWNORMAL);
    frame->MoveWindow(placement.rect, win::TRUE);
  } else {
    frame->MoveWindow(placement.rect, win::TRUE);
    frame->ShowWindow(placement.showCommand);
  }
  doc->RefreshFrameLayout();
  doc->SetShownInLayout(true);
}

// Builds, for each base series touched by a change, the list of places its windows must take. An
// empty list is meaningful: the base has lost its place. When placeholders 0 and 1 swap A and B, B
// gets the places of A's windows and A those of B's, read from the live documents before anything
// moves.
void CollectPlacements(CApplicationLayout& layout,
                       std::map<std::intptr_t, std::vector<SLayoutPlaceholder>>& map) {
  const Point offset = ScreenToMainClientOffset();
  for (int index : layout.m_changed) {
    if (index < 0 || index >= static_cast<int>(layout.m_placeholders.size())) continue;
    SLayoutPlaceholder& p = layout.m_placeholders[index];
    if (p.series) {
      auto& entry = map[BaseSeriesValue(p.series)];
      if (p.previousSeries) {
        const std::intptr_t previousBase = BaseSeriesValue(p.previousSeries);
        // Creates the entry without filling it, so a base that is only displaced still reaches
        // ArrangeWindows. Inserting into a std::map leaves the reference held in entry valid.
        map[previousBase];
        // The old windows are recorded once per new base. If B replaces A in two placeholders and
        // A has two part windows, the first placeholder adds both records and the second finds the
        // list filled; without the test there would be four.
        if (entry.empty()) {
          for (ILayoutDocument* doc : CollectDocumentsOfBaseSeries(previousBase)) {
            SLayoutPlaceholder record;
            Point origin{0, 0};
            if (FrameWnd* frame = doc->GetLayoutFrame()) {
              Rect parent;
              plat::ui::GetWindowRect(plat::ui::GetParent(frame->m_hWnd), &parent);
              origin = {parent.left + offset.x, parent.top + offset.y};
            }
            FillPlaceholderFromDocument(&record, origin.x, origin.y, doc);
            entry.push_back(record);
          }
        }
      } else {
        // Nothing was shown here before, so there is no window to take the place from and the
        // placeholder's own stored placement is used.
        entry.push_back(p);
      }
    } else if (p.previousSeries) {
      map[BaseSeriesValue(p.previousSeries)];
    }
  }
}

// Matches the number of frames of each base series to its number of placements, then applies them
// pairwise. Surplus windows are only noted by handle in closeList; ApplyLayoutToWindows closes
// them once the new layout is stored.
void ArrangeWindows(const std::map<std::intptr_t, std::vector<SLayoutPlaceholder>>& map,
                    std::vector<Hwnd>& closeList) {
  g_arranging = true;
  closeList.reserve(100);
  // The frames of every base series, read once: an entry only adds frames of its own base.
  std::map<std::intptr_t, std::vector<ILayoutDocument*>> byBase;
  if (!map.empty())
    for (ILayoutDocument* doc : OpenLayoutDocuments())
    if (doc->GetLayoutSeries()) byBase[BaseSeriesValue(doc->GetLayoutSeries())].push_back(doc);
  for (const auto& [base, placements] : map) {
    std::vector<ILayoutDocument*> docs = byBase[base];
    // Placements read from live documents come in part order too, so frame i and placement i
    // belong together. The stable sort keeps copies with the same part number in document order.
    std::stable_sort(docs.begin(), docs.end(), [](ILayoutDocument* a, ILayoutDocument* b) {
      return a->GetLayoutSeries()->GetPartNumber() < b->GetLayoutSeries()->GetPartNumber();
    });
    std::vector<FrameWnd*> frames;
    for (ILayoutDocument* doc : docs)
      if (FrameWnd* frame = doc->GetLayoutFrame()) frames.push_back(frame);
    frames.reserve(std::max<std::size_t>(100, frames.size()));
    const std::size_t n = placements.size();
    // The windows of a base that lost its place stay open. Clearing the flag makes
    // NewWindowForSeriesIfNoOther place such a window afresh and add a placeholder for it when it
    // is next asked for.
    if (n == 0) {
      for (FrameWnd* frame : frames)
        if (auto* doc = dynamic_cast<ILayoutDocument*>(frame->GetActiveDocument()))
          doc->SetShownInLayout(false);
      continue;
    }
    // A base series with placements but no window at all: its series is opened first.
    if (frames.empty() && placements.front().series) {
      ILayoutShell* shell = GetLayoutShell();
      CSequence* series = placements.front().series;
      Document* opened = shell ? shell->OpenStudyDocument(series, shell->GetFrameForStudy(series->GetStudy()))
                               : nullptr;
      if (auto* doc = dynamic_cast<ILayoutDocument*>(opened); doc && doc->GetLayoutFrame())
        frames.push_back(doc->GetLayoutFrame());
    }
    // With three frames and two placements the last frame is queued for closing, so the lowest
    // part numbers keep their windows.
    while (frames.size() > n) {
      closeList.push_back(frames.back()->m_hWnd);
      frames.pop_back();
    }
    // One frame and three placements lead to two copies of the first document. When a copy fails,
    // the first frame itself is added again: the loop still ends, and that frame ends up with the
    // last placement applied to it. The test for empty frames stops the loop when no window could
    // be opened.
    while (!frames.empty() && frames.size() < n) {
      FrameWnd* added = frames.front();
      if (auto* doc = dynamic_cast<ILayoutDocument*>(frames.front()->GetActiveDocument()))
        if (auto* copy = dynamic_cast<ILayoutDocument*>(doc->CopyToNewWindow()))
          if (copy->GetLayoutFrame()) added = copy->GetLayoutFrame();
      frames.push_back(added);
    }
    for (std::size_t i = 0; i < n && i < frames.size(); ++i) ApplyPlacement(placements[i], frames[i]);
  }
  if (ILayoutShell* shell = GetLayoutShell())
    if (plat::ui::MdiFrameWnd* main = shell->GetMainFrame())
      if (main->m_hWndMDIClient) plat::ui::SendMessage(main->m_hWndMDIClient, win::WM_MDIICONARRANGE, 0, 0);
  g_arranging = false;
}

// After the windows are arranged, gives split placeholders the series that the frames really show.
// With group {2, 3, 4}, where 3 and 4 are split parts, and three frames, 3 takes the series of
// frames[1] and 4 that of frames[2]. With only two frames, 4 becomes empty.
void RebindSplitParts(CApplicationLayout& layout,
                      const std::map<std::intptr_t, std::vector<SLayoutPlaceholder>>& map) {
  for (const auto& [base, placements] : map) {
    if (placements.empty()) continue;
    std::set<int> group;
    // The group is found through a series it holds now, but its members come from the baseSeries
    // field, which AssignSeries leaves unchanged. So the group is still the original set of places
    // after an exchange.
    for (int i = 0; i < static_cast<int>(layout.m_placeholders.size()); ++i)
      if (layout.m_placeholders[i].series && BaseSeriesValue(layout.m_placeholders[i].series) == base) {
        group = layout.GroupOfPlaceholder(i);
        break;
      }
    const bool hasSplitPart = std::any_of(group.begin(), group.end(),
                                          [&](int i) { return layout.m_placeholders[i].splitPart; });
    if (!hasSplitPart) continue;
    std::vector<FrameWnd*> frames = CollectFramesOfSeries(base);
    // Frame 0 is left to the placeholder that is not a split part.
    std::size_t next = 1;
    for (int index : group) {
      SLayoutPlaceholder& p = layout.m_placeholders[index];
      if (!p.splitPart) continue;
      if (next < frames.size()) {
        auto* doc = dynamic_cast<ILayoutDocument*>(frames[next]->GetActiveDocument());
        if (doc && doc->GetLayoutSeries()) {
          p.series = doc->GetLayoutSeries();
          ++next;
        }
      } else {
        p.series = nullptr;
      }
    }
  }
}

// Sends what was held back, in a fixed order: a new lock is announced first, an unlock last, after
// the reset or rebuild it allowed. A reset replaces a pending rebuild, and a rebuild under lock
// stays pending until the unlock. Each flag is cleared before its call, so a listener that closes
// a scope of its own does not send the same notice again.
void RunPendingLayoutWork() {
  if (g_suspendCount > 0) return;
  if (g_pendingLockChanged && IsLayoutLocked()) {
    g_pendingLockChanged = false;
    NotifyLayoutLockChanged();
  }
  if (g_pendingReset) {
    g_pendingReset = false;
    g_pendingRebuilt = false;
    NotifyLayoutReset();
  }
  if (g_pendingRebuilt && !IsLayoutLocked()) {
    g_pendingRebuilt = false;
    NotifyLayoutRebuilt();
  }
  if (g_pendingLockChanged) {
    g_pendingLockChanged = false;
    NotifyLayoutLockChanged();
  }
}

// A new window cascades inside the monitor area that holds most of the main frame's client
// area and MDI client.
void PlaceNewWindow(ILayoutDocument* doc) {
  ILayoutShell* shell = GetLayoutShell();
  plat::ui::MdiFrameWnd* main = shell ? shell->GetMainFrame() : nullptr;
  FrameWnd* frame = doc->GetLayoutFrame();
  if (!main || !main->m_hWndMDIClient || !frame) return;
  Rect mdi;
  plat::ui::GetWindowRect(main->m_hWndMDIClient, &mdi);
  Rect client;
  plat::ui::GetClientRect(main->m_hWnd, &client);
  // The client rectangle goes to screen coordinates, because the MDI rectangle and the monitor
  // rectangle it is intersected with are in them.
  plat::ui::MapWindowPoints(main->m_hWnd, nullptr, &client);
  plat::ui::win::MONITORINFO info;
  if (plat::ui::GetMonitorInfo(plat::ui::MonitorFromPoint(mdi.TopLeft(), plat::ui::win::MONITOR_DEFAULTTONEAREST),
                               &info))
    client = plat::ui::Intersect(client, info.rcMonitor);
  const Rect region = plat::ui::Intersect(mdi, client);
  if (region.IsEmpty()) return;
  Rect area;
  if (!shell->GetCascadeArea(region, &area)) return;
  Rect enlarged = area;
  // The default size is computed from a larger area than the visible one: for an area of 1000 by
  // 800 the margins are 200 and 160.
  enlarged.Inflate(area.Width() / 5, area.Height() / 5);
  Rect defaultRect;
  if (!doc->ComputeDefaultFrameRect(enlarged, &defaultRect)) return;
  Rect next = shell->NextCascadeRect(defaultRect);
  const bool inside = next.left >= area.left && next.top >= area.top && next.right <= area.right &&
                      next.bottom <= area.bottom;
  // The cascade has run out of the area and starts again. The new rectangle is not tested a second
  // time, so a window larger than the area is still placed.
  if (!inside) {
    shell->ResetCascade();
    next = shell->NextCascadeRect(defaultRect);
  }
  // Screen to the coordinates of the window that holds the frame.
  plat::ui::MapWindowPoints(nullptr, plat::ui::GetParent(frame->m_hWnd), &next);
  frame->MoveWindow(next, win::TRUE);
}

}  // namespace

// Gives the parts of one split series a common key: the address of their base, or the series' own
// address when it has no base. Null gives 0.
std::intptr_t BaseSeriesValue(CSequence* series) {
  if (!series) return 0;
  CSequence* base = series->GetBaseSeries();
  return reinterpret_cast<std::intptr_t>(base ? base : series);
}

// ---- CApplicationLayout

CApplicationLayout& CApplicationLayout::operator=(const CApplicationLayout& other) {
  // Self-assignment happens in normal use: ApplyLayoutToWindows can be given the current layout
  // and then assigns it to itself.
  if (this == &other) return *this;
  m_placeholders = other.m_placeholders;
  m_changed = other.m_changed;
  m_seriesToActivate = other.m_seriesToActivate;
  return *this;
}

CInternalLayout& CInternalLayout::operator=(const CInternalLayout& other) {
  CApplicationLayout::operator=(other);
  m_needsBuild = other.m_needsBuild;
  return *this;
}

// Compares the exact pointer, so a part does not match its base, and returns the first hit. Null
// is refused, otherwise it would match the first empty placeholder.
int CApplicationLayout::IndexOfPlaceholder(const CSequence* series) const {
  if (!series) return -1;
  for (std::size_t i = 0; i < m_placeholders.size(); ++i)
    if (m_placeholders[i].series == series) return static_cast<int>(i);
  return -1;
}

// Collects the placeholders with the same base and study, the given one included. It does not look
// at the series they hold, so an emptied group can still be found. An index out of range gives an
// empty set.
std::set<int> CApplicationLayout::GroupOfPlaceholder(int index) const {
  std::set<int> group;
  if (index < 0 || index >= static_cast<int>(m_placeholders.size())) return group;
  const SLayoutPlaceholder& p = m_placeholders[index];
  for (std::size_t i = 0; i < m_placeholders.size(); ++i)
    if (m_placeholders[i].baseSeries == p.baseSeries && m_placeholders[i].study == p.study)
      group.insert(static_cast<int>(i));
  return group;
}

std::set<int> CApplicationLayout::GroupOfSeries(const CSequence* series) const {
  return GroupOfPlaceholder(IndexOfPlaceholder(series));
}

void CApplicationLayout::AssignSeries(const std::set<int>& indices, CSequence* series) {
  for (int index : indices) {
    if (index < 0 || index >= static_cast<int>(m_placeholders.size())) continue;
    m_placeholders[index].series = series;
    m_changed.insert(index);
  }
}

void CApplicationLayout::ClearPlaceholderGroup(int index) {
  if (index == -1 || index >= static_cast<int>(m_placeholders.size())) return;
  // Earlier changes are forgotten, so the next apply touches this group alone.
  m_changed.clear();
  AssignSeries(GroupOfPlaceholder(index), nullptr);
}

// Puts a series into a placeholder's group and, if the series was already placed, moves the
// displaced one to where it came from. With A in 0 and B in 1, the call (0, B) marks both and
// swaps them; if B was nowhere in the layout, only 0 changes and A loses its place. The windows do
// not move until the layout is applied.
void CApplicationLayout::ExchangeSeries(int index, CSequence* series) {
  if (!series) {
    ClearPlaceholderGroup(index);
    return;
  }
  if (index < 0 || index >= static_cast<int>(m_placeholders.size())) return;
  m_seriesToActivate = series;
  CSequence* s = series->GetBaseSeries() ? series->GetBaseSeries() : series;
  CSequence* q = m_placeholders[index].series;
  m_changed.clear();
  // The series is already here, itself or through one of its parts. m_changed stays empty but
  // m_seriesToActivate is set, so an apply only brings the window to the front.
  if (s == q || (q && q->GetBaseSeries() == s)) return;
  // Both groups are determined before either is assigned: once group b holds s, the search for s
  // could find b instead of its old place.
  const std::set<int> a = GroupOfSeries(s);
  const std::set<int> b = GroupOfPlaceholder(index);
  if (!a.empty()) AssignSeries(a, q ? (q->GetBaseSeries() ? q->GetBaseSeries() : q) : nullptr);
  if (!b.empty()) AssignSeries(b, s);
}

// ---- current layout

CApplicationLayout* GetCurrentLayout() {
  return m_CurrentLayout;
}

bool IsEmptyLayout(const CApplicationLayout* layout) {
  return layout == &g_emptyLayout;
}

CInternalLayout* GetInternalLayout() {
  return &g_internalLayout;
}

bool IsLayoutNotBusy() {
  return g_notBusy;
}

bool ApplyLayoutToWindows(CApplicationLayout& layout) {
  // Showing, moving or opening windows can lead back here through messages, and a nested apply is
  // refused with false. That is the same result as for a layout without changes.
  if (!g_notBusy) return false;
  g_notBusy = false;
  bool changed = false;
  std::vector<Hwnd> closeList;
  try {
    // The empty layout stays empty: a layout is copied into the internal one then.
    if (IsEmptyLayout(m_CurrentLayout)) m_CurrentLayout = &g_internalLayout;
    if (&layout != m_CurrentLayout) m_CurrentLayout->m_placeholders.clear();
    // Read now because m_changed is cleared below, and layout may be the current layout itself.
    changed = !layout.m_changed.empty();
    std::map<std::intptr_t, std::vector<SLayoutPlaceholder>> placements;
    CollectPlacements(layout, placements);
    ArrangeWindows(placements, closeList);
    // The split parts of each group are re-bound from the second frame on.
    RebindSplitParts(layout, placements);
    if (layout.m_seriesToActivate) {
      try {
        ILayoutDocument* doc = FindDocumentForSeries(layout.m_seriesToActivate);
        ILayoutShell* shell = GetLayoutShell();
        if (doc && shell && doc->GetLayoutFrame())
          ActivateMdiChild(shell->GetMainFrame(), doc->GetLayoutFrame());
      } catch (...) {
      }
      // Cleared even when activation failed, so a later apply of the same layout does not activate
      // the series again.
      layout.m_seriesToActivate = nullptr;
    }
    // Must come before the copy, so that both layouts start the next comparison from the series
    // now shown.
    SetPreviousSeries(layout);
    *m_CurrentLayout = layout;
    // Sent before m_changed is cleared, so listeners can still read which placeholders changed. A
    // layout other than the current one keeps its own m_changed for the caller.
    NotifyLayoutChanged(m_CurrentLayout);
    m_CurrentLayout->m_changed.clear();
  } catch (...) {
    // The busy flag is restored so that later applies work again. The windows on the close list
    // stay open in this case.
    g_notBusy = true;
    throw;
  }
  // The close list holds window handles: a frame gone meanwhile is skipped.
  for (Hwnd hwnd : closeList)
    if (plat::ui::IsWindow(hwnd)) plat::ui::SendMessage(hwnd, win::WM_CLOSE, 0, 0);
  // Set only after the closes: while it is false, a surplus window that goes away cannot empty a
  // placeholder through RemoveDocumentFromLayout.
  g_notBusy = true;
  return changed;
}

// Takes a snapshot of a document's series, zoom, page grid and window place. Without a document
// only the origin is set and the rest of the record keeps its values.
void FillPlaceholderFromDocument(SLayoutPlaceholder* record, int originX, int originY,
                                 ILayoutDocument* document) {
  record->containerOrigin = {originX, originY};
  if (!document) return;
  CSequence* series = document->GetLayoutSeries();
  record->series = record->previousSeries = record->lastShownSeries = series;
  record->study = document->GetEventStudy();
  record->splitPart = series && series->GetPartNumber() > 0;
  record->baseSeries = BaseSeriesValue(series);
  record->zoom = document->GetCurrentZoom();
  document->GetPageGrid(&record->pageGrid[0], &record->pageGrid[1]);
  if (FrameWnd* frame = document->GetLayoutFrame(); frame && frame->m_hWnd) {
    // 2 is the show command for minimised and 1 for normal. A maximised frame is recorded as 1
    // with its present rectangle.
    record->showCommand = (frame->GetStyle() & win::WS_MINIMIZE) ? 2 : 1;
    record->rect = FrameRectInParent(frame->m_hWnd);
  } else if (series) {
    CSequenceLayoutData data;
    series->GetLayoutData(&data);
    record->showCommand = data.m_showCommand;
    record->rect = data.m_rect;
  }
}

// Fills the whole record in any case; the result only says whether the layout data is marked as
// used, and BuildFromHangingProtocol drops the record when it is not.
bool FillPlaceholderFromHangingProtocol(SLayoutPlaceholder* record, int originX, int originY,
                                        CStudyEnvelope* study, const CSeriesPlaceholder& placeholder) {
  CSequence* series = placeholder.m_series;
  record->series = record->previousSeries = record->lastShownSeries = series;
  record->splitPart = series ? series->GetPartNumber() > 0 : placeholder.m_splitPart;
  // An explicit base value wins over the one derived from the source series. It is needed for a
  // placeholder without a series, which could not be grouped otherwise.
  if (placeholder.m_baseSeries != 0)
    record->baseSeries = placeholder.m_baseSeries;
  else if (placeholder.m_sourceSeries)
    record->baseSeries = BaseSeriesValue(placeholder.m_sourceSeries);
  else
    record->baseSeries = 0;
  record->study = study;
  CSequenceLayoutData data;
  if (series)
    series->GetLayoutData(&data);
  else
    data = placeholder.m_layoutData;
  record->pageGrid[0] = data.m_pageGrid[0];
  record->pageGrid[1] = data.m_pageGrid[1];
  record->showCommand = data.m_showCommand;
  record->rect = data.m_rect;
  record->zoom = CZoomEvent(data.m_zoomPercentH, data.m_zoomPercentV, data.m_zoomFactor);
  record->zoom.m_mode = 0;
  // A minimised window keeps its bottom edge and gets the system's minimised height: with bottom
  // 900 and a height of 30, top becomes 870.
  if (record->showCommand == 2)
    record->rect.top = record->rect.bottom - plat::ui::GetSystemMetrics(plat::ui::win::SM_CYMINIMIZED);
  record->containerOrigin = {originX, originY};
  return data.m_used;
}

void ActivateMdiChild(plat::ui::MdiFrameWnd* frame, Window* child) {
  if (frame && child && frame->m_hWndMDIClient)
    plat::ui::SendMessage(frame->m_hWndMDIClient, win::WM_MDIACTIVATE,
                          reinterpret_cast<win::WPARAM>(child->m_hWnd), 0);
}

// Brings the window of a series to the front, opening the document first if none exists. True
// means that a document was found or opened. Unless exact is set, a split part is replaced by its
// base series before the search.
bool NewWindowForSeriesIfNoOther(CSequence* series, const Rect* rect, bool exact) {
  if (IsLayoutLocked() || !series) return false;
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return false;
  if (series->GetKindCode() == 27) shell->UpdateMammographyMode();
  if (!exact && series->GetBaseSeries()) series = series->GetBaseSeries();
  ILayoutDocument* doc = FindDocumentForSeries(series);
  if (!doc) {
    Document* opened = shell->OpenStudyDocument(series, shell->GetFrameForStudy(series->GetStudy()));
    doc = dynamic_cast<ILayoutDocument*>(opened);
    if (!doc) return false;
  }
  FrameWnd* frame = doc->GetLayoutFrame();
  // The document is not part of the layout yet. It is placed before the record is filled, so the
  // placeholder stores the cascaded rectangle and not the one the window was opened with.
  if (!doc->IsShownInLayout()) {
    PlaceNewWindow(doc);
    SLayoutPlaceholder record;
    record.windowMade = true;
    const Point origin = GetContainerOrigin(doc, frame);
    FillPlaceholderFromDocument(&record, origin.x, origin.y, doc);
    if (IsEmptyLayout(m_CurrentLayout)) m_CurrentLayout = &g_internalLayout;
    m_CurrentLayout->m_placeholders.push_back(record);
    NotifyLayoutChanged(m_CurrentLayout);
    doc->SetShownInLayout(true);
  }
  if (!shell->IsCardioMode() && !shell->IsAppModeFlag() &&
      m_CurrentLayout->IndexOfPlaceholder(series) == -1)
    plat::DebugOutput(L"In NewWindowForSeriesIfNoOther, m_CurrentLayout->IndexOfPlaceholder(seq)== -1 \n ");
  if (rect && frame) {
    // The given rectangle is in screen coordinates and is moved into those of the main frame's
    // client area.
    Rect r = *rect;
    const Point offset = ScreenToMainClientOffset();
    r.Offset(offset.x, offset.y);
    frame->MoveWindow(r, win::TRUE);
  }
  if (frame) ActivateMdiChild(shell->GetMainFrame(), frame);
  return true;
}

// Adds a placeholder for a window made outside an arrangement. A null series finds no document and
// leaves early, so the series can be used without a test further down.
void AddPlaceholderForSeriesWindow(CSequence* series) {
  if (g_arranging) return;
  ILayoutDocument* doc = FindDocumentForSeries(series);
  if (!doc) return;
  SLayoutPlaceholder record;
  record.windowMade = true;
  const Point origin = GetContainerOrigin(doc, doc->GetLayoutFrame());
  FillPlaceholderFromDocument(&record, origin.x, origin.y, doc);
  if (IsEmptyLayout(m_CurrentLayout)) m_CurrentLayout = &g_internalLayout;
  m_CurrentLayout->m_placeholders.push_back(record);
  NotifyLayoutChanged(m_CurrentLayout);
  NotifyStudyChanged(series->GetStudy() ? series->GetStudy()->GetStudyId() : std::wstring());
}

// Empties the placeholder but keeps it, because erasing it would shift the indices of those behind
// it. Only the first placeholder with the series is affected. The empty layout has no match, so it
// is never changed here.
void RemoveSeriesFromLayout(CSequence* series) {
  const int index = m_CurrentLayout->IndexOfPlaceholder(series);
  if (index < 0) return;
  m_CurrentLayout->m_placeholders[index].series = nullptr;
  m_CurrentLayout->m_changed.insert(index);
  // Without this the next apply would see the removed series as the previous one and take over the
  // places of its windows.
  SetPreviousSeries(*m_CurrentLayout);
  NotifyLayoutChanged(m_CurrentLayout);
  m_CurrentLayout->m_changed.clear();
}

void RemoveDocumentFromLayout(Document* document) {
  if (!g_notBusy) return;
  if (auto* doc = dynamic_cast<ILayoutDocument*>(document)) RemoveSeriesFromLayout(doc->GetLayoutSeries());
}

// Swaps place, zoom and page grid of two windows while each keeps its series; the placeholders are
// not touched. A null series finds no document, so the function returns false before a or b is
// used.
bool ExchangeSeriesWindows(CSequence* a, CSequence* b) {
  ILayoutDocument* docA = FindDocumentForSeries(a);
  ILayoutDocument* docB = FindDocumentForSeries(b);
  FrameWnd* frameA = docA ? docA->GetLayoutFrame() : nullptr;
  FrameWnd* frameB = docB ? docB->GetLayoutFrame() : nullptr;
  if (!frameA || !frameB) return false;
  a->SetDisplayState(1, 0);
  b->SetDisplayState(1, 0);
  SLayoutPlaceholder recordA, recordB;
  const Point originA = GetContainerOrigin(docA, frameA), originB = GetContainerOrigin(docB, frameB);
  // Both snapshots are taken before either is applied, otherwise the second would record a window
  // that has already been changed.
  FillPlaceholderFromDocument(&recordA, originA.x, originA.y, docA);
  FillPlaceholderFromDocument(&recordB, originB.x, originB.y, docB);
  ApplyPlacement(recordB, frameA);
  ApplyPlacement(recordA, frameB);
  return true;
}

// ---- internal layout

void CInternalLayout::BuildFromHangingProtocol(CStudyEnvelope* study) {
  if (!study) return;
  for (const CSeriesPlaceholder& placeholder : study->GetLayoutPlaceholders()) {
    if (placeholder.m_layoutData.m_features.HasFeature(CHangingFeatures::kSeriesType)) continue;
    SLayoutPlaceholder record;
    // The zero origin is provisional: RebuildInternalLayout calls UpdateContainerOrigin after the
    // build.
    if (FillPlaceholderFromHangingProtocol(&record, 0, 0, study, placeholder))
      m_placeholders.push_back(record);
  }
}

// The first filled placeholder of a base that is not a split part stands for its group. Take 0
// with base X and series S, 1 as a split part of X, and 2 as a split part of Y, which has no such
// placeholder. With every set the result is S: 0, 1; without it S: 1. Placeholder 2 is left out
// both times.
std::map<CSequence*, std::vector<int>> CInternalLayout::GroupPlaceholdersBySeries(bool every) const {
  std::map<std::intptr_t, CSequence*> bases;
  for (const SLayoutPlaceholder& p : m_placeholders)
    if (!p.splitPart && p.series) bases.emplace(p.baseSeries, p.series);
  std::map<CSequence*, std::vector<int>> groups;
  for (std::size_t i = 0; i < m_placeholders.size(); ++i) {
    const SLayoutPlaceholder& p = m_placeholders[i];
    if (!p.splitPart && !every) continue;
    auto it = bases.find(p.baseSeries);
    if (it != bases.end()) groups[it->second].push_back(static_cast<int>(i));
  }
  return groups;
}

// Studies shown in the main frame get origin (0, 0). For another frame it is that frame's corner
// relative to the main client area and can be negative: a frame at screen x 0 with the client area
// at 1920 gives -1920.
void CInternalLayout::UpdateContainerOrigin(CStudyEnvelope* study) {
  if (!study || study->GetSeriesCount() == 0) return;
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return;
  Window* frame = shell->GetFrameForStudy(study);
  Point origin{0, 0};
  if (frame && frame != shell->GetMainFrame() && frame->m_hWnd) {
    Rect r;
    plat::ui::GetWindowRect(frame->m_hWnd, &r);
    const Point offset = ScreenToMainClientOffset();
    origin = {r.left + offset.x, r.top + offset.y};
  }
  for (SLayoutPlaceholder& p : m_placeholders)
    if (p.study == study) p.containerOrigin = origin;
}

// Refreshes each open study's own layout and joins them in the order of the open studies. The
// internal layout is cleared first, so it ends up empty when no study is open, and the result is
// then false.
bool RebuildInternalLayout() {
  g_internalLayout.m_placeholders.clear();
  g_internalLayout.m_changed.clear();
  ILayoutShell* shell = GetLayoutShell();
  if (!shell || CountOpenStudies() == 0) return false;
  bool changed = false;
  for (CStudyEnvelope* study : shell->GetOpenStudies()) {
    if (!study) continue;
    CInternalLayout& layout = g_studyLayouts[study];
    if (layout.m_needsBuild) {
      layout.m_placeholders.clear();
      layout.m_changed.clear();
      layout.BuildFromHangingProtocol(study);
      layout.m_needsBuild = false;
      changed = true;
    } else {
      // A layout built earlier keeps its places; only the series in them are matched again with
      // those of the study that are ready. For places 0, 1, 2 and ready series 4 and 5 of the same
      // base, 0 gets 4, 1 gets 5 and 2 is emptied.
      const auto groups = layout.GroupPlaceholdersBySeries(true);
      if (!groups.empty()) {
        std::map<std::intptr_t, std::vector<int>> seriesByBase;
        for (int i = 0; i < study->GetSeriesCount(); ++i)
          if (CSequence* s = study->GetSeries(i); s && s->IsReady())
            seriesByBase[BaseSeriesValue(s)].push_back(i);
        for (const auto& [series, indices] : groups) {
          const std::vector<int>& studyIndices = seriesByBase[BaseSeriesValue(series)];
          std::size_t next = 0;
          for (int index : indices) {
            SLayoutPlaceholder& p = layout.m_placeholders[index];
            if (next < studyIndices.size()) {
              CSequence* bound = study->GetSeries(studyIndices[next++]);
              // An empty placeholder uses up its series but is not filled, so a place that was
              // cleared stays cleared and the later parts keep their positions.
              if (p.series) {
                if (p.series != bound) changed = true;
                p.series = p.previousSeries = bound;
              }
              p.lastShownSeries = nullptr;
            } else {
              if (p.series || p.previousSeries || p.lastShownSeries) changed = true;
              p.series = p.previousSeries = p.lastShownSeries = nullptr;
            }
          }
        }
      }
    }
    layout.UpdateContainerOrigin(study);
    g_internalLayout.m_placeholders.insert(g_internalLayout.m_placeholders.end(),
                                           layout.m_placeholders.begin(), layout.m_placeholders.end());
  }
  return changed;
}

// Creates the entry if there is none. Nothing is rebuilt until the next RebuildInternalLayout,
// which then discards the study's present placeholders.
void MarkStudyLayoutForRebuild(CStudyEnvelope* study) {
  g_studyLayouts[study].m_needsBuild = true;
}

void ForgetStudyLayout(CStudyEnvelope* study) {
  g_studyLayouts.erase(study);
}

// ---- scopes

void SuspendLayoutUpdates(bool begin) {
  if (begin) {
    ++g_suspendCount;
    return;
  }
  // Each begin needs its matching end. Only the end that brings the shared count to zero rebuilds;
  // a result of false leaves an earlier pending rebuild notice in place.
  if (--g_suspendCount == 0) {
    if (RebuildInternalLayout()) g_pendingRebuilt = true;
    RunPendingLayoutWork();
  }
}

void SuspendLayoutForReset(bool begin) {
  if (begin) {
    ++g_suspendCount;
    ++g_resetNesting;
    return;
  }
  --g_suspendCount;
  // The outermost reset scope rebuilds at once, even inside another suspension, and makes the
  // internal layout current. The notice waits in g_pendingReset until the shared count reaches
  // zero.
  if (--g_resetNesting == 0) {
    m_CurrentLayout = &g_internalLayout;
    RebuildInternalLayout();
    g_pendingReset = true;
  }
  RunPendingLayoutWork();
}

void SuspendLayoutWithLock(bool begin, bool lock) {
  if (begin) {
    ++g_suspendCount;
    ++g_lockNesting;
    return;
  }
  --g_suspendCount;
  // The lock argument counts only at the outermost end; inner values are ignored. An unchanged
  // state sets no pending notice.
  if (--g_lockNesting == 0 && lock != g_layoutLock) {
    g_layoutLock = lock;
    g_pendingLockChanged = true;
  }
  // A locked layout is not rebuilt when the scope ends. The end that unlocks it passes this test
  // and so catches up on what was left out.
  if (g_suspendCount == 0 && !g_layoutLock)
    if (RebuildInternalLayout()) g_pendingRebuilt = true;
  RunPendingLayoutWork();
}

// The shell's application mode flag overrides the lock for callers, while g_layoutLock itself
// keeps its value.
bool IsLayoutLocked() {
  ILayoutShell* shell = GetLayoutShell();
  return g_layoutLock && !(shell && shell->IsAppModeFlag());
}

// ---- listeners

bool AddLayoutListener(CApplicationLayoutListener* listener) {
  // The list holds plain pointers and owns nothing. Adding a listener twice keeps one entry and
  // still returns true; false means only that the lock was not had in time.
  CWaitToModify modify(&ListenerLock(), kListenerTimeout);
  if (modify.IsTimeOut()) return false;
  auto& list = Listeners();
  if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
  return true;
}

bool RemoveLayoutListener(CApplicationLayoutListener* listener) {
  CWaitToModify modify(&ListenerLock(), kListenerTimeout);
  // On false the listener may still be in the list and can be called, so it must stay alive until
  // a removal succeeds.
  if (modify.IsTimeOut()) return false;
  auto& list = Listeners();
  auto it = std::find(list.begin(), list.end(), listener);
  if (it != list.end()) list.erase(it);
  return true;
}

void NotifyLayoutLockChanged() {
  Notify([](CApplicationLayoutListener* l) { l->OnLayoutLockChanged(); });
}
void NotifyLayoutReset() {
  Notify([](CApplicationLayoutListener* l) { l->OnLayoutReset(); });
}
void NotifyLayoutRebuilt() {
  Notify([](CApplicationLayoutListener* l) { l->OnLayoutRebuilt(); });
}
void NotifyLayoutChanged(CApplicationLayout* layout) {
  Notify([layout](CApplicationLayoutListener* l) { l->OnLayoutChanged(layout); });
}
void NotifyFrameValueChanged(std::int32_t value) {
  Notify([value](CApplicationLayoutListener* l) { l->OnFrameValueChanged(value); });
}
void NotifyChildFrameActivated(Window* childFrame) {
  if (IsLayoutLocked()) return;
  Notify([childFrame](CApplicationLayoutListener* l) { l->OnChildFrameActivated(childFrame); });
}
void NotifyCurrentImageChanged(CSequence* series, std::int32_t value) {
  Notify([series, value](CApplicationLayoutListener* l) { l->OnCurrentImageChanged(series, value); });
}
void NotifyPagePositionChanged(void* entry, int offset) {
  Notify([entry, offset](CApplicationLayoutListener* l) { l->OnPagePositionChanged(entry, offset); });
}
void NotifyStudyChanged(const std::wstring& studyText) {
  // The text can be captured by reference because Notify calls the listeners before it returns.
  Notify([&studyText](CApplicationLayoutListener* l) { l->OnStudyChanged(studyText); });
}
void NotifyStatusRefreshed() {
  Notify([](CApplicationLayoutListener* l) { l->OnStatusRefreshed(); });
}
void NotifyDocumentsChanged() {
  Notify([](CApplicationLayoutListener* l) { l->OnDocumentsChanged(); });
}

// ---- lookups

ILayoutDocument* FindDocumentForSeries(const CSequence* series) {
  if (!series) return nullptr;
  for (ILayoutDocument* doc : OpenLayoutDocuments())
    if (doc->GetLayoutSeries() == series) return doc;
  return nullptr;
}

std::vector<ILayoutDocument*> CollectDocumentsOfBaseSeries(std::intptr_t baseSeries) {
  std::vector<ILayoutDocument*> docs;
  for (ILayoutDocument* doc : OpenLayoutDocuments())
    if (doc->GetLayoutSeries() && BaseSeriesValue(doc->GetLayoutSeries()) == baseSeries) docs.push_back(doc);
  // Part order is relied on by CollectPlacements for pairing places with frames, and by
  // RebindSplitParts, which skips the first frame.
  std::stable_sort(docs.begin(), docs.end(), [](ILayoutDocument* a, ILayoutDocument* b) {
    return a->GetLayoutSeries()->GetPartNumber() < b->GetLayoutSeries()->GetPartNumber();
  });
  return docs;
}

std::vector<FrameWnd*> CollectFramesOfSeries(std::intptr_t baseSeries) {
  std::vector<FrameWnd*> frames;
  for (ILayoutDocument* doc : CollectDocumentsOfBaseSeries(baseSeries))
    if (FrameWnd* frame = doc->GetLayoutFrame()) frames.push_back(frame);
  return frames;
}

ILayoutDocument* GetActiveStudyDocument(CStudyEnvelope* study) {
  ILayoutShell* shell = GetLayoutShell();
  plat::ui::MdiFrameWnd* main = shell ? shell->GetMainFrame() : nullptr;
  if (!main) return nullptr;
  FrameWnd* active = main->GetActiveFrame();
  // An MDI main frame returns itself as the active frame when it has no active child, and that is
  // not a study window.
  if (!active || active == main || !active->IsWindowVisible()) return nullptr;
  auto* doc = dynamic_cast<ILayoutDocument*>(active->GetActiveDocument());
  // A null study accepts the active document of whichever study it belongs to.
  if (doc && study && doc->GetEventStudy() != study) return nullptr;
  return doc;
}

// Gives the screen corner of the window that holds the frame, relative to the main client area. A
// null frame is looked up from the document, and without a window the origin is (0, 0).
Point GetContainerOrigin(ILayoutDocument* document, Window* frame) {
  if (!frame && document) frame = document->GetLayoutFrame();
  if (!frame || !frame->m_hWnd) return {0, 0};
  Rect parent;
  plat::ui::GetWindowRect(plat::ui::GetParent(frame->m_hWnd), &parent);
  const Point offset = ScreenToMainClientOffset();
  return {parent.left + offset.x, parent.top + offset.y};
}

int CountOpenStudies() {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return 0;
  int n = 0;
  for (CStudyEnvelope* s : shell->GetOpenStudies()) n += s ? 1 : 0;
  return n;
}
