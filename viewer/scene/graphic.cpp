/*
 * Implements a tree of drawable rectangles placed relative to their parents, with a root that maps
 * the tree to a window's device coordinates. Changes and repaint requests climb through the
 * parents, are converted on the way and end at the root, which invalidates the window. Drawing and
 * input go down: a group draws its children first to last and offers them input last to first.
 * Child lists are guarded by the root's lock; a group holds counted references to its children,
 * which point back with a plain pointer. Changes mark groups dirty, and a later UpdateLayout from
 * the top arranges a dirty, visible group before its children.
 */
#include "viewer/scene/graphic.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <string>

#include "platform/base/debug.h"
#include "viewer/scene/graphic_view.h"
#include "viewer/scene/interactor.h"

using plat::ui::Dc;
using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::Size;

UI_IMPLEMENT_DYNAMIC(CGraphic, plat::ui::Object)
UI_IMPLEMENT_DYNAMIC(CGroupGraphic, CGraphic)
UI_IMPLEMENT_DYNAMIC(CRootGraphic, CGroupGraphic)

void TraceTreeLockTimeOut(const char* operation) {
  const std::string name(operation);
  plat::DebugOutput(L"scene: tree lock not obtained in " + std::wstring(name.begin(), name.end()) +
                    L"\n");
}

namespace {
// A mapping that flips an axis swaps the edges of a converted rectangle. With y negated, (0, 10,
// 5, 30) becomes (0, -10, 5, -30), and the swap gives (0, -30, 5, -10).
Rect Normalised(Rect r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}
}  // namespace

// CGraphic

CGraphic::CGraphic() = default;

CGraphic::CGraphic(Size size) : m_cx(size.cx), m_cy(size.cy) {}

// Interactors may be referenced elsewhere and outlive the graphic, so the back pointers that still
// name it are cleared before the dispatcher is let go.
CGraphic::~CGraphic() {
  if (CDispatchInteractor* d = m_dispatch.get()) {
    d->Disconnect(this);
    for (int i = 0; i < d->GetCount(); ++i) {
      CInteractor* child = d->GetAt(i);
      if (child->GetGraphic() == this) child->SetGraphic(nullptr);
    }
    if (d->GetGraphic() == this) d->SetGraphic(nullptr);
    m_dispatch.reset();
  }
}

Point CGraphic::GetPosition() {
  return {m_x, m_y};
}

Size CGraphic::GetSize() {
  return {m_cx, m_cy};
}

Rect CGraphic::GetRect() {
  const Point p = GetPosition();
  const Size s = GetSize();
  return {p.x, p.y, p.x + s.cx, p.y + s.cy};
}

void CGraphic::MoveTo(int x, int y) {
  const Size s = GetSize();
  SetRect({x, y, x + s.cx, y + s.cy});
}

void CGraphic::Resize(int cx, int cy) {
  const Point p = GetPosition();
  SetRect({p.x, p.y, p.x + cx, p.y + cy});
}

// Stores the rectangle through the virtual SetBounds and then reports old and new area, so that
// both the place left and the place taken are repainted. An unchanged rectangle ends here, and a
// hidden graphic moves without a report. Layouts call SetBounds directly to avoid the report.
void CGraphic::SetRect(const Rect& rect) {
  const Rect old = GetRect();
  if (rect == old) return;
  SetBounds(rect);
  if (GetFlags() & kVisible) {
    SGraphicChange change{this, rect, old};
    OnChildChanged(change);
  }
}

void CGraphic::SetBounds(const Rect& rect) {
  m_x = rect.left;
  m_y = rect.top;
  m_cx = rect.right - rect.left;
  m_cy = rect.bottom - rect.top;
}

Rect CGraphic::RectToParent(const Rect& rect) {
  const Point p = GetPosition();
  Rect r = rect;
  r.Offset(p.x, p.y);
  return r;
}

Point CGraphic::PointToParent(int x, int y) {
  const Point p = GetPosition();
  return {x + p.x, y + p.y};
}

Rect CGraphic::RectFromParent(const Rect& rect) {
  const Point p = GetPosition();
  Rect r = rect;
  r.Offset(-p.x, -p.y);
  return r;
}

Point CGraphic::PointFromParent(int x, int y) {
  const Point p = GetPosition();
  return {x - p.x, y - p.y};
}

CGraphicView* CGraphic::GetView() {
  return GetRootView(this);
}

CSync* CGraphic::GetLock() {
  CGraphic* top = this;
  while (top->m_parent) top = top->m_parent;
  // The test against this keeps a parentless graphic from calling itself without end. A tree whose
  // top is not a root has no lock, and the result is null.
  return top != this && top->IsRoot() ? top->GetLock() : nullptr;
}

