// Application events: small value objects through which views, frames and commands tell the
// open study documents about changes, delivered synchronously to a document's event handler.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/framework/docview.h"
#include "viewer/model/palette.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice_notifier.h"

class CFilterList;
class CSequence;
class CStudyEnvelope;
class CBaseMsg;

// The study document as the events reach it (the views module's study document implements it).
class IStudyDocumentEvents {
 public:
  virtual ~IStudyDocumentEvents() = default;
  // (sender, hint 0, event): the document reacts and hands the event to its views.
  virtual void OnAppMessage(plat::ui::Object* sender, int hint, CBaseMsg* event) = 0;
  // The study the document shows (what Broadcast compares).
  virtual CStudyEnvelope* GetEventStudy() const = 0;
};

// Where Broadcast reaches beyond the document templates: the prior-series view's document of
// the main frame's priors pane, and the windows of the main frame's study containers while it
// runs them (the frames module registers it).
class IBroadcastTargets {
 public:
  virtual ~IBroadcastTargets() = default;
  virtual plat::ui::Document* GetPriorSeriesDocument() = 0;
  virtual bool RunsStudyContainers() = 0;
  virtual std::vector<std::vector<plat::ui::Hwnd>> GetStudyContainerWindows() = 0;
};
void SetBroadcastTargets(IBroadcastTargets* targets);

class CBaseMsg : public plat::ui::Object {
 public:
  CBaseMsg() = default;
  ~CBaseMsg() override = default;
  virtual void Serialize() {}
  virtual void SendToDocument(plat::ui::Object* sender, plat::ui::Document* document);
  virtual void SendToFirstDocument(plat::ui::Object* sender);
  virtual void SendToView(plat::ui::View* view);
  virtual void Broadcast(plat::ui::Object* sender, CStudyEnvelope* study);
};

class CAnnotationTemplateEvent : public CBaseMsg {
 public:
  CAnnotationTemplateEvent(void* annotationTemplate, bool lookEdited)
      : m_template(annotationTemplate), m_lookEdited(lookEdited) {}
  void* m_template;
  bool m_lookEdited;
};

class CDeleteSourceSeriesEvent : public CBaseMsg {
 public:
  explicit CDeleteSourceSeriesEvent(CSequence* series) : m_series(series) {}
  CSequence* m_series;
};

class CFiltersEvent : public CBaseMsg {
 public:
  CFiltersEvent();
  ~CFiltersEvent() override;
  CFiltersEvent(const CFiltersEvent&) = delete;
  CFiltersEvent& operator=(const CFiltersEvent&) = delete;
  bool m_ownsList = false;
  CFilterList* m_filters = nullptr;
  void* m_sourceSlice = nullptr;
  plat::ui::View* m_sourceView = nullptr;
  bool m_undoAll = false;
};

class CScrollEventBase : public CBaseMsg {
 public:
  std::int32_t m_amount = 0;
  std::int32_t m_absolute = 0;
  std::int32_t m_positionMode = 0;
  CSlicePosition m_slicePosition;
  bool m_boundaryResult = false;
  bool m_notMoved = false;
  bool m_paging = false;
};

class CPageScrollEvent : public CScrollEventBase {
 public:
  // A relative move by amount pages.
  explicit CPageScrollEvent(std::int32_t amount) { m_amount = amount; }
  // An absolute move whose target the sender sets.
  CPageScrollEvent() { m_absolute = 1; }
};

class CImageScrollEvent : public CScrollEventBase {
 public:
  explicit CImageScrollEvent(std::int32_t imageIndex) { m_amount = imageIndex; }
};

class CRejectImageEvent : public CBaseMsg {
 public:
  explicit CRejectImageEvent(const std::vector<std::int32_t>& indexes) : m_indexes(indexes) {}
  std::vector<std::int32_t> m_indexes;
};

class CScissorsEvent : public CBaseMsg {
 public:
  void* m_sourceSlice = nullptr;
  plat::ui::View* m_sourceView = nullptr;
  double m_scale = 0;
  double m_centreX = 0.5;
  double m_centreY = 0.5;
  plat::ui::Rect m_rect;
  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
  std::int32_t m_mode = 1;
  std::int64_t m_extra[3] = {0, 0, 0};
};

struct STriangulationInfo {
  std::int32_t m_values[3] = {0, 0, 0};
  double m_point[3] = {0, 0, 0};
  std::int32_t m_sourceValue = 0;
};

class CTriangulationEvent : public CBaseMsg, public STriangulationInfo {
 public:
  void* m_sourceSlice = nullptr;
  std::int32_t m_column = 0;
  std::int32_t m_row = 0;
  bool m_flag = false;
  bool m_valid = false;
  std::int32_t m_value = 0;
  bool m_extraFlag = false;
};

