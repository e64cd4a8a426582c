// A presentation state as this module stores it: one display record per image and one per
// series, its graphics, 3D anchors, dependent states and layout settings; written as one or
// more grayscale softcopy presentation-state objects, read back object by object, and for
// reduced states zipped and posted to the server.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "viewer/dicom/dicom_elements.h"
#include "viewer/model/anchor_3d.h"
#include "viewer/model/graffity.h"
#include "viewer/keyimages/ps_stored_object.h"
#include "viewer/model/study_envelope_faces.h"

class CBasicConfigFileLoader;
class CStudyLayoutData;
class CDicomModule;
struct SGeneralStudyModule;
struct SGraphicObjectModule;
struct SPresentationStateModule;
struct SDependentPSModule;
struct SSequencePresentationStateModule;
struct SShutterModule;
struct STextObjectModule;
template <class T>
class TSequenceVector;

// One image a state applies to. For a frame of a multi-frame image (frame above 0) the SOP
// Instance UID is the frame key "<uid>.<frame>".
struct SImageOwnerID {
  std::wstring studyUid, seriesUid, sopInstanceUid;
  int frame = -1;
  bool operator<(const SImageOwnerID& o) const;
};

// What a state needs of an image: its size, photometric code (3 = MONOCHROME1), pixel sign,
// own rescale with its units text, and pixel aspect ratio.
struct SImageAttributes {
  int rows = 0, columns = 0;
  int photometric = 0;
  bool unsignedPixels = true;
  double rescaleSlope = 1.0, rescaleIntercept = 0.0;
  std::wstring rescaleType;
  int aspectRow = 1, aspectColumn = 1;
};

