// A slice position value (the reconstruction module's), as the scroll events carry it.
#pragma once

class CSlicePosition {
 public:
  CSlicePosition() = default;
  CSlicePosition(const CSlicePosition&) = default;
  CSlicePosition& operator=(const CSlicePosition&) = default;
  virtual ~CSlicePosition() = default;
};
