// One test double for each face the study envelope reaches above the data model: the image and
// object series, presentation states, bookmarks, key images and their manager, the
// prior-studies manager, the application and the layout services. The doubles read what they
// need from the study-file sections they are made from and record what they are told.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/date_time.h"
#include "viewer/model/image_section_cache.h"
#include "viewer/model/modality.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_layout_data.h"

namespace envelope_test {

// Reports to the installed test application's log.
inline void Event(const std::wstring& text);

// An image series read from "SERIES#n" ("Series Number", "Modality", "Hidden", "Special",
// "UID", "GlobalStack") with one slice per "IMAGE#n#i" section.
class TestSeries : public CSequence, public IEnvelopeSeries, public IImageSectionListener {
 public:
  // The envelope is kept as a plain pointer and must outlive the series. The location is handed to
  // each slice that AddImage makes.
  explicit TestSeries(CStudyEnvelope* envelope, SServerZavazuInfo location)
      : m_envelope(envelope), m_location(std::move(location)) {}

  // CSequence
  CStudyEnvelope* GetStudy() const override { return m_envelope; }
  // Empty until ReadFromStudyFile has run, because the identifier is the UID from the section.
  std::wstring GetIdentifier() const override { return m_uid; }
  // Counts the slices present, not the highest index: with images 0 and 5 the answer is 2. It
  // takes m_lock, so code that already holds the lock must not call it.
  int GetImageCount() const override {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(m_slices.size());
  }
  // Feature matching accepts any series with the same score, so it cannot influence which series a
  // test gets.
  bool MatchesFeature(int, const std::wstring&) const override { return true; }
  int FeatureScore(int, const std::wstring&) const override { return 0; }

