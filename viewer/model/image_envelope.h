// The display state of one frame of a series (pan, zoom, view rectangle, description,
// derivation label, key-image flag) around the frame's image, which it owns. The series reach
// their frames' pixels, palettes and readiness through the envelope.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/cache/server_info.h"
#include "viewer/foundation/date_time.h"
#include "viewer/model/model_helpers.h"
#include "viewer/model/palette.h"

class CControlFileModel;
class CControlSection;
class CControlSectionModel;
class CGraffity;
class CImageModel;
class CStudyEnvelopeModel;
class CStudyModel;
class IOverlayLayer;
class CSlice;
class CSlicePosition;
class CSequenceImpl;
class SliceBitmap;

// The loaded frames' merged value distribution: the range over all frames and a histogram of
// 1024 bins between them.
struct SSeriesPixelDistribution {
  static constexpr int kBins = 1024;
  double minimum = 0;
  double maximum = 0;
  std::vector<std::int64_t> bins = std::vector<std::int64_t>(kBins, 0);
  std::int64_t count = 0;
  void Clear() {
    minimum = maximum = 0;
    bins.assign(kBins, 0);
    count = 0;
  }
  // The bin of a value between the range (fixed point; values outside go to the end bins).
  struct SBinner {
    explicit SBinner(const SSeriesPixelDistribution& d)
        : low(static_cast<std::int64_t>(d.minimum)),
          scale(d.maximum > d.minimum
                    ? static_cast<std::uint64_t>(double(kBins) / (d.maximum - d.minimum) * 4294967296.0)
                    : 0) {}
    int operator()(std::int64_t v) const {
      if (v <= low) return 0;
      const std::uint64_t bin = (std::uint64_t(v - low) * scale) >> 32;
      return bin >= std::uint64_t(kBins) ? kBins - 1 : static_cast<int>(bin);
    }
    std::int64_t low;
    std::uint64_t scale;
  };
  // The window between the head and tail shares of the samples (each in 0..1).
  void Window(double headShare, double tailShare, double& low, double& high) const;
};

// One frame's value image at a sampled size for the threshold region measurement.
class IRegionFrame {
 public:
  virtual ~IRegionFrame() = default;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  // Millimetres per pixel (0 when unknown).
  virtual double GetPixelSpacing() const = 0;
  // Fills width x height values (rows from the top); false when the frame offers none.
  virtual bool GetValueImage(int width, int height, std::vector<std::int32_t>& out) = 0;
};

// Where an envelope's image comes from: the study file's section store, the study model that
// maps the series ordinal to its series, the zero-based series and image indices, two texts
// naming the study object that made the record, and the series.
struct SImageOwnerRecord {
  CControlFileModel* sectionStore = nullptr;
  CStudyEnvelopeModel* studyModel = nullptr;
  std::int32_t value = 0;
  std::int32_t seriesIndex = -1;
  std::int32_t seriesOrdinal = -1;
  std::int32_t imageIndex = -1;
  std::wstring textA, textB;
  CSequenceImpl* series = nullptr;
};

// The study-file section keys of an image and of its overlays, from zero-based indices:
// "IMAGE#s#i" and "OVERLAY#s#i#o" with one-based numbers.
std::wstring FormatImageOwnerKey(int seriesIndex, int imageIndex);
std::wstring FormatOverlayOwnerKey(int seriesIndex, int imageIndex, int overlayIndex);

// The identifiers RewriteDicom puts into an image's DICOM bytes (empty: kept).
struct SDicomIdentifiers {
  std::wstring studyUid, modality, seriesDescription, seriesUid, sopUid;
  // A SOP instance UID is ensured (the given one, else a new one where there is none).
  bool ensureSopUid = false;
};

class CImageEnvelope {
 public:
  explicit CImageEnvelope(std::unique_ptr<CImageModel> image = nullptr);
  virtual ~CImageEnvelope();
  CImageEnvelope(const CImageEnvelope&) = delete;
  CImageEnvelope& operator=(const CImageEnvelope&) = delete;

  CImageModel* GetImage() const { return m_image.get(); }
  // The image when it is a CSlice.
  CSlice* GetSlice() const;
  // An empty placeholder envelope (a series position whose image is missing).
  virtual bool IsEmptyPlaceholder() const { return false; }
  // The image is a real image, not a placeholder.
  virtual bool IsRealImage() const;