void CGraphic::SetFlags(std::uint32_t mask, bool on) {
  const std::uint32_t old = m_flags;
  m_flags = on ? (m_flags | mask) : (m_flags & ~mask);
  // Only a real change of these two bits repaints: hiding a graphic with flags 5 gives 4, and 5 ^
  // 4 has kVisible set. Invalidate does not look at the visible flag, so the area of a graphic
  // just hidden is still reported.
  if ((old ^ m_flags) & (kVisible | kFillBackground)) Invalidate();
}

void CGraphic::Draw(Dc* dc) {
  // The context arrives in the parent's coordinates, as GetRect does, so the visibility test has
  // to come before PrepareDC moves the origin.
  const Rect r = GetRect();
  if (!dc->RectVisible(&r)) return;
  SDrawState saved;
  PrepareDC(dc, saved);
  try {
    OnDraw(dc);
  } catch (...) {
    // The siblings drawn next use the same context, so the origin is put back on the exception
    // path too.
    RestoreDC(dc, saved);
    throw;
  }
  RestoreDC(dc, saved);
}

bool CGraphic::IsReady(void*) {
  return true;
}

// Clips the request to the graphic's own area, converts it and hands it up; a hidden or parentless
// graphic ends it. For a 100 by 50 graphic at (10, 20), the request (-5, 0, 200, 30) is clipped to
// (0, 0, 100, 30) and goes on as (10, 20, 110, 50).
void CGraphic::PropagateInvalidate(SRepaintRequest& request) {
  if (!m_parent || !(GetFlags() & kVisible)) return;
  const Size s = GetSize();
  Rect r = request.rect;
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, s.cx);
  r.bottom = std::min(r.bottom, s.cy);
  request.rect = RectToParent(r);
  m_parent->PropagateInvalidate(request);
}

void CGraphic::OnChildChanged(SGraphicChange& change) {
  if (m_parent) m_parent->OnChildChanged(change);
}

void CGraphic::PrepareDC(Dc* dc, SDrawState& saved) {
  plat::ui::GetWindowOrgEx(dc->m_hDC, &saved.origin);
  // Subtracting the position from the window origin puts the graphic's (0, 0) where the parent had
  // its position. With origin (0, 0) and a graphic at (10, 20), the new origin is (-10, -20).
  // Nested graphics add up because each starts from the origin its parent set.
  const Point o = PointFromParent(saved.origin.x, saved.origin.y);
  dc->SetWindowOrg(o.x, o.y);
}

void CGraphic::RestoreDC(Dc* dc, const SDrawState& saved) {
  dc->SetWindowOrg(saved.origin.x, saved.origin.y);
}

bool CGraphic::ContainsRect(const Rect& rect) {
  const Size s = GetSize();
  return rect.left >= 0 && rect.top >= 0 && rect.right < s.cx && rect.bottom < s.cy;
}

bool CGraphic::HitTest(int x, int y) {
  const Size s = GetSize();
  return x >= 0 && x < s.cx && y >= 0 && y < s.cy;
}

bool CGraphic::IntersectsRect(const Rect& rect) {
  const Size s = GetSize();
  // Edges that only touch count as intersecting: a rectangle whose right edge is 0 passes.
  return !(s.cx < rect.left || rect.right < 0 || s.cy < rect.top || rect.bottom < 0);
}

bool CGraphic::ClipRect(Rect* out, const Rect& rect) {
  const Size s = GetSize();
  *out = plat::ui::Intersect(rect, Rect{0, 0, s.cx, s.cy});
  return !out->IsEmpty();
}

void CGraphic::CollectHits(SHitQuery& query) {
  if (HitTest(query.x, query.y)) query.hits.push_back(this);
}

// Calls the dispatcher with the range 0 to 99 only. A group calls it with 100 and above before it
// asks its children and comes here after them. The point is not tested here.
bool CGraphic::DispatchInput(CInputEvent& event) {
  if (!m_dispatch) return false;
  event.m_current = this;
  return m_dispatch->OnInputEvent(event, 0, 99);
}

CInteractor* CGraphic::FindInteractorToStart(CInputEvent& event, IInteractorFilter* filter) {
  if (!m_dispatch) return nullptr;
  event.m_current = this;
  return m_dispatch->GetInteractorToStart(event, 0, 99, filter);
}

// The list must end with a null pointer, or va_arg reads past the arguments. Conversion starts at
// the parent, because the points are already in its coordinates, and the root's step yields device
// coordinates. Without a parent nothing is converted and the result is true; under a top that is
// no root the points are still changed although the result is false.
bool CGraphic::PointsToView(Point* first, ...) {
  if (!first) return false;
  std::vector<Point*> points{first};
  va_list args;
  va_start(args, first);
  while (Point* p = va_arg(args, Point*)) points.push_back(p);
  va_end(args);
  if (!m_parent) return true;
  CGraphic* g = m_parent;
  CGraphic* top = g;
  for (; g; g = g->m_parent) {
    top = g;
    for (Point* p : points) *p = g->PointToParent(p->x, p->y);
  }
  return top->IsRoot();
}

