// Rigid 3D frames: a rotation (three axis vectors, the rows of a 3x3 matrix), a rotation with
// an origin (local to world coordinates) and the frame of one image slice with its pixel
// spacing and precomputed inverse. Plain values: no heap memory, no locks.
#pragma once

#include "viewer/model/geometry.h"

using Vec3d = S3dPoint;
using Plane3d = S3dPlane;

class C3dBasicOrientation {
 public:
  C3dBasicOrientation() = default;
  C3dBasicOrientation(const C3dBasicOrientation&) = default;
  C3dBasicOrientation& operator=(const C3dBasicOrientation&) = default;
  virtual ~C3dBasicOrientation() = default;

  // 0: axis0, 1: axis1, anything else: axis2.
  Vec3d& Axis(int index);
  const Vec3d& Axis(int index) const;
  // v.x·axis0 + v.y·axis1 + v.z·axis2.
  Vec3d TransformVector(const Vec3d& v) const;
  // The matrix product other·M: axis i = Σk other[i][k]·axis k.
  C3dBasicOrientation Compose(const C3dBasicOrientation& other) const;
  void NormalizeAxes();
  bool HasUnitAxes() const;
  bool HasOrthogonalAxes() const;
  bool IsRightHanded() const;
  // Trackball rotation by a drag of (dx, dy) pixels on a ball of the radius (the drag no
  // longer than the radius); nothing for a zero drag.
  void RotateByDrag(int dx, int dy, double radius, Vec3d* outAxis = nullptr,
                    double* outAngle = nullptr);
  bool operator==(const C3dBasicOrientation& other) const;

  Vec3d axis0{1, 0, 0};
  Vec3d axis1{0, 1, 0};
  Vec3d axis2{0, 0, 1};
};

class C3dOrientation : public C3dBasicOrientation {
 public:
  C3dOrientation() = default;
  C3dOrientation(const C3dOrientation& other) = default;
  C3dOrientation& operator=(const C3dOrientation& other);
  ~C3dOrientation() override = default;

  void SetIdentity();
  // origin + p.x·axis0 + p.y·axis1 + p.z·axis2.
  Vec3d TransformPoint(const Vec3d& p) const;
  CLine3 TransformLine(const CLine3& line) const;
  Plane3d TransformPlane(const Plane3d& plane) const;
  // other is a frame given in this frame's coordinates; the result is it in world terms.
  C3dOrientation Compose(const C3dOrientation& other) const;
  C3dOrientation TransformOrientation(const C3dOrientation& other) const;
  void ComposeInPlace(const C3dOrientation& other);
  // The inverse frame (exact for orthonormal axes).
  void Invert();
  // Rotates each axis about the direction by the angle (radians), then normalises them.
  void RotateAxes(const Vec3d& direction, double angle);
  bool IsFinite() const;
  // Through the origin with normal axis2.
  Plane3d GetPlane() const;
  bool operator==(const C3dOrientation& other) const;

  Vec3d origin{0, 0, 0};
};

class C3dSliceOrientation : public C3dOrientation {
 public:
  C3dSliceOrientation() = default;
  ~C3dSliceOrientation() override = default;

  // After origin, axis0, axis1 and spacing were set: axis2 = axis0 × axis1, the axes
  // normalised, inverse made.
  void Finalize();
  // origin + (column·spacing)·axis0 + (row·spacing)·axis1.
  Vec3d PixelToWorld(int column, int row) const;
  // Millimetres along axis0 and axis1 from the origin; z the signed distance from the plane.
  Vec3d WorldToSlice(const Vec3d& point) const { return inverse.TransformPoint(point); }

  double spacing = 1.0;
  C3dOrientation inverse;
};

// axis0 = d; axis1 perpendicular to it in the xy plane ((d.z, 0, 0) for d along z);
// axis2 = axis0 × axis1; all normalised.
void MakeAxisFrame(const Vec3d& direction, C3dBasicOrientation& out);
// Right-hand rotation of v about d (through the world origin) by the angle in radians.
void RotateVectorAboutAxis(Vec3d& v, const Vec3d& direction, double angle);
Vec3d AddVec3(const Vec3d& a, const Vec3d& b);
