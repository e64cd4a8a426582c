/*
 * Keeps track of which notifiers exist and which listeners each one has, and derives the geometry
 * of an image plane from its origin and edge vectors. A process-wide set guarded by one mutex lets
 * a caller test a notifier pointer without dereferencing it, while each notifier guards its own
 * listeners with a second mutex. Where both are needed, the registry lock comes first. Listener
 * callbacks during detachment run outside the notifier's lock. The position half recomputes its
 * centre, normal and plane whenever its inputs are set or copied, and the classification methods
 * read those vectors.
 */
#include "viewer/model/slice_notifier.h"

#include <cmath>
#include <vector>

namespace {

// Every live notifier, registered or not.
std::set<const CSliceNotifier*>& Registry() {
  static std::set<const CSliceNotifier*> registry;
  return registry;
}

S3dPoint Unit(S3dPoint v) {
  Normalize3(v);
  return v;
}

bool IsValidDirection(const S3dPoint& v) {
  return IsFinitePoint3(v) && !IsUndefinedPoint3(v) && Length3(v) != 0;
}

}  // namespace

std::mutex& CSliceNotifier::RegistryLock() {
  static std::mutex lock;
  return lock;
}

CSliceNotifier::CSliceNotifier(bool unregistered) : m_unregistered(unregistered) {
  std::lock_guard<std::mutex> registry(RegistryLock());
  Registry().insert(this);
}

CSliceNotifier::~CSliceNotifier() {
  // Leaving the registry first: no slice can attach once DetachAll has emptied the set.
  {
    std::lock_guard<std::mutex> registry(RegistryLock());
    Registry().erase(this);
  }
  CSliceNotifier::DetachAll();
}

void CSliceNotifier::DetachAll() {
  std::set<ISliceNotifierListener*> listeners;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    listeners.swap(m_listeners);
  }
  // The set was swapped into a local, so a listener may call back into Detach or ListenerCount
  // here without deadlocking on m_lock.
  for (ISliceNotifierListener* listener : listeners) listener->DetachNotifier(this);
}

std::size_t CSliceNotifier::ListenerCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_listeners.size();
}

bool CSliceNotifier::Detach(CSliceNotifier* notifier, ISliceNotifierListener* listener) {
  // Held to the end: the destructor needs this lock to leave the registry, so the notifier cannot
  // disappear between the test and the erase. True means it was alive, even if the listener was
  // not attached.
  std::lock_guard<std::mutex> registry(RegistryLock());
  if (!IsAliveLocked(notifier)) return false;
  std::lock_guard<std::mutex> lock(notifier->m_lock);
  notifier->m_listeners.erase(listener);
  return true;
}

bool CSliceNotifier::IsAliveLocked(const CSliceNotifier* notifier) {
  return notifier && Registry().count(notifier) != 0;
}

void CSliceNotifier::Insert(ISliceNotifierListener* listener) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_listeners.insert(listener);
}

bool IsNotifierAlive(const CSliceNotifier* notifier) {
  if (!notifier) return false;
  std::lock_guard<std::mutex> registry(CSliceNotifier::RegistryLock());
  return CSliceNotifier::IsAliveLocked(notifier);
}

void CSlicePosition::CopyFrom(const CSlicePosition& other) {
  if (this == &other) return;
  m_origin = other.m_origin;
  m_row = other.m_row;
  m_column = other.m_column;
  m_thickness = other.m_thickness;
  // The derived values are rebuilt from the copied inputs instead of being copied.
  Recompute();
}

void CSlicePosition::Set(const S3dPoint& origin, const S3dPoint& row, const S3dPoint& column,
                         double thickness) {
  m_origin = origin;
  m_row = row;
  m_column = column;
  m_thickness = thickness;
  Recompute();
}

void CSlicePosition::Recompute() {
  // Row and column are full edge vectors, not unit directions: origin (0, 0, 0), row (200, 0, 0)
  // and column (0, 100, 0) give the centre (100, 50, 0) and the normal (0, 0, -1).
  m_centre = S3dPoint(m_origin.x + m_row.x * 0.5 + m_column.x * 0.5,
                      m_origin.y + m_row.y * 0.5 + m_column.y * 0.5,
                      m_origin.z + m_row.z * 0.5 + m_column.z * 0.5);
  m_normal = Unit(Cross3(m_column, m_row));
  m_plane = S3dPlane(m_origin, m_column, m_row);
}

void CSlicePosition::Clear() {
  m_plane.normal.Zero();
  m_plane.d = 0;
  // A zero normal has no length, so IsValid reports false until the position is set again.
  m_normal.Zero();
  m_row.Zero();
  m_column.Zero();
  m_origin.Zero();
  m_centre.Zero();
  m_thickness = 0;
}

bool CSlicePosition::IsValid() const {
  return IsValidDirection(m_normal) && IsValidDirection(m_row) && IsValidDirection(m_column) &&
         IsFinitePoint3(m_origin) && !IsUndefinedPoint3(m_origin);
}

void CSlicePosition::GetUnitFrame(S3dPoint& a, S3dPoint& b, S3dPoint& c) const {
  const S3dPoint r = Unit(m_row);
  const S3dPoint col = Unit(m_column);
  a = S3dPoint();
  b = r;
  c = S3dPoint(r.x + col.x, r.y + col.y, r.z + col.z);
}

int CSlicePosition::GetOrientationClass() const {
  const S3dPoint r = Unit(m_row);
  const S3dPoint c = Unit(m_column);
  const S3dPoint s(r.x + c.x, r.y + c.y, r.z + c.z);
  const bool rx = IsNonZero(r.x), ry = IsNonZero(r.y), rz = IsNonZero(r.z);
  const bool sx = IsNonZero(s.x), sy = IsNonZero(s.y), sz = IsNonZero(s.z);
  int result = (rx || sx || (ry && rz)) ? PLANE_OBLIQUE : PLANE_SAGITTAL;
  if (!ry && !sy) {
    if (rx && rz) return result;
    result = PLANE_CORONAL;
  }
  if (rz || sz || (rx && ry)) return result;
  return PLANE_AXIAL;
}

int CSlicePosition::GetPlaneClass() const {
  const double cos25 = 0.9063, cos50 = 0.6428;
  const S3dPoint n = Unit(m_plane.normal);
  if (std::fabs(n.x) > cos25) return PLANE_SAGITTAL;
  if (std::fabs(n.y) > cos25) return PLANE_CORONAL;
  // The tilt towards x is measured in the x-z plane and may reach 25 degrees, the tilt towards y
  // in the y-z plane and may reach 50. A normal of (0, 0.6, 0.8) is therefore axial, and (0.5, 0,
  // 0.866) oblique.
  const S3dPoint a = Unit({n.x, 0, n.z});
  if (std::fabs(a.z) <= cos25) return PLANE_OBLIQUE;
  const S3dPoint b = Unit({0, n.y, n.z});
  return std::fabs(b.z) > cos50 ? PLANE_AXIAL : PLANE_OBLIQUE;
}

bool IsNearPoint(const S3dPoint& a, const S3dPoint& b, double tolerance) {
  return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance &&
         std::fabs(a.z - b.z) < tolerance;
}

int IsNonZero(double x) {
  // NaN fails the comparison and so counts as non-zero.
  return std::fabs(x) < 1e-6 ? 0 : 1;
}