bool CGraphic::RectsToView(Rect* first, ...) {
  if (!first) return false;
  std::vector<Rect*> rects{first};
  va_list args;
  va_start(args, first);
  while (Rect* r = va_arg(args, Rect*)) rects.push_back(r);
  va_end(args);
  if (!m_parent) return true;
  CGraphic* top = m_parent;
  for (CGraphic* g = m_parent; g; g = g->m_parent) {
    top = g;
    for (Rect* r : rects) *r = g->RectToParent(*r);
  }
  return top->IsRoot();
}

// True only if the graphic and all its ancestors are visible and the topmost one is a root.
bool CGraphic::IsShown() {
  if (!(GetFlags() & kVisible)) return false;
  return m_parent ? m_parent->IsShown() : IsRoot();
}

Rect CGraphic::GetViewBounds() {
  Rect r = GetRect();
  if (!m_parent) return r;
  CGraphic* top = nullptr;
  for (CGraphic* g = m_parent; g; g = g->m_parent) {
    top = g;
    r = g->RectToParent(r);
  }
  // An empty rectangle tells the caller that the tree does not end in a root. RectToView makes no
  // such check and converts through whatever ancestors there are.
  return top->IsRoot() ? r : Rect{};
}

void CGraphic::InvalidateRect(const Rect& rect) {
  // The given rectangle, in the parent's coordinates, travels as the old area beside the current
  // one.
  SGraphicChange change{this, GetRect(), rect};
  OnChildChanged(change);
}

// Reports the same rectangle as old and new. Since OnChildChanged is virtual, calling this on a
// group also marks it dirty and carries the mark to its ancestors, which is how the child list
// methods ask for a new layout.
void CGraphic::Invalidate() {
  const Rect r = GetRect();
  SGraphicChange change{this, r, r};
  OnChildChanged(change);
}

Rect CGraphic::RectToView(const Rect& rect) {
  Rect r = rect;
  for (CGraphic* g = m_parent; g; g = g->m_parent) r = g->RectToParent(r);
  return r;
}

Point CGraphic::PointToView(Point point) {
  for (CGraphic* g = m_parent; g; g = g->m_parent) point = g->PointToParent(point.x, point.y);
  return point;
}

void CGraphic::SetInteractor(CInteractor* interactor) {
  if (!interactor) return;
  // The dispatcher is made with the first interactor; until then input calls on a plain graphic
  // return at once.
  if (!m_dispatch) m_dispatch = new CDispatchInteractor(3);
  interactor->SetGraphic(this);
  m_dispatch->Add(interactor);
}

CGraphic* CGraphic::GetRoot(CGraphic* graphic) {
  if (!graphic) return nullptr;
  while (graphic->m_parent) graphic = graphic->m_parent;
  return graphic->IsRoot() ? graphic : nullptr;
}

CGraphicView* CGraphic::GetRootView(CGraphic* graphic) {
  auto* root = dynamic_cast<CRootGraphic*>(GetRoot(graphic));
  return root ? root->GetRootViewPtr() : nullptr;
}

// Starts with this graphic's own step, so the input is in own coordinates, unlike PointToView,
// which takes the parent's. If the ancestor is null or not in the chain, the walk runs through the
// top, and a root then adds its device mapping.
Point CGraphic::LocalToAncestor(int x, int y, CGraphic* ancestor) {
  Point p{x, y};
  for (CGraphic* g = this; g && g != ancestor; g = g->m_parent) p = g->PointToParent(p.x, p.y);
  return p;
}

namespace {
// The chain from a graphic up to (not including) an ancestor, bottom first.
std::vector<CGraphic*> ChainBelow(CGraphic* g, CGraphic* ancestor) {
  std::vector<CGraphic*> chain;
  for (; g && g != ancestor; g = g->GetParent()) chain.push_back(g);
  return chain;
}
}  // namespace

Point CGraphic::AncestorToLocal(int x, int y, CGraphic* ancestor) {
  Point p{x, y};
  const auto chain = ChainBelow(this, ancestor);
  // The outermost step has to be undone first, since the root's mapping need not be a plain
  // offset. With a group at (10, 20) and this graphic at (5, 5) in it, (17, 28) becomes (7, 8) and
  // then (2, 3).
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->PointFromParent(p.x, p.y);
  return p;
}

Rect CGraphic::AncestorRectToLocal(const Rect& rect, CGraphic* ancestor) {
  Rect r = rect;
  const auto chain = ChainBelow(this, ancestor);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) r = (*it)->RectFromParent(r);
  return r;
}

Rect CGraphic::LocalRectToView(const Rect& rect) {
  Rect r = rect;
  for (CGraphic* g = this; g; g = g->m_parent) r = g->RectToParent(r);
  return r;
}

