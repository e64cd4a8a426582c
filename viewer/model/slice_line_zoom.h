// Pixel-aspect correction: the slice shrinks its cached pixels along the longer pixel side,
// one row or one column at a time, through a four-tap cubic kernel.
#pragma once

#include <cstdint>

#include "viewer/imaging/zoom.h"

// The zoom kernel of one line: source length by 1 onto destination length by 1.
class CLineZoom : public CZoom {
 public:
  CLineZoom() = default;
  ~CLineZoom() override;
};

// Each of rowCount rows of rowLength samples is resampled to rowLength * x samples (x < 1),
// centred in its row with 0 on either side. The samples are read unsigned or signed.
void ZoomRows8(std::uint8_t* buffer, int rowLength, int rowCount, double x,
               bool unsignedSamples = false);
void ZoomRows16(std::uint16_t* buffer, int rowLength, int rowCount, double x,
                bool unsignedSamples = false);
// Each column of rows samples is resampled to rows * x samples (x < 1), centred in its column
// with fill above and below.
void ZoomColumns8(std::uint8_t* buffer, int columns, int rows, double x, int fill,
                  bool unsignedSamples = false);
void ZoomColumns16(std::uint16_t* buffer, int columns, int rows, double x, int fill,
                   bool unsignedSamples = false);
