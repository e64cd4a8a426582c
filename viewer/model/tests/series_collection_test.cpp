// The series' streaming image collection (created on demand, rebuilt when the frame count
// changes, with its settings, values and properties) and the archive identity of a study.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/model/image_collection.h"
#include "viewer/model/tests/series_test_support.h"

using namespace series_test;

namespace {

// Stands in for the streaming collection and records what the series sends it, so that a test can
// read the calls back from public fields. One object serves all four interfaces, and the static
// counter of live objects shows at the end whether the references balanced.
class CFakeCollection : public IImageCollection,
                        public IImageCollectionParameters,
                        public IImageCollectionProperties,
                        public IImageCollectionPropertySetter {
 public:
  static inline int live = 0;
  // The number of coming Initialize calls that are to fail; each failure uses one up, so a later
  // attempt succeeds.
  static inline int initFailures = 0;
  CFakeCollection() { ++live; }
  virtual ~CFakeCollection() { --live; }
  // Each base class has its own place within the object, so the cast must name the interface that
  // was asked for; a bare this would give the caller the wrong function table. Success adds a
  // reference that the caller has to release, while an unknown id leaves both the count and the
  // output alone.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IImageCollectionParameters)
      *out = static_cast<IImageCollectionParameters*>(this);
    else if (iid == IID_IImageCollectionProperties)
      *out = static_cast<IImageCollectionProperties*>(this);
    else if (iid == IID_IImageCollectionPropertySetter)
      *out = static_cast<IImageCollectionPropertySetter*>(this);
    else
      return E_FAIL;
    ++m_refs;
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  // The count is copied first because the member no longer exists after delete.
  ULONG Release() override {
    const ULONG r = --m_refs;
    if (r == 0) delete this;
    return r;
  }
  HRESULT Initialize(int frameCount, int) override {
    if (initFailures > 0) {
      --initFailures;
      return E_FAIL;
    }
    // The frame count is set here alone. AddFrame and RemoveFrame just log their index, so the
    // count stays at 3 after an image is removed and falls behind the series.
    m_count = frameCount;
    return S_OK;
  }
  int GetFrameCount() override { return m_count; }
  HRESULT AddFrame(const GUID&, int index, int) override {
    frames.push_back(index);
    return S_OK;
  }
  HRESULT RemoveFrame(int index) override {
    removed.push_back(index);
    return S_OK;
  }
  void GetSettings(int s[3]) override {
    for (int i = 0; i < 3; ++i) s[i] = settings[i];
  }
  void SetSettings(const int s[3]) override {
    for (int i = 0; i < 3; ++i) settings[i] = s[i];
  }
  std::vector<int> GetValues() override { return values; }
  void SetValues(const std::vector<int>& v) override { values = v; }
  void Detach() override { detached = true; }
  // The sign tells showing from hiding: command 8 is kept as 8 when shown and -8 when hidden.
  void SendOverlayCommand(int command, bool show) override { overlay = show ? command : -command; }
  void SetVisible(bool v) override { visible = v; }
  void SetPresentationMode(int code) override { mode = code; }
  // Adds up instead of overwriting, so repeated calls show in the total.
  void AddToState(int value) override { state += value; }
  HRESULT AttachParameter(int index, int number, const void*) override {
    parameters.emplace_back(index, number);
    return S_OK;
  }
  HRESULT AttachIdentity(int, long long) override { return S_OK; }
  void GetProperties(std::map<std::wstring, std::wstring>& out) override { out = properties; }
  HRESULT SetProperty(const std::wstring& n, const std::wstring& v) override {
    properties[n] = v;
    return S_OK;
  }

  std::vector<int> frames, removed;
  std::vector<std::pair<int, int>> parameters;
  int settings[3] = {0, 0, 0};
  std::vector<int> values;
  std::map<std::wstring, std::wstring> properties;
  bool detached = false;
  int overlay = 0, mode = -1, state = 0;
  bool visible = false;

 private:
  // A new object starts with the reference of whoever created it.
  ULONG m_refs = 1;
  int m_count = 0;
};

IImageCollection* MakeFake() { return new CFakeCollection(); }

// Follows one series from no collection through a failed start, a working collection and its
// replacement. The factory is global to the process, so it is set first and cleared at the end.
TEST(SeriesCollection, CreatedOnDemandAndRebuiltWithItsState) {
  SetImageCollectionFactory(&MakeFake);
  {
    // The inner block destroys the series before the last count of live objects.
    CTestSeries s;
    EXPECT_EQ(s.GetImageCollection(true), nullptr);  // an empty series has none
    for (int i = 0; i < 3; ++i) s.Add(Frame(4, 4, 0));
    EXPECT_EQ(s.GetImageCollection(false), nullptr);
    CFakeCollection::initFailures = 1;
    EXPECT_EQ(s.GetImageCollection(true), nullptr);  // a failed initialisation: tried again later
    // The test owns a reference to what it gets here and gives it back further down.
    IImageCollection* c = s.GetImageCollection(true);
    ASSERT_NE(c, nullptr);
    auto* fake = static_cast<CFakeCollection*>(c);
    EXPECT_EQ(c->GetFrameCount(), 3);
    s.UpdateImageCollection(1, s.GetEnvelopeAt(1));
    EXPECT_EQ(fake->parameters, (std::vector<std::pair<int, int>>{{1, 39}, {1, 41}}));
    fake->settings[0] = 7;
    fake->values = {1, 2};
    // Settings, values and properties are put straight into the old object, to be found again in
    // its replacement.
    fake->properties[L"Name"] = L"Value";
    s.RemoveImages(0, 1);
    EXPECT_EQ(fake->removed, (std::vector<int>{0}));
    s.RebuildImageCollection();
    EXPECT_TRUE(fake->detached);
    IImageCollection* fresh = s.GetImageCollection(false);
    ASSERT_NE(fresh, nullptr);
    // Comparing addresses is sound because the test still holds the old object, so its memory
    // cannot have been used again.
    EXPECT_NE(fresh, c);
    auto* f2 = static_cast<CFakeCollection*>(fresh);
    EXPECT_EQ(fresh->GetFrameCount(), 2);
    EXPECT_EQ(f2->settings[0], 7);
    EXPECT_EQ(f2->values, (std::vector<int>{1, 2}));
    EXPECT_EQ(f2->properties[L"Name"], L"Value");
    s.ShowOverlays(true, 1);
    EXPECT_EQ(f2->overlay, 8);
    EXPECT_TRUE(f2->visible);
    // Pairs of the mode passed in and the code the collection receives: 0 becomes 1, 1 becomes 2,
    // and 5 becomes 0.
    for (const auto& [mode, code] : std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {5, 0}}) {
      s.SetPresentationMode(mode);
      EXPECT_EQ(f2->mode, code);
    }
    s.MarkImageCollection();
    s.MarkImageCollection();
    // The total after both calls, since AddToState sums its values.
    EXPECT_EQ(f2->state, 16);
    fresh->Release();
    c->Release();  // the old one, held by the test
    s.Reset();
    // With the test's two references gone, the old collection is deleted and the one left is held
    // by the series.
    EXPECT_EQ(CFakeCollection::live, 1);  // reset keeps the collection
  }
  // Zero also proves that the object whose Initialize failed was released.
  EXPECT_EQ(CFakeCollection::live, 0);
  SetImageCollectionFactory(nullptr);
}