Rect CGraphic::LocalRectToRoot(const Rect& rect) {
  if (!GetRootView(this)) return rect;
  Rect r = rect;
  // Stopping before the root leaves the result in the root's logical coordinates, without its
  // device mapping.
  for (CGraphic* g = this; g && !g->IsRoot(); g = g->m_parent) r = g->RectToParent(r);
  return r;
}

Point CGraphic::MapToScreen(int x, int y) {
  Point p = LocalToView(x, y);
  if (CGraphicView* view = GetView()) plat::ui::ClientToScreen(view->m_hWnd, &p);
  return p;
}

Rect CGraphic::RectToScreen(const Rect& rect) {
  Rect r = LocalRectToView(rect);
  if (CGraphicView* view = GetView()) view->ClientToScreen(&r);
  return r;
}

void CGraphic::Redraw(bool deferred) {
  const Size s = GetSize();
  SRepaintRequest request{this, deferred ? 1 : 0, Rect{0, 0, s.cx, s.cy}};
  PropagateInvalidate(request);
}

// Recurses to the root, which creates the context, and shifts the origin by one position at each
// level on the way back. The result is null if the top is no root or its view has no window. The
// caller owns the context and gives it to ReleaseDrawDC.
Dc* CGraphic::MakeDrawDC() {
  if (!m_parent) return nullptr;
  Dc* dc = m_parent->MakeDrawDC();
  if (!dc) return nullptr;
  Point o;
  plat::ui::GetWindowOrgEx(dc->m_hDC, &o);
  o = PointFromParent(o.x, o.y);
  dc->SetWindowOrg(o.x, o.y);
  return dc;
}

Dc* CGraphic::GetDrawDC() {
  return MakeDrawDC();
}

void CGraphic::ReleaseDrawDC(Dc* dc) {
  delete dc;
}

void CGraphic::DrawNow() {
  if (!(GetFlags() & kVisible)) return;
  // Draw takes a context in the parent's coordinates and moves to its own (the root's own
  // coordinates are its context's): drawing on the graphic's own draw context would offset
  // it by its position once more.
  Dc* dc = m_parent ? m_parent->GetDrawDC() : GetDrawDC();
  if (!dc) return;
  try {
    Draw(dc);
  } catch (...) {
    ReleaseDrawDC(dc);
    throw;
  }
  ReleaseDrawDC(dc);
}

// CGroupGraphic

CGroupGraphic::CGroupGraphic(CLayout* layout) : m_layout(layout) {}

// Children referenced elsewhere outlive the group, so their parent pointers are cleared. A child
// that meanwhile got another parent keeps it.
CGroupGraphic::~CGroupGraphic() {
  m_layout.reset();
  for (auto& child : m_children)
    if (child->GetParent() == this) child->SetParent(nullptr);
  m_children.clear();
}

// Declares a local lock, so it is held to the end of the enclosing scope and the macro fits only
// once in a scope. The second argument is the statement that leaves the function on a time-out.
// The mutex is recursive, which lets a locked method call another, as RemoveChild does through
// Invalidate and the root's OnChildChanged.
#define TREE_LOCK(name, onTimeOut)             \
  CLock treeLock(GetLock(), kTreeLockTimeOut); \
  if (treeLock.IsTimeOut()) {                  \
    TraceTreeLockTimeOut(name);                \
    onTimeOut;                                 \
  }

int CGroupGraphic::GetChildCount() {
  TREE_LOCK("GetChildCount", return 0);
  return static_cast<int>(m_children.size());
}

int CGroupGraphic::IndexOfChild(CGraphic* graphic) {
  TREE_LOCK("IndexOfChild", return -1);
  for (std::size_t i = 0; i < m_children.size(); ++i)
    if (m_children[i].get() == graphic) return static_cast<int>(i);
  return -1;
}

// The lock ends with the return, so the plain pointer stays valid only while something else holds
// the child. GetChildRef returns a reference of its own.
CGraphic* CGroupGraphic::GetChild(int index) {
  TREE_LOCK("GetChild", return nullptr);
  if (index < 0 || index >= static_cast<int>(m_children.size())) return nullptr;
  return m_children[static_cast<std::size_t>(index)].get();
}

cfc::ref<CGraphic> CGroupGraphic::GetChildRef(int index) {
  TREE_LOCK("GetChildRef", return {});
  if (index < 0 || index >= static_cast<int>(m_children.size())) return {};
  return m_children[static_cast<std::size_t>(index)];
}

void CGroupGraphic::Detach(CGraphic* child) {
  if (CDispatchInteractor* d = child->GetDispatchInteractor()) d->Disconnect(this);
  // AddChild sets the parent without removing the graphic from an earlier group, so the pointer is
  // cleared only if it still names this one.
  if (child->GetParent() == this) child->SetParent(nullptr);
}

