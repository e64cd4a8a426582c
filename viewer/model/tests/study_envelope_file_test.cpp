// Study files opened into envelopes: series and their display order, the multi-frame split,
// presentation states under the QA rule, merged key-image objects, bookmarks, the conference
// protocol, repositories, associated servers and the slices by image UID.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/sysinfo.h"
#include "tessal/base/tests/scratch_dir.h"
#include "tessal/base/trace.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope_series.h"
#include "viewer/model/suv_measurement.h"
#include "viewer/model/tests/study_envelope_doubles.h"

namespace fs = std::filesystem;
using namespace envelope_test;

namespace {

// Reads the whole file in binary, so its bytes arrive unchanged. A file that does not open gives
// an empty string, and WriteStudy then throws, because replace cannot start at npos.
std::string Fixture() {
  std::ifstream in(fs::path(ZOR_TEST_DATA) / "envelope_study.std", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture with the permission list's extra right, written to a file of its own.
fs::path WriteStudy(const fs::path& dir, const std::string& extraRight) {
  // The mark is seven characters long, and only its first occurrence is replaced. The right also
  // goes into the file name, so calls with different rights can share one folder without
  // overwriting each other.
  std::string text = Fixture();
  text.replace(text.find("@EXTRA@"), 7, extraRight);
  const fs::path path = dir / ("study_" + extraRight + ".std");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // path goes back to a caller that opens the file at once.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The tests declare these doubles before their envelope. Locals are destroyed in reverse order, so
// the doubles outlive it.
struct Faces {
  TestFactory factory;
  TestPriors priors;
  TestApplication application;
};

// Gives null when the series is of another class. Callers use the result unchecked, so this suits
// only tests whose factory double makes the series.
TestSeries* Series(CStudyEnvelope& e, int index) { return dynamic_cast<TestSeries*>(e.GetSequence(index)); }

// Keeps the envelope's own order, so one comparison against a list checks the number of states,
// their names and their sequence together.
std::vector<std::wstring> StateNames(CStudyEnvelope& e) {
  std::vector<std::wstring> names;
  for (int i = 0; i < e.GetPresentationStateCount(); ++i) names.push_back(e.GetPresentationState(i)->GetName());
  return names;
}

}  // namespace

TEST(ModelStudyEnvelopeFile, OpensIntoSeriesStatesKeyImagesBookmarksAndRepositories) {
  tsl_test::ScratchFolder dir("zor_envelope_file");
  Faces faces;
  CStudyEnvelope envelope;
  ASSERT_TRUE(envelope.OpenByStudyId(WriteStudy(dir.Path(), "Other").wstring(), 0));

  EXPECT_TRUE(envelope.GetPermissions().Contains(L"ic_compressed_enable"));
  EXPECT_TRUE(envelope.GetPermissions().Contains(L"Other"));
  EXPECT_FALSE(envelope.GetPermissions().Contains(L"ViewHidden_QCPS"));

  // Image series 1, 2, 4 and 6: the SR kind 5 is skipped, the PDF series has no series class
  // yet, the broken series is dropped.
  ASSERT_EQ(envelope.GetSequenceCount(), 4);
  // The factory's m_objectSeries flag is left unset here, so no object series is made. The next
  // test sets it and gets one from the same fixture.
  EXPECT_EQ(envelope.GetObjectListCount(), 0);
  const std::vector<std::wstring> uids{L"S1", L"S2", L"S4", L"S6"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Series(envelope, i)->GetUid(), uids[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(Series(envelope, i)->m_listener);
  }
  // Series numbers 5, 2, 2 order the ordinary series stably; the special series goes to
  // 1000 plus its section's position.
  EXPECT_EQ(Series(envelope, 0)->m_displayOrder, 2);
  // Traced: the envelope holds S1 with number 5, and S2 and S6 with number 2. Sorted, S2 comes
  // first (0), S6 keeps its place behind it as the tie follows file order (1), and S1 is last (2).
  EXPECT_EQ(Series(envelope, 1)->m_displayOrder, 0);
  EXPECT_EQ(Series(envelope, 3)->m_displayOrder, 1);
  // A second copy of the file is read by a bare loader, so the section position is counted in the
  // file as written, without the frame sections the envelope's split adds.
  CConfigFileLoader plain;
  plain.LoadControlFile(WriteStudy(dir.Path(), "x").wstring(), false, true);
  int position = -1;
  for (int p = 0; p < plain.GetSectionCount(); ++p)
    if (plain.GetSection(p)->GetName() == L"SERIES#4") position = p;
  EXPECT_EQ(Series(envelope, 2)->m_displayOrder, 1000 + position);
  // The envelope's display order runs by series number over every shown series.
  EXPECT_EQ(envelope.GetSeriesOrder(false), (std::vector<int>{2, 1, 3, 0}));
  // The neighbour follows the display order 2, 1, 3, 0 and not the index: after index 1 comes
  // index 3, although index 2 is the next one held.
  EXPECT_EQ(envelope.GetAdjacentSeries(envelope.GetSequence(1), false, false), envelope.GetSequence(3));

  // CT and PT series make a PET/CT study.
  EXPECT_EQ(envelope.GetStudy()->GetModalityKind(), 52);
  EXPECT_TRUE(envelope.IsPetCtStudy());

  // The multi-frame image of series 2 became three frames, its overlay one per frame image.
  CControlFileModel* file = envelope.GetStudy()->GetStudyFileLoader();
  ASSERT_NE(file->FindSection(L"IMAGE#2#3"), nullptr);
  // Each frame gets an identifier of its own, the original one plus a dot and the frame number: X
  // becomes X.1, X.2 and X.3. The original stays readable under MF_ORIGINAL_SOP_UID.
  EXPECT_EQ(file->FindSection(L"IMAGE#2#1")->GetData(L"Image ID", L""), L"X.1");
  EXPECT_EQ(file->FindSection(L"IMAGE#2#3")->GetData(L"MF_ORIGINAL_SOP_UID", L""), L"X");
  // The numbers in the name are series, image and overlay, so this is overlay 1 of the second
  // frame image of series 2. The split has to reach both the working loader and the study's file
  // copy, which the next line checks.
  EXPECT_NE(file->FindSection(L"OVERLAY#2#2#1"), nullptr);
  EXPECT_NE(envelope.GetStudy()->GetStudyFileCopy()->FindSection(L"OVERLAY#2#2#1"), nullptr);
  EXPECT_EQ(Series(envelope, 1)->GetSliceCount(), 3);
  // The lookup has to find plain images and split frames alike, so the list mixes the two. The
  // frames are found under their new identifiers.
  for (const wchar_t* uid : {L"1.1.1", L"1.1.2", L"X.1", L"X.2", L"X.3"}) {
    CSlice* slice = envelope.FindSliceByUid(uid);
    ASSERT_NE(slice, nullptr) << uid;
    EXPECT_EQ(slice->GetImageId(), uid);
  }
  EXPECT_EQ(envelope.FindSliceByUid(L"nothing"), nullptr);

  // psd, qa1 and qa3: qa2 has qa1's identity; the FCE state, the untyped object and the name
  // without "#" are no states.
  EXPECT_EQ(StateNames(envelope), (std::vector<std::wstring>{L"psd", L"qa1", L"qa3"}));
  auto* qa3 = dynamic_cast<TestPresentationState*>(envelope.GetPresentationState(2));
  // Under the QA rule qa3 carries index 0. When hidden states are shown, the next test finds it
  // with index 2, so the index depends on the permission and is no fixed property of the state.
  EXPECT_EQ(qa3->m_qaIndex, 0);

  // The printpage key image, then the two KIN notes of one identity merged and the note
  // without an owner alone.
  ASSERT_EQ(faces.factory.m_managers.size(), 1u);
  // A reference into the factory's list. The size was asserted just before, since front() on an
  // empty list is undefined.
  TestKeyImageManager& manager = *faces.factory.m_managers.front();
  ASSERT_EQ(manager.m_keyImages.size(), 3u);
  EXPECT_EQ(dynamic_cast<TestKeyImage&>(*manager.m_keyImages[0]).m_section, L"printpage#1");
  // The order of the two remaining key images is not part of the contract, so their values are
  // collected and sorted before the comparison. In the merged note both values are joined with a
  // bar, as in a|b.
  std::vector<std::wstring> values;
  for (std::size_t i = 1; i < 3; ++i)
    values.push_back(dynamic_cast<TestKeyImage&>(*manager.m_keyImages[i]).m_values[L"Value"]);
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::wstring>{L"a|b", L"c"}));
  EXPECT_EQ(manager.m_group, L"Of Interest");
  // A lower bound only: how often the manager rebuilds beyond twice is left open.
  EXPECT_GE(manager.m_rebuilds, 2);

  std::vector<CUserBookmark*> bookmarks;
  EXPECT_EQ(envelope.GetBookmark(bookmarks), 2);
  EXPECT_EQ(bookmarks[0]->GetName(), L"alpha");
  EXPECT_EQ(bookmarks[1]->GetName(), L"zeta");
  std::vector<CUserBookmark*> named;
  // The name lookup ignores case: ZETA finds the bookmark called zeta.
  EXPECT_EQ(envelope.GetBookmarksByName(L"ZETA", named), 1);
  ASSERT_NE(envelope.GetConferenceProtocol(), nullptr);
  EXPECT_EQ(envelope.GetConferenceProtocol()->GetName(), L"conf1");

  EXPECT_EQ(faces.priors.m_repositories, (std::vector<std::wstring>{L"R1=online", L"R3=nearline"}));
  // The viewer's own server first.
  EXPECT_EQ(faces.priors.m_servers,
            (std::vector<std::wstring>{CResStore::GetLoadCtrl().server, L"srvA", L"srvC"}));
}

TEST(ModelStudyEnvelopeFile, ViewHiddenKeepsEveryQaStateAndTheHookMakesObjectSeries) {
  tsl_test::ScratchFolder dir("zor_envelope_file_hidden");
  Faces faces;
  // Must be set before the study is opened, because the series are made during the opening.
  faces.factory.m_objectSeries = true;
  CStudyEnvelope envelope;
  ASSERT_TRUE(envelope.OpenByStudyId(WriteStudy(dir.Path(), "ViewHidden_QCPS").wstring(), 0));
  // The extra right lifts the QA rule: qa2, dropped in the test above for sharing qa1's identity,
  // now stays, and the three QA states are numbered 0, 1 and 2 in order.
  EXPECT_EQ(StateNames(envelope), (std::vector<std::wstring>{L"psd", L"qa1", L"qa2", L"qa3"}));
  std::vector<int> indices;
  for (int i = 1; i < 4; ++i)
    indices.push_back(dynamic_cast<TestPresentationState*>(envelope.GetPresentationState(i))->m_qaIndex);
  EXPECT_EQ(indices, (std::vector<int>{0, 1, 2}));
  // The PDF series (kind 9) through the creation hook.
  ASSERT_EQ(envelope.GetObjectListCount(), 1);
  EXPECT_EQ(envelope.GetObjectList(0)->GetKind(), 9);
  EXPECT_EQ(envelope.GetObjectList(0)->GetSeriesIndex(), 4);

  // The start-up state is the first QA state; it is applied and cleared by the default-layout
  // load, which falls back to the built-in layout without a resolvable one.
  TestLayoutServices layouts;
  // The selection only marks the state and holds it as pending. It becomes the current one during
  // LoadDefaultLayout, so the checks have to run in this order.
  CPresentationState* startup = envelope.SelectStartupPS(0, true);
  ASSERT_NE(startup, nullptr);
  EXPECT_EQ(startup->GetName(), L"qa1");
  EXPECT_TRUE(dynamic_cast<TestPresentationState*>(startup)->m_markedAtStart);
  // False means that no default layout could be loaded, not that nothing happened: the built-in
  // one is applied once and the start-up state moves from pending to current.
  // IsDefaultLayoutLoaded stays false for the same reason.
  EXPECT_FALSE(envelope.LoadDefaultLayout(L"", 0, 1));
  EXPECT_EQ(envelope.GetCurrentPresentationState(0), startup);
  EXPECT_EQ(envelope.GetStartupPS(0), nullptr);
  EXPECT_EQ(dynamic_cast<TestPresentationState*>(startup)->m_relationQa, 1);
  EXPECT_EQ(envelope.GetDefaultLayoutData(0)->m_defaultWindowLevel, L"built-in");
  EXPECT_EQ(layouts.m_applied, 1);
  EXPECT_FALSE(envelope.IsDefaultLayoutLoaded(0));
}

TEST(ModelStudyEnvelopeFile, AStudyWithoutAFileDoesNotOpen) {
  tsl_test::ScratchFolder dir("zor_envelope_file_missing");
  Faces faces;
  CStudyEnvelope envelope;
  // The count is global and has to go down by as much as it went up. The check between the two is
  // an EXPECT, because a failing ASSERT would return early and leave the count raised for the
  // tests that follow.
  QuietLoadCount++;
  EXPECT_FALSE(envelope.OpenByStudyId((dir.Path() / "missing.std").wstring(), 0));
  QuietLoadCount--;
  EXPECT_EQ(envelope.GetSequenceCount(), 0);
}

TEST(ModelStudyEnvelopeFile, PresentationStatesAndStudyPartsKeepTheirPointersSound) {
  Faces faces;
  CStudyEnvelope envelope;
  CControlSection rpps1(L"a"), rpps2(L"b"), gsps(L"c");
  rpps1.AddEntry(std::wstring(L"TYPE"), std::wstring(L"RPPS"));
  rpps1.AddEntry(std::wstring(L"Name"), std::wstring(L"first"));
  rpps2.AddEntry(std::wstring(L"TYPE"), std::wstring(L"RPPS"));
  rpps2.AddEntry(std::wstring(L"Name"), std::wstring(L"second"));
  gsps.AddEntry(std::wstring(L"TYPE"), std::wstring(L"GSPS"));
  auto first = std::make_unique<TestPresentationState>(rpps1);
  // The address is taken before the move, as the envelope owns the state afterwards and the
  // unique_ptr is empty.
  CPresentationState* firstRaw = first.get();
  envelope.AddPresentationState(std::move(first), true);
  EXPECT_EQ(envelope.GetCurrentPresentationState(0), firstRaw);
  // A second RPPS state replaces the first one, and the current pointer goes with it.
  envelope.AddPresentationState(std::make_unique<TestPresentationState>(rpps2), false);
  EXPECT_EQ(StateNames(envelope), (std::vector<std::wstring>{L"second"}));
  // The second state was added with false, so it does not become current. The pointer to the
  // replaced state must be cleared too, or it would refer to an object that is gone.
  EXPECT_EQ(envelope.GetCurrentPresentationState(0), nullptr);
  auto g = std::make_unique<TestPresentationState>(gsps);
  CPresentationState* graw = g.get();
  envelope.AddPresentationState(std::move(g), true);
  EXPECT_TRUE(envelope.SetCurrentPresentationState(0, graw));
  // Index 1 is refused even for a state the envelope holds, as there is a current state for index
  // 0 only.
  EXPECT_FALSE(envelope.SetCurrentPresentationState(1, graw));
  EXPECT_TRUE(envelope.DeletePresentationState(graw));
  EXPECT_EQ(envelope.GetCurrentPresentationState(0), nullptr);
  // The pointer may be dangling by now, so the envelope can only compare it with the addresses it
  // holds. It must not read through it before a match is found.
  EXPECT_FALSE(envelope.DeletePresentationState(graw));
}

TEST(ModelStudyEnvelopeFile, SeriesNumbersAndIndicesOfAServletStudyStayLocal) {
  Faces faces;
  SServerZavazuInfo servlet;
  servlet.transportKind = TRANSPORT_I5_ADAPTOR;
  CStudyEnvelope envelope(servlet);
  // An envelope without series answers -1 and not 0.
  EXPECT_EQ(envelope.GetNextSeriesIndex(), -1);
  CConfigFileLoader file;
  file.LoadControlMessage(L"[SERIES#3]\nSeries Number=7\n[SERIES#5]\nSeries Number=4\n", false);
  // Indices count from zero while section names count from one: index 2 reads SERIES#3 and index 4
  // reads SERIES#5.
  for (int index : {2, 4}) {
    auto series = std::make_unique<TestSeries>(&envelope, servlet);
    ASSERT_TRUE(series->ReadFromStudyFile(file, envelope, index, 0));
    CSequence* raw = series.get();
    EXPECT_TRUE(envelope.AddSeries(std::move(series), false));
    // Offers the same object a second time through a new unique_ptr. The refusal has to let go of
    // the pointer without deleting it, because the envelope already owns the series.
    EXPECT_FALSE(envelope.AddSeries(std::unique_ptr<CSequence>(raw), false));
  }
  EXPECT_EQ(envelope.GetMaxSeriesNumber(), 7);
  // One past the highest index in use: 4 + 1 = 5. The gaps at 0, 1 and 3 are not filled.
  EXPECT_EQ(envelope.GetNextSeriesIndex(), 5);
  // The allocator runs apart from GetNextSeriesIndex: it gives 2 and then 3 where that gives 5,
  // and each call moves it on. The two are not interchangeable.
  EXPECT_EQ(envelope.AllocateSeriesIndex(), 2);
  EXPECT_EQ(envelope.AllocateSeriesIndex(), 3);
  // RemoveSeries takes the series out of the list without deleting it, so ownership is picked up
  // here first. The second removal gets a live object the envelope no longer holds and must change
  // nothing.
  std::unique_ptr<CSequence> removed(envelope.GetSequence(0));
  envelope.RemoveSeries(removed.get(), true);
  EXPECT_EQ(envelope.GetSequenceCount(), 1);
  envelope.RemoveSeries(removed.get(), true);
  EXPECT_EQ(envelope.GetSequenceCount(), 1);
}

TEST(ModelStudyEnvelopeFile, WithoutASeriesMakerTheEnvelopeHoldsTheSeriesClass) {
  tsl_test::ScratchFolder dir("zor_envelope_file_series");
  // Only the priors double is set up and no factory, so the envelope falls back to its own
  // CEnvelopeImageSeries.
  TestPriors priors;
  const fs::path path = dir.Path() / "series.std";
  std::ofstream(path, std::ios::binary)
      << "[STUDY_DATA]\nStudy ID Number=7.7\n"
         "[SERIES#1]\nSeries Number=4\nSeries UID=U1\nModality=MR\nNumber of Image=2\n"
         "[IMAGE#1#1]\nImage ID=7.7.1\nImage ID Number=1\n"
         "[IMAGE#1#2]\nImage ID=7.7.2\nImage ID Number=2\n"
         "[SERIES#2]\nSeries Number=1\nSeries UID=U2\nModality=MR\nNumber of Image=1\n"
         "[IMAGE#2#1]\nImage ID=7.7.3\nImage ID Number=1\n"
         "[SERIES#3]\nObject Type=sr\n";
  CStudyEnvelope envelope;
  ASSERT_TRUE(envelope.OpenByStudyId(path.wstring(), 0));
  // Three series sections give two series, because the one of object type sr is skipped.
  ASSERT_EQ(envelope.GetSequenceCount(), 2);
  auto* first = dynamic_cast<CEnvelopeImageSeries*>(envelope.GetSequence(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetImageCount(), 2);
  EXPECT_EQ(first->GetUid(), L"U1");
  EXPECT_EQ(first->GetSeriesNumber(), 4);
  EXPECT_EQ(first->GetModalityCode(), 2);
  // Series number 1 sits at index 1 and number 4 at index 0, so the order by number is the reverse
  // of the file's.
  EXPECT_EQ(envelope.GetSeriesOrder(false), (std::vector<int>{1, 0}));
  EXPECT_EQ(envelope.GetMaxSeriesNumber() >= 4, true);
  EXPECT_NE(envelope.FindSliceByUid(L"7.7.3"), nullptr);
  // Series identifiers are compared without regard to case: u2 finds U2.
  EXPECT_EQ(envelope.FindSeriesByUid(L"u2", L"").size(), 1u);
  EXPECT_EQ(envelope.GetModalityText(), L"MR");
  // A late image section of series 2 becomes its second image.
  CControlSection late(L"IMAGE#2#2");
  late.AddEntry(std::wstring(L"Image ID"), std::wstring(L"7.7.4"));
  // The section's name decides where the image goes: IMAGE#2#2 is image 2 of series 2, which sits
  // at index 1.
  envelope.AddImageSection(&late, true);
  EXPECT_EQ(envelope.GetSequence(1)->GetImageCount(), 2);
  EXPECT_NE(envelope.FindSliceByUid(L"7.7.4"), nullptr);
}

TEST(ModelStudyEnvelopeFile, WindowsKeyImagePagesAndImageSettingsReachTheSeries) {
  Faces faces;
  CStudyEnvelope envelope;
  CConfigFileLoader file;
  file.LoadControlMessage(L"[SERIES#1]\nUID=A\n[SERIES#2]\nUID=B\n[SERIES#3]\nUID=C\nGlobalStack=1\n", false);
  std::vector<TestSeries*> series;
  for (int s = 0; s < 3; ++s) {
    auto made = std::make_unique<TestSeries>(&envelope, SServerZavazuInfo());
    ASSERT_TRUE(made->ReadFromStudyFile(file, envelope, s, 0));
    // Raw pointers are kept for the checks below. The envelope owns the series after the move, so
    // they are valid only as long as it holds them.
    series.push_back(made.get());
    envelope.AddSeries(std::move(made), false);
  }
  // The three series cover the cases: A has the right layout kind, B another kind, and C the right
  // kind but the GlobalStack entry in its section.
  series[0]->m_layoutKind = 11;
  series[0]->m_windowName = L"PR WINDOW A";
  series[1]->m_layoutKind = 10;
  series[1]->m_windowName = L"PR WINDOW B";
  series[2]->m_layoutKind = 11;
  series[2]->m_windowName = L"PR WINDOW C";

  // Both old windows go; only the series of layout kind 11 that is no global stack writes.
  CConfigFileLoader layout;
  layout.LoadControlMessage(L"[PR WINDOW 1]\nX=1\n[Other]\nY=2\n[PR WINDOW 2]\nX=2\n", false);
  EXPECT_FALSE(envelope.WritePresentationWindows(layout, 1));
  EXPECT_TRUE(envelope.WritePresentationWindows(layout, 0));
  EXPECT_EQ(layout.FindSection(L"PR WINDOW 1"), nullptr);
  EXPECT_EQ(layout.FindSection(L"PR WINDOW 2"), nullptr);
  EXPECT_NE(layout.FindSection(L"Other"), nullptr);
  ASSERT_NE(layout.FindSection(L"PR WINDOW A"), nullptr);
  // The written window refers to its series by the UID from the study file, not by an index.
  EXPECT_EQ(layout.FindSection(L"PR WINDOW A")->GetData(L"Series", L""), L"A");
  EXPECT_EQ(layout.FindSection(L"PR WINDOW B"), nullptr);
  EXPECT_EQ(layout.FindSection(L"PR WINDOW C"), nullptr);

  // The first key image makes the key-image page; the next one joins it.
  CSlice first{SServerZavazuInfo()}, second{SServerZavazuInfo()};
  // Both calls return true, whether the page had to be made or was there already. The page keeps
  // bare pointers to these two local slices.
  EXPECT_TRUE(envelope.EnsureKeyImagePage(&first));
  EXPECT_TRUE(envelope.EnsureKeyImagePage(&second));
  ASSERT_EQ(envelope.GetStudyPartCount(), 1);
  auto* page = dynamic_cast<TestPrintPage*>(envelope.GetStudyPart(0));
  EXPECT_EQ(page->GetName(), L"-1");
  EXPECT_EQ(page->GetKind(), 3);
  EXPECT_TRUE(page->IsActive());
  EXPECT_FALSE(page->m_text.empty());
  EXPECT_EQ(page->m_images, (std::vector<CSlice*>{&first, &second}));
  // One entry after two key images: the application is told when the page is made, not for every
  // image that joins it.
  EXPECT_EQ(faces.application.GetLog(), (std::vector<std::wstring>{L"key page"}));
  EXPECT_EQ(envelope.GetOfInterestPart(), page);
  std::vector<CStudyPart*> parts;
  envelope.GetStudyPartsOfKind(parts, 0, true);
  // The page is of kind 3 and is still found when kind 0 is asked for, so 0 does not filter it
  // out.
  EXPECT_EQ(parts.size(), 1u);

  // The SUV values reach every series through the study's one measurement.
  CSUVMeasurement suv;
  suv.SetBodyWeightFactor(0.0005);
  envelope.SetSuvParameters(suv, false);
  ASSERT_NE(envelope.GetSuvMeasurement(), nullptr);
  // The weight factor comes back a thousand times larger: 0.0005 as set gives 0.5 from GetFactor.
  EXPECT_DOUBLE_EQ(envelope.GetSuvMeasurement()->GetFactor(SUV_BW), 0.5);
  // Compares addresses: every series points at the envelope's own measurement and not at the local
  // suv. The call with true must therefore reset all these pointers to null, as checked next.
  for (TestSeries* s : series) EXPECT_EQ(s->m_suv, envelope.GetSuvMeasurement());
  envelope.SetSuvParameters(suv, true);
  for (TestSeries* s : series) EXPECT_EQ(s->m_suv, nullptr);

  // An image setting is taken only when no series refuses it.
  EXPECT_TRUE(envelope.ApplyToEligibleSeries(3));
  EXPECT_EQ(series[1]->m_imageSetting, 3);
  // A single refusing series is enough to make the whole call fail, even though the other two
  // would take the value.
  series[1]->m_refusedSetting = 5;
  EXPECT_FALSE(envelope.ApplyToEligibleSeries(5));
  EXPECT_EQ(envelope.GetImageSetting(), 1);
}

namespace {

// Traces may arrive from several threads, so both functions below take this lock. The hook is a
// plain function pointer that cannot carry state, which is why the list is global.
std::mutex g_traceLock;
std::vector<std::wstring> g_traces;
void KeepTrace(const wchar_t* text, int) {
  std::lock_guard<std::mutex> hold(g_traceLock);
  g_traces.emplace_back(text ? text : L"");
}

// Counts exact matches, a trailing line break included. The list is never emptied, so a caller has
// to compare the counts before and after.
int CountTraces(const std::wstring& text) {
  std::lock_guard<std::mutex> hold(g_traceLock);
  return static_cast<int>(std::count(g_traces.begin(), g_traces.end(), text));
}

}  // namespace

TEST(ModelStudyEnvelopeFile, KeyImageResourcesSortIntoObjectsAndStoredNotes) {
  Faces faces;
  CStudyEnvelope envelope;
  CConfigFileLoader file;
  // The sections probe the matching: a type in lower case, an empty type, a foreign type, a
  // DICOMOBJ name without the number sign, and PrintPages, which only begins like the prefix.
  file.LoadControlMessage(L"[DICOMOBJ#1]\nTYPE=kin\n[DICOMOBJ#2]\nTYPE=\n[DICOMOBJ#3]\nTYPE=GSPS\n"
                          L"[DICOMOBJ1]\nTYPE=KIN\n[printpage#3]\nName=a\n[PrintPages#3]\nName=b\n"
                          L"[KeyPage#1]\nName=c\n[Other]\nX=1\n",
                          false);
  std::vector<CBasicControlSection*> resources;
  for (int i = 0; i < file.GetSectionCount(); ++i) resources.push_back(file.GetSection(i));
  for (const wchar_t* prefix : {L"PrintPage", L"KeyPage"}) {
    std::vector<std::unique_ptr<CKeyImage>> keyImages;
    std::vector<CBasicControlSection*> notes;
    // The return value is the number of resources looked at, the same for both prefixes, and not
    // the number of matches.
    EXPECT_EQ(envelope.GetKeyImageObjList(resources, prefix, keyImages, notes),
              static_cast<int>(resources.size()));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->GetName(), L"DICOMOBJ#1");
    // The prefix is the caller's at every call.
    ASSERT_EQ(keyImages.size(), 1u) << prefix;
    // Case does not matter, so PrintPage finds printpage#3. The number sign must follow the prefix
    // directly, so PrintPages#3 is no match.
    EXPECT_EQ(dynamic_cast<TestKeyImage&>(*keyImages[0]).m_section,
              std::wstring(prefix) == L"KeyPage" ? L"KeyPage#1" : L"printpage#3");
  }
}

TEST(ModelStudyEnvelopeFile, LateOverlaysGoToEveryFrameImageAndPetCtIsTracedOnce) {
  tsl_test::ScratchFolder dir("zor_envelope_file_overlay");
  Faces faces;
  // The exchange installs the test's hook and hands back the earlier one, which is put back after
  // the study is opened.
  const LogOutputHookFn previous = LogOutputHook.exchange(&KeepTrace);
  const int before = CountTraces(L"QUORVIS: Forced study to PT-CT\n");
  const fs::path path = dir.Path() / "overlay.std";
  std::ofstream(path, std::ios::binary)
      << "[STUDY_DATA]\nStudy ID Number=3.3\n[SERIES#1]\nModality=PT\n[SERIES#2]\nModality=CT\n"
         "[SERIES#3]\nModality=PT\n[OVERLAY#2#5#1]\nX=1\n[OVERLAY#2#5#2]\nX=2\n"
         "[OVERLAY#2#6#1]\nX=1\n[OVERLAY#2#6#2]\nX=2\n";
  CStudyEnvelope envelope;
  ASSERT_TRUE(envelope.OpenByStudyId(path.wstring(), 0));
  LogOutputHook = previous;
  // The file holds PT, CT and PT. The pair is complete at the second series, and the third must
  // not trace it again.
  EXPECT_EQ(CountTraces(L"QUORVIS: Forced study to PT-CT\n") - before, 1);
  EXPECT_EQ(envelope.GetModalityText(), ModalityToString(52));

  // Two frames from origin 5 of overlay number 3, the frame images carrying overlays 1 and 2:
  // overlay 3 of each.
  CControlSection overlay(L"OVERLAY#2#1#3");
  overlay.AddEntry(std::wstring(L"Number Of Frames"), 2);
  overlay.AddEntry(std::wstring(L"Image Frame Origin"), 5);
  // The frames go to consecutive images from the origin: frame 1 to image 5 and frame 2 to image
  // 6. Series 2 and overlay 3 come from the section's name, and the image number 1 in it is not
  // used as the target.
  envelope.AddOverlaySection(&overlay);
  CConfigFileLoader* file = envelope.GetStudy()->GetStudyFileLoader();
  for (const wchar_t* name : {L"OVERLAY#2#5#3", L"OVERLAY#2#6#3"}) {
    ASSERT_NE(file->FindSection(name), nullptr) << name;
    EXPECT_EQ(file->FindSection(name)->GetIntData(L"Original Overlay Number"), 3);
    EXPECT_NE(envelope.GetStudy()->GetStudyFileCopy()->FindSection(name), nullptr);
  }
  // A one-frame overlay is kept as it is.
  CControlSection single(L"OVERLAY#1#1#1");
  single.AddEntry(std::wstring(L"Number Of Frames"), 1);
  envelope.AddOverlaySection(&single);
  EXPECT_NE(file->FindSection(L"OVERLAY#1#1#1"), nullptr);
}

TEST(ModelStudyEnvelopeFile, SeriesBindToTheirPlaceholdersAndLeaveThem) {
  Faces faces;
  CStudyEnvelope envelope;
  CConfigFileLoader file;
  file.LoadControlMessage(L"[SERIES#1]\nUID=A\n[SERIES#2]\nUID=B\n", false);
  // This series is never added to the envelope. It only gives the placeholder an identity and must
  // stay alive while the placeholder points to it.
  auto source = std::make_unique<TestSeries>(&envelope, SServerZavazuInfo());
  ASSERT_TRUE(source->ReadFromStudyFile(file, envelope, 0, 0));
  CSeriesPlaceholder placeholder;
  placeholder.m_sourceSeries = source.get();
  placeholder.m_order = 4;
  envelope.SetLayoutPlaceholders({placeholder});

  // A series with a placeholder number binds to the first unbound placeholder of its identity.
  auto series = std::make_unique<TestSeries>(&envelope, SServerZavazuInfo());
  ASSERT_TRUE(series->ReadFromStudyFile(file, envelope, 0, 0));
  series->m_placeholderNumber = 7;
  TestSeries* raw = series.get();
  ASSERT_TRUE(envelope.AddSeries(std::move(series), true));
  ASSERT_EQ(envelope.GetLayoutPlaceholders().size(), 2u);
  // The list has grown from one entry to two. The bound entry stands at index 1 and takes its
  // order, 7, from the series' placeholder number, not the 4 of the entry supplied.
  EXPECT_EQ(envelope.GetLayoutPlaceholders()[1].m_series, raw);
  EXPECT_EQ(envelope.GetLayoutPlaceholders()[1].m_order, 7);

  const plat::ui::Rect window{10, 20, 300, 400};
  EXPECT_TRUE(envelope.UpdatePlaceholderOfSeries(raw, window, 0));
  EXPECT_FALSE(envelope.UpdatePlaceholderOfSeries(raw, window, 1));
  EXPECT_EQ(envelope.GetLayoutPlaceholders()[1].m_layoutData.m_rect, window);

  // Leaving unbinds (or erases) its placeholders.
  std::unique_ptr<CSequence> owned(raw);
  envelope.RemoveSeries(raw, false);
  // Here the entry stays in the list with a null series. With nothing bound to the series any
  // more, the next update finds no placeholder and returns false.
  EXPECT_EQ(envelope.GetLayoutPlaceholders()[1].m_series, nullptr);
  EXPECT_FALSE(envelope.UpdatePlaceholderOfSeries(raw, window, 0));
}
