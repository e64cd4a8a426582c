// The advanced graphics mode: world transforms of device contexts.
#include <cmath>

#include "platform/ui/qt/gdi_internal.h"

namespace plat::ui {

using namespace win;

namespace {

// Keeps the graphics mode and world transform of a device context and converts the transform to a
// QTransform. A caller's matrix gets in only while the mode is GM_ADVANCED, and only if it is
// finite and invertible. HasWorldTransform and WorldTransformOf act as if there were no transform
// in any other mode. The calls that take an HDC resolve it through LiveDc first and report failure
// when that gives nothing.
bool IsIdentity(const XFORM& x) {
  return x.eM11 == 1 && x.eM12 == 0 && x.eM21 == 0 && x.eM22 == 1 && x.eDx == 0 && x.eDy == 0;
}

bool IsFinite(const XFORM& x) {
  return std::isfinite(x.eM11) && std::isfinite(x.eM12) && std::isfinite(x.eM21) &&
         std::isfinite(x.eM22) && std::isfinite(x.eDx) && std::isfinite(x.eDy);
}

// a then b: a point goes through a first.
XFORM Combine(const XFORM& a, const XFORM& b) {
  // Points are row vectors, so a's shift passes through b's matrix: scaling by 2 and then shifting
  // by 10 takes x = 3 to 16, the reverse order to 26.
  XFORM r;
  r.eM11 = a.eM11 * b.eM11 + a.eM12 * b.eM21;
  r.eM12 = a.eM11 * b.eM12 + a.eM12 * b.eM22;
  r.eM21 = a.eM21 * b.eM11 + a.eM22 * b.eM21;
  r.eM22 = a.eM21 * b.eM12 + a.eM22 * b.eM22;
  r.eDx = a.eDx * b.eM11 + a.eDy * b.eM21 + b.eDx;
  r.eDy = a.eDx * b.eM12 + a.eDy * b.eM22 + b.eDy;
  return r;
}

// A transform that maps the plane onto a line or a point has no inverse; GDI refuses it.
bool Invertible(const XFORM& x) {
  return std::fabs(static_cast<double>(x.eM11) * x.eM22 - static_cast<double>(x.eM12) * x.eM21) >
         1e-12;
}

}  // namespace

bool HasWorldTransform(const DcAttrs& a) {
  return a.graphicsMode == GM_ADVANCED && !IsIdentity(a.world);
}

QTransform WorldTransformOf(const DcAttrs& a) {
  if (a.graphicsMode != GM_ADVANCED) return QTransform();
  const XFORM& x = a.world;
  return QTransform(x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy);
}

int SetGraphicsMode(HDC hdc, int mode) {
  DcState* dc = LiveDc(hdc);
  if (!dc || (mode != GM_COMPATIBLE && mode != GM_ADVANCED)) return 0;
  const int old = dc->a.graphicsMode;
  // A transform in force blocks the way back to compatible mode; the caller has to reset it to the
  // identity first.
  if (mode == GM_COMPATIBLE && old == GM_ADVANCED && !IsIdentity(dc->a.world)) return 0;
  dc->a.graphicsMode = mode;
  return old;
}

int GetGraphicsMode(HDC hdc) {
  DcState* dc = LiveDc(hdc);
  return dc ? dc->a.graphicsMode : 0;
}

BOOL SetWorldTransform(HDC hdc, const XFORM* xform) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !xform || dc->a.graphicsMode != GM_ADVANCED || !IsFinite(*xform) ||
      !Invertible(*xform))
    return FALSE;
  dc->a.world = *xform;
  return TRUE;
}

BOOL GetWorldTransform(HDC hdc, XFORM* xform) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !xform) return FALSE;
  *xform = dc->a.world;
  return TRUE;
}

BOOL ModifyWorldTransform(HDC hdc, const XFORM* xform, std::uint32_t mode) {
  DcState* dc = LiveDc(hdc);
  if (!dc || dc->a.graphicsMode != GM_ADVANCED) return FALSE;
  if (mode == MWT_IDENTITY) {
    dc->a.world = XFORM{};
    return TRUE;
  }
  if (!xform || !IsFinite(*xform)) return FALSE;
  XFORM next;
  if (mode == MWT_LEFTMULTIPLY)
    next = Combine(*xform, dc->a.world);
  else if (mode == MWT_RIGHTMULTIPLY)
    next = Combine(dc->a.world, *xform);
  else
    return FALSE;
  // Finite factors can still overflow in the product, so the result is checked before it is
  // stored; a refusal leaves the old transform.
  if (!IsFinite(next) || !Invertible(next)) return FALSE;
  dc->a.world = next;
  return TRUE;
}

}  // namespace plat::ui
