// The envelope's loading threads under load: multi-frame images exploding while sections
// arrive and series are moved forward, destruction mid-explosion, the process-wide stop, the
// wait for an offline study and the default-layout thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/format.h"
#include "tessal/base/tests/scratch_dir.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/study.h"
#include "viewer/model/multi_frame_sections.h"
#include "viewer/model/study_loading_threads.h"
#include "viewer/model/tests/study_envelope_doubles.h"

namespace fs = std::filesystem;
using namespace envelope_test;

namespace {

constexpr int kImages = 8;
constexpr int kFrames = 200;

struct Faces {
  TestFactory factory;
  TestPriors priors;
  TestApplication application;
};

// A study of eight empty image series, a global stack (series 9) and an SR series (10).
fs::path WriteStudy(const fs::path& dir) {
  std::string text = "[STUDY_DATA]\nStudy ID Number=1.2.3\nModality=CT\n";
  for (int s = 1; s <= kImages; ++s)
    text += plat::Format("[SERIES#%d]\nSeries Number=%d\nUID=S%d\n", s, s, s);
  text += "[SERIES#9]\nSeries Number=99\nGlobalStack=1\nUID=GS\n";
  text += "[SERIES#10]\nObject Type=sr\n";
  const fs::path path = dir / "threads.std";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::unique_ptr<CControlSection> MultiFrame(int series, int frames) {
  auto s = std::make_unique<CControlSection>(plat::Format(L"IMAGE#%d#1", series));
  s->AddEntry(std::wstring(L"NUMBER_OF_FRAMES"), frames);
  s->AddEntry(std::wstring(L"Image ID"), plat::Format(L"MF%d", series));
  s->AddEntry(std::wstring(L"Image ID Number"), 1);
  s->AddEntry(std::wstring(L"Image File"), plat::Format(L"mf%d.dcm", series));
  return s;
}

TestSeries* Series(CStudyEnvelope& e, int index) { return dynamic_cast<TestSeries*>(e.GetSequence(index)); }

bool WaitUntil(const std::function<bool()>& done, std::uint32_t ms) {
  for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < ms; plat::Sleep(5))
    if (done()) return true;
  return done();
}

class ModelStudyEnvelopeThreads : public ::testing::Test {
 protected:
  void Open(CStudyEnvelope& envelope) {
    ASSERT_TRUE(envelope.OpenByStudyId(WriteStudy(m_dir.Path()).wstring(), 0));
    ASSERT_EQ(envelope.GetSequenceCount(), kImages + 1);
  }
  tsl_test::ScratchFolder m_dir{"zor_envelope_threads"};
  Faces m_faces;
};

}  // namespace

