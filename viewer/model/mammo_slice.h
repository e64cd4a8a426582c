// The mammography image: on its first render it flips into the orientation its view requires,
// and it follows the view's direction through every later flip and turn.
#pragma once

#include "viewer/model/image_orientation.h"
#include "viewer/model/dynamic_slice.h"

class CMammoSlice : public CDynamicSlice {
 public:
  explicit CMammoSlice(const SServerZavazuInfo& location, bool shared = true);
  ~CMammoSlice() override = default;

  // The image's attributes the view rule reads (not owned; null for none).
  void SetImageAttributes(const IImageAttributes* attributes);
  // The state once the required flips were applied, else null.
  const SMammoOrientation* GetMammoState() const;
  // 1 and 2 the two horizontal directions, 3 and 4 the vertical ones; 0 none.
  int GetDirectionCode() const;
  int GetRequiredFlips() const;
  // The image hangs otherwise than its view requires.
  bool IsTransformed() const;
  void ApplyMammoOrientation();

  void FlipHorizontally() override;
  void FlipVertically() override;
  void TurnQuarter() override;
  void SetFmrInfo(const SSliceOrientation& target) override;
  void Unload() override;
  SliceBitmap* GetDisplayBitmap() override;

 private:
  SMammoOrientation m_state;
};
