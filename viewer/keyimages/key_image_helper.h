// Ties a key image to the views that show it: a shown image becomes a cell (with its
// graphics), and an image envelope gets back a cell's graphics and display state. What it asks
// of the shown image and of the envelope comes through the narrow faces below.
#pragma once

#include <memory>
#include <string>

#include "viewer/keyimages/key_image.h"

// A shown image as the helper reads it (the image's UIDs and frames, the slice's display state,
// the image's graphics).
struct SShownImage {
  std::wstring studyUid, seriesUid, imageUid, imageStudyUid, seriesStudyUid, sopClassUid;
  int numberOfFrames = 0;  // "NUMBER_OF_FRAMES"
  PrintPageDisplayState display;  // palette in its standard form, flags, zoom, fMRI
  GraffityList graphics;
};

// The envelope a cell is shown in.
class IKeyImageEnvelope {
 public:
  virtual ~IKeyImageEnvelope() = default;
  // The graphics of a cell; fromOldKeyImage for key images of print-page version 0 or less.
  virtual void ReceiveGraphics(const GraffityList& graphics, bool fromOldKeyImage) = 0;
  // The frame a graphic belongs to, and the slice's frame bound.
  virtual int FrameIndexOf(const CGraffity& graphic) = 0;
  virtual int GetFrameBound() = 0;
  virtual void SetFrameBound(int bound) = 0;
  // The cell's display state through the image presentation state; marked changed, its
  // pending value cleared and redrawn.
  virtual void ApplyDisplayState(const PrintPageDisplayState& display) = 0;
};

class CKeyImageHelper {
 public:
  explicit CKeyImageHelper(std::shared_ptr<CKeyImagePart> keyImage) : m_keyImage(std::move(keyImage)) {}
  virtual ~CKeyImageHelper() = default;
  virtual std::shared_ptr<CKeyImagePart> GetKeyImage() const { return m_keyImage; }

  // A new cell (flags 0, 0, 1) at the index from the image, added with its graphics.
  bool CellFromImage(const SShownImage& image, int index);
  // The image's graphics under (series, image UID, index), replacing what was there.
  bool StoreImageGraphics(const SShownImage& image, int index, const std::wstring& imageUid);
  // The graphics stored for the cell (by index, else by series and image alone).
  bool AttachCellGraphics(IKeyImageEnvelope& envelope, const PrintPageCell& cell);
  bool ApplyCellToImage(IKeyImageEnvelope& envelope, const PrintPageCell& cell);
  static void RaiseFrameCount(IKeyImageEnvelope& envelope, const GraffityList& graphics);
  bool IsListed() const { return m_keyImage && m_keyImage->IsListed(); }

 private:
  std::shared_ptr<CKeyImagePart> m_keyImage;
};
