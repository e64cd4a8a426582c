// One series of a loaded study: the frame list of its base with a second index by image key,
// presentation states and lists kept per key until their image arrives, clones, visibility,
// loading from the study, the load-by-location order, the representative frame and the stack
// geometry with its reformat checks; and what the layout code asks of a series (its base
// series and part, its kind, readiness and layout data, and its answers to the hanging
// features).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "viewer/foundation/date_time.h"
#include "viewer/model/geometry.h"
#include "viewer/model/sequence_layout_data.h"
#include "viewer/model/series_impl.h"
#include "viewer/model/suv_measurement.h"

class CControlSectionModel;
class CStudyEnvelope;
class CRegionGrowMeasurement;
class CSlice;
class CSlicePosition;

// A palette request to a series or a slice: mode, then the event's second, first and third
// values.
struct SPaletteRequest {
  int mode = 0;
  int second = 0;
  int first = 0;
  int third = 0;
  bool operator==(const SPaletteRequest&) const = default;
};

// What the series asks of a view: its current frame and the patient point of a view point.
class ISeriesView {
 public:
  virtual ~ISeriesView() = default;
  virtual int GetCurrentFrameIndex() const = 0;
  virtual S3dPoint ViewToPatient(double x, double y) const = 0;
};

// The threshold region request: the measurement, the view whose current frame is the seed
// frame, the seed in frame pixels and the threshold (0: the seed's value).
struct SThresholdRegionRequest {
  CRegionGrowMeasurement* measurement = nullptr;
  const ISeriesView* view = nullptr;
  int x = 0;
  int y = 0;
  double threshold = 0;
};

// The nearest-image result: the image index, the slice's projection and the distance.
struct SNearestImage {
  int index = -1;
  S2dPoint position;
  int x = 0;
  int y = 0;
  double distance = 0;
};

// A presentation state kept for an image key until the image arrives.
struct CImagePresentationState {
  SPalette palette;
  double zoom = 1.0, panX = 0.5, panY = 0.5;
  bool flag = false;
};

// The visibility record shared with the views: the two shown flags.
struct SSequenceVisibilityInfo {
  bool shown[2] = {false, false};
};

class CSequence : public CSequenceImpl {
 public:
  explicit CSequence(const SServerZavazuInfo& server = SServerZavazuInfo(), bool creatorFlag = false);
  ~CSequence() override;

  // ---- what the layout code asks ----
  // The series a split part belongs to, or the series itself.
  virtual CSequence* GetBaseSeries() { return this; }
  // Above zero for a part of a split series.
  virtual int GetPartNumber() const { return 0; }
  virtual CStudyEnvelope* GetStudy() const { return GetStudyEnvelope(); }
  virtual int GetKindCode() const { return 0; }
  virtual bool IsReady() const { return true; }
  virtual std::wstring GetIdentifier() const { return General().GetSeriesInfo().Text(L"Series UID"); }
  using CSequenceImpl::GetLayoutData;
  // The series' own layout data (show command, window, page grid, zoom, used flag).
  virtual void GetLayoutData(CSequenceLayoutData* out) const { *out = m_layoutData.data; }
  // The palette-request operation; a fusion series' own request operation.
  virtual void RequestPalette(const SPaletteRequest& request, bool flag) {
    (void)request;
    (void)flag;
  }
  virtual void RequestFusionPalette(const SPaletteRequest& request) { (void)request; }
  virtual int GetImageCount() const { return GetCount(); }
  virtual bool HasImage(int index) const { return GetImage(index) != nullptr; }
  // The slice of an image (null when none) and the refresh of one slice by the series' shared
  // renderer.
  virtual void* GetSliceAt(int index) const { return CSequenceImpl::GetSliceAt(index); }
  virtual void RefreshSlice(void* slice) { (void)slice; }
  virtual void SetPending(bool pending) { (void)pending; }
  virtual bool GetLoadByLocation() const { return IsLoadByLocation(); }
  virtual void SetDisplayState(int state, int flag) {
    (void)state;
    (void)flag;
  }
  // Per-feature answers behind CHangingFeatures::MatchesSequence and Score.
  virtual bool MatchesFeature(int index, const std::wstring& text) const {
    (void)index;
    (void)text;
    return false;
  }
  virtual int FeatureScore(int index, const std::wstring& text) const {
    (void)index;
    (void)text;
    return 0;
  }

