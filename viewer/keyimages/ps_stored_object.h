// The objects of a stored presentation-state part as the study part reads them: imported through
// the DICOM module framework (reduced states are big-endian, which the model's own object does
// not read), answering the four elements the part keys its kept objects by. Two sources: the
// model's element types and the module framework's cannot meet in one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "viewer/model/study_envelope_faces.h"

class CDicomFile;
struct SPresentationStateModule;

// The presentation-state part whose stored objects are read as below.
class CStoredObjectsPresentationState : public CPresentationState {
 public:
  std::unique_ptr<CDicomFile> CreateDicomObject() override;
};

struct SStoredStateObject {
  std::shared_ptr<SPresentationStateModule> module;
  std::wstring sopClass, sopInstance, modality, seriesUid;
};

// Imports one object; false when it is not a presentation state the framework reads.
bool ReadStoredStateObject(const void* buffer, std::size_t length, SStoredStateObject& out);
// An empty object whose ParseAll imports through ReadStoredStateObject.
std::unique_ptr<CDicomFile> CreateStoredStateObject();
// The module an object of CreateStoredStateObject read; null for any other object.
SPresentationStateModule* StoredStateModule(CDicomFile& object);
