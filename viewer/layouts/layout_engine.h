// The layout engine: the current layout of windows and placeholders, the internal layout built
// from the open studies' hanging protocols, the operations that make a layout real on screen,
// and the listeners that follow the layout.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/framework/docview.h"
#include "viewer/layouts/app_events.h"

class CSequence;
class CStudyEnvelope;
class CSeriesPlaceholder;
class ILayoutDocument;

// One window position.
struct SLayoutPlaceholder {
  int showCommand = 1;  // 1 SW_SHOWNORMAL, 2 SW_SHOWMINIMIZED
  plat::ui::Rect rect;  // client coordinates of the window that contains the frame
  plat::ui::Point containerOrigin;
  int pageGrid[2] = {1, 1};
  CZoomEvent zoom{1.0, 0, 0.0};
  bool splitPart = false;
  std::intptr_t baseSeries = 0;
  CSequence* series = nullptr;
  CSequence* previousSeries = nullptr;
  CSequence* lastShownSeries = nullptr;
  CStudyEnvelope* study = nullptr;
  bool windowMade = false;
};

class CApplicationLayout {
 public:
  CApplicationLayout() = default;
  CApplicationLayout(const CApplicationLayout& other) = default;
  CApplicationLayout& operator=(const CApplicationLayout& other);
  virtual ~CApplicationLayout() = default;

  int IndexOfPlaceholder(const CSequence* series) const;
  std::set<int> GroupOfPlaceholder(int index) const;
  std::set<int> GroupOfSeries(const CSequence* series) const;
  void AssignSeries(const std::set<int>& indices, CSequence* series);
  void ExchangeSeries(int index, CSequence* series);
  void ClearPlaceholderGroup(int index);

  std::vector<SLayoutPlaceholder> m_placeholders;
  std::set<int> m_changed;
  CSequence* m_seriesToActivate = nullptr;
};

class CInternalLayout : public CApplicationLayout {
 public:
  CInternalLayout() = default;
  CInternalLayout(const CInternalLayout&) = default;
  CInternalLayout& operator=(const CInternalLayout& other);

  void BuildFromHangingProtocol(CStudyEnvelope* study);
  std::map<CSequence*, std::vector<int>> GroupPlaceholdersBySeries(bool every) const;
  void UpdateContainerOrigin(CStudyEnvelope* study);

  bool m_needsBuild = true;
};

// The base series value of a series (the series a split part belongs to, or the series).
std::intptr_t BaseSeriesValue(CSequence* series);

// ---- current layout and windows
CApplicationLayout* GetCurrentLayout();
bool IsEmptyLayout(const CApplicationLayout* layout);
bool ApplyLayoutToWindows(CApplicationLayout& layout);
bool NewWindowForSeriesIfNoOther(CSequence* series, const plat::ui::Rect* rect, bool exact);
void AddPlaceholderForSeriesWindow(CSequence* series);
void RemoveDocumentFromLayout(plat::ui::Document* document);
void RemoveSeriesFromLayout(CSequence* series);
bool ExchangeSeriesWindows(CSequence* a, CSequence* b);
void ActivateMdiChild(plat::ui::MdiFrameWnd* frame, plat::ui::Window* child);
void FillPlaceholderFromDocument(SLayoutPlaceholder* record, int originX, int originY,
                                 ILayoutDocument* document);
bool FillPlaceholderFromHangingProtocol(SLayoutPlaceholder* record, int originX, int originY,
                                        CStudyEnvelope* study, const CSeriesPlaceholder& placeholder);

// ---- internal layout
bool RebuildInternalLayout();
void MarkStudyLayoutForRebuild(CStudyEnvelope* study);
CInternalLayout* GetInternalLayout();
// Forgets the per-study layouts of studies that closed (the studies' objects may be reused).
void ForgetStudyLayout(CStudyEnvelope* study);

// ---- scopes and listeners
void SuspendLayoutUpdates(bool begin);
void SuspendLayoutForReset(bool begin);
void SuspendLayoutWithLock(bool begin, bool lock);
bool IsLayoutLocked();
bool IsLayoutNotBusy();

class CApplicationLayoutListener {
 public:
  virtual ~CApplicationLayoutListener() = default;
  virtual void OnLayoutLockChanged() {}
  virtual void OnLayoutReset() {}
  virtual void OnLayoutRebuilt() {}
  virtual void OnLayoutChanged(CApplicationLayout* layout) { (void)layout; }
  virtual void OnFrameValueChanged(std::int32_t value) { (void)value; }
  virtual void OnChildFrameActivated(plat::ui::Window* childFrame) { (void)childFrame; }
  virtual void OnCurrentImageChanged(CSequence* series, std::int32_t value) {
    (void)series;
    (void)value;
  }
  virtual void OnPagePositionChanged(void* entry, int offset) {
    (void)entry;
    (void)offset;
  }
  virtual void OnStudyChanged(std::wstring studyText) { (void)studyText; }
  virtual void OnStatusRefreshed() {}
  virtual void OnDocumentsChanged() {}
};

// False when the listener lock was not had in time (the listener is then not registered).
bool AddLayoutListener(CApplicationLayoutListener* listener);
bool RemoveLayoutListener(CApplicationLayoutListener* listener);

void NotifyLayoutLockChanged();
void NotifyLayoutReset();
void NotifyLayoutRebuilt();
void NotifyLayoutChanged(CApplicationLayout* layout);
void NotifyFrameValueChanged(std::int32_t value);
void NotifyChildFrameActivated(plat::ui::Window* childFrame);
void NotifyCurrentImageChanged(CSequence* series, std::int32_t value);
void NotifyPagePositionChanged(void* entry, int offset);
void NotifyStudyChanged(const std::wstring& studyText);
void NotifyStatusRefreshed();
void NotifyDocumentsChanged();

// ---- document and frame lookups
ILayoutDocument* FindDocumentForSeries(const CSequence* series);
std::vector<ILayoutDocument*> CollectDocumentsOfBaseSeries(std::intptr_t baseSeries);
std::vector<plat::ui::FrameWnd*> CollectFramesOfSeries(std::intptr_t baseSeries);
ILayoutDocument* GetActiveStudyDocument(CStudyEnvelope* study);
plat::ui::Point GetContainerOrigin(ILayoutDocument* document, plat::ui::Window* frame);
int CountOpenStudies();
