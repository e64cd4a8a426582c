// The scene's graphics: trees of graphics that position themselves in their parent's
// coordinates, draw into a device context, pass changes and repaint requests up to the view
// and hand input down to the interactors attached to them. A tree under a root has one lock,
// the root's recursive mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/wnd.h"
#include "viewer/foundation/sync.h"
#include "viewer/scene/sharable.h"

class CGraphic;
class CGraphicView;
class CDispatchInteractor;
class CInteractor;
class CInputEvent;
class CLayout;

// The time-out of the tree lock.
inline constexpr DWORD kTreeLockTimeOut = 60000;

// A change of a graphic's area, in the coordinates of that graphic's parent.
struct SGraphicChange {
  CGraphic* graphic = nullptr;
  plat::ui::Rect newRect;
  plat::ui::Rect oldRect;
};

// A repaint request: where it started, whether the repaint may wait, and the area in the
// current graphic's own coordinates.
struct SRepaintRequest {
  CGraphic* graphic = nullptr;
  std::int32_t deferred = 0;
  plat::ui::Rect rect;
};

// The window origin a graphic's PrepareDC replaced.
struct SDrawState {
  plat::ui::Point origin;
};

// A hit query: a point in own coordinates and the graphics that contain it.
struct SHitQuery {
  int x = 0;
  int y = 0;
  std::vector<CGraphic*> hits;
};

// Accepts or refuses an interactor while an interactor to start is looked for.
struct IInteractorFilter {
  virtual bool Accept(CInteractor* interactor) = 0;

 protected:
  ~IInteractorFilter() = default;
};

struct IProp {
 protected:
  ~IProp() = default;
};
struct IDirectXProp : IProp {
 protected:
  ~IDirectXProp() = default;
};

// The outward interface of a graphic.
struct IActor : IDirectXProp, IRefcountable {
  virtual bool IsShown() = 0;
  virtual plat::ui::Rect GetBounds() = 0;
  virtual plat::ui::Rect GetViewBounds() = 0;
  virtual void InvalidateRect(const plat::ui::Rect& rect) = 0;
  virtual void Invalidate() = 0;
  virtual void UpdateLayout() = 0;
  virtual plat::ui::Rect RectToView(const plat::ui::Rect& rect) = 0;
  virtual plat::ui::Point PointToView(plat::ui::Point point) = 0;

 protected:
  ~IActor() = default;
};

class CGraphic : public plat::ui::Object, public cfc::sharable, public IActor {
  UI_DECLARE_DYNAMIC(CGraphic)
 public:
  // Flag bits.
  static constexpr std::uint32_t kVisible = 1;
  static constexpr std::uint32_t kFillBackground = 4;

  CGraphic();
  explicit CGraphic(plat::ui::Size size);
  ~CGraphic() override;

  long AddRef() final { return cfc::sharable::AddRef(); }
  long Release() final { return cfc::sharable::Release(); }

  virtual plat::ui::Point GetPosition();
  virtual plat::ui::Size GetSize();
  virtual plat::ui::Rect GetRect();
  virtual void MoveTo(int x, int y);
  virtual void Resize(int cx, int cy);
  virtual void SetRect(const plat::ui::Rect& rect);
  virtual double GetScale() { return m_scale; }
  virtual void SetScale(double scale) { m_scale = scale; }
  virtual void SetBounds(const plat::ui::Rect& rect);
  virtual plat::ui::Rect RectToParent(const plat::ui::Rect& rect);
  virtual plat::ui::Point PointToParent(int x, int y);
  virtual plat::ui::Rect RectFromParent(const plat::ui::Rect& rect);
  virtual plat::ui::Point PointFromParent(int x, int y);
  virtual void SetParent(CGraphic* parent) { m_parent = parent; }
  virtual CGraphicView* GetView();
  virtual bool IsRoot() { return false; }
  virtual CSync* GetLock();
  virtual std::uint32_t GetGroupFlags() { return 0; }
  virtual std::uint32_t GetFlags() { return m_flags; }
  virtual void SetFlags(std::uint32_t mask, bool on);
  virtual void Show(bool on) { SetFlags(kVisible, on); }
  virtual void Draw(plat::ui::Dc* dc);
  virtual bool IsReady(void* argument);
  virtual void PropagateInvalidate(SRepaintRequest& request);
  virtual void OnChildChanged(SGraphicChange& change);
  void UpdateLayout() override {}
  virtual void OnDraw(plat::ui::Dc* dc) = 0;
  virtual void PrepareDC(plat::ui::Dc* dc, SDrawState& saved);
  virtual void RestoreDC(plat::ui::Dc* dc, const SDrawState& saved);
  virtual bool ContainsRect(const plat::ui::Rect& rect);
  virtual bool HitTest(int x, int y);
  virtual bool IntersectsRect(const plat::ui::Rect& rect);
  virtual bool ClipRect(plat::ui::Rect* out, const plat::ui::Rect& rect);
  virtual void CollectHits(SHitQuery& query);
  virtual bool DispatchInput(CInputEvent& event);
  virtual CInteractor* FindInteractorToStart(CInputEvent& event, IInteractorFilter* filter);
  virtual plat::ui::Point GetOrigin() { return GetPosition(); }
  virtual plat::ui::Size GetExtent() { return GetSize(); }
  // Null-terminated lists of points or rectangles in the parent's coordinates, converted in
  // place to the view's device coordinates; false when the tree's top is not a root.
  virtual bool PointsToView(plat::ui::Point* first, ...);
  virtual bool RectsToView(plat::ui::Rect* first, ...);

