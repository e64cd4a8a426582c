// Interactive planes of the MPR workspace: a plane placed in a loaded volume with the stack of
// parallel images that can be built along it, and the three linked orthogonal planes.
#pragma once

#include "platform/ui/types.h"
#include "viewer/model/build_ctrl.h"
#include "viewer/model/orientation_3d.h"

// Turns a plane frame's in-plane axes so that its image shows upright; axis2 stays the normal
// (possibly negated). forceAxial treats the plane as axial whatever its tilt.
void AlignPlaneAxes(C3dOrientation& frame, bool forceAxial);

// A rectangle in a plane: origin at its first corner, axis0 along the width, axis1 along the
// height, axis2 the plane's normal (unit axes); width and height in mm.
struct SPlaneRect {
  C3dOrientation frame;
  double width = 0;
  double height = 0;
};

class CSlice;
class CSlicePosition;

// Where a plane and its stack meet one displayed image, in pixel coordinates; an undefined
// point has both coordinates INT_MAX.
struct SPlaneCut {
  bool cuts = false;
  plat::ui::Point lineStart, lineEnd;
  bool thin = true;
  plat::ui::Point upperStart, upperEnd;
  plat::ui::Point lowerStart, lowerEnd;
  plat::ui::Point forwardStart, forwardEnd;
  plat::ui::Point backwardStart, backwardEnd;
  plat::ui::Point centre;
};

inline constexpr plat::ui::Point kUndefinedImagePoint{2147483647, 2147483647};

// The two crossings of the plane with the image's edges (top, bottom, left, right in that
// order); false with both points undefined unless two were found.
bool IntersectImageRect(const Plane3d& plane, const CSlicePosition& image, int width, int height,
                        plat::ui::Point& first, plat::ui::Point& second);

class CInteractivePlane : public C3dOrientation {
 public:
  CInteractivePlane() = default;
  CInteractivePlane(const CInteractivePlane&) = delete;
  CInteractivePlane& operator=(const CInteractivePlane&) = delete;
  ~CInteractivePlane() override = default;

  // Only when the point lies within 0.01 mm of the plane: the frame becomes that plane
  // centred on the point.
  virtual void SetFromPlane(const Plane3d& plane, const Vec3d& point);
  virtual void SetFrame(const C3dOrientation& frame);
  virtual C3dOrientation GetReference(int index) const;
  // Indexes above 2 are ignored.
  virtual void SetReference(int index, const C3dOrientation& frame);
  virtual void SetCentreRefs(int a, int b);
  virtual int GetFrameCount() const { return m_frameCount; }
  virtual void SetFrameCount(int count) { m_frameCount = count; }
  virtual double GetForwardExtent() const { return m_forwardExtent; }
  virtual double GetBackwardExtent() const { return m_backwardExtent; }
  virtual void SetForwardExtent(double value) { m_forwardExtent = value; }
  virtual void SetBackwardExtent(double value) { m_backwardExtent = value; }
  virtual Plane3d GetForwardPlane() const;
  virtual Plane3d GetBackwardPlane() const;
  virtual double GetSpacing() const { return m_spacing; }
  virtual void SetSpacing(double value) { m_spacing = value; }
  virtual double GetThickness() const { return m_thickness; }
  virtual void SetThickness(double value) { m_thickness = value; }
  virtual int GetActiveIndex() const { return m_activeIndex; }
  virtual void SetActiveIndex(int index) { m_activeIndex = index; }
  // Patient space to the plane's display coordinates.
  virtual C3dOrientation GetAlignedInverse(bool force) const;
  // The frame through AlignPlaneAxes.
  virtual C3dOrientation GetAligned(bool force) const;
  virtual C3dOrientation GetVolumeFrame() const { return m_volumeFrame; }
  // Also resets the extents to ±40 % of the volume's z extent.
  virtual void SetVolume(const C3dOrientation& frame, const Vec3d& size);
  virtual void SetBoundingPlanes(const Plane3d& p0, const Plane3d& p1, const Plane3d& p2,
                                 const Plane3d& p3);
  virtual int GetStackCount() const;
  virtual double GetStackSpacing(int count) const;
  // Moves the centre when it stays inside the volume (bounds included).
  virtual bool MoveBy(const Vec3d& offset);
  // The centre becomes the common point of this plane and the two centre references' planes;
  // unchanged when they have none.
  virtual void Recentre();
  virtual bool ToggleReversed();
  virtual SPlaneCut CutImage(const CSlice& image) const;
  // The same for an image given by its position, size in pixels and pixel spacing.
  SPlaneCut CutImageAt(const CSlicePosition& image, int width, int height, double pixelSpacing) const;
  virtual CLine3 GetReferenceLine(int index) const;
  virtual SPlaneRect GetRect(bool bounded, bool force, bool thinOnly) const;
  // Fills the control with the stack's frames; returns the index of the frame through the
  // centre. A pixel size of 0 or less builds nothing.
  virtual int FillBuildCtrl(SBuildSeriesCtrl& ctrl, double pixelSize) const;
  // Appends frameCount frames around the plane, each the corner of a width × height
  // rectangle centred on it.
  virtual void AppendFrames(SBuildSeriesCtrl& ctrl, double width, double height) const;
  virtual SPlaneRect GetVolumeRect(const Plane3d& plane, bool force) const;
  virtual SPlaneRect GetBoundedRect(const Plane3d& plane, bool force, bool thinOnly) const;
  virtual SPlaneRect GetPlaneBoundedRect(const Plane3d& plane, bool force) const;
  virtual SPlaneRect GetSlabBoundedRect(bool force) const;
  // 0 coronal, 1 sagittal, 2 axial, 3 target.
  virtual int GetPlaneKind() const { return 3; }

  bool IsReversed() const { return m_reversed; }

 protected:
  Plane3d ThisPlane() const { return Plane3d(origin, axis2); }

 private:
  SPlaneRect BoundedRect(const Plane3d* planes, int count, bool force) const;

  C3dOrientation m_references[3];
  C3dOrientation m_volumeFrame;
  C3dOrientation m_volumeInverse;
  Vec3d m_volumeSize{0, 0, 0};
  double m_forwardExtent = 50.0;
  double m_backwardExtent = -50.0;
  double m_thickness = 0.0;
  double m_spacing = 10.0;
  Plane3d m_boundingPlanes[4];
  int m_frameCount = 1;
  int m_activeIndex = 0;
  int m_centreRefA = 0;
  int m_centreRefB = 2;
  bool m_reversed = false;
};

// One of the three linked orthogonal planes (0 coronal, 1 sagittal, 2 axial): moving it moves
// its two partners with it.
class CObliqueInteractivePlane : public CInteractivePlane {
 public:
  explicit CObliqueInteractivePlane(int kind) : m_kind(kind) {}
  int GetPlaneKind() const override { return m_kind; }
  void SetPartners(CObliqueInteractivePlane* a, CObliqueInteractivePlane* b);
  // Its own origin and both partners' origins become the point.
  void SetOrigin(const Vec3d& point);
  // Both partners turn about this plane's normal by the angle (radians).
  void RotatePartners(double angle);
  // The axes turn about the axis by the angle (radians) and are normalised; the origin stays.
  void RotateAbout(const Vec3d& axis, double angle);
  bool MoveBy(const Vec3d& offset) override;
  void Recentre() override;

 private:
  int m_kind;
  CObliqueInteractivePlane* m_partners[2] = {nullptr, nullptr};
};