  // ---- loading and the image list ----
  // Builds the series from a series description; true when it holds at least one image.
  virtual bool Load(const SSeriesCreationRecord& description);
  bool IsLoaded() const { return m_bLoaded; }
  // A new envelope for image index of the series' control data (not appended); null when
  // none is made.
  std::unique_ptr<CImageEnvelope> CreateImageEnvelope(int index);
  CImageEnvelope* AppendImage(int index);
  CImageEnvelope* FindImageByKey(const std::wstring& key) const;
  bool FindImagesByKey(const std::wstring& key, std::vector<CImageEnvelope*>& out,
                       bool& missing) const;
  // Appends an envelope for another image (a copy made from it with fromModel, else the
  // envelope itself, whose ownership passes to the series); an empty one without a model.
  CImageEnvelope* AddImage(std::unique_ptr<CImageEnvelope> model, bool fromModel);
  CImageEnvelope* PutImageAt(std::unique_ptr<CImageEnvelope> envelope, int index);
  void RemoveImages(int first, int last);
  void RemoveImageAt(int index) { RemoveImages(index, index + 1); }
  void SetImageCount(int count);
  bool RemoveImageEnvelope(CImageEnvelope* envelope);
  // Replaces the envelope at index (a placeholder) by a freshly created one.
  CImageEnvelope* ReplaceImage(int index, bool keepState);
  int GetUnreplacedImageCount() const { return GetCount() - static_cast<int>(m_replacedEnvelopes.size()); }
  int SwapImages(int i, int j);
  void SwapImagesByEnvelope(CImageEnvelope* a, CImageEnvelope* b);
  int CollectLoadedImages(std::vector<CImageEnvelope*>& out) const;
  int GetLoadedPrefixLength(int code, int start) const;
  int CountImagesWithDocumentType(const std::wstring& type) const;
  int GetRepresentativeFrame();
  virtual void SetLoadByLocation(bool on);
  bool IsLoadByLocation() const { return m_derivedFlag; }
  const std::vector<int>& GetDisplayOrder() const { return m_displayOrder; }
  bool IsMultiFrame() const { return General().GetSeriesInfo().multiFrame; }
  bool AnyImagePending() const;

  // An image that is not a document of class "DOC_A", "DOC_B" or "DOC_C", or one whose
  // "<class>_View" permission the owning study envelope holds.
  bool HasDocumentViewPermission(const CImageModel& image) const;

  // ---- clones ----
  std::unique_ptr<CSequence> Clone(int argument = 0);
  int NextCloneNumber();
  void CopyOwnerFrom(const CSequence& other);
  CSequence* GetCloneSource() { return m_cloneIndex != 0 && m_pCloneSource ? m_pCloneSource : this; }
  bool IsClone() const { return m_cloneIndex > 0; }
  bool IsNotClone() const { return m_cloneIndex == 0; }
  void ResetCloneCount() { m_nCloneCount = 0; }
  int GetCopyNumber() const { return m_nCopyNumber; }
  int GetCloneCount() const { return m_nCloneCount; }
  void MarkImagesChanged();

  // ---- presentation states and keyed lists per image key ----
  void AddPresentationState(const std::wstring& key, const CImagePresentationState& source);
  const CImagePresentationState* FindPresentationState(const std::wstring& key) const;
  void RemovePresentationState(const std::wstring& key);
  void ClearPresentationStates(bool resetPlaceholders);
  void AddKeyedList(const std::wstring& key, const std::vector<std::int64_t>& list);
  const std::vector<std::int64_t>* FindKeyedList(const std::wstring& key) const;
  void RemoveKeyedList(const std::wstring& key);