  // Tells the image that its envelope is gone and marks the envelope detached.
  virtual void Detach();
  bool IsDetached() const { return m_detached; }

  // The series that holds the envelope (not owned).
  CSequenceImpl* GetOwnerSeries() const { return m_owner; }
  void SetOwnerSeries(CSequenceImpl* series) { m_owner = series; }

  // ---- display state ----
  void SetPanCentre(double x, double y) {
    m_panX = x;
    m_panY = y;
  }
  double GetPanX() const { return m_panX; }
  double GetPanY() const { return m_panY; }
  // Within the zoom limits; a non-finite zoom gives 1. A change of more than a thousandth
  // clears the zoom anchor.
  void SetZoom(double zoom);
  double GetZoom() const { return m_zoom; }
  void SetZoomFactor(double factor) { m_zoomFactor = factor; }
  double GetZoomFactor() const { return m_zoomFactor; }
  // Re-centres the pan at (0.5, 0.5) whether on or off (the series' and print pages' form).
  void SetFitToWindow(bool on);
  bool GetFitToWindow() const { return m_fitToWindow; }
  void SetPendingChange(bool on) { m_pendingChange = on; }
  bool GetPendingChange() const { return m_pendingChange; }
  // Moves the pan by pixels of the image (PanBy takes view pixels).
  void Pan(double dx, double dy);
  void SetDescription(const std::wstring& text) { m_description = text; }
  const std::wstring& GetDescription() const { return m_description; }
  // The image must be stored on the server (a series upload encodes the marked images).
  void SetSaveMark(bool on) { m_saveMark = on; }
  bool HasSaveMark() const { return m_saveMark; }
  // A DICOM object already encoded for the image (posted as it is); empty for none.
  void SetEncodedObject(std::string bytes) { m_encodedObject = std::move(bytes); }
  const std::string& GetEncodedObject() const { return m_encodedObject; }
  void SetSeriesUid(const std::wstring& uid) { m_seriesUid = uid; }
  // The given series UID, else the source series' UID, else the series' own, else empty.
  std::wstring GetSeriesUid() const;
  // The label that names how the frame was derived ("MIP", "Curved", "3D", ...).
  void SetDerivationLabel(const std::wstring& text) { SetReformatLabel(text); }
  const std::wstring& GetDerivationLabel() const { return m_derivationLabel; }
  void SetKeyImage(bool on) { m_keyImage = on; }
  bool IsKeyImage() const { return m_keyImage; }
  void SetDisplayMode(int mode) { m_displayMode = mode; }
  int GetDisplayMode() const { return m_displayMode; }
  void SetViewRect(const plat::ui::Rect& rect) { m_viewRect = rect; }
  const plat::ui::Rect& GetViewRect() const { return m_viewRect; }
  void SetFlag(bool on) { m_flag = on; }
  bool GetFlag() const { return m_flag; }
  void SetGroupWord(std::int32_t word) { m_groupWord = word; }
  std::int32_t GetGroupWord() const { return m_groupWord; }
  void SetFrameValue(std::int32_t value) { m_frameValue = value; }
  std::int32_t GetFrameValue() const { return m_frameValue; }
  void SetCloneIndex(std::int32_t index) { m_cloneIndex = index; }
  std::int32_t GetCloneIndex() const { return m_cloneIndex; }
  void SetChangedMark(bool on) { m_changed = on; }
  bool GetChangedMark() const { return m_changed; }
  // Pan, zoom, view rectangle, display mode and fit flag go to the other envelope.
  virtual void CopyDisplayStateTo(CImageEnvelope& other) const;
  // A new envelope for another frame made from this one (its display state, no image).
  virtual std::unique_ptr<CImageEnvelope> CopyForFrame(int index) const;

