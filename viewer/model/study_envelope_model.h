// The model base of a loaded study: what depends only on the series list (completeness, load
// state, hanging features, series look-up by identifier), the study's series listener and the
// identity of a viewer data archive; and the helpers callers use on any study envelope.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSequence;
class CImageEnvelope;
class SPalette;

// The listener of the study's series (its owner fills it in).
class CSequenceListener {
 public:
  virtual ~CSequenceListener() = default;
};

// The identity of a viewer data archive, read from one of its DICOM files.
struct SArchiveIdentity {
  std::wstring MediaStorageSopClassUid;     // (0002,0002)
  std::wstring MediaStorageSopInstanceUid;  // (0002,0003)
  std::wstring TransferSyntaxUid;           // (0002,0010)
  std::wstring ImplementationClassUid;      // (0002,0012)
  std::wstring StudyId;                     // (0020,0010)
  std::wstring PatientName;                 // (0010,0010)
  bool flag1 = false;
  bool flag2 = false;
};

class CStudyEnvelopeModel {
 public:
  CStudyEnvelopeModel();
  virtual ~CStudyEnvelopeModel();
  CStudyEnvelopeModel(const CStudyEnvelopeModel&) = delete;
  CStudyEnvelopeModel& operator=(const CStudyEnvelopeModel&) = delete;

  // ---- what the study envelope supplies ----
  virtual int GetSeriesCount() const = 0;
  virtual CSequence* GetSeries(int index) const = 0;
  // Every series whose identifier equals uid ignoring case; the second finder with an option.
  virtual std::vector<CSequence*> BuildSeriesListByUid(const std::wstring& uid) const;
  virtual std::vector<CSequence*> BuildSeriesListByUidWith(const std::wstring& uid,
                                                           int option) const;
  // Series that are not clones and not reformatted documents or key images.
  virtual int CountDisplayableSeries() const;
  // The series placeholders of the study's layout data for a layout index, and whether the
  // hanging features built from one of them carry the marker flag.
  virtual int GetLayoutPlaceholderCount(int layoutIndex) const;
  virtual bool PlaceholderHasHangingMarker(int layoutIndex, int placeholder) const;

  // ---- what the series ask of their study envelope ----
  // The study identifier of the study's information record; false when the study or the
  // record is missing.
  virtual bool GetStudyInfoId(std::wstring& out) const;
  // The palette list of the study's layout data for layout index 0 (false: invalid).
  virtual bool GetPresetPalettes(std::vector<SPalette>& out) const;
  // The current palette of the study's layout data for a layout index.
  virtual bool GetLayoutPalette(int layoutIndex, SPalette& out) const;
  // The study's clone counter: the next copy number.
  virtual int NextCopyNumber();
  virtual void AddSeries(CSequence* series, int argument);
  virtual void RemoveSeries(CSequence* series, bool removePlaceholders);
  virtual void OnEnvelopeAdded(CSequence* series, CImageEnvelope* envelope);
  // The study's permission set, compared ignoring case.
  virtual bool HasPermissionName(const std::wstring& name) const;

  // ---- implemented here ----
  std::vector<CSequence*> FindSeriesByUid(const std::wstring& uid) const;
  std::vector<CSequence*> FindSeriesByUidWith(const std::wstring& uid, int option) const;
  bool AllSeriesComplete() const;
  bool AllSeriesLoaded() const;
  bool HasHangingFeatureFlag(int layoutIndex) const;

  std::shared_ptr<CSequenceListener> GetSeriesListener() const { return m_seriesListener; }
  SArchiveIdentity& ArchiveIdentity() { return m_archiveIdentity; }
  const SArchiveIdentity& ArchiveIdentity() const { return m_archiveIdentity; }

 private:
  std::shared_ptr<CSequenceListener> m_seriesListener;
  SArchiveIdentity m_archiveIdentity;
  int m_copyCounter = 0;
};

// Reads the archive identity from a DICOM file; false when it cannot be read.
bool ReadArchiveIdentity(CStudyEnvelopeModel& study, const std::wstring& path);
void GetArchiveIdentity(const CStudyEnvelopeModel& study, SArchiveIdentity& out);
bool HasPermission(const CStudyEnvelopeModel& study, const std::wstring& name);
bool HasAllPermissions(const CStudyEnvelopeModel& study, const std::vector<std::wstring>& names);
// The text cut at the first "&series=", then at the first "&image=".
std::wstring StudyRequestKey(const std::wstring& text);
// The memory estimate of a set of series (64-bit sums).
std::int64_t EstimateSeriesMemory(const std::vector<CSequence*>& series, bool withMemoryTerm,
                                  bool withFrameTerm, bool withHeaderTerm,
                                  bool useAlternateSize);