  // IActor.
  bool IsShown() override;
  plat::ui::Rect GetBounds() override { return GetRect(); }
  plat::ui::Rect GetViewBounds() override;
  void InvalidateRect(const plat::ui::Rect& rect) override;
  void Invalidate() override;
  plat::ui::Rect RectToView(const plat::ui::Rect& rect) override;
  plat::ui::Point PointToView(plat::ui::Point point) override;

  void SetInteractor(CInteractor* interactor);
  CDispatchInteractor* GetDispatchInteractor() const { return m_dispatch.get(); }
  CGraphic* GetParent() const { return m_parent; }
  static CGraphic* GetRoot(CGraphic* graphic);
  static CGraphicView* GetRootView(CGraphic* graphic);
  plat::ui::Point LocalToAncestor(int x, int y, CGraphic* ancestor);
  plat::ui::Point LocalToView(int x, int y) { return LocalToAncestor(x, y, nullptr); }
  plat::ui::Point AncestorToLocal(int x, int y, CGraphic* ancestor);
  plat::ui::Point ViewToLocal(int x, int y) { return AncestorToLocal(x, y, nullptr); }
  plat::ui::Rect AncestorRectToLocal(const plat::ui::Rect& rect, CGraphic* ancestor);
  plat::ui::Rect ViewRectToLocal(const plat::ui::Rect& rect) {
    return AncestorRectToLocal(rect, nullptr);
  }
  plat::ui::Rect LocalRectToView(const plat::ui::Rect& rect);
  plat::ui::Rect LocalRectToRoot(const plat::ui::Rect& rect);
  plat::ui::Point MapToScreen(int x, int y);
  plat::ui::Rect RectToScreen(const plat::ui::Rect& rect);
  void Redraw(bool deferred);
  // A context on which the graphic can draw at once, in its own coordinates; release it with
  // ReleaseDrawDC.
  plat::ui::Dc* GetDrawDC();
  void ReleaseDrawDC(plat::ui::Dc* dc);
  // Draws the graphic (and a group's children) at once, on its parent's draw context.
  void DrawNow();

 protected:
  // The context of GetDrawDC prepared for this graphic (the root makes it).
  virtual plat::ui::Dc* MakeDrawDC();

  CGraphic* m_parent = nullptr;
  int m_x = 0, m_y = 0, m_cx = 0, m_cy = 0;
  std::uint32_t m_flags = kVisible;
  cfc::ref<CDispatchInteractor> m_dispatch;
  double m_scale = 1.0;
};

class CAggregate {};

class CGroupGraphic : public CAggregate, public CGraphic {
  UI_DECLARE_DYNAMIC(CGroupGraphic)
 public:
  static constexpr std::uint32_t kLayoutDirty = 0x20;

  explicit CGroupGraphic(CLayout* layout = nullptr);
  ~CGroupGraphic() override;