  // ---- view geometry ----
  // Views place, zoom and pan the image through these. The zoom is display pixels per image
  // pixel (0: not set yet); the pan centre is the image point (fractions of its width and
  // height) at the view's centre. A point of (kNoPoint, kNoPoint) stands for no point.
  static constexpr int kNoPoint = 2147483647;
  // The view state one envelope hands another.
  struct SViewState {
    bool notFit = false;
    double zoom = 0;
    double zoomAnchor = 0;
    double panCentreX = 0.5, panCentreY = 0.5;
    std::int32_t viewWidth = 0, viewHeight = 0;
    bool hasRect = false;
    // The visible part in the image's stored orientation (before its turn and flips).
    plat::ui::Rect rect{0, 0, 0, 0};
  };
  // The limits of the pan centre along both axes.
  struct SPanLimits {
    double minX = 0, maxX = 1, minY = 0, maxY = 1;
  };
  void GetPanCentre(double& x, double& y) const {
    x = m_panX;
    y = m_panY;
  }
  bool IsFitToView() const { return m_fitToWindow; }
  // Setting it re-centres the pan.
  virtual void SetFitToView(bool on);
  double GetFitZoom() const;
  double GetZoomAnchor() const { return m_zoomAnchor; }
  void SetZoomAnchor(double anchor) { m_zoomAnchor = anchor; }
  double GetScaleTriple1() const { return m_scale[0]; }
  double GetScaleTriple2() const { return m_scale[1]; }
  double GetScaleTriple3() const { return m_scale[2]; }
  void SetScaleTriple(double a, double b, double c) {
    m_scale[0] = a;
    m_scale[1] = b;
    m_scale[2] = c;
  }
  plat::ui::Size GetViewSize() const { return {m_viewWidth, m_viewHeight}; }
  void SetViewSize(int width, int height) {
    m_viewWidth = width;
    m_viewHeight = height;
  }
  // The image's rectangle in a view of the size: fitted, or at the zoom about the pan centre.
  virtual plat::ui::Rect LayoutForView(int viewWidth, int viewHeight, bool fit);
  // Fitted, grown to fill the view or at the zoom; never an empty strip at the right or bottom
  // of an image larger than the view; a smaller one at the top-left corner.
  virtual plat::ui::Rect LayoutInView(int viewWidth, int viewHeight, bool fit, bool fillOnly);
  // At the top-left corner when the zoomed image fits the view, else LayoutInView.
  virtual plat::ui::Rect LayoutCentred(int viewWidth, int viewHeight, bool fillOnly);
  // The image size times the zoom (rounded); the native size while the zoom is not set.
  plat::ui::Size GetZoomedSize() const;
  // The view size in image pixels (limited to the image while fitted).
  plat::ui::Size GetVisibleExtent() const;
  // The visible image pixels around the pan centre.
  plat::ui::Rect GetVisibleRect() const;
  // The part of the image to draw (image pixels), clipped to the image.
  plat::ui::Rect GetSourceRect() const;
  // Pans by view pixels (a fitted image stops being fitted first).
  void PanBy(double dx, double dy);
  // Multiplies the zoom, about the view point when one is given.
  bool ZoomBy(double factor, int x = kNoPoint, int y = kNoPoint);
  // Wheel steps: without a point each step widens the image by one display pixel; about a
  // point each step is a thousandth.
  bool ZoomSteps(int steps, int x = kNoPoint, int y = kNoPoint);
  // The image point under the view point stays under it.
  bool ZoomAboutPoint(double zoom, int x, int y);
  plat::ui::Point MapPoint(int x, int y) const { return {x, y}; }
  SViewState GetViewState() const;
  void SetViewState(const SViewState& state);
  // The view state and, when set in the other, the scale triple.
  void CopyViewStateFrom(const CImageEnvelope& other);
  // Shows the image rectangle (image pixels) in the view of the given size (the current one
  // for 0 by 0): the zoom that fits it, centred on it.
  void ShowImageRect(const plat::ui::Rect& rect, int viewWidth, int viewHeight);
  // The visible part as a per-mille rectangle of the image, and showing one.
  plat::ui::Rect GetDisplayPerMille() const;
  void SetDisplayPerMille(const plat::ui::Rect& perMille);
  // Zoom and pan from a physical display size: needs a positive physical size and equal,
  // positive pixel spacings.
  bool ApplyPhysicalScale(double displaySize, double offsetX, double offsetY, double physicalSize);
  // The zoom limits of a 3D series (the image never smaller than the view, the view never past
  // an image edge) instead of the plain ones.
  virtual bool UsesVolumeLimits() const { return false; }
  // A hook for subclasses to change the pan limits.
  virtual void AdjustPanLimits(int zoomedWidth, int zoomedHeight, int viewWidth, int viewHeight,
                               SPanLimits& limits) {
    (void)zoomedWidth, (void)zoomedHeight, (void)viewWidth, (void)viewHeight, (void)limits;
  }
  // The pixel spacing (columns, rows; 0 unknown).
  virtual double GetSpacingX() const;
  virtual double GetSpacingY() const;
  bool HasPixelSpacing() const { return GetSpacingX() != 0 && GetSpacingY() != 0; }
  // The image's main bitmap for a source and destination rectangle pair: sets the zoom when it
  // is still unset and marks the image drawn and viewed; null without an image.
  virtual SliceBitmap* RenderBitmap(const plat::ui::Rect& source, const plat::ui::Rect& destination);
  // The main bitmap as it is (null without an image).
  SliceBitmap* GetBitmap() const;
  bool GetDrawnFlag() const { return m_drawn; }
  bool GetViewedFlag() const { return m_viewed; }
  void SetViewedFlag(bool on) { m_viewed = on; }

