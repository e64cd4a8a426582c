// The template manager over an in-memory store: the list with the off entry, the walk through a
// modality's templates, loading and caching, the save questions and refusals, deletion, and
// the refreshed event under threads and store faults.
#include "viewer/annotations/template_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "viewer/annotations/tests/template_doubles.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

using annotation_test::CMemoryStore;
using annotation_test::SMessages;
using M = CAnnotationTemplateManager;

const std::wstring kItem = L"FontType=Arial\nFontSize=16\nColor=255,255,255\nformat=%.1f\n";

// Builds the smallest file the tests need: a GENERAL section, which the store reads for its list,
// and one item in cell 0,0. The field number is written as the item's type and comes back as
// GetFieldId.
std::wstring TemplateFile(const std::wstring& name, const std::wstring& modalities, int field = 2) {
  return L"[GENERAL]\nName=" + name + L"\nModality=" + modalities + L"\n[ann_0_0_0]\ntype=" +
         std::to_wstring(field) + L"\n" + kItem;
}

// The manager is used through static calls and outlives each test, while the store is a member
// made anew for every test. Start is kept apart from SetUp so that a test can first put its files
// in the store and then have them listed.
class TemplateManager : public ::testing::Test {
 protected:
  void SetUp() override {
    annotation_test::RecordMessages();
    SetAnnotationTemplateStore(&store);
  }
  // The store dies with the fixture, so the manager must let go of the pointer first.
  void TearDown() override { SetAnnotationTemplateStore(nullptr); }
  void Start() {
    M::AsyncRefresh();
    // A failed ASSERT leaves only Start, not the test that called it.
    ASSERT_TRUE(M::WaitRefreshed(60000));
  }
  CMemoryStore store;
};

TEST_F(TemplateManager, EmptyStore) {
  Start();
  // The off entry is counted too, so a count is the number of stored templates plus one.
  EXPECT_EQ(M::GetCount(), 1);
  EXPECT_EQ(M::GetName(0), L"Overlay Off");
  EXPECT_EQ(M::GetOffTemplate()->GetName(), L"Overlay Off");
  EXPECT_TRUE(M::GetModalities(0).find(L"CT;") != std::wstring::npos);
  EXPECT_FALSE(M::GetTemplateForModality(1));
  EXPECT_EQ(M::GetTemplateNameForModality(1), L"");
  // The start of the walk, a name that is not listed and the off entry itself all lead to the off
  // entry when no template fits the modality.
  for (const wchar_t* name : {L"", L"A", L"Overlay Off"})
    EXPECT_EQ(M::GetNextTemplateName(name, 1), L"Overlay Off");
  // Pins the exact list request. The order of the attributes matters, because the store returns
  // its values in that order.
  EXPECT_EQ(store.Requests().front(), L"list 28 Name,Modality,ProfileType 5");
}

TEST_F(TemplateManager, WalkAndLoad) {
  store.Put(L"A", TemplateFile(L"A", L"CT;MR;"));
  store.Put(L"M", TemplateFile(L"M", L"MR;"));
  // The blanks around CT check that modality names are trimmed when matched. Field 7 differs from
  // the default 2, so the check on the loaded cell can tell B's content from A's.
  store.Put(L"B", TemplateFile(L"B", L" CT ;", 7));
  Start();
  EXPECT_EQ(M::GetCount(), 4);
  EXPECT_EQ(M::GetName(2), L"B");
  // Templates keep the order of the store (A, M, B) and the off entry comes last.
  EXPECT_EQ(M::GetName(3), L"Overlay Off");
  EXPECT_EQ(M::GetModalities(1), L"MR;");
  // The CT walk is a ring: A, B, off, then A again. M is passed over because it lists only MR,
  // whereas the MR walk goes from A to M.
  EXPECT_EQ(M::GetNextTemplateName(L"", 1), L"A");
  EXPECT_EQ(M::GetNextTemplateName(L"A", 1), L"B");
  EXPECT_EQ(M::GetNextTemplateName(L"B", 1), L"Overlay Off");
  EXPECT_EQ(M::GetNextTemplateName(L"Overlay Off", 1), L"A");
  EXPECT_EQ(M::GetNextTemplateName(L"A", 2), L"M");
  EXPECT_EQ(M::GetTemplateNameForModality(1), L"A");
  EXPECT_TRUE(M::Exists(L"B"));
  // Names are compared with regard to case.
  EXPECT_FALSE(M::Exists(L"b"));

  // Despite its name, b holds template A, the first listed one that names MR.
  CAnnotationTemplateRef b = M::GetTemplateForModality(2);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetName(), L"A");
  EXPECT_EQ(b->GetModalities(), L"CT;MR;");
  EXPECT_TRUE(b->IsModifiable());
  EXPECT_TRUE(b->IsUnsaved());
  CAnnotationTemplateRef again = M::GetTemplate(L"A");
  EXPECT_EQ(again.get(), b.get());  // cached
  int loads = 0;
  // Adds one for each request that matches exactly. A total of 1 shows that the second GetTemplate
  // was answered without going to the store.
  for (const std::wstring& r : store.Requests()) loads += r == L"load 28 5 A";
  EXPECT_EQ(loads, 1);
  ASSERT_TRUE(M::GetTemplate(L"B"));
  EXPECT_EQ((*M::GetTemplate(L"B")->GetCell(0, 0))[0]->GetFieldId(), 7);
  EXPECT_FALSE(M::GetTemplate(L"not listed"));
  EXPECT_EQ(M::GetTemplate(L"Overlay Off").get(), M::GetOffTemplate().get());
  // Default templates are shared objects: the same code gives the same one, another code a
  // different one.
  EXPECT_EQ(M::GetDefaultTemplate(2).get(), M::GetDefaultTemplate(2).get());
  EXPECT_NE(M::GetDefaultTemplate(2).get(), M::GetDefaultTemplate(1).get());
  EXPECT_FALSE(M::GetDefaultTemplate(1)->IsModifiable());
  EXPECT_TRUE(M::GetMprTemplate(3));
  // Valid indexes are 0 to 3; outside that range the answer is a null reference.
  EXPECT_FALSE(M::GetMprTemplate(4));
  EXPECT_FALSE(M::GetMprTemplate(-1));
  EXPECT_TRUE(M::GetKeyImageSeriesTemplate()->IsModifiable());
}

