/*
 * Turns a shown image into a print-page cell of the key image, and gives an envelope back the
 * graphics and display values kept for a cell. Graphics are held apart from the cell, under
 * series, image UID and cell index, so storing and looking up must use the same three values.
 */
#include "viewer/keyimages/key_image_helper.h"

bool CKeyImageHelper::CellFromImage(const SShownImage& image, int index) {
  if (!m_keyImage) return false;
  PrintPageCell cell;
  cell.index = index;
  cell.studyUid = image.studyUid;
  cell.seriesUid = image.seriesUid;
  cell.imageUid = image.imageUid;
  cell.imageStudyUid = image.imageStudyUid.empty() ? image.seriesStudyUid : image.imageStudyUid;
  cell.display = image.display;
  cell.display.sopClassUid = image.sopClassUid;
  // A single-frame image is stored as 0 frames, so 1 becomes 0 and 12 stays 12; the document
  // writer splits a frame number off the UID when this is above 0.
  cell.display.frameCount = image.numberOfFrames < 2 ? 0 : image.numberOfFrames;
  m_keyImage->AddCell(cell);
  StoreImageGraphics(image, index, image.imageUid);
  return true;
}

bool CKeyImageHelper::StoreImageGraphics(const SShownImage& image, int index,
                                         const std::wstring& imageUid) {
  if (!m_keyImage || image.graphics.empty() || imageUid.empty()) return false;
  m_keyImage->m_graphics.GetList(SGraffityKey::PageCell(image.seriesUid, imageUid, index)) =
      image.graphics;
  return true;
}

bool CKeyImageHelper::AttachCellGraphics(IKeyImageEnvelope& envelope, const PrintPageCell& cell) {
  if (!m_keyImage) return false;
  const CGraffityPageRelation& graphics = m_keyImage->m_graphics;
  const GraffityList* list =
      &graphics.FindList(SGraffityKey::PageCell(cell.seriesUid, cell.imageUid, cell.index));
  // The document writer files graphics in presentation states by image alone, without a cell
  // index, so this second lookup is needed for them.
  if (list->empty()) list = &graphics.FindList(SGraffityKey::Image(cell.seriesUid, cell.imageUid));
  if (list->empty()) return false;
  envelope.ReceiveGraphics(*list, m_keyImage->m_printPageVersion <= 0);
  RaiseFrameCount(envelope, *list);
  return true;
}

void CKeyImageHelper::RaiseFrameCount(IKeyImageEnvelope& envelope, const GraffityList& graphics) {
  for (const CGraffity& graphic : graphics) {
    const int frame = envelope.FrameIndexOf(graphic);
    // The bound is raised and not lowered: from 4, frame 6 makes it 6 and frame 2 leaves it.
    if (frame > envelope.GetFrameBound()) envelope.SetFrameBound(frame);
  }
}

bool CKeyImageHelper::ApplyCellToImage(IKeyImageEnvelope& envelope, const PrintPageCell& cell) {
  if (!m_keyImage) return false;
  envelope.ApplyDisplayState(cell.display);
  return true;
}