  // ---- binding to an image of the study file ----
  // Makes the envelope's image from the image's section of the study file (through the data
  // factory), copies the series' values, builds FULL_INFO and loads the image's overlays when
  // its first overlay section exists. False, and unbound, without section store, section or
  // image.
  virtual bool BindToImage(const SImageOwnerRecord& record, int loadArgument);
  const SImageOwnerRecord& GetOwnerRecord() const { return m_ownerRecord; }
  int GetSeriesIndex() const { return m_ownerRecord.seriesIndex; }
  int GetSeriesOrdinal() const { return m_ownerRecord.seriesOrdinal; }
  int GetImageIndex() const { return m_ownerRecord.imageIndex; }
  // Drops the image, the sections and the DICOM bytes (their length with them).
  virtual void Reset();
  // A new envelope on the same image section with this display state and texts, marked as a
  // copy; null without series or image.
  virtual std::unique_ptr<CImageEnvelope> Clone(int loadArgument) const;
  // The record's series index for the series (the series' own index, else the record's).
  virtual void FixOwnerSeriesIndex(SImageOwnerRecord& record, const CSequenceImpl* series) const;
  // The display values, the image's settings and the source series of the other envelope.
  virtual void CopyFrom(const CImageEnvelope& other);
  // Pan, zoom, scale triple, view size, anchor, fit, series values, frame rectangle, status,
  // reformat label, series UID and texts, date, slice value, owner record and viewed flag.
  void CopyDisplayValues(const CImageEnvelope& other);
  // The study the image belongs to and the parameters its image is made from.
  CStudyModel* GetStudy() const { return m_study; }
  void SetStudy(CStudyModel* study);
  const SServerZavazuInfo& GetImageParams() const { return m_imageParams; }
  void SetImageParams(const SServerZavazuInfo& params) { m_imageParams = params; }
  // The series an image was derived from (null: the series itself).
  CSequenceImpl* GetSourceSeries() const { return m_sourceSeries; }
  void SetSourceSeries(CSequenceImpl* series) { m_sourceSeries = series; }
  void SetSectionStore(CControlFileModel* store) { m_sectionStore = store; }
  CControlFileModel* GetSectionStore() const { return m_sectionStore; }
  bool IsCopy() const { return m_isCopy; }
  bool GetFromRemoteRepository() const { return m_fromRemoteRepository; }

