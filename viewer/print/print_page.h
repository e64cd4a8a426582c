// A print page: a study part made of cells of images with their display state, grouped into
// pages and films by break marks, with coded titles, a key-image note, presentation-state
// references and a private copy of a page layout. Stored as sections of a control file.
//
// The data model declares the print page the study envelope keeps (CPrintPage, a study part);
// CPrintPageImpl is that page. What the study-part base does not carry yet (the "Base" section,
// the date formats, the server requests) comes through IStudyPartBaseServices, the referenced
// presentation states through IPageStateServices.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "viewer/foundation/sync.h"
#include "viewer/model/graffity.h"
#include "viewer/model/palette.h"
#include "viewer/model/signal_thread.h"
#include "viewer/model/study_envelope_faces.h"
#include "viewer/print/cross_references.h"
#include "viewer/print/pp_layout.h"

class CControlFileModel;
class CDicomFile;
class CPrintPageImpl;
struct IImageCollection;
class CStudyEnvelope;
struct SPrintPageCell;

// The study-part base's services the page needs beyond the data model's CStudyPart; installed
// by the study-part module. Without one, the "Base" step fails and dates format empty.
class IStudyPartBaseServices {
 public:
  virtual ~IStudyPartBaseServices() = default;
  // Section "Base": "StudyID", "StudyUID", "Owner", "CreationDate", "Info", "Label".
  virtual bool WriteBaseSection(const CPrintPageImpl& page, CControlFileModel& file) = 0;
  // "Owner", "CreationDate", "Hidden", "Label" (through SetLabel); false without "Base".
  virtual bool ReadBaseSection(CPrintPageImpl& page, CControlFileModel& file) = 0;
  // The date in the user's date format.
  virtual std::wstring FormatUserDate(double date) = 0;
  // The current time as a date (days).
  virtual double Now() = 0;
  // The part's data from the server ("PrintPage" parts through LoadFromControlFile) and its
  // save (the object id from the reply); false on failure.
  virtual bool LoadFromServer(CPrintPageImpl& page) = 0;
  virtual bool SaveToServer(CPrintPageImpl& page) = 0;
  // Before a page is saved, the series its cells need on the server: the owner's first
  // viewer-created series and, per cell, the series of a "Halvorn secondary capture" image,
  // each saved when it has images still to be saved.
  virtual void SaveCreatedSeries(CStudyEnvelope& owner) { (void)owner; }
  virtual void SaveSecondaryCaptureSeries(const SPrintPageCell& cell) { (void)cell; }
};
void SetStudyPartBaseServices(IStudyPartBaseServices* services);
IStudyPartBaseServices* GetStudyPartBaseServices();

// The presentation states a page references, made, merged, loaded and copied by the
// presentation-state module; installed by it. Without one no state loads.
class IPageStateServices {
 public:
  virtual ~IPageStateServices() = default;
  // A new state of the owner with the id and the type text "Presentation".
  virtual std::unique_ptr<CPresentationState> Create(CStudyEnvelope* owner,
                                                     const std::wstring& id) = 0;
  // The owner study's state of that id (not owned); null when it has none.
  virtual CPresentationState* Find(CStudyEnvelope& owner, const std::wstring& id) = 0;
  // The first copied, the image relations of the others added, marked as merged.
  virtual std::unique_ptr<CPresentationState> Merge(
      const std::vector<CPresentationState*>& states) = 0;
  // Forced from the server, or only when not loaded yet.
  virtual bool Load(CPresentationState& state, bool force) = 0;
  virtual std::vector<std::wstring> GetImageOwnerIds(CPresentationState& state) = 0;
  virtual std::unique_ptr<CPresentationState> Clone(const CPresentationState& state) = 0;
  // Content loaded and complete.
  virtual bool IsComplete(const CPresentationState& state) = 0;
};
void SetPageStateServices(IPageStateServices* services);
IPageStateServices* GetPageStateServices();

// A coded concept: code value and code meaning.
using SCodedText = std::pair<std::wstring, std::wstring>;

struct SPrintPageZoom {
  int mode = 0;
  double factor = 1.0;
  double third = 0;
  double centreX = 0.5, centreY = 0.5;
  int first = 0, second = 0;
  bool flag = false;             // not stored
  plat::ui::Rect rect{0, 0, 0, 0};  // not stored
};

struct SPrintPageCell {
  int index = 0;
  std::wstring studyRef;  // may carry "&series=" and "&image=" tails
  std::wstring secondStudyKey;  // not stored
  std::wstring seriesId;
  std::wstring fourthText;  // not stored
  std::wstring imageId;
  std::wstring originalStudyUid;
  std::wstring originalZavazuionNumber;
  SPalette palette{0, 255};
  bool invertedPalette = false;
  int fmri[3] = {0, 0, 0};
  SPrintPageZoom zoom;
  bool sharpened = false;
  SOverlayLock overlayLock;
  bool dicomStyleInvert = false;
  CCrossReferencesVector crossRefs;
  int keyImageCopyIndex = 0;
  double scale = 1.0;  // not stored
  int displayIndex = -1;  // not stored
};