  // IEnvelopeSeries
  bool ReadFromStudyFile(CControlFileModel& file, CStudyEnvelope&, int seriesIndex, int) override {
    // Sections count from 1 and indexes from 0: series index 0 reads "SERIES#1" and its first
    // image "IMAGE#1#1".
    CBasicControlSection* s = file.FindSection(plat::Format(L"SERIES#%d", seriesIndex + 1));
    // "Broken" lets a study file make the read fail. The return comes before any field is set, so
    // m_index stays -1 on a new object.
    if (!s || s->GetBoolData(L"Broken")) return false;
    // The file is not owned. AddImage reads from it later, so it has to stay alive as long as
    // images may be added.
    m_file = &file;
    m_index = seriesIndex;
    m_number = s->GetIntData(L"Series Number");
    m_modality = StringToModality(s->GetData(L"Modality", L"").c_str());
    m_hidden = s->GetBoolData(L"Hidden");
    m_special = s->GetBoolData(L"Special");
    m_globalStack = s->GetBoolData(L"GlobalStack");
    m_uid = s->GetData(L"UID", L"");
    // The loop stops at the first gap: with "IMAGE#1#1" and "IMAGE#1#3" only the first becomes a
    // slice. A section that appears later needs its own AddImage call.
    for (int i = 0; file.FindSection(plat::Format(L"IMAGE#%d#%d", seriesIndex + 1, i + 1)); ++i)
      AddImage(i, false);
    return true;
  }
  int GetSeriesIndex() const override { return m_index; }
  int GetSeriesNumber() const override { return m_number; }
  int GetSeriesKey() const override { return m_index; }
  int GetModalityCode() const override { return m_modality; }
  std::wstring GetUid() const override { return m_uid; }
  std::wstring GetSecondUid() const override { return {}; }
  bool IsHidden() const override { return m_hidden; }
  bool IsSpecial() const override { return m_special; }
  bool IsReconstruction() const override { return false; }
  bool IsGlobalStack() const override { return m_globalStack; }
  // Only the global stack offers itself as a listener; other series return null, and callers have
  // to expect that.
  IImageSectionListener* GetSectionListener() override { return m_globalStack ? this : nullptr; }
  void SetDisplayOrder(int order) override { m_displayOrder = order; }
  int GetSliceCount() const override { return GetImageCount(); }
  // Returns null for an index without a slice. The pointer outlives a later replacement, because
  // AddImage keeps the old slice in m_replaced.
  CSlice* GetSlice(int index) const override {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_slices.find(index);
    return it == m_slices.end() ? nullptr : it->second.get();
  }
  // Builds a slice from the image's section and stores it at the index, replacing one already
  // there. Returns null before the series has been read from a file. The slice is initialised
  // before the lock is taken, so that work does not hold up GetSlice or GetImageCount.
  CSlice* AddImage(int index, bool) override {
    if (!m_file) return nullptr;
    auto slice = std::make_unique<CSlice>(m_location);
    SImageIdentity identity;
    identity.loader = m_file;
    // The series index travels in frameOffset; together with imageIndex it tells the slice which
    // section to read.
    identity.frameOffset = m_index;
    identity.imageIndex = index;
    slice->InitFromImageSection(identity);
    std::lock_guard<std::mutex> hold(m_lock);
    // Counts additions, replacements included: adding index 0 twice gives m_added 2, one entry in
    // m_slices and one in m_replaced.
    ++m_added;
    std::unique_ptr<CSlice>& at = m_slices[index];
    // The old slice is parked rather than destroyed, so pointers handed out earlier stay valid for
    // the life of the series.
    if (at) m_replaced.push_back(std::move(at));
    at = std::move(slice);
    return at.get();
  }
  // Loads nothing. The argument and a log line are recorded, so a test can check both the value
  // and the order in which series were started.
  void StartLoadAll(int argument) override {
    m_loadAll.push_back(argument);
    Event(L"load all " + m_uid);
  }
  void Stop() override { m_stopped = true; }
  // The answer is whatever the test put in m_ready; the argument plays no part.
  bool IsReadyFor(int) const override { return m_ready; }
  void SetEnvelopeListener(bool attached) override { m_listener = attached; }
  // Follows m_layoutKind, so a test sets one field to control both this answer and GetLayoutKind.
  bool HasLayoutData() const override { return m_layoutKind != 0; }
  void SetSuvMeasurement(CSUVMeasurement* measurement) override { m_suv = measurement; }
  // Not owned; it is only kept so that a test can compare the pointer.
  CSUVMeasurement* m_suv = nullptr;
  int GetPlaceholderNumber() const override { return m_placeholderNumber; }
  void SetPlaceholderNumber(int number) override { m_placeholderNumber = number; }
  int GetLayoutKind() const override { return m_layoutKind; }
  std::wstring GetWindowName() const override { return m_windowName; }
  // Writes the UID under "Series", so a test can read from the section which series filled the
  // window.
  void WriteWindow(CBasicControlSection& section) override {
    section.AddEntry(std::wstring(L"Series"), m_uid);
  }
  // A test picks the value to refuse through m_refusedSetting. A refusal leaves m_imageSetting as
  // it was; with the default, only -1 is refused.
  bool ApplyImageSetting(int value) override {
    if (value == m_refusedSetting) return false;
    m_imageSetting = value;
    return true;
  }
  int m_layoutKind = 0, m_imageSetting = 0, m_refusedSetting = -1, m_placeholderNumber = 0;
  std::wstring m_windowName;

  // IImageSectionListener (as the global stack)
  void OnImageSectionReady(CBasicControlSection* section, bool) override {
    // Only the section's name is kept, so a test can look at it without depending on the section's
    // lifetime.
    std::lock_guard<std::mutex> hold(m_lock);
    m_stackSections.push_back(section->GetName());
  }

