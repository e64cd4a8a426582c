// What a series upload asks of the modules that make DICOM objects and UIDs (their owners
// install them): the encoder of one image and the process's UID manager.
#pragma once

#include <string>

class CGuidManager;
class CImageEnvelope;
class CSequence;

// Encodes the image of an envelope as one DICOM object of the series.
class ISeriesImageEncoder {
 public:
  virtual ~ISeriesImageEncoder() = default;
  // False when the image cannot be encoded.
  virtual bool Encode(CSequence& series, CImageEnvelope& envelope, CGuidManager& uids,
                      const std::wstring& seriesUid, int seriesIdNumber, std::string& out) = 0;
};
void SetSeriesImageEncoder(ISeriesImageEncoder* encoder);
ISeriesImageEncoder* GetSeriesImageEncoder();
// The process's UID manager (not owned); null removes it.
void SetSeriesUidManager(CGuidManager* manager);
CGuidManager* GetSeriesUidManager();