TEST_F(TemplateManager, DocumentNameAndAnUnloadableTemplate) {
  // The built-in document template wins over a stored file of the same name.
  store.Put(L"doc_ann_template", TemplateFile(L"doc_ann_template", L"CT;"));
  store.Put(L"broken", L"");
  Start();
  EXPECT_EQ(M::GetTemplate(L"doc_ann_template").get(), M::GetDocumentTemplate().get());
  EXPECT_FALSE(M::GetTemplate(L"broken"));
  EXPECT_FALSE(M::GetTemplate(L"broken"));  // not cached: tried again
  int loads = 0;
  // Two requests for two calls show that a failed load leaves nothing behind in the cache.
  for (const std::wstring& r : store.Requests()) loads += r == L"load 28 5 broken";
  EXPECT_EQ(loads, 2);
}

TEST_F(TemplateManager, SaveQuestionsAndRefusals) {
  store.Put(L"A", TemplateFile(L"A", L"CT;"));
  Start();
  // Messages of earlier tests in the same program.
  SMessages::Get().Clear();
  // A new template under a listed name replaces it without a question.
  CAnnotationTemplateRef fresh = MakeDefaultTemplate()->Clone();
  fresh->SetName(L"A");
  fresh->SetModalities(L"CT;MR;");
  EXPECT_TRUE(M::SaveTemplate(fresh.get()));
  EXPECT_TRUE(SMessages::Get().Texts().empty());
  EXPECT_FALSE(fresh->IsUnsaved());
  EXPECT_EQ(fresh->GetProfileType(), 0);
  EXPECT_NE(store.File(L"A").find(L"Modality=CT;MR;"), std::wstring::npos);
  EXPECT_EQ(M::GetTemplateNameForModality(2), L"A");  // refreshed after the save
  // Saved once: the next save asks; Cancel stores nothing.
  SMessages::Get().answer = 2;
  fresh->SetModalities(L"US;");
  // A is marked as saved by now, so this attempt has to ask, and the answer 2 makes it return
  // false.
  EXPECT_FALSE(M::SaveTemplate(fresh.get()));
  ASSERT_EQ(SMessages::Get().Texts().size(), 1u);
  EXPECT_EQ(SMessages::Get().Texts()[0],
            L"Annotation template A already exists.\n\nWould you like to replace it?");
  EXPECT_EQ(SMessages::Get().shown[0].second, 0x21u);
  // The file still has the modalities of the first save; US exists only in the object in memory.
  EXPECT_EQ(store.File(L"A").find(L"US;"), std::wstring::npos);
  SMessages::Get().answer = 1;
  EXPECT_TRUE(M::SaveTemplate(fresh.get()));
  EXPECT_NE(store.File(L"A").find(L"Modality=US;"), std::wstring::npos);

  // A stored template the manager loaded is still unsaved: no question the first time.
  store.Put(L"C", TemplateFile(L"C", L"MR;"));
  // The file was put straight into the store, and GetTemplate returns null for names that are not
  // listed, so the list must be read again first.
  M::Refresh();
  SMessages::Get().Clear();
  CAnnotationTemplateRef c = M::GetTemplate(L"C");
  ASSERT_TRUE(c);
  // The stored file has an item in cell 0,0 only. Finding section ann_1_1_0 after the save proves
  // that the edited object was written.
  c->AddToCell(1, 1, CAnnotationRef(new CAnnotation(9, 0, L"Arial", 16, 0, 0, 0, false, false)));
  EXPECT_TRUE(M::SaveTemplate(c.get()));
  EXPECT_TRUE(SMessages::Get().Texts().empty());
  EXPECT_NE(store.File(L"C").find(L"[ann_1_1_0]"), std::wstring::npos);
  // The first save ended the unsaved state, so this one asks. The answer is still 1 from above,
  // and the save goes through.
  EXPECT_TRUE(M::SaveTemplate(c.get()));
  EXPECT_EQ(SMessages::Get().Texts().size(), 1u);

  // Built-in and empty names, control characters and a missing permission store nothing.
  struct Row {
    const wchar_t* name;
    const wchar_t* message;
  } refused[] = {
      {L"Overlay Off",
       L"Annotation template \"Overlay Off\" is not valid.\nPlease choose another name"},
      {L"", L"Annotation template name cannot be empty"},
      {L"x\nAction=Delete", L"Annotation template name cannot be empty"},
      {L"tab\tname", L"Annotation template name cannot be empty"},
  };
  for (const Row& r : refused) {
    SCOPED_TRACE(r.name);
    SMessages::Get().Clear();
    // The store logs each request it gets, so an unchanged count proves that the name was refused
    // before anything was sent.
    const std::size_t before = store.Requests().size();
    CAnnotationTemplateRef t = MakeMprTemplate(0);
    t->SetName(r.name);
    EXPECT_FALSE(M::SaveTemplate(t.get()));
    ASSERT_EQ(SMessages::Get().Texts().size(), 1u);
    EXPECT_EQ(SMessages::Get().Texts()[0], r.message);
    EXPECT_EQ(store.Requests().size(), before);
  }
  SMessages::Get().Clear();
  // Stays off for the rest of this test; the next SetUp grants it again.
  Config::GetApplication().GetDefaultPermissions().SetWriteToCommon(false);
  CAnnotationTemplateRef denied = MakeMprTemplate(1);
  denied->SetName(L"D");
  EXPECT_FALSE(M::SaveTemplate(denied.get()));
  EXPECT_FALSE(store.Has(L"D"));
  EXPECT_EQ(SMessages::Get().Texts(),
            std::vector<std::wstring>{L"You have no permission to modify annotation templates."});
}

