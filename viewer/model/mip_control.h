// The MIP view's camera: the frame of the view rectangle in volume coordinates (mm along the
// volume's axes from its corner voxel) and its inverse, the rectangle's size and the MIP box,
// whose centre stays in the middle of the view rectangle.
#pragma once

#include "viewer/model/orientation_3d.h"

class CMipControl {
 public:
  virtual ~CMipControl() = default;

  // The view rectangle centred on the box centre; volumeToView its inverse.
  void Recentre();
  // Trackball rotation of volumeToView, then viewToVolume and the centring follow.
  void RotateByDrag(int dx, int dy, double radius, Vec3d* outAxis = nullptr, double* outAngle = nullptr);
  // fromViewRectangle: volumeToView follows viewToVolume; else the other way; then recentres.
  void Synchronise(bool fromViewRectangle);
  Vec3d BoxCentre() const;

  C3dOrientation volumeToView;
  C3dOrientation viewToVolume;
  double viewWidth = 0;
  double viewHeight = 0;
  Vec3d volumeExtent{0, 0, 0};
  Vec3d boxMin{0, 0, 0};
  Vec3d boxMax{0, 0, 0};
};
