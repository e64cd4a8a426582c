// A slice whose pixels the viewer made itself: a local image record's memory served by a file
// record of its own, read by the rest of the viewer exactly as a cached image. It may own a
// control section of attributes ("Image ID", "ncdimage", "Study ID Number").
#pragma once

#include <memory>
#include <string>

#include "viewer/foundation/control_section.h"
#include "viewer/model/local_image_ctrl.h"
#include "viewer/model/slice.h"

class CFileInfo;

class CLocalSlice : public CSlice {
 public:
  explicit CLocalSlice(const SServerZavazuInfo& location);
  ~CLocalSlice() override;

  // The slice from the record, with the study information (loader, study, frame offset,
  // identity, image index and the two study identifiers). False for a bit depth of 0.
  virtual bool InitFromLocalImage(const SLocalImageCtrl& ctrl, const SImageIdentity& study);
  virtual CControlSectionModel* GetControlSection() const { return m_ownedSection.get(); }
  // Takes the section; image id "Image ID", server image id "ncdimage", and "Study ID Number"
  // while the slice has no study id.
  virtual void SetControlSection(std::unique_ptr<CControlSectionModel> section);
  // A copy with its own pixels and control section; none without pixel data.
  virtual std::unique_ptr<CLocalSlice> Clone();
  // The source's pixels and attributes (no rescale), with its study information.
  virtual bool InitFromSlice(CSlice& source);
  // The source less the mask as signed 16-bit samples (8-bit sources widened, differences
  // saturated); a mask of another size leaves the source's samples.
  virtual bool InitAsDifference(CSlice& source, CSlice& mask);
  // The image date with the image time; a date alone at midnight, a time alone on
  // 1899-12-30. Nothing set without either.
  virtual void GetAcquisitionDateTime(DateValue& out, bool& hasDate, bool& hasTime) const;
  // Writes "Image ID" into the control section (made when there is none).
  virtual void SetImageID(const std::wstring& id);
  virtual void SetImageTime(const DateValue& time);
  virtual void SetImageDate(const DateValue& date);

  bool GetImageDate(DateValue& out) const override;
  bool GetImageTime(DateValue& out) const override;
  double GetRecommendedFrameRate() const override { return 0.0; }
  // As the slice's, with a copy of the other's control section instead of a shared one.
  void CopyDisplayStateFrom(const CImageModel& other) override;
  // Deletes the owned section, then unloads.
  void Unload() override;

  const std::wstring& GetTitle() const { return m_title; }
  int GetSecondIndex() const { return m_secondIndex; }
  // The per-image option value of the record (1 by default).
  virtual int GetImageOption() const { return m_option; }
  bool IsFirstUpdateDone() const { return m_firstUpdateDone; }
  // The pixel memory's byte size; 0 without pixels.
  std::uint32_t GetPixelBytes();

 protected:
  // Never the cache factory's: the slice serves itself.
  IFileCache* GetCache() override { return nullptr; }
  // The display update: clears the first-update flag, then updates geometry and bitmaps.
  virtual void UpdateDisplay();
  // Geometry the first update takes (nothing here; a computed slice reads its volume).
  virtual void UpdateFirstGeometry() {}
  void SetFirstUpdateDone(bool on) { m_firstUpdateDone = on; }
  // Resizes the pixel layer (its bytes kept up to the smaller size); false on failure.
  bool ResizePixels(std::uint32_t bytes);
  // The pixel layer, or null.
  CLayer* GetPixelLayer();
  // Fills a record from a slice: numbers, id, size, format, position, spacing and a copy of
  // its pixels; with rescale also slope, intercept, the image date and the option value.
  static bool FillRecordFrom(CSlice& source, SLocalImageCtrl& ctrl, bool rescale);
  void SetPlacement(const CSlicePosition& position, double spacingX, double spacingY);
  // Takes the section as the slice's control section without reading it.
  void KeepControlSection(std::unique_ptr<CControlSectionModel> section);

 private:
  void DropOwnedSection();

  std::unique_ptr<CFileInfo> m_record;
  DateValue m_imageDate{0, DateStatus::valid};
  DateValue m_imageTime{0, DateStatus::valid};
  std::unique_ptr<CControlSectionModel> m_ownedSection;
  std::wstring m_title;
  int m_secondIndex = -1;
  int m_option = 1;
  bool m_firstUpdateDone = false;
};

// The pixels of a slice as its pixel function reads them (the local copy, else the source
// layer), at most one frame; empty without loaded pixels.
std::vector<std::uint8_t> CopySlicePixels(CSlice& slice);
