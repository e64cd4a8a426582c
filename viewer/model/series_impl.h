// The implementation base of every series: the frame list of image envelopes and its
// look-ups, the locks, the series palette and collective window, the per-series layout data
// and presentation state, the streaming image collection, memory trimming, readiness queries,
// reset and destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/ui/types.h"
#include "viewer/foundation/sync.h"
#include "viewer/model/general_sequence.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/palette.h"
#include "viewer/model/sequence_layout_data.h"
#include "viewer/model/slice_notifier.h"

class CImageModel;
class CSlice;
class CStudyEnvelope;
class CStudyEnvelopeModel;
struct IImageCollection;

// The series presentation state: display mode, view rectangle, zoom and pan, palette and
// three display values, with its use and hold flags and the overlay mark.
struct CSequencePresentationState {
  bool use = false;
  bool hold = false;
  int displayMode = 0;
  plat::ui::Rect viewRect{0, 0, 1000, 1000};
  double zoom = 1.0, panX = 0.5, panY = 0.5;
  int displayValue = 0;
  SPalette palette;
  int displayValues[3] = {0, 0, 0};
  bool overlayMark = false;
};

// A window/level event: the envelope it names (null for all) and the image's command.
struct SWindowEvent {
  CImageEnvelope* envelope = nullptr;
  int kind = 0;
  int amount = 0;
};

// The layout record of a series (layout index 0), with the palette and title a fit gives it.
struct SSeriesLayout {
  CSequenceLayoutData data;
  SPalette palette;
  bool hasPalette = false;
  double zoomX = 1.0, zoomY = 1.0;
  int width = 0, height = 0;
  int mode = 0;
  bool keepOwnView = false;
  bool fullView = true;
  std::wstring title;
  int displayValues[3] = {0, 0, 0};
};

class CSequenceImpl : public CSliceNotifier {
 public:
  static constexpr DWORD kLockWait = 60000;
  // True, with a trace naming the operation, when the lock was not obtained.
  static bool TimedOut(CLock& lock, const char* where);

  explicit CSequenceImpl(const SServerZavazuInfo& server = SServerZavazuInfo());
  ~CSequenceImpl() override;
  CSequenceImpl(const CSequenceImpl&) = delete;
  CSequenceImpl& operator=(const CSequenceImpl&) = delete;

  // ---- frame list and look-ups ----
  int GetCount() const { return static_cast<int>(m_envelopes.size()); }
  // By display index: through the display order when it is set, then the frame list.
  CImageEnvelope* GetEnvelope(int index) const;
  CImageEnvelope* GetEnvelopeChecked(int index) const { return GetEnvelope(index); }
  CImageEnvelope* GetEnvelopeByDisplayIndex(int index) const { return GetEnvelope(index); }
  // By storage index, without lock or display order.
  CImageEnvelope* GetEnvelopeAt(int index) const;
  // The first envelope whose image's identifying text equals the name ignoring case; E_FAIL
  // for a null name on a non-empty series.
  HRESULT FindEnvelopeByName(const wchar_t* name, CImageEnvelope** out) const;
  CImageModel* FindImageByUid(const std::wstring& uid) const;
  CImageModel* FindImageChecked(const std::wstring& uid) const { return FindImageByUid(uid); }
  CImageModel* GetImage(int index) const;
  // The image of GetEnvelope (index) when it is a CSlice.
  CSlice* GetSliceAt(int index) const;
  virtual int GetModalityCode() const;
  int GetCloneIndex() const { return m_cloneIndex; }
  CStudyEnvelope* GetStudyEnvelope() const { return m_general.GetOwningStudyEnvelope(); }
  CStudyEnvelopeModel* GetStudyEnvelopeModel() const;
  CGeneralSequence& General() { return m_general; }
  const CGeneralSequence& General() const { return m_general; }

  // ---- display order rebuilt from the envelopes (envelope_order.cpp) ----
  // Spatial order of an ordinary series; by date or grouped by study for a global stack (the
  // study key: the ordering value of an envelope's study, -1 unknown); cleared: load order.
  using StudyKeyFunction = std::int32_t (*)(const CImageEnvelope& envelope, void* context);
  void RebuildSpatialOrder();
  void RebuildDateOrder(bool descending);
  void RebuildStudyOrder(bool descending, StudyKeyFunction studyKey, void* context);
  void ClearOrder();

  // ---- display state of the envelopes ----
  void SetPanCentre(double x, double y);
  void SetZoom(double zoom);
  void SetZoomFactor(double factor);
  void SetFitToWindow(bool flag);
  void Pan(double dx, double dy);
  void SetPresentation(const CSequencePresentationState& record);
  void SetDescription(const std::wstring& text);
  std::wstring GetDescription() const { return m_description; }
  virtual bool IsFrameIncluded(int index) const {
    (void)index;
    return true;
  }

  // ---- memory ----
  void TrimMemory(int frame, int budgetMB);
  std::int64_t GetFrameMemorySize() const;
  int ReleaseOutside(int first, int last);
  void ReleaseFrame(int index);

  // ---- frame tests ----
  bool IsRealImage(int index) const;
  bool HasRecommendedWindow(int index) const;
  bool GetEnvelopeFlag(int index) const;
  bool IsCollectiveWindowEligible(int index);

  // ---- readiness ----
  bool IsComplete() const;
  bool AllEnvelopesReady(int level) const;
  int CountEnvelopesReady(int level) const;
  bool AllImagesAtLevel(int level) const;
  int CountImagesAtLevel(int level) const;