  // ---- information sections ----
  // FULL_INFO again: the image section's non-empty entries (less "Image File"), then the
  // series section's.
  virtual void SaveInfo();
  // The image section's current values into FULL_INFO.
  virtual void RefreshInfo();
  virtual void CopyPixelSpacing(const std::wstring& defaultText = std::wstring());
  virtual void AddSeriesInfo();
  CControlSectionModel* GetImageSection() const { return m_imageSection; }
  CControlSection* GetFullInfo() const { return m_fullInfo.get(); }
  // "Contrast agent" of the image, else the series' text copied at binding.
  std::wstring GetContrastAgent();
  // "Series Date Time" of the image section into the value (unchanged without a section); true
  // when it is valid.
  bool GetSeriesDateTime(DateValue& value) const;
  // The label and its kind: "MIP" 1, "Curved" 2, "3D" 3, anything else 0 (case-sensitive).
  void SetReformatLabel(const std::wstring& label);
  const std::wstring& GetReformatLabel() const { return m_derivationLabel; }
  int GetReformatKind() const { return m_reformatKind; }
  bool IsNotReformatted() const { return m_reformatKind == 0; }
  bool IsMip() const { return m_reformatKind == 1; }
  bool IsCurved() const { return m_reformatKind == 2; }
  bool Is3d() const { return m_reformatKind == 3; }
  // Texts, flags and values the class only keeps and copies.
  void SetTextsBCD(const std::wstring& b, const std::wstring& c, const std::wstring& d) {
    m_textB = b;
    m_textC = c;
    m_textD = d;
  }
  std::wstring GetTextB() const { return m_textB; }
  std::wstring GetTextC() const { return m_textC; }
  std::wstring GetTextD() const { return m_textD; }
  void SetTextE(const std::wstring& text) { m_textE = text; }
  std::wstring GetTextE() const { return m_textE; }
  void SetTextH(const wchar_t* text) { m_textH = text ? text : L""; }
  std::wstring GetTextH() const { return m_textH; }
  void SetTextI(const std::wstring& text) { m_textI = text; }
  std::wstring GetTextI() const { return m_textI; }
  void SetStudyId(const std::wstring& text) { m_studyId = text; }
  std::wstring GetStudyId() const { return m_studyId; }
  void SetZavazuionNumber(const std::wstring& text) { m_zavazuionNumber = text; }
  std::wstring GetZavazuionNumber() const { return m_zavazuionNumber; }
  void SetDateTime(const DateValue& value) { m_dateTime = value; }
  DateValue GetDateTime() const { return m_dateTime; }
  void SetOptionalPair(bool present, std::int32_t value) {
    m_pairPresent = present;
    m_pairValue = value;
  }
  // Copies the value only when present.
  bool GetOptionalPair(std::int32_t& out) const {
    if (m_pairPresent) out = m_pairValue;
    return m_pairPresent;
  }
  void SetSliceValue(double value) { m_sliceValue = value; }
  // The stored slice value (0 without an image).
  double GetSliceValue() const;
  bool IsSliceValueUnset() const;
  void SetFlagA(bool on) { m_flagA = on; }
  bool GetFlagA() const { return m_flagA; }
  void SetFlagC(bool on) { m_flagC = on; }
  bool GetFlagC() const { return m_flagC; }
  void SetOutputFlag(bool on) { m_outputFlag = on; }
  bool GetOutputFlag() const { return m_outputFlag; }
  void SetFrameRect(const plat::ui::Rect& rect) { m_frameRect = rect; }
  plat::ui::Rect GetFrameRect() const { return m_frameRect; }
  // The fallback status (handed to the image) and the image status.
  void SetStatusValue(std::int32_t value) { m_statusFallback = value; }
  std::int32_t GetImageStatus() const { return m_statusFallback; }
  void SetServiceCopy(bool on) { m_serviceCopy = on; }
  // False for a study of a remote repository.
  virtual bool IsServiceCopy() const { return m_serviceCopy && !m_fromRemoteRepository; }
  void SetLocalImage(bool on) { m_localImage = on; }
  virtual bool IsLocalImage() const { return m_localImage; }
  void SetTag(std::int32_t tag) { m_tag = tag; }
  std::int32_t GetTag() const { return m_tag; }
  void SetCloneFlag(bool on) { m_cloneFlag = on; }
  bool GetCloneFlag() const { return m_cloneFlag; }
  bool GetSeriesFlag() const { return m_seriesFlag; }
  // The image's SOP instance UID (empty without an image).
  std::wstring GetImageUid() const { return GetUid(); }
  bool HasImageUid() const { return !GetImageUid().empty(); }

  // ---- DICOM bytes ----
  // Reads the file into the envelope's DICOM bytes and rewrites the given identifiers in them;
  // false (the bytes read kept) when a step fails.
  bool RewriteDicom(const std::wstring& path, const SDicomIdentifiers& ids);
  // The same over bytes in memory (they become the envelope's).
  bool RewriteDicomBytes(std::string bytes, const SDicomIdentifiers& ids);
  const std::string& GetDicomBytes() const { return m_encodedObject; }
  std::uint32_t GetDicomSize() const { return static_cast<std::uint32_t>(m_encodedObject.size()); }

  // ---- overlays ----
  // Reads the image's overlay sections once into its overlay layer; the count handed over.
  int LoadOverlays(int seriesIndex, int imageIndex, bool notify);
  // LoadOverlays of the owner record's image when its first overlay section exists.
  int LoadOverlaysIfAny();
  bool GetOverlaysLoaded() const { return m_overlaysLoaded; }
  IOverlayLayer* GetOverlayLayer() const { return m_overlayLayer.get(); }
  bool HasNoOverlayLayer() const { return !GetImage() || !m_overlayLayer; }
  bool GetOverlayLayerFlag() const;

