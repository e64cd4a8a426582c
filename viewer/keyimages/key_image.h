// The key image: a named, categorised list of referenced images (cells) with their display
// state, a note, a document title with its modifier and the presentation states that go with
// it; a study part read from the study file, kept in its control-file form on the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/waitable.h"
#include "viewer/foundation/sync.h"
#include "viewer/keyimages/presentation_state.h"
#include "viewer/model/graffity.h"
#include "viewer/model/study_envelope_faces.h"

class CBasicControlSection;
class IKeyObjectImages;
class CControlFileModel;
class CWorkerThread;

enum KeyImageCategory { KeyImages = 0, Personal = 1, FilmingPrinting = 2, SignificantImages = 3 };

// Two strings; stored as one joined by U+0003.
struct SCodePair {
  std::wstring value, meaning;
  bool operator==(const SCodePair& o) const { return value == o.value && meaning == o.meaning; }
};
bool SplitCodePair(const std::wstring& text, SCodePair& pair);
std::wstring JoinCodePair(const SCodePair& pair);
// Empties both; true when both were empty already.
bool ClearCodePair(SCodePair& pair);

// The display state of a print-page cell in its control-file text forms.
struct PrintPageDisplayState {
  std::wstring paletteText;  // "ImageGlw"
  bool paletteInverted = false;
  bool dicomStyleInvert = false;
  std::wstring fmriText;     // "ImageFmri"
  std::wstring zoomText;     // "ImageZoom"
  bool sharpened = false;
  std::wstring overlayLock;  // "PP_OVERLAY_LOCK"
  std::vector<std::wstring> crossReferences;  // "PP_XREF" count and "PP_XREF#%d"
  std::wstring sopClassUid;
  int frameCount = 0;
  void Save(CBasicControlSection& section) const;
  void Load(CBasicControlSection& section);
  bool operator==(const PrintPageDisplayState& o) const;
};

struct PrintPageCell {
  int index = 0;
  std::wstring studyUid, imageStudyUid, seriesUid, spareId, imageUid, originalStudyUid,
      originalZavazuionNumber;
  PrintPageDisplayState display;
  int copyIndex = 0;
  std::uint8_t flags[3] = {0, 0, 1};
};

// What a key image asks of its study and the study-part services around it.
class IKeyImageStudy {
 public:
  virtual ~IKeyImageStudy() = default;
  virtual std::wstring GetStudyUid() = 0;
  virtual std::wstring GetStudyKey() = 0;
  // The session user's full name, and whether the viewer works with a server.
  virtual std::wstring GetUserFullName() = 0;
  virtual bool IsServerDataSource() = 0;
  // The study part's load of a key image (its forced load when force is set). By default the
  // part's control file comes from the server's "studypart" load of its object id.
  virtual bool LoadPart(class CKeyImagePart& part, bool force);
  // A presentation state of the study loaded for a PS key (the storage kind's form: "12",
  // or object ids joined by "," for DICOM objects); null when it cannot be loaded.
  virtual std::unique_ptr<CBasePresentationState> LoadPresentationState(const std::wstring& psKey,
                                                                        int storageKind, bool force) = 0;
  // Before a key image is saved: the study's series of key images made in the viewer ("Key
  // images reformatted") when it has unsaved images, then, for a cell, the series of the
  // cell's study and series UID whose image of the cell is a "Halvorn secondary capture" with
  // unsaved images.
  virtual void SaveKeyImageSeries() {}
  virtual void SaveSecondaryCaptureSeries(const PrintPageCell& cell) { (void)cell; }
  // The study part's save (action "save", type, ncdStudy, uidStudy, objectid and the part's
  // control-file text or DICOM objects); its result. By default the part's own server save.
  virtual bool SavePart(class CKeyImagePart& part);
  // Told when a part was loaded on its worker with the notify flag set.
  virtual void PartLoaded(class CKeyImagePart& part) { (void)part; }
};

// The identity by which the key-image manager drops duplicates.
struct SKeyImageSummary {
  std::wstring studyUid, description, owner;
  double created = 0;
  int createdStatus = 1;
  bool valid = false;
  int storageKind = 0;
};

// An image offered to a significant-images key image.
struct SKeyImageSource {
  std::wstring imageId, studyUid, seriesUid, imageStudyUid;
};

class CKeyImagePart : public CKeyImage, public CStudyPart {
 public:
  // An empty key image of a study (owner from the session; the part's description "PP").
  CKeyImagePart(IKeyImageStudy* study, const std::wstring& objectId);
  // From the study file's record of one study part.
  CKeyImagePart(IKeyImageStudy* study, CBasicControlSection& record);
  CKeyImagePart(const CKeyImagePart& other);
  ~CKeyImagePart() override;

