// The identity under which study parts keep the DICOM headers of the objects they refer to:
// modality, series, SOP class and SOP instance, ordered without regard to case.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CDicomFile;

class ReferencedObjectKey {
 public:
  ReferencedObjectKey() = default;
  ReferencedObjectKey(std::wstring modality, std::wstring seriesUid, std::wstring sopClassUid,
                      std::wstring sopInstanceUid)
      : modality(std::move(modality)),
        seriesUid(std::move(seriesUid)),
        sopClassUid(std::move(sopClassUid)),
        sopInstanceUid(std::move(sopInstanceUid)) {}

  // (0008,0060), (0020,000E), (0008,0016), (0008,0018) of the header; the empty key when any
  // of them is missing or empty.
  static ReferencedObjectKey FromHeader(CDicomFile& header);
  bool IsComplete() const {
    return !modality.empty() && !seriesUid.empty() && !sopClassUid.empty() && !sopInstanceUid.empty();
  }
  // Series, then modality, SOP class and SOP instance, each without regard to case.
  bool operator<(const ReferencedObjectKey& other) const;

  std::wstring modality, seriesUid, sopClassUid, sopInstanceUid;
};

// A kept header's bytes.
struct SHeaderBlob {
  std::vector<std::uint8_t> bytes;
  bool ownsBuffer = false;
};

using ReferencedHeaderMap = std::map<ReferencedObjectKey, SHeaderBlob>;

// Copies every entry of source whose key target lacks (a copy of its bytes that owns them);
// answers the number added.
int CopyHeaderMap(ReferencedHeaderMap& target, const ReferencedHeaderMap& source);
