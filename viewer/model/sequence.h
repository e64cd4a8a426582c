// A series as the layout code uses it: its base series and part, its study, its kind, its
// readiness, its layout data, and its answers to the hanging features.
#pragma once

#include <string>

#include "viewer/model/sequence_layout_data.h"

class CStudyEnvelope;

// A palette request to a series or a slice: mode, then the event's second, first and third
// values.
struct SPaletteRequest {
  int mode = 0;
  int second = 0;
  int first = 0;
  int third = 0;
  bool operator==(const SPaletteRequest&) const = default;
};

class CSequence {
 public:
  virtual ~CSequence() = default;
  // The series a split part belongs to, or the series itself.
  virtual CSequence* GetBaseSeries() { return this; }
  // Above zero for a part of a split series.
  virtual int GetPartNumber() const { return 0; }
  virtual CStudyEnvelope* GetStudy() const = 0;
  virtual int GetKindCode() const { return 0; }
  virtual bool IsReady() const { return true; }
  virtual std::wstring GetIdentifier() const { return {}; }
  // The series' own layout data (show command, window, page grid, zoom, used flag).
  virtual void GetLayoutData(CSequenceLayoutData* out) const { *out = CSequenceLayoutData(); }
  // The palette-request operation; a fusion series' own request operation.
  virtual void RequestPalette(const SPaletteRequest& request, bool flag) {
    (void)request;
    (void)flag;
  }
  virtual void RequestFusionPalette(const SPaletteRequest& request) { (void)request; }
  virtual int GetImageCount() const { return 0; }
  virtual bool HasImage(int index) const {
    (void)index;
    return false;
  }
  // The slice of an image (null when none) and the refresh of one slice by the series' shared
  // renderer.
  virtual void* GetSliceAt(int index) const {
    (void)index;
    return nullptr;
  }
  virtual void RefreshSlice(void* slice) { (void)slice; }
  virtual void SetPending(bool pending) { (void)pending; }
  virtual bool GetLoadByLocation() const { return false; }
  virtual void SetLoadByLocation(bool on) { (void)on; }
  virtual void SetDisplayState(int state, int flag) {
    (void)state;
    (void)flag;
  }
  // Per-feature answers behind CHangingFeatures::MatchesSequence and Score.
  virtual bool MatchesFeature(int index, const std::wstring& text) const = 0;
  virtual int FeatureScore(int index, const std::wstring& text) const = 0;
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