void CGroupGraphic::SetChild(int index, CGraphic* graphic) {
  TREE_LOCK("SetChild", return );
  if (index < 0 || index >= static_cast<int>(m_children.size()) || !graphic) return;
  cfc::ref<CGraphic> old = m_children[static_cast<std::size_t>(index)];
  m_children[static_cast<std::size_t>(index)] = graphic;
  graphic->SetParent(this);
  // Putting the same graphic back into its slot must not clear the parent set just above.
  if (old.get() != graphic && old->GetParent() == this) old->SetParent(nullptr);
  old.reset();
  Invalidate();
}

bool CGroupGraphic::RemoveChild(CGraphic* graphic) {
  TREE_LOCK("RemoveChild", return false);
  auto it = std::find_if(m_children.begin(), m_children.end(),
                         [&](const cfc::ref<CGraphic>& c) { return c.get() == graphic; });
  if (it == m_children.end()) return false;
  // The list may hold the last reference; this one keeps the child alive while it is detached and
  // erased.
  cfc::ref<CGraphic> removed = *it;
  Detach(graphic);
  m_children.erase(it);
  removed.reset();
  Invalidate();
  return true;
}

// Appends the child, which makes it the top-most: it is drawn last and asked for input first.
void CGroupGraphic::AddChild(CGraphic* graphic) {
  if (!graphic) return;
  TREE_LOCK("AddChild", return );
  m_children.emplace_back(graphic);
  graphic->SetParent(this);
  Invalidate();
}

void CGroupGraphic::InsertChild(int index, CGraphic* graphic) {
  if (!graphic) return;
  TREE_LOCK("InsertChild", return );
  // An index out of range is moved to the nearest end: with 3 children, -1 inserts at 0 and 9
  // appends.
  const auto at =
      std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(m_children.size()));
  m_children.emplace(m_children.begin() + at, graphic);
  graphic->SetParent(this);
  Invalidate();
}

void CGroupGraphic::RemoveChildren(int first, int count) {
  TREE_LOCK("RemoveChildren", return );
  const int size = static_cast<int>(m_children.size());
  if (first < 0) first = 0;
  if (first >= size) return;
  // A negative count means up to the end. With 5 children, first 3 and count 4 give min(5, 7) = 5,
  // so children 3 and 4 go.
  const int end = count < 0 ? size : std::min(size, first + count);
  std::vector<cfc::ref<CGraphic>> removed(m_children.begin() + first, m_children.begin() + end);
  for (auto& child : removed) Detach(child.get());
  m_children.erase(m_children.begin() + first, m_children.begin() + end);
  removed.clear();
  Invalidate();
}

void CGroupGraphic::SetLayout(CLayout* layout) {
  if (layout == m_layout.get()) return;
  m_layout = layout;
  Invalidate();
}

// Returns a snapshot with references, so callers can run drawing or input code that changes the
// child list without breaking their loop. A time-out gives an empty list.
std::vector<cfc::ref<CGraphic>> CGroupGraphic::VisibleChildren() {
  std::vector<cfc::ref<CGraphic>> visible;
  TREE_LOCK("VisibleChildren", return visible);
  for (auto& child : m_children)
    if (child->GetFlags() & kVisible) visible.push_back(child);
  return visible;
}

Rect CGroupGraphic::GetChildrenBounds() {
  Rect u;
  bool any = false;
  for (auto& child : VisibleChildren()) {
    const Rect r = child->GetRect();
    // The first rectangle is taken as it is, so the empty start value cannot pull the origin into
    // the bounds. (10, 10, 20, 20) and (30, 5, 40, 15) give (10, 5, 40, 20).
    u = any ? plat::ui::Union(u, r) : r;
    any = true;
  }
  return u;
}

void CGroupGraphic::Relayout() {
  if (!m_layout) return;
  TREE_LOCK("Relayout", return );
  m_layout->Arrange(this);
}

// The bits go by child index and can be handed back to SetChildFlagBits, provided the list has not
// changed in between. On a time-out the caller's vector stays as it was.
void CGroupGraphic::GetChildFlagBits(std::vector<bool>& bits, std::uint32_t mask) {
  TREE_LOCK("GetChildFlagBits", return );
  bits.assign(m_children.size(), false);
  for (std::size_t i = 0; i < m_children.size(); ++i)
    bits[i] = (m_children[i]->GetFlags() & mask) != 0;
}

void CGroupGraphic::SetChildrenFlags(std::uint32_t mask, bool on) {
  TREE_LOCK("SetChildrenFlags", return );
  // SetFlags sends change reports through layouts and parents, so the loop runs over a copy of the
  // list.
  const auto children = m_children;
  for (auto& child : children) child->SetFlags(mask, on);
}

void CGroupGraphic::SetChildFlagBits(std::uint32_t mask, const std::vector<bool>& bits) {
  TREE_LOCK("SetChildFlagBits", return );
  const auto children = m_children;
  for (std::size_t i = 0; i < children.size() && i < bits.size(); ++i)
    children[i]->SetFlags(mask, bits[i]);
}