  // ---- graphics (kept by the image when it keeps annotations) ----
  int GetGraphicCount() const;
  // An empty record past the end or without graphics.
  CGraffity GetGraphic(int index) const;
  // Appended in the image's orientation; its index, -1 when the image keeps none.
  int AddGraphic(const CGraffity& graphic);
  // The image's graphics as it keeps them, and a list handed to it.
  std::vector<CGraffity> CollectGraphics() const;
  void SetImageGraphics(const std::vector<CGraffity>& list, bool show);

  // ---- cross-references ----
  // Where the other image's plane cuts this one (same study object; curved images give a
  // record of validity 0, other studies the empty record).
  virtual SCrossReference GetCrossReference(const CImageEnvelope& other) const;
  // The cross-reference against the study's active image (given by the caller): null without
  // an image, for curved images, another study or another frame of reference.
  const SCrossReference* GetActiveCrossReference(const CImageEnvelope* active);
  int GetCrossRefCount() const { return static_cast<int>(m_crossRefs.size()); }
  const SCrossReference* GetCrossRef(int index) const;
  int AddCrossRef(const SCrossReference& ref);
  // -1 clears all; an index out of range changes nothing.
  void RemoveCrossRef(int index);
  int FindCrossRef(const SCrossReference& ref) const;
  void CopyCrossRefsTo(std::vector<SCrossReference>& holder) const { holder = m_crossRefs; }
  void CopyCrossRefsFrom(const std::vector<SCrossReference>* holder) {
    if (holder) m_crossRefs = *holder;
    else m_crossRefs.clear();
  }


  // ---- texts given by the series ----
  struct SSeriesTexts {
    int modalityCode = 0;
    std::wstring alias, seriesUid, scannerName, manufacturer, model, fieldOfView, description;
  };
  void SetSeriesTexts(const SSeriesTexts& texts) { m_seriesTexts = texts; }
  const SSeriesTexts& GetSeriesTexts() const { return m_seriesTexts; }

  // ---- identity of the frame ----
  // The image's unique identifier, its image key and its frame key (empty without a slice).
  virtual std::wstring GetUid() const;
  virtual std::wstring GetImageKey() const;
  virtual std::wstring GetFrameKey() const;

  // ---- readiness ----
  // Ready for the load level (1 header .. 4 full quality).
  virtual bool IsReady(int level) const;
  // Quality levels: current and wanted; 0 while nothing is loaded.
  virtual int GetQualityLevel() const;
  virtual int GetWantedQualityLevel() const;

  // ---- pixels ----
  // Asks the image to make its pixel data available; true when it is present.
  virtual bool PreparePixels();
  virtual bool HasPixelData() const;
  // The width and height of the image (0 without one).
  virtual int GetImageWidth() const;
  virtual int GetImageHeight() const;
  // Bytes held in pixel memory; releases it.
  virtual std::int64_t GetPixelMemorySize() const;
  virtual void ReleasePixelMemory();
  // The smallest and largest value of the region (the whole image for none); false without
  // pixels.
  virtual bool GetRegionRange(const plat::ui::Rect* region, double& minimum, double& maximum);
  // Adds the region's values to the distribution's bins (its range set); false without pixels.
  virtual bool MergeDistribution(const plat::ui::Rect* region, SSeriesPixelDistribution& out);
  // The image carries a recommended window of its own.
  virtual bool HasRecommendedWindow() const;
  // Sets the palette on the image and marks it for repainting.
  virtual void ApplyPalette(const SPalette& palette);
  // The image's current palette.
  virtual SPalette GetImagePalette() const;
  // A palette of the range 0 to 255 over the rectangle of the image, given to the image.
  void ApplyRegionPalette(const plat::ui::Rect& rect);
  // The image's SUV factor for a kind of SUV unit (0 without one).
  virtual double GetSuvFactor(int kind) const;
  // The image has marked annotation items; its information carries the mark that keeps it
  // out of the collective window.
  virtual bool HasMarkedItems() const { return false; }
  virtual bool HasCollectiveExclusionMark() const { return false; }
  // The image refreshes its derived state.
  virtual void Refresh() {}
  // The value image of the frame for the threshold region; null without a slice.
  virtual std::unique_ptr<IRegionFrame> MakeRegionFrame();
  // The current and the acquired position record of the image (null without a slice).
  virtual const CSlicePosition* GetPositionRecord() const;
  virtual const CSlicePosition* GetAcquiredPositionRecord() const;