TEST_F(TemplateManager, DeleteSendsTheSystemScope) {
  store.Put(L"A", TemplateFile(L"A", L"CT;"));
  Start();
  EXPECT_TRUE(M::DeleteTemplate(L"A"));
  // Deletion goes out with scope 0, although lists and loads use scope 5.
  EXPECT_EQ(store.Requests().back(), L"delete A 28 0");
  EXPECT_TRUE(M::Exists(L"A"));  // the list is not refreshed here
  M::Refresh();
  EXPECT_FALSE(M::Exists(L"A"));
  EXPECT_FALSE(M::DeleteTemplate(L"A\nResourceName=other"));
  // The last request is still the list from the Refresh above, so the name with a line break never
  // reached the store.
  EXPECT_EQ(store.Requests().back(), L"list 28 Name,Modality,ProfileType 5");
}

// Eight readers while refreshes (asynchronous and a save's synchronous one) run.
TEST_F(TemplateManager, ReadersDuringRefreshes) {
  store.Put(L"A", TemplateFile(L"A", L"CT;"));
  store.Put(L"B", TemplateFile(L"B", L"CT;MR;"));
  // A short stall in each list request keeps refreshes running longer, so that more reads fall
  // inside one.
  store.stallMs = 2;
  Start();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&, i] {
      while (!stop) {
        const std::wstring name = M::GetTemplateNameForModality(1);
        // The only template saved meanwhile is Z, for US. The CT answers must therefore stay the
        // same throughout: A first, B after A. Anything else means a reader saw a half-built list.
        if (name != L"A") ++bad;
        // Odd readers load A and even ones B, so both names are requested at the same time. The
        // index is captured by value because the loop goes on changing it.
        CAnnotationTemplateRef t = M::GetTemplate(i % 2 ? L"A" : L"B");
        if (!t || t->GetName() != (i % 2 ? L"A" : L"B")) ++bad;
        const std::wstring next = M::GetNextTemplateName(L"A", 1);
        if (next != L"B") ++bad;
      }
    });
  for (int round = 0; round < 20; ++round) {
    M::AsyncRefresh();
    // Each round saves a new object under the same name. It is unsaved, so it replaces the listed
    // Z without a question.
    CAnnotationTemplateRef t = MakeMprTemplate(round % 4);
    t->SetName(L"Z");
    t->SetModalities(L"US;");
    SMessages::Get().answer = 1;
    EXPECT_TRUE(M::SaveTemplate(t.get()));
  }
  // The readers loop until this is set, so it has to come before the joins.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  // A, B, Z and the off entry: twenty saves of Z leave one entry.
  EXPECT_EQ(M::GetCount(), 4);
}