void CGroupGraphic::DrawChildren(Dc* dc) {
  TREE_LOCK("DrawChildren", return );
  const Size s = GetSize();
  const int saved = dc->SaveDC();
  // Children cannot draw outside the group. The matching RestoreDC lifts the clip again, or it
  // would also cut what is drawn after the group.
  dc->IntersectClipRect(Rect{0, 0, s.cx, s.cy});
  try {
    for (auto& child : VisibleChildren()) child->Draw(dc);
  } catch (...) {
    dc->RestoreDC(saved);
    throw;
  }
  dc->RestoreDC(saved);
}

// Asks the top-most child first and stops at the first that answers true, even if it set m_passOn;
// DispatchInput looks at that flag. The tree lock is not held while the children handle the event.
bool CGroupGraphic::DispatchToChildren(CInputEvent& event) {
  const auto children = VisibleChildren();
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if ((*it)->DispatchInput(event)) return true;
  return false;
}

CInteractor* CGroupGraphic::FindInteractorInChildren(CInputEvent& event,
                                                     IInteractorFilter* filter) {
  const auto children = VisibleChildren();
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (CInteractor* found = (*it)->FindInteractorToStart(event, filter)) return found;
  return nullptr;
}

bool CGroupGraphic::AreChildrenReady(void* argument) {
  for (auto& child : VisibleChildren())
    if (!child->IsReady(argument)) return false;
  return true;
}

void CGroupGraphic::SetBounds(const Rect& rect) {
  const Size before = GetSize();
  CGraphic::SetBounds(rect);
  const Size after = GetSize();
  // A move alone leaves the children's arrangement valid, since they are placed relative to the
  // group; a new size does not.
  if (before.cx != after.cx || before.cy != after.cy) m_groupState |= kLayoutDirty;
}

void CGroupGraphic::Draw(Dc* dc) {
  const Rect r = GetRect();
  if (!dc->RectVisible(&r)) return;
  SDrawState saved;
  PrepareDC(dc, saved);
  try {
    OnDraw(dc);
    DrawChildren(dc);
  } catch (...) {
    RestoreDC(dc, saved);
    throw;
  }
  RestoreDC(dc, saved);
}

bool CGroupGraphic::IsReady(void* argument) {
  return IsOwnReady(argument) && AreChildrenReady(argument);
}

// With a layout, the layout may resize this group through SetBounds, which reports nothing, so the
// parent is told of the group's own rectangle before and after. Without one, the child's
// rectangles are converted in place and go on under the child's name. A hidden group passes
// nothing up.
void CGroupGraphic::ForwardChildChange(SGraphicChange& change) {
  const bool visible = (GetFlags() & kVisible) != 0;
  if (m_layout) {
    const Rect before = GetRect();
    m_layout->OnChildChanged(this, change);
    if (m_parent && visible) {
      SGraphicChange mine{this, GetRect(), before};
      m_parent->OnChildChanged(mine);
    }
  } else if (visible) {
    change.newRect = RectToParent(change.newRect);
    change.oldRect = RectToParent(change.oldRect);
    if (m_parent) m_parent->OnChildChanged(change);
  }
}

void CGroupGraphic::OnChildChanged(SGraphicChange& change) {
  m_groupState |= kLayoutDirty;
  // A change about the group itself is already in the parent's coordinates and goes up
  // unconverted; one about a descendant is in this group's coordinates.
  if (change.graphic != this) {
    ForwardChildChange(change);
    return;
  }
  if (m_layout) m_layout->OnChildChanged(this, change);
  if (m_parent) m_parent->OnChildChanged(change);
}

// Asks this group's dispatcher with the range from 100, then the children, then the dispatcher
// with 0 to 99. An answer ends the search only if m_passOn is clear, and the flag is reset between
// stages so that one stage's wish does not affect the next.
bool CGroupGraphic::DispatchInput(CInputEvent& event) {
  if (m_dispatch) {
    event.m_current = this;
    if (m_dispatch->OnInputEvent(event, 100, INT_MAX) && !event.m_passOn) return true;
  }
  event.m_passOn = false;
  bool answer = false;
  if (event.HasPosition()) {
    const Point saved = event.m_point;
    const Point own = PointFromParent(saved.x, saved.y);
    if (HitTest(own.x, own.y)) {
      // Children expect the point in their parent's coordinates, which are this group's. The old
      // point is restored afterwards, because the caller goes on to use the event with other
      // graphics.
      event.m_point = own;
      answer = DispatchToChildren(event);
    }
    event.m_point = saved;
  } else {
    answer = DispatchToChildren(event);
  }
  if (!(answer && !event.m_passOn)) {
    event.m_passOn = false;
    answer = CGraphic::DispatchInput(event);
  }
  if (answer && !event.m_passOn) return true;
  event.m_passOn = false;
  return false;
}