class CViewedIndicationEvent : public CBaseMsg {
 public:
  explicit CViewedIndicationEvent(CSequence* series = nullptr) : m_series(series) {}
  CSequence* m_series;
};

// A zoom state; also the zoom value every placeholder of a layout records.
class CZoomEvent : public CBaseMsg {
 public:
  CZoomEvent(double factor, std::int32_t mode, double second)
      : m_mode(mode), m_factor(factor), m_second(second) {}
  CZoomEvent(std::int32_t percentH, std::int32_t percentV, double factor)
      : m_mode(1), m_factor(factor), m_percentH(percentH), m_percentV(percentV) {}
  CZoomEvent(const CZoomEvent& other)
      : CBaseMsg(),
        m_mode(other.m_mode),
        m_factor(other.m_factor),
        m_percentH(other.m_percentH),
        m_percentV(other.m_percentV),
        m_second(other.m_second) {}
  // Copies mode, factor, percentages and second value; the flag stays.
  CZoomEvent& operator=(const CZoomEvent& other);
  // True when mode, factor, second value or a percentage differ (NaN never equals).
  bool Differs(const CZoomEvent& other) const;
  bool IsCustomPercent() const { return m_mode == 1 && (m_percentH != 100 || m_percentV != 100); }

  std::int32_t m_mode = 0;
  double m_factor = 1.0;
  std::int32_t m_percentH = 100;
  std::int32_t m_percentV = 100;
  double m_second = 0.0;
  bool m_flag = false;
};

class CPageLayoutEvent : public CBaseMsg {
 public:
  CPageLayoutEvent(std::int32_t first, std::int32_t second, std::int32_t third = -1,
                   std::int32_t fourth = -1)
      : m_grid{first, second}, m_extra{third, fourth} {}
  std::int32_t m_grid[2];
  std::int32_t m_extra[2];
};

// A slice as a palette request reaches it: its request operation and the refresh by the
// renderer of its owner.
class IPaletteSlice {
 public:
  virtual ~IPaletteSlice() = default;
  virtual void RequestPalette(const SPaletteRequest& request) = 0;
  virtual void RefreshInOwnerRenderer() = 0;
};

// A palette request or application: kinds 0 to 3 are window and palette requests, 4 applies
// the carried palette, 5 switches a series flag, 6 reads the series' palette back.
class CPaletteEvent : public CBaseMsg {
 public:
  // Kinds 0 to 3 with a non-zero first value: the request goes to the target and its images
  // are refreshed; anything else changes nothing.
  void ApplyToSequence(CSequence* series, bool flag);
  void ApplyToFusionSequence(CSequence* series);
  void ApplyToSlice(IPaletteSlice* slice);
  // The request of kinds 0 to 3 (false for other kinds or a first value of 0).
  bool MakeRequest(SPaletteRequest* request, bool forSlice) const;

  SPalette m_palette;
  std::int32_t m_kind = 0;
  std::int32_t m_values[3] = {0, 0, 0};
  std::int32_t m_extra = 0;
  bool m_flag = false;
  // The image (an `IViewImage`) and slice image graphic a step is addressed to, null for the
  // whole series; the modality code and the series' link group a synchronisation matches (a
  // PET synchronisation carries its link group in both).
  void* m_image = nullptr;
  void* m_graphic = nullptr;
  std::int32_t m_modality = 0;
  std::int32_t m_linkGroup = 0;
};
class CPetPaletteEvent : public CPaletteEvent {};
class CSyncPetPaletteEvent : public CPetPaletteEvent {};
class CSyncPaletteEvent : public CPaletteEvent {};

class IViewImage;
class IViewStudy;

// The event by which the series windows follow an image (sent by a series document): the
// source image, its index in its series, slice position and study; whether the receivers take
// their current image as their new reference (capture), the sender's reference; no-link.
class CSynchonizeEvent : public CBaseMsg {
 public:
  explicit CSynchonizeEvent(IViewImage* source = nullptr) : image(source) {}
  IViewImage* image;
  bool reset = false;
  int referenceIndex = 0;
  double referencePosition = 0;
  bool passOn = false;
  int imageIndex = 0;
  double imagePosition = 0;
  IViewStudy* study = nullptr;
};

// Events whose data other Parts of the viewer define; the layout code names them.
class CUpdateCrossRefEvent : public CBaseMsg {};
class CLoadVisibleImagesEvent : public CBaseMsg {};
class CSequenceEvent : public CBaseMsg {};