  // ---- documents and key images ----
  virtual bool IsDocumentsReformatted() const;
  bool IsKeyImagesReformatted() const;
  void MarkKeyImagesReformatted();
  bool HasKeyImageWithItems(int mode) const;
  bool HasMarkedItems() const;

  // ---- palette and collective window ----
  SPalette GetPalette() const;
  void SetPalette(const SPalette& palette, bool allFrames);
  bool IsPaletteSet() const { return m_paletteSet; }
  SPalette GetNextPreset(int layoutIndex);
  void ApplyNextPreset(int layoutIndex);
  SPalette GetPresetPalette(int layoutIndex, int index);
  void ApplyPreset(int layoutIndex, int index);
  void ApplyWindowEvent(const SWindowEvent& event, bool flag);
  void ApplyWindowToOthers(const SWindowEvent& event, CImageModel* image, bool flag);
  bool ComputeCollectiveWindow(SPalette& palette, const std::atomic<int>* cancel);
  // Run by the collective-window worker under the registry lock and the palette lock.
  virtual void ApplyCollectiveWindow(const std::atomic<int>* cancel, bool refresh);
  int BuildPixelDistribution(SSeriesPixelDistribution& out, const plat::ui::Rect* region,
                             const std::atomic<int>* cancel);
  void ApplyPaletteToFrame(int index, const SPalette& palette);
  void ApplyToMatchingOrientation(const SPalette& value, bool sameOrientationOnly);
  virtual bool UsesCollectiveWorker() const { return true; }
  // Answered false here; a series may window itself directly from the distribution.
  virtual bool UsesDirectCollectiveWindow() const { return false; }
  CSync* GetPaletteLock() { return &m_paletteLock; }
  // The series lock that guards structural changes of the frame list.
  CSync* GetListLock() { return &m_listLock; }
  // The preset list the owning study envelope hands out for layout index 0.
  virtual bool GetPresetList(std::vector<SPalette>& out) const;

  // ---- layout data ----
  void SetLayoutData(const SSeriesLayout& record, int index);
  bool GetLayoutData(SSeriesLayout& out, int index) const;
  const SSeriesLayout& GetLayoutDataRef(int index) const;
  void FitLayoutData(int x, int y, int cellSize, int mode, int index, bool allFrames);
  void RefitLayoutData(int x, int y, int cellSize, int mode, int index, bool allFrames);
  CSequencePresentationState& PresentationState() { return m_presentationState; }

  // ---- image collection ----
  // The collection with a reference added (the caller releases it); created on demand for a
  // non-empty series.
  IImageCollection* GetImageCollection(bool create);
  void AddToImageCollection(CImageEnvelope* envelope, int index, int flag);
  void UpdateImageCollection(int index, CImageEnvelope* envelope);
  void RebuildImageCollection();
  virtual int GetCollectionOption() const { return 0; }

  // ---- locks and small values ----
  void LockSeries();
  void UnlockSeries();
  void SetKeepFlag(bool v) { m_keepFlag = v; }
  bool GetKeepFlag() const { return m_keepFlag; }
  int GetUserValue() const { return m_userValue; }
  void SetUserValue(int v) { m_userValue = v; }
  void SetFastScrollDocument(void* doc) { m_fastScrollDocument = doc; }
  void* GetFastScrollDocument() const { return m_fastScrollDocument; }
  int GetReplacedCount() const { return m_replacedCount; }

  // ---- lifecycle ----
  // Detaches and deletes every envelope once; palette, layout data, presentation state,
  // description, locks and image collection survive.
  virtual void Reset();
  // A new envelope for frame index made by the model envelope; null without one.
  std::unique_ptr<CImageEnvelope> CreateEnvelopeFrom(const CImageEnvelope* model, int index) const;
  // Asks every envelope for its image record.
  void PrimeEnvelopes() const;

 protected:
  // Appends an envelope the series owns from now on.
  void AppendEnvelope(std::unique_ptr<CImageEnvelope> envelope);
  CImageEnvelope* TakeEnvelopeAt(int index);

  SSeriesLayout m_layoutData;
  std::vector<CImageEnvelope*> m_envelopes;
  SServerZavazuInfo m_serverZavazu;
  SSeriesLayout m_savedLayoutData;
  CSequencePresentationState m_presentationState;
  std::vector<CImageEnvelope*> m_replacedEnvelopes;
  bool m_layoutFitted = false;
  bool m_keepFlag = false;
  std::atomic<bool> m_noCollectiveWindow{false};
  SPalette m_palette{0, 255};
  std::atomic<bool> m_paletteSet{false};
  std::wstring m_description;
  mutable CSync m_paletteLock;
  int m_cloneIndex = 0;
  mutable CSync m_listLock;
  mutable CSync m_replaceLock;
  double m_derivedValue1 = 0.0;
  double m_derivedValue2;
  bool m_derivedValue2Stale = true;
  std::atomic<int> m_replacedCount{0};
  bool m_derivedFlag = false;
  mutable CSync m_mapLock;
  std::vector<int> m_displayOrder;
  std::map<std::wstring, CImageEnvelope*> m_envelopesByUid;
  void* m_fastScrollDocument = nullptr;
  IImageCollection* m_imageCollection = nullptr;
  mutable CSync m_collectionLock;
  int m_userValue = 0;

 private:
  CGeneralSequence m_general;
};
