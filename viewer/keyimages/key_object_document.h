// Key images stored as Key Object Selection documents: the documents of a save (with one
// grayscale presentation state per document and copies for the other studies of its images),
// and a document read back into the key image.
#pragma once

#include <string>
#include <vector>

#include "viewer/keyimages/key_image.h"
#include "viewer/keyimages/key_image_note.h"
#include "viewer/keyimages/print_page_note.h"

// What the documents ask of the images their cells name.
class IKeyObjectImages {
 public:
  virtual ~IKeyObjectImages() = default;
  // The study and series of a loaded image found by its UID; false when it is not loaded.
  virtual bool LocateImage(const std::wstring& imageUid, std::wstring* studyUid,
                           std::wstring* seriesUid) = 0;
  // Size, photometric and rescale of a cell's image; false when unknown.
  virtual bool GetImageAttributes(const PrintPageCell& cell, SImageAttributes* attributes) = 0;
};

// The document's header apart from its content: identification, creator, patient, general
// study for studyUid, and the "KO" series; false without study or module or when the study's
// attributes are unavailable.
bool BuildKeyObjectHeader(IPresentationStudy* study, SKeyImageNoteModule* module,
                          const std::wstring& seriesUid, const SDateTime& dateTime,
                          const std::wstring& studyUid);

// The documents and presentation states of a key image's save; the caller owns the modules.
// Empty when there is nothing to store. With a print page, every document also carries the
// page's breaks, scouts, graphics and layout.
std::vector<SModuleEntry> CreateKeyObjectDocuments(CKeyImagePart& keyImage,
                                                   IPresentationStudy* study,
                                                   IKeyObjectImages* images,
                                                   IKeyObjectPrintPage* page = nullptr);

// Reads one document into the key image; append for the second and later documents of a load.
// False for a module of another kind or an invalid document UID; the key image is unchanged then.
// With a print page, its breaks, scouts, graphics and layout are read too, and the page count
// follows the cells; an odd number of film breaks throws CRuntimeException code 11.
bool LoadKeyObjectDocument(CKeyImagePart& keyImage, const std::wstring& objectId,
                           CDicomModule* module, bool append, IKeyObjectImages* images,
                           IKeyObjectPrintPage* page = nullptr);

// Every presentation state the evidence names is one the state holds; false for the first one
// without a state.
bool AllPresentationStatesKnown(const SKeyImageNoteModule& document,
                                const CBasePresentationState* state);