// The identity of a study part in lists and sorted containers.
struct SStudyPartKey {
  std::wstring studyKey, label, ownerUser;
  double creationDate = 0;
  int dateStatus = 2;  // 0 valid, 1 invalid, 2 null
  bool valid = false;
  bool withFormat = false;
  int dataFormat = 0;

  // Exact order for sorts and containers.
  bool operator<(const SStudyPartKey& other) const;
  // The same part: dates within half a second count as equal.
  bool SamePart(const SStudyPartKey& other) const;
  // "CreationDate" (four-digit years), "Owner" and "Title" of a listing section.
  static SStudyPartKey FromSection(CStudyEnvelope* owner, CBasicControlSection& section);
};

class CPrintPageImpl : public CPrintPage {
 public:
  enum Category : int { KeyImages = 0, Personal = 1, FilmingPrinting = 2, SignificantImages = 3 };
  static constexpr DWORD kCellLockTimeout = 60000;

  CPrintPageImpl(CStudyEnvelope* owner, const std::wstring& objectId);
  CPrintPageImpl(const CPrintPageImpl& other);
  // Copies under both pages' cell locks (taken in address order); a failed wait leaves this
  // page unchanged and is traced.
  CPrintPageImpl& operator=(const CPrintPageImpl& other);
  bool CopyFrom(const CPrintPageImpl& other);
  ~CPrintPageImpl() override;

  // The envelope's face.
  int GetKind() const override { return m_category == SignificantImages ? 3 : 0; }
  std::wstring GetName() const override { return GetLabel(); }
  void SetKind(int kind) override;
  void SetDisplayText(const std::wstring& text) override { SetLabel(text); }
  void AddImage(CSlice* image) override;
  void SetActive(bool active) override { m_active = active; }
  bool IsActive() const override { return m_active; }

  std::wstring GetTypeName() const;
  // Orders the study's parts by their sort keys.
  bool Precedes(const CStudyPart& other) const override;
  // The one lock every print page shares; the study part's forced load holds it (60000 ms).
  static CSync& GetKindLock();
  // Category 3 is loaded; else the server load, which drops the backup.
  bool EnsureLoaded();
  // With offline fetching on, an offline study's page waits for the study to come online
  // (true), a study in states 6 to 10 answers false; a failed load is traced in the
  // console's alert colour.
  bool ForceLoadFromServer();
  // On success the backup goes, the derived-copy mark is cleared and saved in session set.
  bool SaveFromServer();
  std::unique_ptr<CPrintPageImpl> Clone() const;
  std::unique_ptr<CPrintPageImpl> CreateEmpty() const;

  // The key-object form of data formats 2 and 3 belongs to the key-image notes' module; until
  // it lands both answer false.
  bool LoadFromDicom(const CDicomFile& object);
  bool BuildDicomObjects(std::vector<std::unique_ptr<CDicomFile>>& objects);

  // Stored form.
  bool SaveToControlFile(CControlFileModel& file);
  bool LoadFromControlFile(CControlFileModel& file);
  bool WritePrintPageSections(CControlFileModel& file);
  bool ReadPrintPageSections(CControlFileModel& file);
  static std::wstring JoinCodedText(const SCodedText& text);
  static SCodedText SplitCodedText(const std::wstring& text);
  // "3,7,12" or, with pairs, "4(1),9(0)".
  static std::wstring WriteIntList(const std::map<int, int>& map, bool pairs);
  static bool ParseIntList(CBasicControlSection& section, const std::wstring& key, bool pairs,
                           std::map<int, int>& map);
  // Film boundaries alternate start (0) and end (1); an odd list keeps its whole pairs.
  bool ReadBreakPairs(CBasicControlSection& section, const std::wstring& key);
  static std::wstring CategoryName(int category);
  static int CategoryFromName(const std::wstring& name);

  // Life.
  void SetModified();
  void DetachAsNewPage();
  void RevertToBackup();
  bool HasBackup() const { return m_backup != nullptr; }
  const CPrintPageImpl* GetBackup() const { return m_backup.get(); }
  bool NeedsSave() const;
  void SetCategory(int category, const std::wstring& description);
  bool IsStored() const { return m_category == SignificantImages || m_onServer; }
  bool HasOwner() const { return m_category != SignificantImages && m_owner != nullptr; }
  // Hands the page to its owner's list of study parts unless it is there already.
  static bool AddToOwner(std::unique_ptr<CPrintPageImpl> page);
  // False when a loaded presentation state is missing or not complete, or the key-object
  // reader left the page pending.
  bool IsComplete() const;
  // Every referenced state; false when one answers false.
  bool LoadReferencedStates(bool force);
  // An empty name answers false; a name already loaded, without or with an empty reference,
  // or a single id below 1 answers true with nothing loaded; a failed load answers true.
  bool LoadReferencedState(const std::wstring& name, bool force);
  bool HasLoadedState(const std::wstring& name) const { return m_loadedStates.count(name) != 0; }
  const std::set<std::wstring>& GetImageOwnerIds() const { return m_imageOwnerIds; }
  // Marks the cell list changed by the study-part base's load.
  void MarkContentLoaded();