// A display rectangle in thousandths of the image (0, 0, 1000, 1000: the whole image).
struct SDisplayRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool operator==(const SDisplayRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// The colour table of an image as a state keeps it: window and the table's name.
struct SStateColorTable {
  double windowCenter = 0, windowWidth = 0;
  std::wstring name;
};

struct ImageDisplayRecord {
  bool corrected = false;
  bool flip = false;
  int quarterTurns = 0;
  SStateColorTable colorTable;
  SDisplayRect displayedArea;
  SDisplayRect defaultRect{0, 0, 1000, 1000};
  int displayMode = 2;  // 5 scale to fit, 3 true size, 4 magnify, 2 none
  bool inverse = false;
  double rescaleIntercept = 0.0, rescaleSlope = 1.0;
  bool overrideRescale = false;
  SImageAttributes image;
  std::wstring sopClassUid;
  bool operator==(const ImageDisplayRecord& o) const;
};

// The series-level display record of a state (page format, active page, display value).
struct SSeriesDisplayRecord {
  bool valid = false;
  int displayValue = 0;
  std::vector<std::int64_t> pageFormat;
  int activePage = 0;
  bool Fill(SSequencePresentationStateModule& item) const;
  bool operator==(const SSeriesDisplayRecord& o) const;
};

struct SSeriesEntry {
  std::wstring studyUid, seriesUid, secondKey;
  SSeriesDisplayRecord record;
};

class CPresentationStateImageRelation {
 public:
  std::map<SImageOwnerID, ImageDisplayRecord>& Images() { return m_images; }
  const std::map<SImageOwnerID, ImageDisplayRecord>& Images() const { return m_images; }
  std::vector<SSeriesEntry>& Series() { return m_series; }
  const std::vector<SSeriesEntry>& Series() const { return m_series; }
  void Insert(const SImageOwnerID& owner, const ImageDisplayRecord& record) {
    m_images[owner] = record;
  }
  // The record of an image by study, series and SOP Instance UID (any frame); null without.
  const ImageDisplayRecord* Find(const std::wstring& study, const std::wstring& series,
                                 const std::wstring& sop) const;
  // Reads the per-image and per-series records of an object; without merge, empties first.
  bool ReadFromModule(const SPresentationStateModule& module, int index, bool merge);

 private:
  std::map<SImageOwnerID, ImageDisplayRecord> m_images;
  std::vector<SSeriesEntry> m_series;
};

// A presentation state this one depends on.
struct DependentStateRecord {
  std::wstring identifier;
  int storageKind = 0;  // 0 "ini", 2 "hx", 3 "nio"
  std::wstring third;
  int role = 0;         // 0 primary, 1 first comparison, 2 second comparison
  std::wstring name;
  bool operator==(const DependentStateRecord& o) const {
    return identifier == o.identifier && storageKind == o.storageKind && role == o.role &&
           name == o.name;
  }
};

bool WriteDependentState(const DependentStateRecord& record, SDependentPSModule* item);
bool ReadDependentState(DependentStateRecord& record, const SDependentPSModule* item);

// The study's 3D anchors as the state snapshots them.
class I3dAnchorManager {
 public:
  virtual ~I3dAnchorManager() = default;
  virtual int GetActiveAnchorId() = 0;
  virtual int GetAnchorCount() = 0;
  virtual const C3dAnchor* GetAnchor(int index) = 0;
  virtual int GetMeasurementCount() = 0;
  virtual const S3dAnchorLink* GetMeasurement(int index) = 0;
};

struct SStatePatient {
  std::wstring name, id, issuer, sex;
  SDateTime birthDate{0.0, SDateTime::INVALID};
};

// What a state asks of its study envelope.
class IPresentationStudy {
 public:
  virtual ~IPresentationStudy() = default;
  virtual std::wstring GetStudyUid() = 0;
  // The server's study key ("ncdStudy") and exam key ("exam_ckey").
  virtual std::wstring GetStudyKey() = 0;
  virtual std::wstring GetExamKey() = 0;
  virtual SStatePatient GetPatient() = 0;
  // The general study attributes for a Study Instance UID (the study's own when empty).
  virtual bool FillGeneralStudyModule(SGeneralStudyModule& module, const std::wstring& studyKey) = 0;
  virtual int GetSuvTypeIndex() { return 0; }
  // The study UID of the series at a position of the study's series list; empty without.
  virtual std::wstring GetSeriesStudyUid(std::size_t index) {
    (void)index;
    return {};
  }
  // The series of an image found by its SOP Instance UID; empty when unknown.
  virtual std::wstring ResolveSeriesUid(const std::wstring& sopInstanceUid) {
    (void)sopInstanceUid;
    return {};
  }
  virtual I3dAnchorManager* GetAnchorManager() { return nullptr; }
};

// The graphic converter between the viewer's graphics and the standard's text and graphic
// objects; installed by its owner, without one no annotations are written or read.
class IPresentationGraphicConverter {
 public:
  virtual ~IPresentationGraphicConverter() = default;
  // Adds the graphic's objects for an image; false for a graphic it refuses (shutters).
  virtual bool ToPresentation(const CGraffity& graphic, const SImageOwnerID& owner,
                              const SImageAttributes& image,
                              TSequenceVector<STextObjectModule>& texts,
                              TSequenceVector<SGraphicObjectModule>& graphics) = 0;
  virtual bool FromGraphicObject(const SGraphicObjectModule& object, const SImageOwnerID& owner,
                                 CGraffityImageRelation& container) = 0;
  virtual bool FromTextObject(const STextObjectModule& object, const SImageOwnerID& owner,
                              CGraffityImageRelation& container) = 0;
};
IPresentationGraphicConverter* SetPresentationGraphicConverter(IPresentationGraphicConverter* c);
IPresentationGraphicConverter* GetPresentationGraphicConverter();

// The server side of a reduced state's save: posts the request with the body; the reply
// bytes, or an exception on failure.
class IStudyPartTransport {
 public:
  virtual ~IStudyPartTransport() = default;
  virtual std::vector<std::uint8_t> Post(const std::wstring& request,
                                         const std::vector<std::uint8_t>& body) = 0;
};
IStudyPartTransport* SetStudyPartTransport(IStudyPartTransport* transport);

// The transport a reduced state uses when none is installed: the server of the load control
// (its session, its cache factory's HTTP cache; the model's PostServerCommand). A
// failed transfer, a status other than 200 or a reply with the server's error headers throws.
class CServerStudyPartTransport : public IStudyPartTransport {
 public:
  std::vector<std::uint8_t> Post(const std::wstring& request,
                                 const std::vector<std::uint8_t>& body) override;
};

// The transport over HTTP: the request appended to the server's request base (its servlet
// folder, "https://host/servlet/"); a status other than 200 or a failed transfer throws.
class CHttpStudyPartTransport : public IStudyPartTransport {
 public:
  explicit CHttpStudyPartTransport(const std::wstring& requestBase) : m_base(requestBase) {}
  std::vector<std::uint8_t> Post(const std::wstring& request,
                                 const std::vector<std::uint8_t>& body) override;

 private:
  std::wstring m_base;
};

// Where a state's overlays are shown: "OMM_POSITION" with a position, "OMM_LABEL" with a
// label, "OMM_ALL", "OMM_NONE".
struct OmmSelection {
  int kind = 3;
  int position = 0;
  std::wstring label;
  std::wstring studyUid;
  std::wstring ToText() const;
  bool Parse(const std::wstring& text);
};

struct SModuleEntry {
  bool owned = true;
  CDicomModule* module = nullptr;
};

// The names of the SUV types by index.
std::wstring SuvTypeName(int index);
int SuvTypeIndex(const std::wstring& name);

class CBasePresentationState : public CStoredObjectsPresentationState {
 public:
  explicit CBasePresentationState(IPresentationStudy* study, const std::wstring& type = L"GSPS");
  CBasePresentationState(const CBasePresentationState& other);
  ~CBasePresentationState() override;

  // The model's face.
  std::wstring GetName() const override { return m_label; }
  std::wstring GetKindText() const override { return m_kind; }
  std::wstring GetType() const override { return m_type; }
  SObjectIdentity GetIdentity() const override;
  void SetQaIndex(int index) override { m_qaIndex = index; }
  double GetTimeStamp() const override { return m_created.value; }
  bool IsReadyToApply() const override { return m_loaded; }
  void MarkAppliedAtStart() override { m_appliedAtStart = true; }
  bool ApplyAtStart() override { return m_loaded; }

  // Each object of a stored part (ps_stored_object.h) is loaded into the state, the second and
  // later of a part merged.
  bool Load(const std::wstring& objectId, CDicomFile& object, bool append) override;

  bool IsKeyImageState() const;
  bool IsQaState() const;
  // "RPPS" exactly.
  virtual bool IsRpps() const { return m_type == L"RPPS"; }

  // The objects that store the state; the caller owns the modules.
  std::vector<SModuleEntry> CreateDicomModules();
  // Reads one object; merge for the second and later objects of one stored state.
  bool Load(CDicomModule* module, bool merge);
  // The study's anchors copied into the state; false without an anchor manager.
  bool SnapshotAnchors();
  // Encodes, zips and posts the objects of a reduced state; takes the entries.
  bool SaveModulesToServer(std::vector<SModuleEntry>& modules);
  bool PostPresentationStateArchive(const std::vector<std::uint8_t>& archive);

  CPresentationStateImageRelation& Relation() { return m_relation; }
  CGraffityImageRelation& Graphics() { return m_graphics; }
  std::vector<DependentStateRecord>& DependentStates() { return m_dependentStates; }
  std::vector<C3dAnchor>& Anchors() { return m_anchors; }
  std::vector<S3dAnchorLink>& AnchorMeasurements() { return m_measurements; }
  int GetActiveAnchorId() const { return m_activeAnchorId; }
  // The state's layout settings; null for none.
  CStudyLayoutData* GetLayoutData() { return m_layout.get(); }
  void SetLayoutData(std::unique_ptr<CStudyLayoutData> layout);
  OmmSelection& Omm() { return m_omm; }

  SDateTime GetCreated() const { return m_created; }
  void SetCreated(const SDateTime& created) { m_created = created; }
  void SetKindText(const std::wstring& kind) { m_kind = kind; }
  const std::wstring& GetLabel() const { return m_label; }
  void SetLabel(const std::wstring& label) { m_label = label; }
  const std::wstring& GetStateDescription() const { return m_stateDescription; }
  void SetStateDescription(const std::wstring& text) { m_stateDescription = text; }
  const std::wstring& GetCreatorName() const { return m_creatorName; }
  void SetCreatorName(const std::wstring& name) { m_creatorName = name; }
  const std::wstring& GetSopInstanceUid() const { return m_sopInstanceUid; }
  int GetSuvTypeIndex() const { return m_suvTypeIndex; }
  void SetType(const std::wstring& type) { m_type = type; }
  bool IsComplete() const { return m_complete; }
  bool IsLoaded() const { return m_loaded; }
  const std::set<std::wstring>& LoadedObjects() const { return m_loadedObjects; }
  // The reply text of the last save and the save-state flags.
  const std::wstring& GetReplyText() const { return m_replyText; }
  bool IsSaved() const { return m_saved; }
  // The encoded objects kept when a reduced state could not be posted.
  const std::vector<std::vector<std::uint8_t>>& KeptObjects() const { return m_keptObjects; }
  IPresentationStudy* GetStudy() const { return m_study; }

 private:
  void LoadAnnotations(SPresentationStateModule& module, std::set<int>& ownedNumbers);

  IPresentationStudy* m_study;
  std::wstring m_type;
  SDateTime m_created{0.0, SDateTime::INVALID};
  std::wstring m_kind, m_label, m_stateDescription, m_creatorName, m_sopInstanceUid;
  int m_suvTypeIndex = 0;
  int m_qaIndex = 0;
  OmmSelection m_omm;
  std::unique_ptr<CStudyLayoutData> m_layout;
  std::vector<DependentStateRecord> m_dependentStates;
  std::vector<C3dAnchor> m_anchors;
  std::vector<S3dAnchorLink> m_measurements;
  int m_activeAnchorId = -1;
  std::set<std::wstring> m_loadedObjects;
  bool m_complete = false;
  bool m_loaded = false;
  bool m_appliedAtStart = false;
  bool m_saved = false;
  std::wstring m_replyText;
  std::vector<std::vector<std::uint8_t>> m_keptObjects;
  CGraffityImageRelation m_graphics;
  CPresentationStateImageRelation m_relation;
};

// Builds what a new object holds apart from its images; false without study or module, or
// when the study's attributes are unavailable.
bool BuildPresentationStateHeader(IPresentationStudy* study, SPresentationStateModule* module,
                                  const std::wstring& seriesInstanceUid, const SDateTime& created,
                                  std::wstring studyKey);

// Turns an image's shutter graphics into the module's shutter; the number written.
int StoreShutters(SShutterModule& shutter, const GraffityList& graphics);
// Adds the object's shutters to the graphics of every image it references.
void LoadShutters(SPresentationStateModule& module, CGraffityImageRelation& container);

// For each image the object references, (SOP Instance UID, frame) -> the object's UID.
void MapImagesToPresentationState(CDicomModule* module,
                                  std::map<std::pair<std::wstring, int>, std::wstring>& map);

// The Content Label as CS: upper case, other characters "_", at most 16, "UNNAMED" when empty.
std::wstring ContentLabelText(const std::wstring& label);