  // ---- series values ----
  int GetModalityCode() const override;
  bool GetSeriesDate(DateValue& out) const;
  bool GetSeriesTime(DateValue& out) const;
  std::wstring FormatSeriesText(int kind) const;
  std::shared_ptr<SSequenceVisibilityInfo> GetVisibilityInfo() const { return m_pVisibility; }
  bool IsShown() const { return m_pVisibility->shown[0] && m_pVisibility->shown[1]; }
  bool GetCreatorFlag() const { return m_bCreatorFlag; }
  void SuppressSectionWrite() { m_bNoSectionWrite = true; }
  void KeepPlaceholders() { m_bKeepPlaceholders = true; }
  int GetOwnerTag() const { return m_nOwnerTag; }
  void SetOwnerTag(int tag) { m_nOwnerTag = tag; }
  int GetSecondTag() const { return m_nSecondTag; }
  void SetSecondTag(int tag) { m_nSecondTag = tag; }
  int GetExtra() const { return m_nExtra; }
  void SetExtra(int v) { m_nExtra = v; }
  bool IsNotSpecialA() const { return !m_bSpecialA; }
  void MarkSpecialA() { m_bSpecialA = true; }
  void MarkSpecialB() { m_bSpecialB = true; }
  bool IsSpecialB() const { return m_bSpecialB; }
  // Texts of the series information.
  std::wstring GetLaterality() const { return General().GetSeriesInfo().Text(L"Laterality"); }
  std::wstring GetNcdSeries() const { return General().GetSeriesInfo().Text(L"ncdseries"); }
  std::wstring GetImageIdText() const { return General().GetSeriesInfo().Text(L"Image ID"); }
  std::wstring GetSeriesStudyUid() const { return General().GetSeriesInfo().Text(L"Series Study UID"); }
  std::wstring GetBodyPartExamined() const { return General().GetSeriesInfo().Text(L"Body Part Examined"); }
  bool IsCtSeries() const { return GetModalityCode() == 1; }
  bool IsUsSeries() const { return GetModalityCode() == 4; }
  // Overlays on every slice and on the image collection (command 8 and its visible flag).
  void ShowOverlays(bool show, int kind);
  // 0 to 1, 1 to 2, others to 0, handed to the image collection.
  void SetPresentationMode(int mode);
  // Adds 8 to the image collection's state word.
  void MarkImageCollection();
  // Every envelope refreshes, the removed ones too.
  void RefreshAllImages();
  bool AnyEnvelopeMarked() const;
  int GetMinimumQuality() const;
  int GetImageNumber(int index) const;
  bool AnyImageHeaderIncomplete() const;
  bool AreAllSlicesReady() const;
  // Fraction of the frames whose pixels are present; false when the series does not count.
  virtual bool GetLoadFraction(double& out) const;

  // ---- geometry ----
  double ComputeAverageSpacing();
  double GetAverageSpacing();
  void ResetGeometryCache() { m_derivedValue1 = 0; }
  double GetEndToEndSpacing() const;
  double ComputeSliceGap();
  double GetSliceGap();
  void InvalidateGap() { m_derivedValue2Stale = true; }
  double GetSliceThickness() const;
  bool AreImagesCollinear() const;
  bool HasSameOrientation() const;
  bool HasSameOrientationLoaded() const;
  bool AreAllImagesAxial(bool acceptCode3) const;
  int GetDominantPlane() const;
  bool HasMixedDisplayState() const;
  int FindNearestImage(const S3dPoint& point, SNearestImage* out) const;
  int FindNearestImageToPoint(const ISeriesView& view, double x, double y, SNearestImage* out) const;
  int FindNearestImageToLine(const S3dPoint& a, const S3dPoint& b) const;
  int FindNearestImageByLocation(double location, bool sourceHasNoLocation) const;
  std::uint32_t GetTotalImageBytes() const;
  std::int64_t GetTotalPixelBytes() const;
  std::int64_t GetTotalPixelMemory() const;
  const CSlicePosition* GetPositionRecord(int index) const;
  const CSlicePosition* GetAcquiredPositionRecord(int index) const;
  bool MeasureThresholdRegion(const SThresholdRegionRequest& request);

  // ---- reformat checks (the message is set only on failure) ----
  bool HasEnoughImages(std::wstring& message) const;
  bool CheckReformatSource(std::wstring& message, bool checkPlanes) const;
  bool CanReformat(std::wstring& message) const;
  bool CanReformatAxial(std::wstring& message) const;
  CSequence* CheckReformat(int kind, std::wstring& message);

  void Reset() override;

  // ---- series attributes and view state ----
  // Copies header attributes of a slice whose header arrived into the series (contrast,
  // contrast agent, diffusion b value, SOP class, laterality; the attenuation flag from the
  // first image only). Nothing for a slice that is not the series' image at its index.
  void OnMetaDataLoaded(CSlice* slice);
  // Marked as holding documents, a first image described "Documents reformatted" (any case),
  // or the base's test of the first image.
  bool IsDocumentsReformatted() const override;
  bool IsMprLocalizer() const;
  bool IsReconstructionLocalizer() const;
  bool IsRotatingMip() const;
  bool IsNotOriginalPrimary() const;
  bool IsSavedVisualizationState() const;
  bool IsLucernaSnapshots() const { return General().GetSeriesInfo().Text(L"series id alias") == L"Lucerna snapshots"; }
  bool IsSfpsSeries() const { return General().GetCreationRecord().keyValues.count(L"SFPS") != 0; }
  bool IsPlainSeries() const { return !IsDocumentsReformatted() && !IsClone(); }
  bool IsNotDerivedOrClone() const {
    return !IsClone() && !IsDocumentsReformatted() && !IsReconstructionLocalizer() && !IsRotatingMip();
  }
  // "AttenCorr.txt" beside the program lists the corrected series by "ncdseries" (any case);
  // else the series' "Attenuation Corrected Flag".
  bool IsAttenuationCorrected() const;
  bool GetAttenuationFlag() const { return m_acFlag; }
  // "Reformatted <kind>" from the modality and dominant plane; the images become derived
  // reconstruction localizers.
  void NameAsReformatted();
  void NameAsRotatingPetMip();
  void MarkDocumentsReformatted();
  void MarkImagesReformatted();
  // The first image is a PT image in "BQML".
  bool IsSuvCapable() const;
  bool CanComputeSuv(int kind) const;
  void SetSuvMeasurement(const CSUVMeasurement& measurement);
  CSUVMeasurement GetSuvMeasurement() const;
  // From section "View" of the series control data: a manual window C - W to C + W ("Palette
  // Center", "Palette Width"; MR series take the automatic window) and "Zoom".
  void LoadViewState(SPalette& palette, double& zoom) const;
  // "Series order", "series id alias", "series id number", "MF" and the first image's palette
  // as "GL window"; only for index 0, into the given or the remembered section.
  void WriteSeriesSection(CControlSectionModel* section, int index);

