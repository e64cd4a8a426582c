/*
 * Stores a slice's annotations either in its own private list or, in shared mode, in a graffity
 * manager under the slice's Key(). Public methods lock the slice and then pick the store by
 * m_shared, passing size and pixel orientation along where the manager has to place coordinates.
 * Many of them call GetGraffityManager, which takes the slice lock again, so that lock has to
 * allow re-entry by its holder.
 */
#include "viewer/model/dynamic_slice.h"

#include <cmath>

namespace {

constexpr int kLineShape = 1;
constexpr double kUnsetPrecise = 2000000000.0;

}  // namespace

CDynamicSlice::CDynamicSlice(const SServerZavazuInfo& location, bool shared)
    : CSlice(location), m_shared(shared) {}

CDynamicSlice::~CDynamicSlice() = default;

void CDynamicSlice::SetGraffityManager(CGraffityManagerModel* manager) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_manager = manager;
}

CGraffityManagerModel* CDynamicSlice::GetGraffityManager() const {
  CLock hold(&GetSliceLock(), INFINITE);
  // Without a manager of its own the slice uses the default one, so callers get a usable pointer
  // in either case.
  return m_manager ? m_manager : &DefaultGraffityManager();
}

bool CDynamicSlice::IsSharedAnnotations() const {
  CLock hold(&GetSliceLock(), INFINITE);
  return m_shared;
}

void CDynamicSlice::RefreshGraffities() {
  CLock hold(&GetSliceLock(), INFINITE);
  for (CGraffity& g : m_private)
    if (g.needRecalc || g.recalcRequest) g.textStale = true;
  if (m_shared) GetGraffityManager()->ArmRecalculation(Key());
}

int CDynamicSlice::GetGraffityCount() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_shared) return GetGraffityManager()->GetCount(Key());
  return static_cast<int>(m_private.size());
}

CGraffity CDynamicSlice::GetGraffity(int index) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_shared) return GetGraffityManager()->GetGraffity(Key(), index);
  if (index < 0 || index >= static_cast<int>(m_private.size())) {
    static const CGraffity empty;
    return empty;
  }
  return m_private[static_cast<std::size_t>(index)];
}

// The private list is searched first even in shared mode, so a private annotation wins over a
// shared one with the same id.
std::optional<CGraffity> CDynamicSlice::FindGraffityById(int id) {
  CLock hold(&GetSliceLock(), INFINITE);
  for (const CGraffity& g : m_private)
    if (g.graffityId == id) return g;
  if (m_shared) return GetGraffityManager()->FindById(Key(), id);
  return std::nullopt;
}

// Returns the new annotation's index in the private list, or what the manager's Add returns. The
// private copy is stamped with the slice's current orientation, which replaces the one it came
// with.
int CDynamicSlice::AddGraffity(const CGraffity& graffity, bool pickColor) {
  CLock hold(&GetSliceLock(), INFINITE);
  const unsigned int color = GetCurrentGraphicsColor();
  if (m_shared)
    return GetGraffityManager()->Add(Key(), graffity, GetPixelOrientation(), pickColor, color);
  m_private.push_back(graffity);
  CGraffity& added = m_private.back();
  if (pickColor) added.color = color;
  added.orientation = GetPixelOrientation();
  return static_cast<int>(m_private.size()) - 1;
}

int CDynamicSlice::FindGraffityByName(const std::wstring& name) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_shared) return GetGraffityManager()->FindIndexByUID(Key(), name);
  for (std::size_t i = 0; i < m_private.size(); ++i)
    if (m_private[i].uniqueId == name) return static_cast<int>(i);
  return -1;
}

void CDynamicSlice::RemoveGraffity(int index) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_shared) return GetGraffityManager()->Remove(Key(), index);
  // For the private list, -1 clears everything and other indexes outside the list are ignored.
  if (index == -1) {
    m_private.clear();
  } else if (index >= 0 && index < static_cast<int>(m_private.size())) {
    m_private.erase(m_private.begin() + index);
  }
}

// Brings one private annotation to the slice's current orientation. Clearing gspsCoordinates after
// the placement keeps a later pass from applying it twice.
void CDynamicSlice::BringIntoState(CGraffity& g, int width, int height, bool fillPrecise) {
  const SSliceOrientation& state = GetPixelOrientation();
  // Coordinates given in the stored image (a presentation state's) are placed first.
  if (g.gspsCoordinates) {
    g.ApplyOrientation(width, height, state);
    g.gspsCoordinates = false;
  }
  g.TransformTo(width, height, state);
  // A first precise coordinate with a magnitude above 2000000000 counts as unset. The copy comes
  // after TransformTo so that the precise line starts from the points as they now lie.
  if (fillPrecise && g.type[1] == kLineShape && std::fabs(g.precise[0]) > kUnsetPrecise) {
    for (int i = 0; i < 4; ++i) g.precise[i] = g.points[i];
  }
}

