// The momentary 1:1 zoom (33012): while it is held (Shift in the image view) the view shows
// its images at zoom 1, then the zoom it found comes back. One momentary zoom at a time.
#pragma once

#include <cstdint>

#include "viewer/scene/command.h"

class CZor2Doc;
class CZor2View;

class CZoom1MomentaryCmd : public CCommand {
 public:
  static constexpr std::uint32_t kId = 33012;

  CZoom1MomentaryCmd(CZor2Doc* document, CZor2View* view) : m_document(document), m_view(view) {}

  std::uint32_t GetCommandID() override { return kId; }
  bool IsActive() override;
  // Press: zoom 1 unless the current image is at 1 or more.
  void ThreadProc() override;
  // Release: the saved zoom and command states come back.
  void RestoreCursor() override;

 private:
  CZor2Doc* m_document;
  CZor2View* m_view;
};