// Follows the order of DispatchInput, without m_passOn, so the interactor found belongs to the
// graphic that would be asked first.
CInteractor* CGroupGraphic::FindInteractorToStart(CInputEvent& event, IInteractorFilter* filter) {
  if (m_dispatch) {
    event.m_current = this;
    if (CInteractor* found = m_dispatch->GetInteractorToStart(event, 100, INT_MAX, filter))
      return found;
  }
  CInteractor* found = nullptr;
  if (event.HasPosition()) {
    const Point saved = event.m_point;
    const Point own = PointFromParent(saved.x, saved.y);
    if (HitTest(own.x, own.y)) {
      event.m_point = own;
      found = FindInteractorInChildren(event, filter);
    }
    event.m_point = saved;
  } else {
    found = FindInteractorInChildren(event, filter);
  }
  return found ? found : CGraphic::FindInteractorToStart(event, filter);
}

void CGroupGraphic::UpdateLayout() {
  if (!(m_groupState & kLayoutDirty)) return;
  if (!(GetFlags() & kVisible)) return;
  // Arranging comes first: it may resize child groups, whose SetBounds marks them dirty, and the
  // loop below then updates them. A clean child group returns at once.
  Relayout();
  std::vector<cfc::ref<CGraphic>> children;
  {
    TREE_LOCK("UpdateLayout", return );
    // The inner scope gives up this lock before the children are updated. If it times out, the
    // dirty mark stays and a later call tries again.
    children = m_children;
  }
  for (auto& child : children) child->UpdateLayout();
  // Cleared last, so marks that this pass itself set on the group are dropped too.
  m_groupState &= ~kLayoutDirty;
}

// CRootGraphic

CRootGraphic::CRootGraphic(CGraphicView* view) : m_view(view) {
  if (view) {
    const Size s = view->GetLogicalContentSize();
    m_cx = s.cx;
    m_cy = s.cy;
  } else {
    m_cx = 37;
    m_cy = 13;
  }
}

CRootGraphic::~CRootGraphic() = default;

// While a view is attached it decides the size, and m_cx and m_cy serve only without one. The root
// does not own the view, so SetView(nullptr) must come before the view is destroyed.
Size CRootGraphic::GetSize() {
  return m_view ? m_view->GetLogicalContentSize() : Size{m_cx, m_cy};
}

Rect CRootGraphic::GetRect() {
  const Size s = GetSize();
  return {0, 0, s.cx, s.cy};
}

// Uses only width and height, as the root's position is fixed at (0, 0). The size is read back
// from the view, which has the last word on it.
void CRootGraphic::SetBounds(const Rect& rect) {
  m_cx = rect.right - rect.left;
  m_cy = rect.bottom - rect.top;
  if (m_view && m_cx > 0 && m_cy > 0) {
    m_view->SetContentSize(m_cx, m_cy, false);
    const Size s = m_view->GetLogicalContentSize();
    m_cx = s.cx;
    m_cy = s.cy;
  }
}

void CRootGraphic::SetContentSize(int cx, int cy, bool keepScroll) {
  if (cx <= 0 || cy <= 0) return;
  if (m_view) {
    m_view->SetContentSize(cx, cy, keepScroll);
    const Size s = m_view->GetLogicalContentSize();
    m_cx = s.cx;
    m_cy = s.cy;
  } else {
    m_cx = cx;
    m_cy = cy;
  }
  m_groupState |= kLayoutDirty;
}

void CRootGraphic::SetView(CGraphicView* view) {
  // Read before the view is replaced, so the size of the old view carries over to the new one or
  // to a root without a view.
  const Rect r = GetRect();
  m_view = view;
  SetBounds(r);
}

// Without a view window the points stay unchanged, so device and logical coordinates are then the
// same.
void CRootGraphic::Convert(Point* points, int count, bool toDevice) {
  if (!m_view || !m_view->m_hWnd) return;
  // The view's mapping on a memory DC: a window DC taken on a loading thread would wait for
  // the view's paint, which may be waiting for the tree this thread holds.
  plat::ui::Dc dc;
  if (!dc.CreateCompatibleDC(nullptr)) return;
  m_view->OnPrepareDC(&dc, nullptr);
  if (toDevice)
    dc.LPtoDP(points, count);
  else
    dc.DPtoLP(points, count);
}

Rect CRootGraphic::RectToParent(const Rect& rect) {
  Rect r = rect;
  // Treats the rectangle as two points, left-top and right-bottom, which relies on its four
  // members lying in that order.
  Convert(reinterpret_cast<Point*>(&r), 2, true);
  return Normalised(r);
}

Point CRootGraphic::PointToParent(int x, int y) {
  Point p{x, y};
  Convert(&p, 1, true);
  return p;
}

Rect CRootGraphic::RectFromParent(const Rect& rect) {
  Rect r = rect;
  Convert(reinterpret_cast<Point*>(&r), 2, false);
  return Normalised(r);
}