TEST_F(ModelStudyEnvelopeThreads, MultiFrameImagesExplodeWhileSectionsArriveAndSeriesMoveForward) {
  CStudyEnvelope envelope;
  Open(envelope);
  // One-frame images are never queued; a section for a series index no series has is
  // stamped with the study and kept.
  for (int frames : {0, 1}) {
    auto single = MultiFrame(11, frames);
    single->Rename(plat::Format(L"IMAGE#11#%d", frames + 1));
    envelope.AddImageSection(single.get(), true);
  }
  EXPECT_TRUE(envelope.IsExploderIdle());
  EXPECT_EQ(PeekExploder(envelope), nullptr);
  for (CConfigFileLoader* file :
       {envelope.GetStudy()->GetStudyFileLoader(), envelope.GetStudy()->GetStudyFileCopy()}) {
    CBasicControlSection* kept = file->FindSection(L"IMAGE#11#2");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetData(L"Study ID Number", L""), L"1.2.3");
  }

  for (int s = 1; s <= kImages; ++s) {
    auto section = MultiFrame(s, kFrames);
    envelope.AddImageSection(section.get(), true);
  }
  // The user looks at series 7: it is served before the rotation.
  envelope.PrioritizeExploding(envelope.GetSequence(6));
  // Neither no series nor a series without a job changes the order.
  envelope.PrioritizeExploding(nullptr);
  envelope.PrioritizeExploding(envelope.GetSequence(kImages));
  ASSERT_TRUE(WaitUntil([&] { return Series(envelope, 6)->GetImageCount() >= kFrames; }, 120000));
  int others = 0;
  for (int i = 0; i < kImages; ++i)
    if (i != 6) others += Series(envelope, i)->GetImageCount();
  EXPECT_LT(others, (kImages - 1) * kFrames / 2);

  // Meanwhile the UI thread adds late one-frame sections and keeps moving series forward.
  for (int k = 0; k < 200; ++k) {
    CControlSection late(plat::Format(L"IMAGE#%d#%d", k % kImages + 1, kFrames + 1 + k / kImages));
    late.AddEntry(std::wstring(L"Image ID"), plat::Format(L"late.%d", k));
    envelope.AddImageSection(&late, false);
    envelope.PrioritizeExploding(envelope.GetSequence(k % kImages));
    // New series join while the exploder looks for the global stack.
    if (k % 25 == 0) envelope.AddSeries(std::make_unique<TestSeries>(&envelope, SServerZavazuInfo()), false);
    if (k % 20 == 0) plat::Sleep(1);
  }
  ASSERT_TRUE(WaitUntil([&] { return envelope.IsExploderIdle(); }, 300000));

  CConfigFileLoader* first = envelope.GetStudy()->GetStudyFileLoader();
  CConfigFileLoader* second = envelope.GetStudy()->GetStudyFileCopy();
  for (int s = 1; s <= kImages; ++s) {
    TestSeries* series = Series(envelope, s - 1);
    EXPECT_EQ(series->GetImageCount(), kFrames + 25) << s;
    for (int f : {1, 57, kFrames}) {
      const std::wstring name = plat::Format(L"IMAGE#%d#%d", s, f);
      CBasicControlSection* frame = first->FindSection(name);
      ASSERT_NE(frame, nullptr) << name;
      EXPECT_NE(second->FindSection(name), nullptr) << name;
      EXPECT_EQ(frame->GetData(L"Image ID", L""), plat::Format(L"MF%d.%d", s, f));
      EXPECT_EQ(frame->GetIntData(L"Frame Number"), f);
      EXPECT_EQ(frame->GetData(L"Original Image ID Number", L""), L"1");
      EXPECT_NE(envelope.FindSliceByUid(plat::Format(L"MF%d.%d", s, f)), nullptr);
    }
  }
  // Every section the envelope was given and every frame reached the global stack.
  TestSeries* stack = Series(envelope, kImages);
  EXPECT_EQ(stack->m_stackSections.size(),
            static_cast<std::size_t>(2 + kImages + kImages * kFrames + 200));
}

TEST_F(ModelStudyEnvelopeThreads, DestructionMidExplosionLeavesNoThread) {
  for (int round = 0; round < 10; ++round) {
    auto envelope = std::make_unique<CStudyEnvelope>();
    Open(*envelope);
    for (int s = 1; s <= kImages; ++s) {
      auto section = MultiFrame(s, kFrames);
      envelope->AddImageSection(section.get(), true);
      if (s == 3) envelope->PrioritizeExploding(envelope->GetSequence(1));
    }
    plat::Sleep(static_cast<std::uint32_t>(3 * round));
    ASSERT_NE(PeekExploder(*envelope), nullptr);
    EXPECT_FALSE(envelope->IsExploderIdle());
    envelope.reset();
    EXPECT_EQ(GetExploderThreadManager().Count(), 0);
  }
}