  // ---- saving to the server ----
  // False for a study of a remote repository; else whether any image carries the save mark.
  bool HasImagesToSave() const;
  int CountImagesToSave() const;
  // Index 1 or more: that image; smaller: every image.
  void SetImageSaveMark(bool on, int index);
  // A new series UID from the UID manager when there is none; every envelope takes it.
  bool AssignSeriesUid();
  // The marked images as length-prefixed DICOM objects (a 32-bit little-endian count, then
  // the object). A marked image that fails to encode fails the encoding (texts 31128 and
  // 31010): nothing is posted and the marks stay. noPump: no window messages between images.
  bool EncodeFrames(bool noPump);
  // Posts the encoded images with "modifystudycontent" (saveScannedDoc or saveQuentaSeries);
  // success clears the marks and the buffer, a failure keeps both (a retry posts the same
  // bytes). A save asked while one runs answers false.
  bool SaveToServer(bool flag, bool noPump);
  const std::vector<std::uint8_t>& GetEncodedFrames() const { return m_frames; }
  // "PR WINDOW <series index>", for a clone "PR WINDOW <index> COPY <copy number>".
  std::wstring GetPrWindowName() const;
  // The image collection's "VDSLOPE" property: "0.0" or "1.0".
  void SetVdSlope(bool zero);

 protected:
  // The envelope of a slice made for image index (a CImageEnvelope here).
  virtual std::unique_ptr<CImageEnvelope> MakeImageEnvelope(std::unique_ptr<CSlice> slice, int index);
  // The images that the model's image-listing operation returns (every image here).
  virtual std::vector<const CSlice*> ListImagesForPlane() const;
  void EnterIndexes(CImageEnvelope* envelope);
  void RebuildLocationOrder();

 private:
  struct SKeyLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };

  void* m_pOwnSection = nullptr;
  int m_nOwnerTag = 0;
  bool m_bLoaded = false;
  bool m_bNoSectionWrite = false;
  bool m_bKeepPlaceholders = false;
  int m_nCopyNumber = 0;
  int m_nCloneCount = 0;
  CSequence* m_pCloneSource = nullptr;
  bool m_bCloneFlag = false;
  int m_nSecondTag = 0;
  int m_nRepresentativeFrame = -1;
  std::vector<std::uint8_t> m_frames;
  bool m_saving = false;
  bool m_acFlagRead = false;
  bool m_acFlag = false;
  std::unique_ptr<CSUVMeasurement> m_suv;
  bool m_resetDeferred = false;
  std::shared_ptr<SSequenceVisibilityInfo> m_pVisibility;
  bool m_bCreatorFlag = false;
  std::map<std::wstring, CImageEnvelope*, SNoCaseLess> m_imagesByKey;
  bool m_bSpecialA = false;
  bool m_bSpecialB = false;
  int m_nExtra = 0;
  DateValue m_seriesTime;
  DateValue m_seriesDate;
  std::vector<CImageEnvelope*> m_removedImages;
  bool m_bWithDocuments = false;
  std::map<std::wstring, std::pair<std::unique_ptr<CImagePresentationState>, bool>> m_presentationStates;
  std::map<std::wstring, std::unique_ptr<std::vector<std::int64_t>>> m_keyedLists;
};

inline bool CHangingFeatures::MatchesSequence(const CSequence& series) const {
  for (int i = 0; i < kCount; ++i)
    if (m_set[i] && i != kStudyIndex && !series.MatchesFeature(i, m_text[i])) return false;
  return true;
}

inline int CHangingFeatures::Score(const CSequence& series) const {
  int score = 0;
  for (int i = 0; i < kCount; ++i)
    if (m_set[i] && i != kStudyIndex) score += series.FeatureScore(i, m_text[i]);
  return score;
}