// Writes a DICOM file from a text dump with dump2dcm and reads its identity back. The process
// number in the folder name keeps runs side by side from sharing files.
TEST(StudyEnvelopeModel, ArchiveIdentityFromADicomFile) {
  const std::filesystem::path dir = plat::TempDir() / ("zor_series_archive_" + std::to_string(plat::ProcessId()));
  std::filesystem::create_directories(dir);
  // The byte fc is ü in ISO_IR 100, the character set declared in the dump, and has to arrive as
  // U+00FC. The escape ends before the l, which is not a hexadecimal digit.
  std::ofstream(dir / "a.txt") << "(0002,0002) UI [1.2.840.10008.5.1.4.1.1.7]\n"
                                  "(0002,0003) UI [1.2.3.4.5]\n"
                                  "(0002,0010) UI [1.2.840.10008.1.2.1]\n"
                                  "(0002,0012) UI [1.2.3.99]\n"
                                  "(0008,0005) CS [ISO_IR 100]\n"
                                  "(0010,0010) PN [M\xfcller^Hans]\n"
                                  "(0020,0010) SH [STUDY7]\n";
  ASSERT_EQ(std::system(("dump2dcm " + (dir / "a.txt").string() + " " + (dir / "a.dcm").string() + " 2>/dev/null").c_str()), 0);
  CTestStudy study;
  study.ArchiveIdentity().PatientName = L"kept";
  // A file that cannot be read returns false and must leave the identity already stored as it was.
  EXPECT_FALSE(ReadArchiveIdentity(study, (dir / "missing.dcm").wstring()));
  EXPECT_EQ(study.ArchiveIdentity().PatientName, L"kept");
  ASSERT_TRUE(ReadArchiveIdentity(study, (dir / "a.dcm").wstring()));
  SArchiveIdentity id;
  GetArchiveIdentity(study, id);
  EXPECT_EQ(id.MediaStorageSopInstanceUid, L"1.2.3.4.5");
  EXPECT_EQ(id.TransferSyntaxUid, L"1.2.840.10008.1.2.1");
  EXPECT_EQ(id.ImplementationClassUid.rfind(L"1.2.276.0.7230010", 0), 0u);  // dump2dcm writes DCMTK's own
  EXPECT_EQ(id.StudyId, L"STUDY7");
  EXPECT_EQ(id.PatientName, L"M\u00fcller^Hans");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
