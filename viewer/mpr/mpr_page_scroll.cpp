/*
 * Decides from the source stacking whether a page step is reversed, and moves a plane along its
 * normal by a signed distance.
 */
#include "viewer/mpr/mpr_page_scroll.h"

#include "viewer/model/data_cube.h"
#include "viewer/mpr/interactive_plane.h"

int PlaneOfBaseViewCode(int code) {
  switch (code) {
    case 0: return 2;
    case 1: return 1;
    case 2: return 0;
    default: return -1;
  }
}

// Only the oblique kind skips the dominant-plane test; kOther is not negated on the axial plane.
bool MprScrollNegates(EMprScrollKind kind, int plane, int dominant, const C3dDataCube& cube) {
  if (kind != EMprScrollKind::kOblique && (plane != dominant || plane < 0 || plane > 2)) return false;
  switch (plane) {
    case 2: return kind != EMprScrollKind::kOther && !cube.flipZ;
    case 0: return cube.flipY;
    case 1: return cube.flipX;
    default: return false;
  }
}

// A refused move returns before the recentring.
bool StepPlaneAlongNormal(CInteractivePlane& plane, double spacing, int delta, bool recentre) {
  Vec3d n = plane.axis2;
  Normalize3(n);
  const double s = spacing * delta;
  if (!plane.MoveBy({n.x * s, n.y * s, n.z * s})) return false;
  if (recentre) plane.Recentre();
  return true;
}