TEST_F(ModelStudyEnvelopeThreads, StopAllExplodersEndsExplodingForGood) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stop is process-wide and final: it runs in a child process of its own.
  EXPECT_EXIT(
      {
        CStudyEnvelope envelope;
        Open(envelope);
        for (int s = 1; s <= kImages; ++s) {
          auto section = MultiFrame(s, kFrames);
          envelope.AddImageSection(section.get(), true);
        }
        CStudyEnvelope::StopAllExploders();
        bool ok = IsExplodingStopped() && envelope.IsExploderIdle() &&
                  GetExploderThreadManager().Count() == 0;
        // A multi-frame section after the stop is not exploded.
        CStudyEnvelope other;
        Open(other);
        auto late = MultiFrame(2, 5);
        other.AddImageSection(late.get(), true);
        plat::Sleep(50);
        ok = ok && other.IsExploderIdle() && PeekExploder(other) == nullptr &&
             !other.GetStudy()->GetStudyFileLoader()->FindSection(L"IMAGE#2#2");
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ModelStudyEnvelopeThreads, AnOfflineStudyEndsUnavailableOrRunsItsRequestsInBitOrder) {
  struct Case {
    const wchar_t* moveTimeout;
    int onlineAfter;  // archive updates before the study is online
    int finalState;
  };
  for (const Case& c : {Case{L"0", 1 << 30, 7}, Case{L"1", 1, 1}, Case{L"1", 1 << 30, 7}}) {
    SCOPED_TRACE(c.moveTimeout);
    m_faces.factory.m_objectSeries = true;
    m_faces.application.m_settings = {{L"LOCAL_OFFLINE/OfflineFetchEnabled", L"true"},
                                      {L"LOCAL_OFFLINE/MoveTimeout", c.moveTimeout}};
    m_faces.priors.m_updates = 0;
    m_faces.priors.m_onlineAfter = c.onlineAfter;
    m_faces.application.m_log.clear();
    CStudyEnvelope envelope;
    Open(envelope);
    envelope.AddStudyPart(std::make_unique<TestPart>(0, L"first"));
    envelope.AddStudyPart(std::make_unique<TestPart>(3, L"last"));
    CControlSection ps(L"DICOMOBJ#1");
    ps.AddEntry(std::wstring(L"Name"), std::wstring(L"shown"));
    envelope.AddPresentationState(std::make_unique<TestPresentationState>(ps), true);
    envelope.SetArchiveStateRaw(2);

    envelope.AddDeferredRequests(CStudyEnvelope::kDeferShowPresentationState |
                                 CStudyEnvelope::kDeferObjectSeries4 |
                                 CStudyEnvelope::kDeferFirstAndLastParts);
    const std::uint32_t t0 = plat::TickCount();
    EXPECT_NE(envelope.StartLoadAllAsync(1), nullptr);
    // A second request while waiting is only remembered.
    EXPECT_EQ(envelope.StartLoadAllAsync(1), nullptr);
    ASSERT_TRUE(envelope.GetLoadAllManager().WaitFor(30000));
    EXPECT_EQ(envelope.GetArchiveState(), c.finalState);
    EXPECT_FALSE(envelope.IsWaitingForOnline());
    EXPECT_EQ(envelope.GetDeferredRequests(), 0);
    const std::vector<std::wstring> log = m_faces.application.GetLog();
    if (c.finalState == 7) {
      EXPECT_EQ(log, (std::vector<std::wstring>{L"1843 0 0", L"1844"}));
      if (std::wstring(c.moveTimeout) == L"1") {
        EXPECT_GE(plat::TickCount() - t0, 1000u);
      }
    } else {
      std::vector<std::wstring> expected{L"1843 0 0"};
      for (int s = 1; s <= kImages; ++s) expected.push_back(plat::Format(L"load all S%d", s));
      expected.insert(expected.end(), {L"load all GS", L"part first", L"part last",
                                       L"reload kind 4", L"1827 shown", L"1843 0 0"});
      EXPECT_EQ(log, expected);
    }
  }
}

TEST_F(ModelStudyEnvelopeThreads, TheDefaultLayoutLoadsOnceInTheBackground) {
  TestLayoutServices layouts;
  CStudyEnvelope envelope;
  Open(envelope);
  EXPECT_FALSE(envelope.EnsureDefaultLayout(1, 0, false, false));
  envelope.AsyncLoadDefaultLayoutThread(0, 0);
  // The caller waits for the background load, which found no layout.
  EXPECT_FALSE(envelope.EnsureDefaultLayout(0, 0, false, false));
  const int applied = layouts.m_applied;
  EXPECT_GE(applied, 1);
  ASSERT_TRUE(envelope.GetLoadAllManager().WaitFor(30000));
  // A second background request starts nothing, even after the first finished.
  envelope.AsyncLoadDefaultLayoutThread(0, 0);
  EXPECT_TRUE(envelope.GetLoadAllManager().WaitFor(0));
  EXPECT_EQ(envelope.GetDefaultLayoutData(0)->m_defaultWindowLevel, L"built-in");
}

TEST_F(ModelStudyEnvelopeThreads, DestructionEndsTheWaitForAnOfflineStudy) {
  m_faces.application.m_settings = {{L"LOCAL_OFFLINE/OfflineFetchEnabled", L"1"}};
  auto envelope = std::make_unique<CStudyEnvelope>();
  Open(*envelope);
  envelope->SetArchiveStateRaw(2);
  ASSERT_NE(envelope->StartLoadAll(0), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return m_faces.priors.m_updates > 0; }, 10000));
  // The default wait is 100 s; the envelope's destruction does not sit it out.
  const std::uint32_t t0 = plat::TickCount();
  envelope.reset();
  EXPECT_LT(plat::TickCount() - t0, 5000u);
  EXPECT_EQ(m_faces.application.GetLog(), (std::vector<std::wstring>{L"1843 0 0"}));
}

