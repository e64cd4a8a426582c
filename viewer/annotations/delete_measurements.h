// The commands that remove every measurement and label of the images on the current page
// (32782, "Delete All") or of the whole document (65396, DELETE_ALL_ANNOTATIONS_IN_SERIES),
// announcing each removed record.
#pragma once

#include <cstdint>

#include "viewer/annotations/measurement_graphic.h"
#include "viewer/scene/command.h"

// What the commands need of the study document (the main image views' document).
class IMeasurementDocument {
 public:
  virtual ~IMeasurementDocument() = default;
  // Columns times rows of the page's tiling.
  virtual int GetCellsPerPage() = 0;
  virtual int GetPageIndex() = 0;
  virtual int GetImageCount() = 0;
  // The records of image `index` of the document (null for an empty slot).
  virtual IGraffityOwner* GetImageOwner(int index) = 0;
  // The first view (null without one).
  virtual IMeasurementView* GetFirstView() = 0;
  // The plain application event that makes the views update.
  virtual void SendUpdate() = 0;
};

inline constexpr std::uint32_t kDeleteAllOnPageCommand = 32782;
inline constexpr std::uint32_t kDeleteAllInSeriesCommand = 65396;

class CDeleteCmd : public CCommandID {
 public:
  CDeleteCmd(IMeasurementDocument* document, std::uint32_t id = kDeleteAllOnPageCommand,
             CCommandList* group = nullptr);
  // Does the whole work at once; the command never becomes running.
  void ThreadProc() override;

 private:
  IMeasurementDocument* m_document;
};

class CDeleteAllCmd : public CCommandID {
 public:
  explicit CDeleteAllCmd(IMeasurementDocument* document);
  void ThreadProc() override;

 private:
  IMeasurementDocument* m_document;
};