  // Texts.
  std::wstring GetLabel() const;
  void SetLabel(const std::wstring& text);
  std::wstring GetCaption() const;
  std::wstring GetCategoryCaption() const;
  std::wstring GetTitleText(bool note, bool description, bool subtitle) const;
  bool HasNoteTexts() const;
  void DefaultOwner();

  // Cells and images.
  bool AddSignificantImage(const std::wstring& imageId);
  bool AddCell(const SPrintPageCell& cell);
  bool ContainsImage(const std::wstring& imageId) const;
  bool AddImageId(const std::wstring& imageId);
  int FindCellsByImage(const std::wstring& imageId, std::vector<SPrintPageCell>& out);
  int GetCellCount() const;
  std::vector<SPrintPageCell> GetCells();
  bool IsEmpty() const { return GetCellCount() == 0; }
  bool AllCellsFromOneStudy();

  // Breaks.
  void AddPageBreak(int index) { m_pageBreaks.emplace(index, 0); }
  bool FindPageRange(int index, int* previous, int* next) const;
  void AddFilmRange(int a, int b);
  bool FindFilmRange(int index, std::pair<int, int>* start, std::pair<int, int>* end) const;
  void ShiftBreaksForInsert(int at, int newPosition);
  void RemoveCellRange(int first, int last);

  void ApplyLayout(const CPPLayout& layout, bool withGraphics);
  void SetTrueSizePrinting(bool on) { m_layout.SetTrueSizePrinting(on); }
  static bool ClearCodedText(SCodedText& text);

  // The streaming image collection that prefetches the cells' images, with a reference added
  // (null when there is none); rebuilt when the page is read.
  IImageCollection* GetImageCollection();
  void RebuildImageCollection();

  SStudyPartKey GetSortKey() const;
  SStudyPartKey GetSortKeyWithFormat() const;

  // Members the stored form and the document use.
  CStudyEnvelope* GetOwner() const { return m_owner; }
  int GetCategory() const { return m_category; }
  const std::wstring& GetPageDescription() const { return m_pageDescription; }
  int pageCount = 0;
  int currentPage = 0;
  int version = 1;
  SCodedText title, subtitle, noteDescription;
  std::wstring noteText;
  std::map<std::wstring, std::wstring> stateReferences;
  const std::map<int, int>& PageBreaks() const { return m_pageBreaks; }
  const std::map<int, int>& FilmBreaks() const { return m_filmBreaks; }
  std::map<int, int>& Scouts() { return m_scouts; }
  CGraffityImageRelation& ImageGraphics() { return m_imageGraphics; }
  CGraffityPageRelation& PageGraphics() { return m_pageGraphics; }
  CPPLayout& Layout() { return m_layout; }
  int pendingMark = 0;

  // The study-part base's members the page uses.
  std::wstring ownerUser;
  double creationDate = 0;
  int dateStatus = 2;  // 0 valid, 1 invalid, 2 null
  std::wstring info = L"pp";
  bool hidden = false;
  bool IsModified() const { return m_modified; }
  bool IsOnServer() const { return m_onServer; }
  void SetOnServer(bool on) { m_onServer = on; }
  bool IsContentLoaded() const { return m_contentLoaded; }
  bool IsDerivedCopy() const { return m_derivedCopy; }
  bool WasSavedInSession() const { return m_savedInSession; }
  // After a successful save: backup dropped, derived-copy cleared, saved in session set.
  void OnSaved();

 private:
  // Copies with both cell locks held.
  void CopyMembersLocked(const CPrintPageImpl& other);
  void SetFilmBreaksFromKeys(const std::map<int, int>& keys);

  CStudyEnvelope* m_owner = nullptr;
  int m_category = KeyImages;
  std::wstring m_pageDescription;
  std::vector<SPrintPageCell> m_cells;
  CGraffityImageRelation m_imageGraphics;
  std::map<int, int> m_pageBreaks;
  std::map<int, int> m_filmBreaks;
  std::map<int, int> m_scouts;
  CGraffityPageRelation m_pageGraphics;
  mutable std::mutex m_imageIdLock;
  std::set<std::wstring> m_imageIds;
  std::map<std::wstring, std::unique_ptr<CPresentationState>> m_loadedStates;
  std::set<std::wstring> m_imageOwnerIds;
  CPPLayout m_layout;
  bool m_derivedCopy = false;
  bool m_savedInSession = false;
  std::unique_ptr<CPrintPageImpl> m_backup;
  mutable CSync m_cellLock;
  std::mutex m_collectionLock;
  IImageCollection* m_collection = nullptr;  // one reference held
  bool m_active = false;
  bool m_modified = false;
  bool m_onServer = false;
  bool m_contentLoaded = false;
  bool m_complete = true;
};