  CStudyEnvelope* m_envelope;
  SServerZavazuInfo m_location;
  CControlFileModel* m_file = nullptr;
  int m_index = -1, m_number = 0, m_modality = 0, m_displayOrder = -1;
  bool m_hidden = false, m_special = false, m_globalStack = false, m_ready = true;
  bool m_listener = false;
  // Atomic, so it can be polled from another thread without taking m_lock.
  std::atomic<bool> m_stopped{false};
  std::wstring m_uid;
  std::vector<int> m_loadAll;
  // Mutable because the const getters lock it as well.
  mutable std::mutex m_lock;
  // A map allows images to arrive in any order and leave gaps.
  std::map<int, std::unique_ptr<CSlice>> m_slices;
  std::vector<std::unique_ptr<CSlice>> m_replaced;
  std::vector<std::wstring> m_stackSections;
  int m_added = 0;
};

// Stands for a series without images of its own: it remembers its index and study text and counts
// the calls made to it.
class TestObjectSeries : public IEnvelopeObjectSeries {
 public:
  explicit TestObjectSeries(int kind) : m_kind(kind) {}
  // Does not look into the file, so it succeeds even when no section exists for the index.
  bool ReadFromStudyFile(CControlFileModel&, CStudyEnvelope&, int seriesIndex,
                         const std::wstring& studyText) override {
    m_index = seriesIndex;
    m_studyText = studyText;
    return true;
  }
  int GetKind() const override { return m_kind; }
  int GetSeriesIndex() const override { return m_index; }
  void StartLoadAll(int) override { ++m_loadAll; }
  bool IsReadyFor(int) const override { return true; }
  void ReloadImage(int index, bool) override { m_reloaded.push_back(index); }
  // Logs its kind as well as counting, so a test can place the reload among the other logged
  // events.
  void Reload() override {
    ++m_reloads;
    Event(plat::Format(L"reload kind %d", m_kind));
  }
  int m_kind, m_index = -1, m_loadAll = 0, m_reloads = 0;
  std::wstring m_studyText;
  std::vector<int> m_reloaded;
};

// A presentation state: "Kind" (QA, PSD, KIN), "TYPE", "Name", "Order" and the identity keys.
class TestPresentationState : public CPresentationState {
 public:
  // Takes everything it needs from the section at once and keeps no pointer to it. A true
  // "NotReady" makes the state refuse to apply.
  explicit TestPresentationState(CBasicControlSection& s)
      : m_section(s.GetName()),
        m_kind(s.GetData(L"Kind", L"")),
        m_type(s.GetData(L"TYPE", L"")),
        m_name(s.GetData(L"Name", L"")),
        m_order(s.GetIntData(L"Order")),
        m_ready(!s.GetBoolData(L"NotReady")) {
    const std::wstring date = s.GetData(L"CreationDate", L"");
    const DateValue parsed = ParseDateTime(date.c_str());
    m_identity.creationDate = parsed.date;
    m_identity.owner = s.GetData(L"Owner", L"");
    m_identity.title = s.GetData(L"Title", L"");
    // The identity counts as valid only with a parsable date, an owner and a title together. The
    // parsed date is stored either way, so check valid before relying on it.
    m_identity.valid = parsed.status == DateStatus::valid && !m_identity.owner.empty() &&
                       !m_identity.title.empty();
  }
  std::wstring GetName() const override { return m_name; }
  std::wstring GetKindText() const override { return m_kind; }
  std::wstring GetType() const override { return m_type; }
  SObjectIdentity GetIdentity() const override { return m_identity; }
  void SetQaIndex(int index) override { m_qaIndex = index; }
  double GetTimeStamp() const override { return m_identity.creationDate; }
  bool IsReadyToApply() const override { return m_ready; }
  void MarkAppliedAtStart() override { m_markedAtStart = true; }
  // Reports readiness without counting; m_applied grows only through SetApplied, which lets a test
  // tell the two steps apart.
  bool ApplyAtStart() override { return m_ready; }
  void SetApplied() override { ++m_applied; }
  // m_relationQa has three states: -1 until the first call, then 0 or 1 for the last argument.
  void ApplyDisplayRelation(bool qa) override { m_relationQa = qa ? 1 : 0; }
  // Orders by the "Order" value. Equal orders precede in neither direction, and a part of another
  // type is never preceded, so mixed lists get no order from here.
  bool Precedes(const CStudyPart& other) const override {
    auto* o = dynamic_cast<const TestPresentationState*>(&other);
    return o && m_order < o->m_order;
  }
  std::wstring m_section, m_kind, m_type, m_name;
  int m_order = 0, m_qaIndex = -1, m_applied = 0, m_relationQa = -1;
  bool m_ready = true, m_markedAtStart = false;
  SObjectIdentity m_identity;
};

// Serves both as user bookmark and as conference protocol: the factory returns it for either,
// which works because the protocol class converts to CUserBookmark.
class TestBookmark : public CConferenceDisplayProtocol {
 public:
  // Prefers "Label" and falls back to "Description"; without either the name is empty.
  explicit TestBookmark(CBasicControlSection& s)
      : m_name(s.GetData(L"Label", s.GetData(L"Description", L""))) {}
  std::wstring GetName() const override { return m_name; }
  // Compares names by character code, so upper-case letters sort before lower-case ones. Any part
  // with a name can be compared, unlike with presentation states.
  bool Precedes(const CStudyPart& other) const override { return m_name < other.GetName(); }
  std::wstring m_name;
};

// A study part that reports its loads.
class TestPart : public CStudyPart {
 public:
  TestPart(int kind, std::wstring name) : m_kind(kind), m_name(std::move(name)) {}
  int GetKind() const override { return m_kind; }
  std::wstring GetName() const override { return m_name; }
  // Only logs, so the order in which parts are loaded can be read from the application's log.
  void LoadFromServer() override { Event(L"part " + m_name); }
  int m_kind;
  std::wstring m_name;
};

class TestPrintPage : public CPrintPage {
 public:
  explicit TestPrintPage(std::wstring name) : m_name(std::move(name)) {}
  int GetKind() const override { return m_kind; }
  std::wstring GetName() const override { return m_name; }
  bool IsActive() const override { return m_active; }
  void SetKind(int kind) override { m_kind = kind; }
  void SetDisplayText(const std::wstring& text) override { m_text = text; }
  // Images are borrowed pointers kept in the order of the calls, and a repeated image is kept
  // twice. Their owner must outlive the page or the test must not follow them.
  void AddImage(CSlice* image) override { m_images.push_back(image); }
  void SetActive(bool active) override { m_active = active; }
  int m_kind = 0;
  bool m_active = false;
  std::wstring m_name, m_text;
  std::vector<CSlice*> m_images;
};

class TestKeyImage : public CKeyImage {
 public:
  // Copies all entries, so the values can be checked after the section is gone. If a key occurs
  // twice, the later entry wins.
  explicit TestKeyImage(CBasicControlSection& s) : m_section(s.GetName()) {
    for (int i = 0; i < s.GetCount(); ++i)
      m_values[s.GetKey(i).value_or(L"")] = s.GetData(i).value_or(L"");
  }
  std::wstring m_section;
  std::map<std::wstring, std::wstring> m_values;
};

class TestKeyImageManager : public CKeyImageManager {
 public:
  // Takes over the objects and adds them to those from earlier calls. Moving leaves null pointers
  // in the caller's vector, which is why it is cleared afterwards.
  void FillKeyImageObjectToMap(std::vector<std::unique_ptr<CKeyImage>>& keyImages) override {
    for (auto& k : keyImages) m_keyImages.push_back(std::move(k));
    keyImages.clear();
  }
  void NewImageLoaded(CSlice*, const std::wstring& imageId) override {
    // The lock covers m_loaded only. A test that reads the list while images may still arrive has
    // to hold it too.
    std::lock_guard<std::mutex> hold(m_lock);
    m_loaded.push_back(imageId);
  }
  void RegisterSlice(CSlice*) override { ++m_registered; }
  void SetDefaultGroupName(const std::wstring& name) override { m_group = name; }
  void RebuildGroups() override { ++m_rebuilds; }
  void Stop() override { m_stopped = true; }
  std::vector<std::unique_ptr<CKeyImage>> m_keyImages;
  std::mutex m_lock;
  std::vector<std::wstring> m_loaded;
  std::wstring m_group;
  int m_registered = 0, m_rebuilds = 0;
  bool m_stopped = false;
};

// Makes the doubles above whenever the envelope asks for a part. It is installed for as long as it
// lives, so a test creates it before the envelope that is to use it.
class TestFactory : public IStudyEnvelopeFactory {
 public:
  TestFactory() { m_previous = SetStudyEnvelopeFactory(this); }
  // Puts back the factory found at construction. Nested instances must therefore go in reverse
  // order of creation, or a destroyed one is installed again; the same holds for the other doubles
  // that keep m_previous.
  ~TestFactory() override { SetStudyEnvelopeFactory(m_previous); }
  std::unique_ptr<CSequence> CreateImageSeries(CStudyEnvelope& envelope,
                                               const SServerZavazuInfo& loadControl, int) override {
    return std::make_unique<TestSeries>(&envelope, loadControl);
  }
  std::unique_ptr<IEnvelopeObjectSeries> CreateObjectSeries(CStudyEnvelope&, int kind,
                                                            const SServerZavazuInfo&) override {
    // By default no object series exist and the envelope gets null. A test that needs them sets
    // m_objectSeries first.
    if (!m_objectSeries) return nullptr;
    return std::make_unique<TestObjectSeries>(kind);
  }
  std::unique_ptr<CPresentationState> CreatePresentationState(CStudyEnvelope&,
                                                              CBasicControlSection& s) override {
    return std::make_unique<TestPresentationState>(s);
  }
  std::unique_ptr<CUserBookmark> CreateBookmark(CStudyEnvelope&, CBasicControlSection& s) override {
    return std::make_unique<TestBookmark>(s);
  }
  std::unique_ptr<CConferenceDisplayProtocol> CreateConferenceProtocol(
      CStudyEnvelope&, CBasicControlSection& s) override {
    return std::make_unique<TestBookmark>(s);
  }
  std::unique_ptr<CKeyImage> CreateKeyImage(CStudyEnvelope&, CBasicControlSection& s) override {
    return std::make_unique<TestKeyImage>(s);
  }
  std::shared_ptr<CKeyImageManager> CreateKeyImageManager(CStudyEnvelope&) override {
    auto manager = std::make_shared<TestKeyImageManager>();
    // Sharing ownership lets a test inspect a manager even after its envelope has been destroyed.
    // The list is in order of creation.
    m_managers.push_back(manager);
    return manager;
  }
  std::unique_ptr<CPrintPage> CreatePrintPage(CStudyEnvelope&, const std::wstring& name) override {
    return std::make_unique<TestPrintPage>(name);
  }
  bool m_objectSeries = false;  // until the series-kinds module, no object series
  std::vector<std::shared_ptr<TestKeyImageManager>> m_managers;
  IStudyEnvelopeFactory* m_previous;
};

// Records the repositories and servers it is told about and plays an archive that comes online
// after a chosen number of status requests.
class TestPriors : public IPriorsManager {
 public:
  TestPriors() { m_previous = SetPriorsManager(this); }
  ~TestPriors() override { SetPriorsManager(m_previous); }
  void AddRepository(const std::wstring& id, const std::wstring& status) override {
    m_repositories.push_back(id + L"=" + status);
  }
  void AddServer(const SServerZavazuInfo& server) override {
    // A server is known by its address alone; a second one with the same address is dropped.
    // Repositories are recorded each time.
    for (const std::wstring& s : m_servers)
      if (s == server.server) return;
    m_servers.push_back(server.server);
  }
  void UpdateArchiveStatus(CStudyEnvelope& envelope) override {
    ++m_updates;
    // With m_onlineAfter = 3 the first two requests are only counted, and the third and later ones
    // set m_nextState. The default of 1 << 30 is far beyond what a test reaches, so the state
    // stays untouched.
    if (m_updates >= m_onlineAfter) envelope.SetArchiveState(m_nextState);
  }
  // Keeps the whole sequence, so a test can see that waiting began and ended, not only its last
  // state.
  void OnWaitingForOnline(CStudyEnvelope&, bool waiting) override { m_waiting.push_back(waiting); }
  std::vector<std::wstring> m_repositories, m_servers;
  std::atomic<int> m_updates{0};
  int m_onlineAfter = 1 << 30;
  int m_nextState = 1;
  std::vector<bool> m_waiting;
  IPriorsManager* m_previous;
};

// Turns what the envelope tells the application into lines of one log, shared with the doubles
// that call Event. Comparing that log checks the order of calls across objects.
class TestApplication : public IEnvelopeApplication {
 public:
  TestApplication() { m_previous = SetEnvelopeApplication(this); }
  ~TestApplication() override { SetEnvelopeApplication(m_previous); }
  // The installed test application's log, for the doubles that report to it.
  static void Event(const std::wstring& text) {
    // With no application installed, or one of another class, the cast gives null and the text is
    // dropped, so the doubles also work without this class.
    if (auto* app = dynamic_cast<TestApplication*>(GetEnvelopeApplication())) app->Log(text);
  }
  void PostPresentationState(CStudyEnvelope&, CPresentationState* state) override {
    // A null state is accepted and logs the number with an empty name.
    Log(L"1827 " + (state ? state->GetName() : L""));
  }
  void PostMainFrameCommand(int command, int first, int second) override {
    Log(plat::Format(L"%d %d %d", command, first, second));
  }
  void StudyUnavailable(CStudyEnvelope&) override { Log(L"1844"); }
  int GetCurrentImageSetting() override { return 0; }
  void AnnounceKeyImagePage(CStudyEnvelope&, CStudyPart*) override { Log(L"key page"); }
  std::wstring GetSystemSetting(const std::wstring& section, const std::wstring& key,
                                const std::wstring& fallback) override {
    // Settings are filed under "section/key". The fallback is used only when the entry is missing;
    // an entry with an empty value returns that empty value.
    auto it = m_settings.find(section + L"/" + key);
    return it == m_settings.end() ? fallback : it->second;
  }
  void Log(const std::wstring& text) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_log.push_back(text);
  }
  // Returns a copy made under the lock, so a test can walk through it while other threads go on
  // logging.
  std::vector<std::wstring> GetLog() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_log;
  }
  std::map<std::wstring, std::wstring> m_settings;
  std::mutex m_lock;
  std::vector<std::wstring> m_log;
  IEnvelopeApplication* m_previous;
};

