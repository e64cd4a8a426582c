// Slice notifiers, the objects slices register with to hear about image changes, with the
// process-wide registry that tells whether a notifier still exists; and the position of an
// image plane in patient space.
#pragma once

#include <mutex>
#include <set>

#include "viewer/model/geometry.h"

class CSliceNotifier;

// What a notifier sees of an attached slice.
class ISliceNotifierListener {
 public:
  virtual ~ISliceNotifierListener() = default;
  // The notifier is gone (or detaches every listener); called without the notifier's lock.
  virtual void DetachNotifier(CSliceNotifier* notifier) = 0;
};

class CSliceNotifier {
 public:
  // Every notifier is entered in the registry; the unregistered flag only marks it.
  explicit CSliceNotifier(bool unregistered = false);
  virtual ~CSliceNotifier();
  CSliceNotifier(const CSliceNotifier&) = delete;
  CSliceNotifier& operator=(const CSliceNotifier&) = delete;

  // Empties the listener set under the lock, then tells each former listener.
  virtual void DetachAll();

  bool IsUnregistered() const { return m_unregistered; }
  // The number of attached listeners.
  std::size_t ListenerCount() const;

  // Under the registry lock: when the notifier is alive, enters the listener in its set and
  // then calls record (the listener notes the notifier under its own lock) before the registry
  // lock is released. False, with nothing done, for a notifier that is gone.
  template <typename Record>
  static bool Attach(CSliceNotifier* notifier, ISliceNotifierListener* listener, Record record) {
    std::lock_guard<std::mutex> registry(RegistryLock());
    if (!IsAliveLocked(notifier) || !listener) return false;
    notifier->Insert(listener);
    record();
    return true;
  }
  // Removes the listener from a notifier that is still alive; false when it is gone.
  static bool Detach(CSliceNotifier* notifier, ISliceNotifierListener* listener);

 private:
  friend bool IsNotifierAlive(const CSliceNotifier* notifier);
  static std::mutex& RegistryLock();
  static bool IsAliveLocked(const CSliceNotifier* notifier);
  void Insert(ISliceNotifierListener* listener);

  mutable std::mutex m_lock;
  std::set<ISliceNotifierListener*> m_listeners;
  bool m_unregistered;
};

// False for none and for a destroyed notifier; the registry alone is read.
bool IsNotifierAlive(const CSliceNotifier* notifier);

// The position of one image plane in patient space.
class CSlicePosition {
 public:
  CSlicePosition() { m_plane.normal.Zero(); }
  CSlicePosition(const CSlicePosition& other) : CSlicePosition() { CopyFrom(other); }
  CSlicePosition& operator=(const CSlicePosition& other) {
    CopyFrom(other);
    return *this;
  }
  virtual ~CSlicePosition() = default;

  // Origin, vectors and thickness, then recomputed.
  void CopyFrom(const CSlicePosition& other);
  void Set(const S3dPoint& origin, const S3dPoint& row, const S3dPoint& column,
           double thickness = 0);
  // Centre, normal (column x row, normalised) and plane from origin, row and column.
  void Recompute();
  void Clear();
  bool IsValid() const;
  // (0, 0, 0), the unit row, the unit row plus the unit column.
  void GetUnitFrame(S3dPoint& a, S3dPoint& b, S3dPoint& c) const;
  // A PlaneOrientation code from the row and column directions.
  int GetOrientationClass() const;
  // A PlaneOrientation code from the plane normal (25° and 50° tolerances).
  int GetPlaneClass() const;

  const S3dPlane& Plane() const { return m_plane; }
  const S3dPoint& Normal() const { return m_normal; }
  const S3dPoint& Row() const { return m_row; }
  const S3dPoint& Column() const { return m_column; }
  const S3dPoint& Origin() const { return m_origin; }
  const S3dPoint& Centre() const { return m_centre; }
  double Thickness() const { return m_thickness; }

 private:
  S3dPlane m_plane{};
  S3dPoint m_normal;
  S3dPoint m_row;
  S3dPoint m_column;
  S3dPoint m_origin;
  S3dPoint m_centre;
  double m_thickness = 0;
};

// Each coordinate differs by less than the tolerance.
bool IsNearPoint(const S3dPoint& a, const S3dPoint& b, double tolerance);
// 0 when |x| < 1e-6, else 1.
int IsNonZero(double x);