  virtual int GetChildCount();
  virtual int IndexOfChild(CGraphic* graphic);
  virtual CGraphic* GetChild(int index);
  virtual void SetChild(int index, CGraphic* graphic);
  virtual bool RemoveChild(CGraphic* graphic);
  virtual void AddChild(CGraphic* graphic);
  virtual void InsertChild(int index, CGraphic* graphic);
  virtual void RemoveChildren(int first, int count);
  virtual CLayout* GetLayout() { return m_layout.get(); }
  virtual void SetLayout(CLayout* layout);
  virtual plat::ui::Rect GetChildrenBounds();
  virtual void Relayout();
  virtual void GetChildFlagBits(std::vector<bool>& bits, std::uint32_t mask);
  virtual void SetChildrenFlags(std::uint32_t mask, bool on);
  virtual void SetChildFlagBits(std::uint32_t mask, const std::vector<bool>& bits);
  virtual void DrawChildren(plat::ui::Dc* dc);
  virtual void OnCollectHits(SHitQuery& query) { (void)query; }
  virtual bool DispatchToChildren(CInputEvent& event);
  virtual CInteractor* FindInteractorInChildren(CInputEvent& event, IInteractorFilter* filter);
  virtual bool IsOwnReady(void* argument) {
    (void)argument;
    return true;
  }
  virtual bool AreChildrenReady(void* argument);

  std::uint32_t GetGroupFlags() override { return m_groupState; }
  void SetBounds(const plat::ui::Rect& rect) override;
  void Draw(plat::ui::Dc* dc) override;
  bool IsReady(void* argument) override;
  void OnChildChanged(SGraphicChange& change) override;
  void CollectHits(SHitQuery& query) override { OnCollectHits(query); }
  bool DispatchInput(CInputEvent& event) override;
  CInteractor* FindInteractorToStart(CInputEvent& event, IInteractorFilter* filter) override;
  void UpdateLayout() override;
  void OnDraw(plat::ui::Dc* dc) override { (void)dc; }

  cfc::ref<CGraphic> GetChildRef(int index);

 protected:
  // The visible children, top-most last, taken under the tree lock.
  std::vector<cfc::ref<CGraphic>> VisibleChildren();
  // Forwards a change about another graphic to the parent (the group's own step 2).
  void ForwardChildChange(SGraphicChange& change);
  void Detach(CGraphic* child);

  std::vector<cfc::ref<CGraphic>> m_children;
  cfc::ref<CLayout> m_layout;
  std::uint32_t m_groupState = 4;
};

class CRootGraphic : public CGroupGraphic {
  UI_DECLARE_DYNAMIC(CRootGraphic)
 public:
  explicit CRootGraphic(CGraphicView* view = nullptr);
  ~CRootGraphic() override;

  plat::ui::Point GetPosition() override { return {0, 0}; }
  plat::ui::Size GetSize() override;
  plat::ui::Rect GetRect() override;
  void SetBounds(const plat::ui::Rect& rect) override;
  plat::ui::Rect RectToParent(const plat::ui::Rect& rect) override;
  plat::ui::Point PointToParent(int x, int y) override;
  plat::ui::Rect RectFromParent(const plat::ui::Rect& rect) override;
  plat::ui::Point PointFromParent(int x, int y) override;
  bool IsRoot() override { return true; }
  CSync* GetLock() override { return &m_lock; }
  void Draw(plat::ui::Dc* dc) override;
  void OnDraw(plat::ui::Dc* dc) override;
  void PropagateInvalidate(SRepaintRequest& request) override;
  void OnChildChanged(SGraphicChange& change) override;
  virtual void SetView(CGraphicView* view);

  CGraphicView* GetRootViewPtr() const { return m_view; }
  void SetContentSize(int cx, int cy, bool keepScroll);

 protected:
  plat::ui::Dc* MakeDrawDC() override;

 private:
  // Converts between the view's logical and device coordinates through a prepared context.
  void Convert(plat::ui::Point* points, int count, bool toDevice);

  CGraphicView* m_view = nullptr;
  CSync m_lock;
};

class CLayout : public cfc::sharable {
 public:
  virtual void Arrange(CGroupGraphic* group) = 0;
  virtual void OnChildChanged(CGroupGraphic* group, SGraphicChange& change) = 0;
};

class CLayeredLayout : public CLayout {
 public:
  CLayeredLayout(int horizontalMargin, int verticalMargin, bool autoSize);
  explicit CLayeredLayout(bool autoSize) : CLayeredLayout(0, 0, autoSize) {}
  void Arrange(CGroupGraphic* group) override;
  void OnChildChanged(CGroupGraphic* group, SGraphicChange& change) override;

 private:
  std::int32_t m_hMargin;
  std::int32_t m_vMargin;
  std::int32_t m_autoSize;
};

// Traces a tree lock that was not obtained; the operation then leaves the tree alone.
void TraceTreeLockTimeOut(const char* operation);