namespace {

// Records the sections the cache hands over and the thread it hands them on.
class SectionListener : public IImageSectionListener {
 public:
  void OnImageSectionReady(CBasicControlSection* section, bool add) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_names.push_back(section->GetName());
    m_threads.insert(plat::CurrentThreadId());
    m_adds += add;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_names.size();
  }
  std::mutex m_lock;
  std::vector<std::wstring> m_names;
  std::set<DWORD> m_threads;
  int m_adds = 0;
};

}  // namespace

TEST_F(ModelStudyEnvelopeThreads, WithoutAGlobalStackFramesWaitInTheSectionCache) {
  CStudyEnvelope envelope;
  Open(envelope);
  // The cache is made only while the exploder has work.
  EXPECT_EQ(envelope.GetImageSectionCache(true), nullptr);
  // Series 9, the global stack, leaves: the frames have nowhere to go but the cache.
  std::unique_ptr<CSequence> stack(envelope.GetSequence(kImages));
  envelope.RemoveSeries(stack.get(), true);
  auto section = MultiFrame(1, 2000);
  envelope.AddImageSection(section.get(), true);
  CImageSectionCache* cache = envelope.GetImageSectionCache(true);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(envelope.GetImageSectionCache(true), cache);
  SectionListener listener;
  cache->AddListener(&listener);
  ASSERT_TRUE(WaitUntil([&] { return envelope.IsExploderIdle(); }, 300000));
  const int held = cache->GetSectionCount();
  EXPECT_GT(held, 0);
  cache->PostDispatch();
  ASSERT_TRUE(WaitUntil([&] { return listener.Count() == static_cast<std::size_t>(held); }, 30000));
  cache->RemoveListener(&listener);
  EXPECT_EQ(listener.m_threads.count(plat::CurrentThreadId()), 0u);
  EXPECT_EQ(listener.m_adds, held);
  for (const std::wstring& name : listener.m_names) {
    int s = 0, i = 0;
    EXPECT_TRUE(ParseImageSectionName(name, s, i)) << name;
    EXPECT_EQ(s, 0);
  }
}
