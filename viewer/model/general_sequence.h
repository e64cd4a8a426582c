// The general series part of every series: its copy of the server descriptor, the series
// information, the series' key/value record and control data, and the owning study envelope;
// and the series-creation record a series is loaded from.
#pragma once

#include <map>
#include <string>

#include "viewer/cache/server_info.h"

class CControlFileModel;
class CStudyEnvelope;

// Keys compared without regard to case.
struct SNoCaseLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};
using SSeriesValues = std::map<std::wstring, std::wstring, SNoCaseLess>;

// The series information: its texts ("Series UID", "series id alias", "Manufacturer Model",
// ...), its modality code, its index within the study, its order and the multi-frame flag.
struct SSeriesInfo {
  SSeriesValues texts;
  int modalityCode = 0;
  int seriesIndex = 0;
  int seriesOrder = 0;
  bool multiFrame = false;
  std::wstring Text(const wchar_t* key) const;
};

// What a series is loaded from: the series information, the series' key/value record (the
// server's series section), the control data holding one "IMAGE#s#i" section per image, and
// the owning study envelope.
struct SSeriesCreationRecord {
  SSeriesInfo info;
  SSeriesValues keyValues;
  bool hasKeyValues = false;
  CControlFileModel* controlData = nullptr;  // not owned
  CStudyEnvelope* owner = nullptr;           // not owned
  std::wstring studyId;
};

class CGeneralSequence {
 public:
  explicit CGeneralSequence(const SServerZavazuInfo& server) : m_server(server) {}
  virtual ~CGeneralSequence() = default;

  // Takes the record; false without an owning study envelope.
  bool ReadCreationRecord(const SSeriesCreationRecord& record) {
    m_record = record;
    return record.owner != nullptr;
  }
  void ResetGeneral() { m_record.keyValues.clear(); }
  CStudyEnvelope* GetOwningStudyEnvelope() const { return m_record.owner; }
  void SetOwningStudyEnvelope(CStudyEnvelope* owner) { m_record.owner = owner; }
  const SSeriesCreationRecord& GetCreationRecord() const { return m_record; }
  SSeriesCreationRecord& CreationRecord() { return m_record; }
  const SSeriesInfo& GetSeriesInfo() const { return m_record.info; }
  SSeriesInfo& SeriesInfo() { return m_record.info; }
  const SServerZavazuInfo& GetGeneralServer() const { return m_server; }

 private:
  SServerZavazuInfo m_server;
  SSeriesCreationRecord m_record;
};