Point CRootGraphic::PointFromParent(int x, int y) {
  Point p{x, y};
  Convert(&p, 1, false);
  return p;
}

// The context is already in the root's coordinates, so no origin is moved.
void CRootGraphic::Draw(Dc* dc) {
  OnDraw(dc);
  DrawChildren(dc);
}

void CRootGraphic::OnDraw(Dc* dc) {
  if (!(GetFlags() & kFillBackground)) return;
  plat::ui::win::HBRUSH brush = m_view ? m_view->GetBackgroundBrush() : nullptr;
  // Without a brush from the view, the one currently selected in the context fills the background.
  if (!brush)
    brush = static_cast<plat::ui::win::HBRUSH>(
        plat::ui::GetCurrentObject(dc->m_hDC, plat::ui::win::OBJ_BRUSH));
  const Rect r = GetRect();
  dc->FillRect(&r, brush);
}

// End of the climb that Redraw starts: the area becomes device coordinates and is invalidated, and
// a request that is not deferred is painted before the call returns.
void CRootGraphic::PropagateInvalidate(SRepaintRequest& request) {
  if (!(GetFlags() & kVisible) || !m_view || !m_view->m_hWnd) return;
  const Rect device = RectToParent(request.rect);
  plat::ui::InvalidateRect(m_view->m_hWnd, &device, plat::ui::win::TRUE);
  if (!request.deferred) plat::ui::UpdateWindow(m_view->m_hWnd);
}

void CRootGraphic::OnChildChanged(SGraphicChange& change) {
  TREE_LOCK("OnChildChanged", return );
  m_groupState |= kLayoutDirty;
  Rect a, b;
  if (change.graphic != this && m_layout) {
    // The layout may resize the root, so the whole root area before and after is invalidated
    // instead of the child's.
    const Rect before = GetRect();
    m_layout->OnChildChanged(this, change);
    a = RectToParent(before);
    b = RectToParent(GetRect());
  } else {
    a = RectToParent(change.oldRect);
    b = RectToParent(change.newRect);
  }
  if ((GetFlags() & kVisible) && m_view && m_view->m_hWnd) {
    plat::ui::InvalidateRect(m_view->m_hWnd, &a, plat::ui::win::FALSE);
    plat::ui::InvalidateRect(m_view->m_hWnd, &b, plat::ui::win::TRUE);
  }
}

Dc* CRootGraphic::MakeDrawDC() {
  if (!m_view || !m_view->m_hWnd) return nullptr;
  auto* dc = new plat::ui::ClientDc(m_view);
  m_view->OnPrepareDC(dc, nullptr);
  Rect r = GetRect();
  // A clip region is in device coordinates, unlike the drawing that follows, so the root's area is
  // converted and limited to the client area.
  dc->LPtoDP(&r);
  r = Normalised(r);
  Rect client;
  m_view->GetClientRect(&client);
  r = plat::ui::Intersect(r, client);
  plat::ui::win::HRGN region = plat::ui::CreateRectRgnIndirect(&r);
  dc->SelectClipRgn(region);
  // SelectClipRgn works with a copy, so the region can be deleted at once.
  plat::ui::DeleteObject(region);
  return dc;
}

// CLayeredLayout

CLayeredLayout::CLayeredLayout(int horizontalMargin, int verticalMargin, bool autoSize)
    : m_hMargin(horizontalMargin), m_vMargin(verticalMargin), m_autoSize(autoSize ? 1 : 0) {}

// Gives all visible children the same area, the group's less the margins: 200 by 100 with margins
// 10 and 5 gives (10, 5, 190, 95). SetBounds is used because SetRect would report each change back
// to the group and start the layout again.
void CLayeredLayout::Arrange(CGroupGraphic* group) {
  const Size s = group->GetSize();
  const Rect area{m_hMargin, m_vMargin, s.cx - m_hMargin, s.cy - m_vMargin};
  const int n = group->GetChildCount();
  for (int i = 0; i < n; ++i) {
    cfc::ref<CGraphic> child = group->GetChildRef(i);
    if (child && (child->GetFlags() & CGraphic::kVisible)) child->SetBounds(area);
  }
}

void CLayeredLayout::OnChildChanged(CGroupGraphic* group, SGraphicChange& change) {
  // The group's own changes are skipped, so a size set from outside is not overridden at once.
  if (!m_autoSize || change.graphic == group) return;
  const Rect u = group->GetChildrenBounds();
  // Children spanning 80 by 40 with margins 10 and 5 want a group of 100 by 50. The left-top
  // corner stays, and ForwardChildChange or the root reports the new size.
  const Size wanted{u.Width() + 2 * m_hMargin, u.Height() + 2 * m_vMargin};
  const Rect r = group->GetRect();
  if (wanted.cx != r.Width() || wanted.cy != r.Height())
    group->SetBounds(Rect{r.left, r.top, r.left + wanted.cx, r.top + wanted.cy});
}