 private:
  double ClampZoom(double zoom) const;
  void ClampPan(int zoomedWidth, int zoomedHeight);
  plat::ui::Rect PlaceZoomed(int zoomedWidth, int zoomedHeight) const;

  std::unique_ptr<CImageModel> m_image;
  CSequenceImpl* m_owner = nullptr;
  bool m_detached = false;
  double m_panX = 0.5, m_panY = 0.5;
  double m_zoom = 0;
  double m_zoomAnchor = 0;
  double m_scale[3] = {0, 0, 0};
  std::int32_t m_viewWidth = 0, m_viewHeight = 0;
  bool m_drawn = false, m_viewed = false;
  double m_zoomFactor = 1.0;
  bool m_fitToWindow = true;
  bool m_pendingChange = false;
  bool m_saveMark = false;
  std::wstring m_seriesUid;
  std::string m_encodedObject;
  std::wstring m_description;
  std::wstring m_derivationLabel;
  bool m_keyImage = false;
  int m_displayMode = 0;
  plat::ui::Rect m_viewRect{0, 0, 1000, 1000};
  bool m_flag = false;
  std::int32_t m_groupWord = 0;
  std::int32_t m_frameValue = 0;
  std::int32_t m_cloneIndex = 0;
  bool m_changed = false;
  SSeriesTexts m_seriesTexts;

  // Binding, sections and copies.
  CStudyModel* m_study = nullptr;
  SServerZavazuInfo m_imageParams;
  SImageOwnerRecord m_ownerRecord;
  CSequenceImpl* m_sourceSeries = nullptr;
  CControlFileModel* m_sectionStore = nullptr;
  CControlSectionModel* m_imageSection = nullptr;
  std::unique_ptr<CControlSection> m_fullInfo;
  std::unique_ptr<IOverlayLayer> m_overlayLayer;
  std::vector<SCrossReference> m_crossRefs;
  SCrossReference m_activeCrossRef;
  std::wstring m_studyId, m_zavazuionNumber, m_contrastAgent;
  std::wstring m_textB, m_textC, m_textD, m_textE, m_textH, m_textI;
  DateValue m_dateTime{0, DateStatus::valid};
  bool m_pairPresent = false;
  std::int32_t m_pairValue = 0;
  double m_sliceValue = 1.7976931348623157e308;
  plat::ui::Rect m_frameRect{0, 0, 0, 0};
  std::int32_t m_statusFallback = 0;
  std::int32_t m_reformatKind = 0;
  std::int32_t m_tag = 0;
  bool m_isCopy = false, m_flagA = false, m_flagC = false, m_seriesFlag = false;
  bool m_serviceCopy = false, m_fromRemoteRepository = false, m_localImage = false;
  bool m_overlaysLoaded = false, m_outputFlag = false, m_cloneFlag = false;
 public:
  // ---- comparison copy ----
  // A local colour copy of the displayed image with "For comparison only" burned in, wrapped
  // in a new envelope of the study; null without a slice, study or memory.
  std::unique_ptr<CImageEnvelope> CreateComparisonCopy(const std::wstring& requesterTextA,
                                                       const std::wstring& requesterTextB);
};

// The comparison label burned into 24-bit RGB pixels (rows from the top, no padding): "For
// comparison only" in white Arial 72 (smaller for a narrow image, at least 6) drawn from the
// top-left corner; the pixels under the text become red.
void BurnComparisonLabel(int width, int height, std::uint8_t* pixels);

// The envelope of a series position whose image is missing.
class CEmptyImageEnvelope : public CImageEnvelope {
 public:
  CEmptyImageEnvelope() = default;
  bool IsEmptyPlaceholder() const override { return true; }
  bool IsRealImage() const override { return false; }
};

// The "Frame Of Reference" of the envelope's series section (empty without one), and whether
// two envelopes' differ.
std::wstring GetFrameOfReference(const CImageEnvelope& envelope);
bool DiffersInFrameOfReference(const CImageEnvelope& a, const CImageEnvelope& b);

// The value image of a slice through its pixel function.
std::unique_ptr<IRegionFrame> MakeSliceRegionFrame(CSlice* slice);
