/*
 * Keeps the view frame and its inverse in step: one of the two is taken as the source, the other
 * is computed from it, and Recentre then moves the origin and inverts again.
 */
#include "viewer/model/mip_control.h"

Vec3d CMipControl::BoxCentre() const {
  return {(boxMin.x + boxMax.x) / 2, (boxMin.y + boxMax.y) / 2, (boxMin.z + boxMax.z) / 2};
}

void CMipControl::Recentre() {
  const Vec3d c = BoxCentre();
  const Vec3d& a0 = viewToVolume.axis0;
  const Vec3d& a1 = viewToVolume.axis1;
  // The origin is a corner of the rectangle. With axes along x and y, centre (50, 50, 50), width
  // 40 and height 20 it becomes (30, 40, 50).
  viewToVolume.origin = {c.x - viewHeight / 2 * a1.x - viewWidth / 2 * a0.x,
                         c.y - viewHeight / 2 * a1.y - viewWidth / 2 * a0.y,
                         c.z - viewHeight / 2 * a1.z - viewWidth / 2 * a0.z};
  volumeToView = viewToVolume;
  volumeToView.Invert();
}

void CMipControl::RotateByDrag(int dx, int dy, double radius, Vec3d* outAxis, double* outAngle) {
  volumeToView.RotateByDrag(dx, dy, radius, outAxis, outAngle);
  viewToVolume = volumeToView;
  viewToVolume.Invert();
  Recentre();
}

void CMipControl::Synchronise(bool fromViewRectangle) {
  if (fromViewRectangle) {
    volumeToView = viewToVolume;
    volumeToView.Invert();
  } else {
    viewToVolume = volumeToView;
    viewToVolume.Invert();
  }
  Recentre();
}