  // The study part's face: the part's control file is the key image's ("Base", "PrintPage",
  // its cells and graphics), sent under the type name.
  int GetKind() const override { return 0; }
  std::wstring GetName() const override { return GetDisplayName(); }
  std::wstring GetPartType() const override { return GetTypeName(); }
  bool Save(CControlFileModel& file) override { return SaveToCfm(&file); }
  bool LoadCfm(CControlFileModel& file) override { return LoadFromCfm(&file); }
  // "TYPE_KIN" for parts stored as DICOM objects (storage kind 3), else "PrintPage".
  std::wstring GetTypeName() const;
  std::unique_ptr<CKeyImagePart> Clone() const { return std::make_unique<CKeyImagePart>(*this); }
  bool IsListed() const { return m_category != SignificantImages; }

  void CopyFrom(const CKeyImagePart& other);

  static CSync& GetModuleLock();
  static KeyImageCategory CategoryFromName(const std::wstring& name);
  static std::wstring CategoryToName(int category);
  static const PrintPageCell* FindCell(const std::vector<PrintPageCell>& cells, int index);
  static std::vector<PrintPageCell> CellsInRange(const std::vector<PrintPageCell>& cells, int first,
                                                 int last);
  static std::map<int, PrintPageCell> GroupCellsByIndex(const std::vector<PrintPageCell>& cells);

  std::wstring GetDisplayName() const;
  void SetDisplayName(const std::wstring& text);
  void AddCell(const PrintPageCell& cell);
  bool AddImageById(const SKeyImageSource& image);
  SKeyImageSummary GetSummary() const;
  std::wstring GetKeyImageDescription() const { return m_description; }
  void SetKeyImageDescription(const std::wstring& text) { m_description = text; }
  void SetCategory(int category) { m_category = static_cast<KeyImageCategory>(category); }
  KeyImageCategory GetCategory() const { return m_category; }

  // Loading and saving.
  CWorkerThread* LoadFromServerThread(bool notify);
  // The study part's load with the timing trace; LoadPartFromServer answers the base's result.
  void LoadFromServer() override { (void)LoadPartFromServer(); }
  bool LoadPartFromServer();
  bool LoadFromCfm(CControlFileModel* cfm);
  bool SaveToCfm(CControlFileModel* cfm);
  bool LoadPresentationStates(bool force);
  // Saves the series the key image references first, then the key image.
  bool SaveFromServer();
  bool LoadPresentationState(const std::wstring& objectId, bool force);
  // Storage kind 3: the Key Object Selection documents and presentation states of a save, and
  // one document read back (append for the second and later of a load); the note module the
  // study part imports a document into.
  std::vector<SModuleEntry> CreateDicomModules(IPresentationStudy* study, IKeyObjectImages* images);
  bool LoadFromDicom(const std::wstring& objectId, CDicomModule* module, bool append,
                     IKeyObjectImages* images);
  static CDicomModule* CreateNoteModule();

  // The object ids joined by ",", and their PS keys.
  const std::map<std::wstring, std::wstring>& PsKeys() const { return m_psKeys; }
  const std::map<std::wstring, std::unique_ptr<CBasePresentationState>>& LoadedStates() const {
    return m_loadedStates;
  }
  std::vector<PrintPageCell> GetCells();
  void SetCells(const std::vector<PrintPageCell>& cells);
  int m_pageCount = 0;
  int m_currentPage = 0;
  int m_numberOfImages = 0;
  int m_printPageVersion = 1;
  bool m_psMismatch = false;
  // Reading Key Object Selection documents: the documents read and whether all were.
  std::set<std::wstring> m_documentsRead;
  bool m_complete = false;
  SCodePair m_title, m_subtitle, m_noteDescription;
  std::wstring m_notes;
  CGraffityPageRelation m_graphics;
  std::wstring m_studyUid;        // of the "Base" section
  SDateTime m_created{0.0, SDateTime::INVALID};
  bool m_hidden = false;

 private:
  static int LoadProcedure(void* self);
  void DefaultCreator();
  void ReadPsKeys(const std::wstring& psKeys);
  bool SaveBase(CControlFileModel& cfm) const;
  bool LoadBase(CControlFileModel& cfm);

  IKeyImageStudy* m_study;
  std::map<std::wstring, std::wstring> m_psKeys;
  std::map<std::wstring, std::unique_ptr<CBasePresentationState>> m_loadedStates;
  std::wstring m_description;
  KeyImageCategory m_category = KeyImages;
  CSync m_cellsLock;
  std::vector<PrintPageCell> m_cells;
  std::atomic<bool> m_notify{false};
  std::unique_ptr<plat::Event> m_started;
  std::atomic<int> m_running{0};  // load workers between their start and their end
};
