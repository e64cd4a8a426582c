/*
 * Presents a presentation state read by ReadStoredStateObject as a CDicomFile. Parsing keeps the
 * whole module and copies four of its texts into string elements for the generic interface, while
 * StoredStateModule leads back to the module.
 */
#include "viewer/keyimages/ps_stored_object.h"

#include "viewer/model/dicom_file.h"

namespace {

class CStoredStateObject : public CDicomFile {
 public:
  bool ParseAll(const void* buffer, std::size_t length) override {
    Clear();
    // Old results are dropped before reading, so a failed parse does not leave the previous module
    // behind.
    read = SStoredStateObject();
    if (!ReadStoredStateObject(buffer, length, read)) return false;
    Add(0x00080016, VR_UI, read.sopClass);
    Add(0x00080018, VR_UI, read.sopInstance);
    Add(0x00080060, VR_CS, read.modality);
    Add(0x0020000E, VR_UI, read.seriesUid);
    return true;
  }
  SStoredStateObject read;

 private:
  void Add(std::uint32_t tag, int vr, const std::wstring& text) {
    auto element = std::make_unique<CDicomElement_String>(tag, L"", vr);
    element->SetText(text);
    AddElement(std::move(element));
  }
};

}  // namespace

std::unique_ptr<CDicomFile> CreateStoredStateObject() { return std::make_unique<CStoredStateObject>(); }

std::unique_ptr<CDicomFile> CStoredObjectsPresentationState::CreateDicomObject() {
  return CreateStoredStateObject();
}

SPresentationStateModule* StoredStateModule(CDicomFile& object) {
  auto* stored = dynamic_cast<CStoredStateObject*>(&object);
  // The pointer is borrowed: the object shares ownership of the module, and parsing again releases
  // its hold.
  return stored ? stored->read.module.get() : nullptr;
}