void CDynamicSlice::SetGraffities(const GraffityList& list, bool show) {
  CLock hold(&GetSliceLock(), INFINITE);
  // An odd number of quarter turns exchanges the stored image's width and height.
  const bool turned = (GetPixelOrientation().rotation & 1) != 0;
  // With a rotation of 1, a width of 256 and a height of 512, this gives w = 512 and h = 256.
  const int w = turned ? GetHeight() : GetWidth(), h = turned ? GetWidth() : GetHeight();
  if (m_shared) {
    GetGraffityManager()->SetList(Key(), list, show, w, h, GetPixelOrientation(),
                                  GetPixelOrientation(), false);
    return;
  }
  m_private = list;
  for (CGraffity& g : m_private) BringIntoState(g, w, h, true);
}

void CDynamicSlice::AppendGraffities(const GraffityList& list, bool show) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_shared) {
    GetGraffityManager()->AppendList(Key(), list, show, GetWidth(), GetHeight(),
                                     GetPixelOrientation(), GetPixelOrientation(), false);
    return;
  }
  for (const CGraffity& g : list) {
    m_private.push_back(g);
    BringIntoState(m_private.back(), GetWidth(), GetHeight(), false);
  }
}

void CDynamicSlice::CopyGraffitiesFrom(const CImageModel& image) {
  auto* other = dynamic_cast<const CDynamicSlice*>(&image);
  if (!other || other == this) return;
  // GetGraffities takes and releases the other slice's lock by itself, and this slice's lock is
  // taken only afterwards, so the method doesn't hold one while waiting for the other. The
  // const_cast is needed because GetGraffities isn't const.
  GraffityList copy = const_cast<CDynamicSlice*>(other)->GetGraffities();
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_shared) {
    GetGraffityManager()->ReplaceList(Key(), copy);
    return;
  }
  m_private = std::move(copy);
}

GraffityList CDynamicSlice::GetGraffities() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_shared) return GetGraffityManager()->GetList(Key());
  return m_private;
}

// Replaces the list as it stands, without the orientation steps of SetGraffities, so the
// coordinates have to fit the slice's current state already.
void CDynamicSlice::AssignGraffities(const GraffityList& list) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_shared) return GetGraffityManager()->ReplaceList(Key(), list);
  m_private = list;
}

void CDynamicSlice::FlipGraffitiesVertically() {
  CLock hold(&GetSliceLock(), INFINITE);
  // Private annotations are flipped in both modes, as some can remain in the list while the slice
  // is shared; the same holds for the horizontal flip and the rotation.
  for (CGraffity& g : m_private) g.FlipVertical(GetHeight());
  if (m_shared)
    GetGraffityManager()->FlipVertical(Key(), GetWidth(), GetHeight(), GetPixelOrientation());
}

void CDynamicSlice::FlipGraffitiesHorizontally() {
  CLock hold(&GetSliceLock(), INFINITE);
  for (CGraffity& g : m_private) g.FlipHorizontal(GetWidth());
  if (m_shared)
    GetGraffityManager()->FlipHorizontal(Key(), GetWidth(), GetHeight(), GetPixelOrientation());
}

void CDynamicSlice::RotateGraffities() {
  CLock hold(&GetSliceLock(), INFINITE);
  for (CGraffity& g : m_private) g.Rotate90(GetWidth(), GetHeight(), true);
  if (m_shared) GetGraffityManager()->Rotate(Key(), GetWidth(), GetHeight(), GetPixelOrientation());
}

void CDynamicSlice::MarkGraffities() {
  CLock hold(&GetSliceLock(), INFINITE);
  for (CGraffity& g : m_private) g.workFlag1 = true;
  if (m_shared) GetGraffityManager()->RequestLabelRefresh(Key());
}

void CDynamicSlice::SetSharedAnnotations(bool shared) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (shared == m_shared) return;
  // The flag changes before the manager is looked at, so with the default manager the mode
  // switches but no annotations move between the stores.
  m_shared = shared;
  CGraffityManagerModel* manager = GetGraffityManager();
  if (dynamic_cast<CDefaultGraffityManager*>(manager)) return;
  if (shared) {
    // Turning sharing on appends the private annotations to those already under the key, then
    // empties the private list so they aren't held twice.
    manager->AppendList(Key(), m_private, false, GetWidth(), GetHeight(), GetPixelOrientation(),
                        GetPixelOrientation(), false);
    manager->RequestLabelRefresh(Key());
    m_private.clear();
  } else {
    // Turning it off copies the manager's list over the private one; nothing is removed from the
    // manager here.
    m_private = manager->GetList(Key());
  }
}