// Layout data read as its "GENERAL" "Name" into the first window-level preset.
class TestLayoutServices : public IStudyLayoutServices {
 public:
  TestLayoutServices() { m_previous = SetStudyLayoutServices(this); }
  ~TestLayoutServices() override { SetStudyLayoutServices(m_previous); }
  // Succeeds even without a "GENERAL" section, in which case the name becomes empty.
  bool Load(CStudyLayoutData& layout, CControlFileModel& file) override {
    CBasicControlSection* general = file.FindSection(L"GENERAL");
    layout.m_defaultWindowLevel = general ? general->GetData(L"Name", L"") : L"";
    return true;
  }
  // Replaces the name just as a first load does; nothing of the earlier layout is merged.
  void Update(CStudyLayoutData& layout, CControlFileModel& file) override { Load(layout, file); }
  // The fixed text lets a test tell a reset layout from one that was loaded from a file.
  void ResetToDefaults(CStudyLayoutData& layout) override { layout.m_defaultWindowLevel = L"built-in"; }
  void ClearDerived(CStudyLayoutData&) override { ++m_cleared; }
  void Finalise(CStudyLayoutData&) override { ++m_finalised; }
  std::wstring FormatRequest(CStudyLayoutData&, const std::wstring& request, const std::wstring&,
                             int) override {
    // The request comes back unchanged and is recorded, so a test sees exactly what was asked.
    m_requests.push_back(request);
    return request;
  }
  void ApplySeriesLayout(CStudyEnvelope&, CStudyLayoutData&) override { ++m_applied; }
  void PrepareLayoutRefresh(CStudyEnvelope&) override { ++m_refreshes; }
  std::vector<std::wstring> GetRecommended(CStudyEnvelope& envelope) override {
    // Counted even when no m_recommend is set and the answer is an empty list.
    ++m_recommendedAsked;
    return m_recommend ? m_recommend(envelope) : std::vector<std::wstring>();
  }
  std::function<std::vector<std::wstring>(CStudyEnvelope&)> m_recommend;
  std::vector<std::wstring> m_requests;
  int m_cleared = 0, m_finalised = 0, m_applied = 0, m_refreshes = 0, m_recommendedAsked = 0;
  IStudyLayoutServices* m_previous;
};

// Defined down here because it needs the complete TestApplication, while TestSeries and others
// call it further up through the declaration.
inline void Event(const std::wstring& text) { TestApplication::Event(text); }

}  // namespace envelope_test