// A store that fails, stalls until its transport gives up, or answers garbage: every waiter is
// released with an empty list.
TEST_F(TemplateManager, StoreFaultsReleaseEveryWaiter) {
  store.Put(L"A", TemplateFile(L"A", L"CT;"));
  for (int fault : {CMemoryStore::THROW, CMemoryStore::STALL_THEN_FAIL, CMemoryStore::GARBAGE}) {
    SCOPED_TRACE(fault);
    store.fault = fault;
    // The stall gives the waiters time to arrive while the refresh is still running; the other two
    // faults fail at once.
    store.stallMs = fault == CMemoryStore::STALL_THEN_FAIL ? 300 : 0;
    M::AsyncRefresh();
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; ++i)
      waiters.emplace_back([&] {
        // Gtest checks are left to the main thread; a waiter only counts itself when all three
        // answers are those of an empty list.
        if (M::GetCount() == 1 && !M::GetTemplate(L"A") && M::GetTemplateNameForModality(1).empty())
          ++released;
      });
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(released, 8);
  }
  store.fault = CMemoryStore::NONE;
  store.stallMs = 0;
  // One good refresh brings back A beside the off entry, so a failed one does no lasting harm.
  M::Refresh();
  EXPECT_EQ(M::GetCount(), 2);
}

}  // namespace

namespace {

// One choice object is reused and changed step by step, so each check depends on the fields set
// before it. Moving a step means setting up its fields again. Codes 1, 2 and 3 stand for CT, MR
// and NM here.
TEST_F(TemplateManager, TemplateChosenPerImage) {
  store.Put(L"CT A", TemplateFile(L"CT A", L"CT;"));
  store.Put(L"MR A", TemplateFile(L"MR A", L"MR;"));
  Start();
  bool keep = false;
  SImageTemplateChoice choice;
  choice.modalityCode = 1;
  EXPECT_EQ(ChooseImageTemplate(choice, keep)->GetName(), L"CT A");
  EXPECT_FALSE(keep);
  choice.seriesTemplateName = L"MR A";  // does not apply to CT
  EXPECT_EQ(ChooseImageTemplate(choice, keep)->GetName(), L"CT A");
  choice.modalityCode = 2;
  // The same series name that was passed over for CT is taken once the modality fits.
  EXPECT_EQ(ChooseImageTemplate(choice, keep)->GetName(), L"MR A");
  choice.seriesTemplateName = L"doc_ann_template";  // the document template applies to all
  EXPECT_EQ(ChooseImageTemplate(choice, keep).get(), M::GetDocumentTemplate().get());
  choice.modalityCode = 3;
  choice.seriesTemplateName.clear();
  EXPECT_FALSE(ChooseImageTemplate(choice, keep));  // no template for NM: no annotations
  choice.firstSeriesDescription = L"KEY IMAGES REFORMATTED";
  // The series description alone selects the key image template, though no stored template fits
  // NM. The print page view turns this off again.
  EXPECT_EQ(ChooseImageTemplate(choice, keep).get(), M::GetKeyImageSeriesTemplate().get());
  choice.printPageView = true;
  EXPECT_FALSE(ChooseImageTemplate(choice, keep));
  choice.printPageView = false;
  choice.firstSeriesDescription.clear();
  // The description was cleared just before, so only the image type can lead to the key image
  // template now. It is found as the third value and in lower case.
  choice.firstImageType = {L"DERIVED", L"SECONDARY", L"di key images"};
  EXPECT_EQ(ChooseImageTemplate(choice, keep).get(), M::GetKeyImageSeriesTemplate().get());
  choice.captureInPrintView = true;
  EXPECT_FALSE(ChooseImageTemplate(choice, keep));
  // The result is null and keep is true, so a caller has to look at both.
  EXPECT_TRUE(keep);
  choice.captureInPrintView = false;
  choice.hasImageInformation = false;
  // Only the flag matters here; without image information it must be true, and the returned
  // template is not checked.
  ChooseImageTemplate(choice, keep);
  EXPECT_TRUE(keep);

  EXPECT_EQ(TemplateNameForSeries(2, false), L"MR A");
  // NM has no stored template, so the name is empty unless the second argument is true, which
  // gives the document template's name.
  EXPECT_EQ(TemplateNameForSeries(3, false), L"");
  EXPECT_EQ(TemplateNameForSeries(3, true), L"doc_ann_template");
}

}  // namespace
