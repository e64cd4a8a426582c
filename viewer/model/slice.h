// One image frame as the viewer holds it: its attributes (a section of key/value lines), its
// pixel format, rescale and window presets, where its data live and how they load through
// the image cache, its lossy-compression information, its measurement texts and the named
// colours of graphics. The slice lock (recursive, unbounded waits) guards every mutable
// field; the cache calls the load-notification operations on its own threads.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/cache/load_notify.h"
#include "viewer/cache/server_info.h"
#include "viewer/foundation/date_time.h"
#include "viewer/foundation/sync.h"
#include "viewer/imaging/basic_lut.h"
#include "viewer/imaging/slice_func.h"
#include "viewer/imaging/zoom.h"
#include "viewer/model/geometry.h"
#include "viewer/model/image_model.h"
#include "viewer/model/image_orientation.h"
#include "viewer/model/model_helpers.h"
#include "viewer/model/palette.h"
#include "viewer/model/slice_bitmap.h"
#include "viewer/model/slice_format.h"
#include "viewer/model/slice_notifier.h"
#include "viewer/model/spline.h"
#include "viewer/model/suv_measurement.h"
#include "viewer/transports/integration_socket.h"  // SErrorStack

class CColorTable;
class CControlFileModel;
class CControlSectionModel;
class CFileInfo;
class CLayer;
class IFileCache;
struct SImgVisibilityInfo;

// The owner of the slice lock.
class CSyncronizer {
 public:
  CSyncronizer() = default;
  virtual ~CSyncronizer() = default;
  CSync& GetSliceLock() const { return m_sliceLock; }

 private:
  mutable CSync m_sliceLock;
};

// What a slice's creator hands it: the study's control-file loader, the study, the frame
// offset, an identity number, the image index in its series and two texts (the study
// identifier and a second identifier).
struct SImageIdentity {
  CControlFileModel* loader = nullptr;
  const void* reserved = nullptr;
  const void* study = nullptr;
  std::int32_t frameOffset = -1;
  std::int32_t identity = -1;
  std::int32_t imageIndex = 0;
  std::wstring studyId;
  std::wstring secondId;
};

// One calibration region of an ultrasound image.
struct SUltrasoundRegion {
  std::int32_t format = 0;
  std::int32_t flags = 0;
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::int32_t unitsX = 0, unitsY = 0;
  double deltaX = 0, deltaY = 0;
  std::int32_t extra = -1;
};

class CSlice;

// One reference on a lookup table; the last reference deletes it.
class CLutRef {
 public:
  CLutRef() = default;
  explicit CLutRef(CBasicLUT* lut) : m_lut(lut) {
    if (m_lut) m_lut->AddRef();
  }
  CLutRef(const CLutRef& other) : CLutRef(other.m_lut) {}
  CLutRef& operator=(const CLutRef& other) {
    CLutRef copy(other);
    std::swap(m_lut, copy.m_lut);
    return *this;
  }
  ~CLutRef() {
    if (m_lut) m_lut->Release();
  }
  CBasicLUT* get() const { return m_lut; }
  CBasicLUT* operator->() const { return m_lut; }
  explicit operator bool() const { return m_lut != nullptr; }

 private:
  CBasicLUT* m_lut = nullptr;
};

// A notifier that hears the palettes its slices recompute. Called under the slice's notifier
// set lock, without the slice lock: the listener may read the slice, but must not attach or
// detach notifiers from inside the call, and must detach its slices in its own destructor.
class ISlicePaletteListener {
 public:
  virtual ~ISlicePaletteListener() = default;
  virtual void SlicePaletteChanged(CSlice* slice, const SPalette& palette) = 0;
};

// The loader of a slice's lookup tables from the server (the volume data model's; its owner
// installs the factory at start-up). The slice holds one shared reference.
class ILutLoader {
 public:
  virtual ~ILutLoader() = default;
  // Builds the request for the image's server kind.
  virtual void PrepareRequest() = 0;
  // Starts loading; nothing when already started.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Hands the tables it has to the slice (AddLut, the selections, SetLutsLoaded), under the
  // loader's own lock; called under the slice lock.
  virtual void ApplyTables(CSlice& slice) = 0;
  virtual void SetVisibilityFlags(int bits, bool on) = 0;
};
using LutLoaderFactory = std::shared_ptr<ILutLoader> (*)(CSlice& slice);
// Installs the factory (null removes it); slices made afterwards ask it for their loaders.
void SetLutLoaderFactory(LutLoaderFactory factory);

// The slice's pixels as the pixel function reads them: the local copy when it holds data,
// else the source layer (held locked while a plane is open).
class CSlicePixelSource : public CSliceModel {
 public:
  explicit CSlicePixelSource(CSlice* slice) : m_slice(slice) {}
  std::int32_t GetColumns() const override;
  std::int32_t GetRows() const override;
  CLayerPtr OpenWorkingPlane() override;
  CLayerPtr OpenStoredPlane() override { return OpenWorkingPlane(); }
  CLayerPtr OpenSourcePlane() override { return OpenWorkingPlane(); }
  std::int32_t GetWorkingPlaneSize() const override;
  std::int32_t GetStoredWidth() const override { return GetColumns(); }
  std::int32_t GetStoredHeight() const override { return GetRows(); }
  SSliceStateRecord* GetStateRecord() override { return &m_state; }

 private:
  CSlice* m_slice;
  SSliceStateRecord m_state;
};

