/*
 * Brings the image into its required orientation before a display bitmap is handed out, then keeps
 * a direction code in step with later flips and turns. The applied flag in m_state steers this:
 * while it is false, flips and turns leave the code alone and the next render computes the
 * orientation. The overrides call each other with the slice lock held, so one thread must be able
 * to take that lock repeatedly.
 */
#include "viewer/model/mammo_slice.h"

CMammoSlice::CMammoSlice(const SServerZavazuInfo& location, bool shared)
    : CDynamicSlice(location, shared) {}

void CMammoSlice::SetImageAttributes(const IImageAttributes* attributes) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_state.attributes = attributes;
}

const SMammoOrientation* CMammoSlice::GetMammoState() const {
  return m_state.applied ? &m_state : nullptr;
}

int CMammoSlice::GetDirectionCode() const {
  CLock hold(&GetSliceLock(), INFINITE);
  return m_state.lateralityCode;
}

int CMammoSlice::GetRequiredFlips() const {
  CLock hold(&GetSliceLock(), INFINITE);
  return m_state.flipCode;
}

void CMammoSlice::FlipHorizontally() {
  CLock hold(&GetSliceLock(), INFINITE);
  CDynamicSlice::FlipHorizontally();
  if (!m_state.applied) return;
  int& d = m_state.lateralityCode;
  // Swaps 1 and 2; the vertical directions 3 and 4 are unaffected by a horizontal flip.
  if (d == 1 || d == 2) d = 3 - d;
}

void CMammoSlice::FlipVertically() {
  CLock hold(&GetSliceLock(), INFINITE);
  CDynamicSlice::FlipVertically();
  if (!m_state.applied) return;
  int& d = m_state.lateralityCode;
  if (d == 3 || d == 4) d = 7 - d;
}

void CMammoSlice::TurnQuarter() {
  CLock hold(&GetSliceLock(), INFINITE);
  CDynamicSlice::TurnQuarter();
  if (!m_state.applied) return;
  // Indexed by the current code: 1 goes to 3, 3 to 2, 2 to 4 and 4 to 1, so four turns restore the
  // start.
  static constexpr int kTurned[] = {0, 3, 4, 2, 1};
  int& d = m_state.lateralityCode;
  if (d >= 1 && d <= 4) d = kTurned[d];
}

void CMammoSlice::SetFmrInfo(const SSliceOrientation& target) {
  CLock hold(&GetSliceLock(), INFINITE);
  CDynamicSlice::SetFmrInfo(target);
  if (!m_state.applied) return;
  const SSliceOrientation& o = GetPixelOrientation();
  const bool h = o.flipHorizontal != 0, v = o.flipVertical != 0;
  // A target lacking a required flip clears the flag, so the next render computes and flips again.
  // With flipCode 3 and only the horizontal flip set, that render adds the vertical one. Extra
  // flips do not clear it.
  switch (m_state.flipCode) {
    case 1:
      if (!h) m_state.applied = false;
      break;
    case 2:
      if (!v) m_state.applied = false;
      break;
    case 3:
      if (!h || !v) m_state.applied = false;
      break;
    default:
      break;
  }
}

bool CMammoSlice::IsTransformed() const {
  CLock hold(&GetSliceLock(), INFINITE);
  // An unturned image with exactly its required flips counts as untransformed: flipCode 1 with
  // only the horizontal flip gives false. Other cases fall back to the plain orientation test.
  if (m_state.applied && m_state.flipCode != 0 && !IsTurned()) {
    const SSliceOrientation& o = GetPixelOrientation();
    const bool h = o.flipHorizontal != 0, v = o.flipVertical != 0;
    switch (m_state.flipCode) {
      case 1:
        return !(h && !v);
      case 2:
        return !(v && !h);
      case 3:
        return !(h && v);
      default:
        break;
    }
  }
  return IsReoriented();
}

void CMammoSlice::Unload() {
  {
    CLock hold(&GetSliceLock(), INFINITE);
    m_state.Reset();
  }
  CDynamicSlice::Unload();
}

void CMammoSlice::ApplyMammoOrientation() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_state.applied) return;
  if (m_state.Compute()) {
    const SSliceOrientation& o = GetPixelOrientation();
    const int code = m_state.flipCode;
    if ((code == 1 || code == 3) && !o.flipHorizontal) FlipHorizontally();
    if ((code == 2 || code == 3) && !GetPixelOrientation().flipVertical) FlipVertically();
  }
  // Set after the flips, so the overrides called above leave the computed direction code
  // unchanged. It is set even when Compute fails, which stops a retry on each render.
  m_state.applied = true;
}

SliceBitmap* CMammoSlice::GetDisplayBitmap() {
  ApplyMammoOrientation();
  return CDynamicSlice::GetDisplayBitmap();
}