class CSlice : public CImageModel,
               public CSyncronizer,
               public ILoadNotify,
               public SErrorStack,
               public ISliceNotifierListener {
  friend class CSlicePixelSource;
  friend class CLocalSlice;
  friend class C3dSlice;
  friend class C3dSliceTarget;

 public:
  explicit CSlice(const SServerZavazuInfo& location);
  ~CSlice() override;

  // ---- attributes ----
  // Reads identity, pixel format, rescale, window presets, location and lossy information
  // from the image section; false when there is no section or it lacks the pixel attributes.
  bool InitFromImageSection(const SImageIdentity& identity);
  void ReadImageAttributes();
  void ReadPhotometric();
  void ReadPixelFormat();
  void ReadRescale();
  void ReadWindowPresets();
  void ReadImageType();
  void ReadFrameNumber();
  int ReadLocation();
  // Completes the attributes after the image's header has been copied into the section.
  void OnMetadataArrived();

  std::wstring GetImageKey() const;
  std::wstring GetSopClass() const;
  bool IsSecondaryCapture() const;
  bool GetAcquisitionTime(DateValue& out) const;
  virtual bool GetImageDate(DateValue& out) const;
  virtual bool GetImageTime(DateValue& out) const;
  virtual double GetRecommendedFrameRate() const;
  std::wstring GetImageOwnerKey(int seriesIndex) const;

  CControlSectionModel* GetAttributeSection() const { return m_section; }
  const SSliceFormat& GetFormat() const { return m_format; }
  const plat::ui::win::BITMAPINFOHEADER& GetBitmapHeader() const { return m_bitmapHeader; }
  const SServerZavazuInfo& GetLocationInfo() const { return m_location; }
  const SImageIdentity& GetIdentity() const { return m_identity; }
  virtual int GetWidth() const { return static_cast<int>(m_bitmapHeader.biWidth); }
  virtual int GetHeight() const { return static_cast<int>(m_bitmapHeader.biHeight); }
  bool IsColor() const { return m_format.isColor != 0; }
  bool IsUnsigned() const { return m_format.isUnsigned != 0; }
  bool HasRescale() const { return m_hasRescale; }
  double GetRescaleSlope() const { return m_rescaleSlope; }
  double GetRescaleIntercept() const { return m_rescaleIntercept; }
  const std::wstring& GetRescaleType() const { return m_rescaleType; }
  bool IsRawValues() const { return m_rawValues; }
  void SetRawValues(bool on) { m_rawValues = on; }
  const std::vector<int>& GetWindowCenters() const { return m_windowCenters; }
  const std::vector<int>& GetWindowWidths() const { return m_windowWidths; }
  int GetFrameNumber() const { return m_frameNumber; }
  bool IsFrame() const { return m_frameNumber > 0; }
  const std::wstring& GetMultiFrameSourceUid() const { return m_multiFrameSourceUid; }
  const std::wstring& GetImageId() const { return m_imageId; }
  const std::wstring& GetStudyId() const { return m_studyId; }
  const std::wstring& GetReferenceText() const { return m_referenceText; }
  const std::wstring& GetDiffusionBValue() const { return m_diffusionBValue; }
  void SetDiffusionBValue(const std::wstring& label) { m_diffusionBValue = label; }
  int GetImageNumber() const { return m_imageNumber; }
  int GetImageIdNumber() const { return m_imageIdNumber; }
  void SetImageIdNumber(int number);
  int GetImageIndex() const { return m_identity.imageIndex; }
  void SetImageNumber(int index);
  const std::wstring& GetImageFileText() const { return m_imageFile; }
  const std::wstring& GetDecodedImageFileText() const { return m_decodedImageFile; }
  const std::wstring& GetLocationPath() const { return m_locationPath; }
  int GetStorageKind() const { return m_storageKind; }
  std::pair<int, int> GetLoadIdentity() const { return {m_loadIdentity[0], m_loadIdentity[1]}; }
  bool IsSignificant() const { return m_significant; }
  void SetSignificant(bool on) { m_significant = on; }
  const std::wstring& GetUnits() const { return m_units; }
  void SetUnits(const std::wstring& units) { m_units = units; }
  int GetModalityCode() const { return m_modality; }
  void SetModalityCode(int code) { m_modality = code; }
  bool IsLutExpected() const { return m_lutExpected; }
  bool IsPaletteColorEnabled() const { return m_format.isPaletteColor != 0; }
  // The built-in grey table in use: true white-to-black.
  bool IsInvertedGreyTable() const { return m_greyTable == GREY_WHITE_TO_BLACK; }
  // Kept for the mammography and PET-CT slices; 0 here.
  int GetSpatialFilterStrength() const;
  // 0 none, 1 LINEAR, 2 SIGMOID, 3 LINEAR_EXACT.
  int GetVoiLutFunction() const;

  // ---- display transforms up to the display table ----
  struct SWindowLevelCommand {
    std::int32_t kind = 0;      // 0 width, 1 level, 2 low edge, 3 high edge
    std::int32_t unitStep = 0;  // 1: one unit per command
    std::int32_t amount = 0;
  };
  enum GreyTable { GREY_NONE, GREY_BLACK_TO_WHITE, GREY_WHITE_TO_BLACK };
  // The requested palette; its window is kept in stored units while a rescale applies.
  void SetPalette(const SPalette& palette);
  // The requested palette with the queued commands applied, in modality units.
  void GetPalette(SPalette& out);
  void AddWindowLevelCommand(const SWindowLevelCommand& command);
  std::size_t GetWindowLevelCommandCount() const { return m_windowLevelQueue.size(); }
  // Applies and empties the queue (a copy when the caller keeps the queue).
  void ApplyWindowLevelCommands(SPalette& palette, std::vector<SWindowLevelCommand>& queue);
  // The requested window of a recommended (preset) or manual palette, with the queued
  // commands and the tune; false for an automatic palette (the pixels' histogram decides).
  bool ComputeRequestedWindow(double& low, double& high);
  // The window the display table is built for (after the tune).
  double GetDisplayLow() const { return m_displayLow; }
  double GetDisplayHigh() const { return m_displayHigh; }
  const SPalette& GetCurrentPalette() const { return m_currentPalette; }
  // The entries of the "Standard Rescale" modality table for the stored range; empty when the
  // image has no rescale.
  std::vector<std::int32_t> StandardRescaleEntries() const;
  bool IsRescaledRangeSigned() const;
  void SetInverted(bool on);
  bool IsInverted() const;
  GreyTable GetGreyTable() const { return m_greyTable; }
  void ApplyDefaultColorTable();
  // Both bitmaps take the table (null for none; the built-in grey tables are the grey
  // tables), the requested palette records it and its name.
  void SelectColorTable(const CColorTable* table);
  // PET images: white-to-black for MONOCHROME1, black-to-white for MONOCHROME2.
  void ApplyPetGreyTable();
  const CColorTable* GetColorTable() const { return m_colorTable; }
  // Resolves the VOI selection, builds the display table for the requested palette (its
  // preset, its own window or the automatic window) with the queued commands, and tells the
  // notifiers that hear palettes; false while the main layer is not loaded.
  bool RecomputePalette();
  bool IsPaletteComputed() const { return m_paletteComputed; }

  // ---- lookup tables ----
  // Four lists of shared tables, each with a current entry (-1 none): modality tables, VOI
  // tables, palette colour tables (answering none while the format is not palette colour)
  // and a fourth list.
  enum LutList : int { MODALITY_LUTS = 0, VOI_LUTS = 1, PALETTE_COLOR_LUTS = 2, FOURTH_LUTS = 3 };
  // The list takes a reference of its own (a new table, with none, belongs to it).
  void AddLut(LutList list, CBasicLUT* lut);
  int GetLutCount(LutList list) const;
  CLutRef GetLut(LutList list, int index) const;
  CLutRef GetCurrentLut(LutList list) const;
  int GetLutIndex(LutList list) const;
  void ClearLuts(LutList list);
  // Another index within the list becomes current; for the modality and palette colour
  // lists it marks the table changed (applied again at the next use of the pixels).
  void SelectModalityLut(int index);
  void SelectPaletteColorLut(int index);
  void SelectFourthLut(int index);
  bool IsModalityLutChanged() const { return m_modalityLutChanged; }
  void SetModalityLutChanged(bool on) { m_modalityLutChanged = on; }
  bool IsPaletteLutChanged() const { return m_paletteLutChanged; }
  void SetPaletteLutChanged(bool on) { m_paletteLutChanged = on; }
  // Converts the main layer into the file record's converted (colour) layer through the
  // table: 0 nothing done, 1 the first application (the format follows the table), 2 later.
  int ApplyModalityLut(int index);
  int ApplyPaletteColorLut(int index);
  int GetPixelGeneration() const { return m_pixelGeneration; }
  // Brings the converted layers up to date with the current tables.
  void PreparePixels();
  // Tells each current table the bits and signedness of its input, from bits stored on.
  void ConfigureLutChain();
  // The "Standard Rescale" modality table from the rescale, when the image has a rescale and
  // no modality table; windows are then kept in modality units.
  void CreateStandardRescaleLut();
  void SetLutExpected(bool on) { m_lutExpected = on; }
  ILutLoader* GetLutLoader() const { return m_lutLoader.get(); }
  bool AreLutsLoaded() const { return m_lutsLoaded; }
  void SetLutsLoaded(bool on) { m_lutsLoaded = on; }
  bool GetFourthLutFlag() const { return m_fourthLutFlag; }
  void SetFourthLutFlag(bool on) { m_fourthLutFlag = on; }
  // The VOI selection: a VOI table index and a window preset index (-1 none).
  void ResolveVoiSelection(SPalette& palette);
  void SetVoiLutSelection(int lut, int preset);
  void SelectVoiLut(int index);
  bool HasWindowPresets() const;
  int GetWindowPresetCount() const { return static_cast<int>(m_windowWidths.size()); }
  int GetWindowPresetIndex() const { return m_windowPresetIndex; }
  int GetPreviousVoiLutIndex() const { return m_previousVoiLutIndex; }
  int GetPreviousWindowPresetIndex() const { return m_previousWindowPresetIndex; }
  bool IsVoiLutTouched() const { return m_voiLutTouched; }

  // ---- filters ----
  // The requested filters (applied to the local copy in order; those that are image filters,
  // `IImageFilter`, process pixels) and the identifiers of those applied.
  using FilterPtr = std::unique_ptr<CFilterModel>;
  // Replaces the requested filters (an empty list clears them) once the slice is connected.
  void SetFilters(std::vector<FilterPtr> filters);
  void AddFilter(FilterPtr filter, bool reprocess);
  void ClearFilters();
  // Takes the last filter back from the undo copy.
  void UndoLastFilter();
  // Removes the spatial filters (identifiers 13 to 28).
  void DropSpatialFilters();
  void RemoveStartupSharpening();
  bool HasStartupSharpening() const;
  bool HasFilters() const { return !m_requestedFilters.empty(); }
  bool CanUndoFilter() const;
  std::vector<int> GetRequestedFilterIds() const;
  const std::vector<int>& GetAppliedFilterIds() const { return m_appliedFilters; }
  void ReleaseUndoCopy() { std::vector<std::uint8_t>().swap(m_undoCopy); }
  // Applies the filters to the local copy, keeping the pixels before the last one for undo.
  void ApplyFilters();
  // The processed pixels again from the source, through the filters.
  void ReapplyFilters();
  // The applied filters differ from the requested ones, or their local copy is gone.
  bool FiltersStale() const;

  // ---- lossy information ----
  bool GetLossyInfo(std::wstring& out);
  bool IsLosslessAvailable() const;
  // The header store of the metadata loader: answers an attribute of the image's header.
  using HeaderLookup = std::wstring (*)(void* context, const wchar_t* key);
  void SetHeaderLookup(HeaderLookup lookup, void* context);
  // An attribute of the image's header by name; false when the header lacks it (or there is
  // no header store).
  bool GetHeaderText(const wchar_t* key, std::wstring& out) const;

  // ---- loading ----
  virtual bool StartLoadImage(int level);
  bool ConnectToCache(bool registerForNotifications);
  CFileInfo* GetFileInfo();
  // Gives the slice its file record from outside (it is not looked up again).
  void SetFileRecord(CFileInfo* record);
  CFileInfo* GetFileRecord() const { return m_fileRecord; }
  CLayer* GetMainLayer() const { return m_mainLayer; }
  bool ErrorLoadingSlice();
  // The error text of the file's first layer, or "Unsupported pixel format".
  std::wstring GetLoadErrorText();
  bool CheckPixelData(CLayer* layer);
  void CacheFileData(CLayer* layer);
  void ProcessPending();
  bool IsReadyToDisplay();
  // True while the display bitmap stays empty: the attributes lack the bits of the pixels.
  bool GetDisplayBitmapWaiting() const { return m_attributesIncomplete; }
  bool IsDataReady() const { return m_dataReady; }
  bool IsProcessed() const { return m_processed; }
  bool IsWaitingForDisplayMetadata() const { return m_attributesIncomplete; }
  bool IsWaitingForMetadata() const { return m_attributesIncomplete || m_headerRefresh; }
  void SetDisplayMetadataAvailable(bool on) { m_attributesIncomplete = !on; }
  void SetMetadataAvailable(bool on) { m_headerRefresh = !on; }
  void SetDisplayMetadataReady(int sequenceNumber, int copyNumber);
  void NotifyChanged(bool loaded, bool keepLoadedFlag);
  void NotifyMetadataChanged();
  bool IsLoaded() const { return m_loaded; }
  virtual void Unload();
  // The notifiers this slice is registered with; false for a notifier that is gone.
  bool RegisterNotifier(CSliceNotifier* notifier);
  void UnregisterNotifier(CSliceNotifier* notifier);
  void UnregisterAllNotifiers();
  std::size_t GetNotifierCount() const;
  // A notifier detaches itself (it is going).
  void DetachNotifier(CSliceNotifier* notifier) override;
  // The receivers of change notices.
  using ChangeListener = void (*)(void* context, CSlice* slice, bool loaded);
  void AddChangeListener(ChangeListener listener, void* context);
  void RemoveChangeListener(ChangeListener listener, void* context);

  // ILoadNotify, on the cache's threads.
  void LoadFinished(ILayer* layer) override;
  void DataArrived(ILayer* layer) override;  // load progress
  void PreProcessData(ILayer* layer) override;
  void ProcessFinished(ILayer* layer) override;
  void MetaDataArrived(const void* data, std::size_t size) override;

  // ---- copies, presets, visibility ----
  // Copies the other slice's cross-reference record; another kind of image clears the set flag.
  const SCrossReference& CopyCrossReferenceFrom(const CImageModel& other);
  const SCrossReference& GetCrossReference() const { return m_crossReference; }
  // Takes the other image's attribute section and its classification record.
  void SetAttributeSection(const CSlice& other);
  // Colour format, identity, orientation, spacing (only into a slice without one), modality,
  // rescale, units and attributes of another slice; nothing for another kind of image.
  virtual void CopyDisplayStateFrom(const CImageModel& other);
  void ClearWindowPresets();
  void SetVisibilityFlags(int bits, bool on);
  void SetVisibilityBytes(int distance, int boost);
  bool IsMainLayerLoaded();
  bool IsDataComplete();
  bool HasCompleteFileData();

  // ---- measurements ----
  enum : int {
    kRegionDistance = 1,
    kRegionStatistics = 2,
    kRegionEllipseError = 0x200,
    kRegionMeanOnly = 0x400,  // with a one-pixel adjustment
  };
  // The rectangle's statistics text, its diagonal's distance, or the ellipse error.
  std::wstring GetRegionText(const plat::ui::Rect& rect, int flags, bool flag);
  // The rectangle in the bitmap's rows, adjusted and clipped to the image.
  plat::ui::Rect RegionRectForBitmap(const plat::ui::Rect& rect, int flags, bool flag);
  // The area-only text of a free-hand contour (points in pixels, pixel size in millimetres).
  std::wstring GetFreehandAreaText(const std::vector<S2dPoint>& points, double pixelSize) const;
  bool HasSpacing() const { return m_spacingX > 0 && m_spacingY > 0; }
  double GetSpacingX() const { return m_spacingX; }
  double GetSpacingY() const { return m_spacingY; }
  void SetSpacing(double x, double y);
  std::wstring GetValueUnitSuffix() const;
  // Texts of statistics (stored values) by the number rules: with calibration the full text,
  // without it value ± deviation with the unit suffix.
  std::wstring FormatStatisticsText(const SRegionStatistics& stats, int minimum = 0,
                                   int maximum = 0) const;
  std::wstring FormatMeanText(const SRegionStatistics& stats) const;
  std::wstring GetDistanceText(double x1, double y1, double x2, double y2) const;
  // Lines p1-p2 and p3-p4; the selecting point s picks the quadrant.
  std::wstring GetAngleText(const S2dPoint& p1, const S2dPoint& p2, const S2dPoint& p3,
                            const S2dPoint& p4, const S2dPoint& s) const;
  std::wstring GetCardioThoracicText(const plat::ui::Point points[6], bool autoCalculated) const;

  // ---- pixel data and bitmaps ----
  // The main bitmap rendered from the pixels when anything it shows changed, else as it is;
  // null while nothing can be shown.
  virtual SliceBitmap* GetDisplayBitmap();
  SliceBitmap* GetSecondaryBitmap() { return &m_secondaryBitmap; }
  bool SetUpBitmap();
  // The secondary bitmap for a rectangle of an image of the full size.
  bool SetUpSecondaryBitmap(const plat::ui::Rect& rect, int fullWidth, int fullHeight);
  bool NeedsSecondaryBitmap(int fullWidth, int fullHeight, int left, int top, int right,
                            int bottom);
  void InvalidateBitmap();
  void InvalidateSecondaryBitmap();
  void MarkPixelsChanged();
  // The pixel copy kept while planar colour or a quarter turn need it.
  bool RefreshLocalCopy();
  bool RefreshProcessedPixels();
  const std::vector<std::uint8_t>& GetLocalCopy() const { return m_localCopy; }
  void LockPixelData();
  void UnlockPixelData();
  void UnlockPixelDataModified();
  bool NeedsPixelPin() const;
  int GetPinCount() const { return m_pinCount; }
  void ReleaseRenderedData();
  void ReleaseRenderedDataAndZoom();
  // The source pixels: the file record's data layer.
  // Brings the converted layers up to date first (PreparePixels).
  CLayer* GetSourceLayer();
  // The pixel function for the current format, rebuilt when the format changed; null when
  // the format has none.
  SliceFunc* GetPixelFunction();
  // The pixel function when its pixels can be opened; null otherwise.
  SliceFunc* PixelFunctionOverPixels();
  void RebuildPixelFunction();
  const SSlicePixelInfo& GetPixelInfo() const { return *m_pixelInfo; }
  int GetRenderCount() const { return m_renderCount; }

  // ---- display table and automatic window ----
  // The table from stored values (less the smallest) to grey levels for the window, widened
  // and moved by the tune when it is valid: linear, or sigmoid by the VOI LUT function.
  void BuildDisplayLut(double low, double high, bool tuneValid, double expand, double shift);
  const std::vector<std::uint8_t>& GetDisplayLut() const { return m_displayLut; }
  // The copy of the first display table kept for the table graph while ZOR_VOI_LUT_GRAPH
  // holds a positive number.
  const std::vector<std::uint8_t>& GetVoiLutGraph() const { return m_voiLutGraph; }
  // The smallest and largest stored value (0 and 255 for colour).
  void ComputePixelRange();
  int GetPixelMinimum() const { return m_pixelMinimum; }
  int GetPixelMaximum() const { return m_pixelMaximum; }
  // The automatic window of the palette from the histogram of the region (the whole image for
  // none), trim shares 0.05; converted to modality units when the window is in stored ones.
  void ComputePaletteAutoWindow(SPalette& palette);
  // The window from the first to the last used value of the region's histogram.
  void ComputeHistogramRangeWindow(SPalette& palette, const plat::ui::Rect* rect);
  // The region of the palette in bitmap rows; false for an invalid region (the whole image).
  bool PaletteRegionRect(const SPalette& palette, plat::ui::Rect& out) const;

  // ---- pixel statistics ----
  // Statistics of the stored values in a rectangle of bitmap rows; false without pixels.
  bool GetRectStatistics(const plat::ui::Rect& rect, SRegionStatistics& out, int* minimum,
                         int* maximum);
  // A 2-D affine placement: x' = m11 x + m12 y + dx, y' = m21 x + m22 y + dy.
  struct SPlacement {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  };
  // The statistics behind an ellipse text (rescaled when the rescale applies) with the
  // patient points of the minimum and maximum pixels.
  struct SEllipseDetail {
    double sum = 0, sumSquares = 0;
    std::int32_t count = 0;
    double minimum = 0, maximum = 0;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0, zMin = 0, zMax = 0;
  };
  // The statistics text of the ellipse of the half axes placed by the transform (image rows
  // from the top); empty when it cannot be placed.
  std::wstring GetEllipseStatisticsText(double halfWidth, double halfHeight, double angle,
                                        const SPlacement& placement,
                                        SEllipseDetail* detail = nullptr);
  // The statistics text of a free-hand contour (image rows from the top), or its area and
  // perimeter only. The contour is rasterised from a copy; the caller's points stay.
  std::wstring GetFreehandText(const CContourSpline& contour, double pixelSize, bool areaOnly);
  // The histogram of the stored values (value count bins from the smallest value) over the
  // rectangle (bitmap rows; the whole image for none) and the automatic window it gives the
  // palette; false for colour images or without pixels.
  bool ComputeRawHistogram(std::vector<std::int32_t>& histogram, SPalette& palette,
                           const plat::ui::Rect* rect, int& smallest);
  struct CPixelDistribution {
    double low = 0;
    double high = 0;
    std::int32_t bins[1024] = {};
  };
  // The 1024-bin distribution of the (rescaled) values in the automatic window of the
  // rectangle; null before data arrived or for a window of no range.
  const CPixelDistribution* GetPixelDistribution(const plat::ui::Rect* rect);
  struct SSuvStatistics {
    double mean = 0;
    double minimum = 0;
    double maximum = 0;
    double thickness = 0;
    plat::ui::Rect rect;
    bool valid = false;
    double spacingX = 0;
  };
  // The SUV statistics of a circle (inscribed ellipse) or square of the diameter in
  // millimetres around the centre (bitmap rows), multiplied by the factor; without SUV the
  // attribute "SUV factor" is the factor, and 0 marks the result not valid.
  SSuvStatistics GetSuvStatistics(const S2dPoint& centre, double diameter, bool square,
                                  double factor);

  // ---- pixel-aspect correction ----
  // Shrinks the cached pixels once per processed data of the file: rows by a / b when a < b,
  // else columns by b / a. The width and height stay.
  void CorrectAspect(std::int32_t a, std::int32_t b);
  void CorrectAspect(double a, double b);
  void ShrinkRows(double x);
  void ShrinkColumns(double x);

  // ---- orientation ----
  // The pixels are held turned by a quarter (width and height exchanged).
  bool IsTurned() const { return (m_pixelOrientation.rotation & 1) != 0; }
  bool IsDisplayedFlippedHorizontally() const;
  bool IsDisplayedFlippedVertically() const;
  bool IsReoriented() const;
  virtual void FlipHorizontally();
  virtual void FlipVertically();
  virtual void TurnQuarter();
  void TurnQuarterBack();
  // Brings the pixel orientation to the record's state by turns, then flips; a record of a
  // presentation state is refused.
  virtual void SetFmrInfo(const SSliceOrientation& target);
  void ResetOrientation();
  void SetOrientationFromDisplay(bool mirror, int quarterTurns);
  const SSliceOrientation& GetPixelOrientation() const { return m_pixelOrientation; }
  const SSliceOrientation& GetDisplayOrientation() const { return m_displayOrientation; }
  // Between image rows and the bottom-up rows of the bitmap, in place.
  void MirrorRectForBitmap(plat::ui::Rect& rect) const;
  void MirrorRectForDisplay(plat::ui::Rect& rect) const;
  // The source pixels in the pixel orientation; empty without loaded data.
  std::vector<std::uint8_t> GetOrientedPixelCopy();

  // ---- patient-space geometry ----
  // Reads spacing, orientation, position and thickness once; true when they had been read.
  bool ParseGeometry();
  // ParseGeometry, and the display orientation when the geometry was new.
  void UpdateGeometry();
  const CSlicePosition& GetPosition() const { return m_position; }
  const CSlicePosition& GetFirstReadPosition() const { return m_firstReadPosition; }
  int GetFirstReadWidth() const { return m_firstReadWidth; }
  int GetFirstReadHeight() const { return m_firstReadHeight; }
  int GetOrientationClass() const { return m_orientationClass; }
  int GetPlaneClass() const { return m_planeClass; }
  // Left, right, top, bottom: patient direction codes (1 left, 2 right, 3 head, 4 feet,
  // 5 anterior, 6 posterior), strongest first.
  const int* GetEdgeLabels() const { return m_edgeLabels; }
  bool GetTransverseEdgeLabels(int labels[4]) const;
  S3dPoint PixelToPatient(double column, double row) const;
  S3dPoint PixelToPatientFirstRead(double column, double row) const;
  double DistanceToPlane(const S3dPoint& point) const;
  struct SProjection {
    double distance = 0;
    const CSlice* slice = nullptr;
    S2dPoint position;
    int x = 0;
    int y = 0;
  };
  double ProjectPoint(const S3dPoint& point, SProjection& result) const;
  double ProjectPixelOf(const CSlice& other, double column, double row, SProjection& result) const;
  S2dPoint ProjectPointContinuous(const S3dPoint& point) const;
  double GetLocationAlongAxis() const;
  bool IsSimilarPlane(const CImageModel& other) const;
  void SetOrientationMode(bool on) { m_orientationMode = on; }
  void SetTurnRequested(bool on) { m_turnRequested = on; }
  bool IsOrientationInitialised() const { return m_orientationInitialised; }

  // ---- spacing and ultrasound regions ----
  // Reads "Pixel Spacing": row\column spacing, or the ultrasound regions.
  bool ParseSpacing();
  double GetFirstReadSpacingX() const { return m_firstReadSpacingX; }
  double GetFirstReadSpacingY() const { return m_firstReadSpacingY; }
  int GetGeometrySource() const { return m_geometrySource; }
  const std::vector<SUltrasoundRegion>& GetUltrasoundRegions() const { return m_regions; }
  int GetUltrasoundRegionCount() const { return static_cast<int>(m_regions.size()); }
  // Millimetres per pixel of a measurement inside the rectangle; 0 without one isotropic
  // spacing.
  double GetCalibratedSpacing(const plat::ui::Rect& rect) const;
  std::wstring GetUltrasoundRegionText(bool useX) const;
  bool IsSuvApplicable() const;
  // Uptake always, the other kinds when their factor is above 0; false unless SUV applies.
  bool IsSuvKindAvailable(int kind) const;
  // 1 for uptake, the measurement's factor for the other kinds, -1 otherwise.
  double GetSuvFactor(int kind) const;
  void SetSuvMeasurement(const CSUVMeasurement& measurement);
  // Asked instead of the slice's own measurement while set (not owned).
  void SetSuvMeasurementOverride(const CSUVMeasurement* measurement);
  // A copy of the slice's own measurement.
  CSUVMeasurement CopySuvMeasurement() const;
  double Rescale(double value) const;

  // ---- partial views ----
  // The secondary bitmap for the part of the image a view shows: the view rectangle (view
  // pixels), the view's size and the image's displayed size (the image's own when 0).
  // Rendered again only when it does not cover the part or anything it shows changed; null
  // while nothing can be shown.
  virtual SliceBitmap* RenderRegion(const plat::ui::Rect& viewRect, const plat::ui::Size& viewSize,
                                    const plat::ui::Size& displayedSize);
  bool UpdateRegionBitmap(const plat::ui::Rect& viewRect, const plat::ui::Size& viewSize,
                          const plat::ui::Size& displayedSize);
  // The view rectangle in image pixels, widened by two pixels each side.
  static plat::ui::Rect MapViewRectToImage(const plat::ui::Rect& viewRect,
                                           const plat::ui::Size& viewSize,
                                           const plat::ui::Size& imageSize);

 protected:
  // The cache that serves the slice's location (the cache factory's).
  virtual IFileCache* GetCache();
  bool IsTransportKind1() const { return m_location.requestType == 1; }

 private:
  std::wstring SectionText(const wchar_t* key) const;
  static std::wstring CTransEngineText(unsigned int id);
  bool ReadDate(const wchar_t* key, DateValue& out) const;
  void ReadLossyInfo();
  SImgVisibilityInfo* EnsureVisibility();
  void MarkBitmapsDirty() {
    m_bitmapsDirty = true;
    m_mainBitmap.dirty = true;
    m_secondaryBitmap.dirty = true;
  }
  void CorrectAspectTerms(double a, double b);
  bool BitmapNeedsRender(const SliceBitmap& bitmap) const;
  void RenderInto(SliceBitmap& bitmap);
  // Zooms the secondary bitmap's part of the image into it through the display table.
  bool RenderRegionInto(SliceBitmap& bitmap);
  void DrawError(SliceBitmap& bitmap);
  void EnsureDisplayLut();
  // The source layer: the colour layer, else the converted layer, else the main layer.
  CLayer* PickSourceLayer();
  CLayer* MainPixelLayer();
  // The current VOI table when it has an index table for the pixels.
  CBasicLUT* UsableVoiLut();
  void ApplyWindowPreset();
  void ApplyAutoWindowRegion();
  void ApplyRequestedPalette(const SPaletteTrim& trim, const plat::ui::Rect* rect);
  void NotifyPalette(const SPalette& palette);
  void SelectGreyTable(GreyTable table);
  void KeepVoiLutGraph();
  // Creates the LUT loader when there is none and a factory is installed, prepares its
  // request and expects tables; start also starts it.
  void RequestLuts(bool start);
  // The requested palette's window from its preset, VOI table or own window; false for an
  // automatic one.
  bool PresetWindow(double& low, double& high);
  static bool TuneApplies(const SPalette& palette);
  // The automatic window of the region in stored values.
  void AutoWindow(SPalette& palette, const SPaletteTrim& trim, const plat::ui::Rect* rect);
  void ApplyPaletteSteps(bool resolve);
  struct SLutList {
    std::vector<CLutRef> items;
    int current = -1;
  };
  SLutList& Luts(LutList list) { return m_luts[static_cast<int>(list) & 3]; }
  const SLutList& Luts(LutList list) const { return m_luts[static_cast<int>(list) & 3]; }
  void FillPixelInfo();
  CLayer* AspectLayer() const;
  void ShrinkLayer(double x, bool rows);
  void MaskPixelBits(CLayer* layer);
  bool KeepsStoredUnits() const;
  void ToStoredUnits(SPalette& palette, bool scaleTune) const;
  void ToModalityUnits(SPalette& palette, bool scaleTune) const;
  void ParseUltrasoundRegions(const std::wstring& value);
  void MirrorRect(plat::ui::Rect& rect, bool mirrorRowsWhenFlipped) const;
  // The patient-space side of a flip or a quarter turn.
  void FlipGeometry(bool horizontal);
  void TurnGeometry();
  void DerivePlane();
  void ApplyThicknessFallback();

  SServerZavazuInfo m_location;
  SImageIdentity m_identity;
  CControlFileModel* m_loader = nullptr;
  CControlSectionModel* m_section = nullptr;

  // Identity.
  std::int32_t m_imageNumber = -1;
  std::int32_t m_imageIdNumber = -1;
  std::int32_t m_frameNumber = -1;
  std::int32_t m_modality = 0;
  std::wstring m_imageId;
  std::wstring m_studyId;
  std::wstring m_referenceText;
  std::wstring m_diffusionBValue;
  std::wstring m_multiFrameSourceUid;
  std::wstring m_units;
  bool m_significant = false;

  // Location.
  std::wstring m_locationPath;
  std::wstring m_imageFile;
  std::wstring m_decodedImageFile;
  std::int32_t m_offset = 0;
  std::int32_t m_size = 0;
  bool m_offsetGiven = false;
  std::int32_t m_storageKind = 0;
  std::int32_t m_loadIdentity[2] = {-1, -1};

  // Pixels.
  SSliceFormat m_format;
  plat::ui::win::BITMAPINFOHEADER m_bitmapHeader;
  GreyTable m_greyTable = GREY_NONE;
  SPalette m_requestedPalette{0, 255};
  SPalette m_currentPalette{0, 255};
  std::vector<SWindowLevelCommand> m_windowLevelQueue;
  double m_displayLow = 0;
  double m_displayHigh = 0;
  bool m_pendingInversion = false;
  bool m_pendingInversionSet = false;
  bool m_unsupportedFormat = false;  // a load error: nothing is rendered
  bool m_attributesRead = false;

  // Values.
  double m_rescaleIntercept = 0.0;
  double m_rescaleSlope = 1.0;
  bool m_hasRescale = false;
  bool m_rawValues = false;
  std::wstring m_rescaleType;
  std::vector<int> m_windowCenters;
  std::vector<int> m_windowWidths;
  int m_lastCenter = 0;
  int m_lastWidth = 0;
  bool m_lutExpected = false;
  bool m_lutsLoaded = false;
  bool m_fourthLutFlag = false;
  bool m_modalityLutChanged = false;
  bool m_paletteLutChanged = false;
  bool m_voiLutTouched = false;
  bool m_voiResolved = false;
  bool m_paletteComputed = false;
  int m_pixelGeneration = 0;
  int m_windowPresetIndex = -1;
  int m_previousVoiLutIndex = -1;
  int m_previousWindowPresetIndex = -1;
  SLutList m_luts[4];
  const CColorTable* m_colorTable = nullptr;
  std::shared_ptr<ILutLoader> m_lutLoader;
  std::vector<FilterPtr> m_requestedFilters;
  std::vector<int> m_appliedFilters;
  std::vector<std::uint8_t> m_undoCopy;
  CSUVMeasurement m_suvMeasurement;
  const CSUVMeasurement* m_suvOverride = nullptr;

  // Lossy information.
  std::wstring m_lossyText;
  bool m_lossyFetched = false;
  HeaderLookup m_headerLookup = nullptr;
  void* m_headerContext = nullptr;

  // Geometry.
  double m_spacingX = 0;
  double m_spacingY = 0;
  double m_firstReadSpacingX = 0;
  double m_firstReadSpacingY = 0;
  int m_geometrySource = 0;
  CSlicePosition m_position;
  CSlicePosition m_firstReadPosition;
  int m_firstReadWidth = 0;
  int m_firstReadHeight = 0;
  int m_orientationClass = 3;
  int m_planeClass = 0;
  int m_edgeLabels[4] = {0, 0, 0, 0};
  bool m_edgeLabelsOn = true;
  bool m_geometryParsed = false;
  bool m_orientationMode = true;
  bool m_turnRequested = false;
  bool m_orientationInitialised = false;
  SSliceOrientation m_pixelOrientation;
  SSliceOrientation m_displayOrientation;
  std::vector<SUltrasoundRegion> m_regions;

  SCrossReference m_crossReference;
  bool m_dataComplete = false;

  // Load state.
  CFileInfo* m_fileRecord = nullptr;
  bool m_skipFileRecord = false;
  SImgVisibilityInfo* m_visibility = nullptr;
  CLayer* m_mainLayer = nullptr;
  ILayer* m_pFileData = nullptr;
  bool m_processingPending = false;
  bool m_replayingPending = false;
  std::atomic<bool> m_attributesIncomplete{false};
  std::atomic<bool> m_headerRefresh{false};
  std::atomic<bool> m_dataReady{false};
  std::atomic<bool> m_processed{false};
  std::atomic<bool> m_loaded{false};
  std::atomic<bool> m_bitmapsDirty{true};
  std::atomic<bool> m_pixelsChanged{false};
  bool m_overlayDataExtracted = false;
  std::atomic<std::uint64_t> m_lastNotifyTick{0};
  int m_lastPercent = 0;
  int m_sequenceNumber = 0;
  int m_copyNumber = -1;

  // Pixel function and bitmaps.
  std::unique_ptr<SSlicePixelInfo> m_pixelInfo = std::make_unique<SSlicePixelInfo>();
  std::unique_ptr<CSlicePixelSource> m_pixelSource = std::make_unique<CSlicePixelSource>(this);
  // What the pixel function was built for: rows, columns, bytes per sample, bits stored,
  // unsigned, colour.
  using FunctionKey = std::array<std::int32_t, 6>;
  FunctionKey PixelFunctionKey() const;
  FunctionKey m_functionKey = {-1, -1, -1, -1, -1, -1};
  CZoom m_zoom;
  std::unique_ptr<SliceFunc> m_pixelFunction;
  bool m_pixelFunctionStale = true;
  SliceBitmap m_mainBitmap;
  SliceBitmap m_secondaryBitmap;
  SPalette m_renderedPalette{0, 0};
  SPalette m_regionPalette{0, 0};  // what the secondary bitmap was rendered with
  std::vector<std::uint8_t> m_displayLut;
  std::vector<std::uint8_t> m_voiLutGraph;
  std::vector<std::uint8_t> m_localCopy;
  bool m_localCopyToggled = false;
  bool m_forceRefresh = false;
  std::atomic<int> m_pinCount{0};
  int m_renderCount = 0;
  std::unique_ptr<CPixelDistribution> m_distribution;
  plat::ui::Rect m_distributionRect;
  int m_pixelMinimum = 0;
  int m_pixelMaximum = 255;

  mutable std::mutex m_notifierLock;
  std::set<CSliceNotifier*> m_notifiers;
  // Held while the listeners are called: a removed listener is never called afterwards.
  std::recursive_mutex m_listenerLock;
  std::vector<std::pair<ChangeListener, void*>> m_listeners;
};

// Re-orients a buffer between two orientation records: undoes from's flips and quarter turn
// (exchanging width and height), then applies to's flips.
void ReorientPixels(std::uint8_t* buffer, int& width, int& height, const SSliceOrientation& from,
                    const SSliceOrientation& to, int bytesPerSample);

// The proportional window/level sensitivity per modality ("name:value;" entries); -1 for none.
void SetProportionalSensitivities(const wchar_t* text);
int GetProportionalSensitivity(int modality);
// A window widened by the tune's expansion around its centre and moved by its shift.
void TunedWindow(double low, double high, bool tuneValid, double expand, double shift,
                 double& outLow, double& outHigh);

// The forty named colours of graphics and overlay colour choosers (COLORREF 0x00BBGGRR).
unsigned int GetGraphicsColor(int index);
int GetGraphicsColorCount();
int FindGraphicsColorIndex(unsigned int color);
std::wstring FindGraphicsColorName(unsigned int color);
// The process-wide current colour index of the choosers.
bool SetCurrentGraphicsColorIndex(int index);
int GetCurrentGraphicsColorIndexAsStored();
int GetCurrentGraphicsColorIndex();       // modulo the table size
unsigned int GetCurrentGraphicsColor();
