/*
 * Exercises the dependency tracker through its public calls: hints per token and frame,
 * descriptions filed by token or by SOP, SOP requests, the trace dump, and use from several
 * threads. Ownership is checked through reference counts, with Info holding one reference and
 * reporting how many others exist. A successful Take hands the caller a reference whatever its
 * last argument, so the tests release what they get. That argument decides whether the tracker
 * drops its entry as well, except for headers, which stay filed.
 */
#include "tessal/graph/dependency_tracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tessal/channels/tests/wire_test_util.h"

using tsl::CObjectDependencyTracker;
using tsl::SRenderHints;
using wiretest::TraceCapture;

namespace {

// A description whose references the test can count.
struct Info {
  Info() : p(new tsl::CRenderFileInfo) { p->AddRef(); }
  ~Info() { p->Release(); }
  // References besides the test's own.
  long Others() {
    // Release returns the count that is left, so the pair reads it without changing it. The 1
    // subtracted is the constructor's reference: with the tracker holding one, the count goes 2,
    // 3, 2 and the result is 1.
    p->AddRef();
    return static_cast<long>(p->Release()) - 1;
  }
  tsl::CRenderFileInfo* p;
};

SRenderHints Hints(std::int32_t a, std::int32_t b, std::int32_t c) {
  SRenderHints h;
  h.values[0] = a;
  h.values[1] = b;
  h.values[2] = c;
  return h;
}

TEST(DependencyTrackerTest, RendersAreRegisteredOnceAndTheFirstHintsStay) {
  CObjectDependencyTracker t;
  const SRenderHints first = Hints(1, 2, 3), second = Hints(4, 5, 6), weak = Hints(7, 0, 0);
  EXPECT_TRUE(t.AddRender(5, 2, &first));
  // False reports that the pair 5:2 is already known; the values 1 and 3 read back below show that
  // the second hints were dropped too.
  EXPECT_FALSE(t.AddRender(5, 2, &second));
  EXPECT_TRUE(t.HasRender(5, 2));
  EXPECT_FALSE(t.HasRender(5, 3));
  EXPECT_FALSE(t.AddRender(-1, 2, nullptr));
  EXPECT_FALSE(t.AddRender(5, -1, nullptr));
  EXPECT_FALSE(t.HasRender(-1, -1));
  SRenderHints out;
  // Success returns the caller's own buffer, so the pointer doubles as the found flag.
  ASSERT_EQ(t.GetRenderHints(5, 2, &out), &out);
  EXPECT_EQ(out.values[0], 1);
  EXPECT_EQ(out.values[2], 3);
  t.SetRenderHints(8, 1, &weak);  // second and third 0: not kept
  EXPECT_EQ(t.GetRenderHints(8, 1, &out), nullptr);
  EXPECT_EQ(t.GetRenderHints(5, 2, nullptr), nullptr);
  EXPECT_EQ(t.GetRenderHints(5, -1, &out), nullptr);
}

TEST(DependencyTrackerTest, ByTokenKeepsTheFirstAndHeadersStayWhenTaken) {
  // Declared outside the block so that they outlive the tracker and the last count can be read
  // after its destructor has run.
  Info image, header, other;
  {
    CObjectDependencyTracker t;
    // Token 0 is refused here just like a negative token, a negative frame or a null description.
    EXPECT_FALSE(t.AddRenderByToken({0, 1}, tsl::EOT_IMAGE, image.p));
    EXPECT_FALSE(t.AddRenderByToken({-1, 1}, tsl::EOT_IMAGE, image.p));
    EXPECT_FALSE(t.AddRenderByToken({3, -1}, tsl::EOT_IMAGE, image.p));
    EXPECT_FALSE(t.AddRenderByToken({3, 1}, tsl::EOT_IMAGE, nullptr));
    // A refused add must not keep a reference.
    EXPECT_EQ(image.Others(), 0);
    EXPECT_TRUE(t.AddRenderByToken({3, 1}, tsl::EOT_IMAGE, image.p));
    EXPECT_FALSE(t.AddRenderByToken({3, 1}, tsl::EOT_IMAGE, other.p));  // the first stays
    EXPECT_TRUE(t.AddRenderByToken({3, 7}, tsl::EOT_DICOM_HEADER, header.p));
    EXPECT_EQ(image.Others(), 1);

    // A header is filed under frame -1: any frame finds it, and it stays when taken.
    for (int frame : {0, 7, -1}) {
      tsl::IRenderFileInfo* h = t.TakeRenderByToken({3, frame}, tsl::EOT_DICOM_HEADER, true);
      EXPECT_EQ(h, header.p) << frame;
      if (h) h->Release();
    }
    tsl::IRenderFileInfo* i = t.TakeRenderByToken({3, 1}, tsl::EOT_IMAGE, false);
    EXPECT_EQ(i, image.p);
    i->Release();
    i = t.TakeRenderByToken({3, 1}, tsl::EOT_IMAGE, true);
    EXPECT_EQ(i, image.p);
    EXPECT_EQ(image.Others(), 1);  // the caller's only
    i->Release();
    EXPECT_EQ(t.TakeRenderByToken({3, 1}, tsl::EOT_IMAGE, true), nullptr);
    EXPECT_EQ(header.Others(), 1);
    // Taking never removes a header, so clearing is what gives its reference back.
    t.ClearRendersByToken();
    EXPECT_EQ(header.Others(), 0);
    // Left in the tracker on purpose, for the destructor to release.
    EXPECT_TRUE(t.AddRenderByToken({4, 0}, tsl::EOT_IMAGE, other.p));
  }
  EXPECT_EQ(other.Others(), 0);  // released with the tracker
}

TEST(DependencyTrackerTest, SopRequestsAreAlsoFiledForTheWholeObject) {
  CObjectDependencyTracker t;
  const std::wstring study = L"1.2.3", sop = L"1.2.3.4";
  EXPECT_FALSE(t.AddSopRequest(study, L"", tsl::EOT_IMAGE, 5, 4, nullptr));
  EXPECT_FALSE(t.AddSopRequest(study, sop, tsl::EOT_IMAGE, -1, 4, nullptr));
  const SRenderHints hints = Hints(0, 9, 9);
  // One request is filed twice, under frame 4 and under frame -1 for the whole object. The request
  // for token 6 adds frame 5 but does not displace token 5 from the -1 entry.
  EXPECT_TRUE(t.AddSopRequest(study, sop, tsl::EOT_IMAGE, 5, 4, &hints));
  EXPECT_TRUE(t.AddSopRequest(study, sop, tsl::EOT_IMAGE, 6, 5, nullptr));
  struct Case {
    std::wstring sop;
    tsl::EObjectType type;
    std::int32_t frame;
    bool found;
    std::int32_t token, outFrame;
  };
  for (const Case& c : std::vector<Case>{{sop, tsl::EOT_IMAGE, 4, true, 5, 4},
                                         {sop, tsl::EOT_IMAGE, 5, true, 6, 5},
                                         {sop, tsl::EOT_IMAGE, -1, true, 5, -1},  // the first
                                         {sop, tsl::EOT_LUT, 4, false, 0, 0},
                                         {L"1.2.3.5", tsl::EOT_IMAGE, 4, false, 0, 0}}) {
    // The frame goes in as the key and comes back as the filed frame: a lookup with -1 yields
    // token 5 and still -1, not 4.
    std::int32_t token = 0, frame = c.frame;
    EXPECT_EQ(t.LookupSopRequest(study, c.sop, c.type, &token, &frame), c.found) << c.frame;
    if (c.found) {
      EXPECT_EQ(token, c.token);
      EXPECT_EQ(frame, c.outFrame);
    }
  }
  // UIDs compare exactly: another study is another key.
  std::int32_t token = 0, frame = 4;
  EXPECT_FALSE(t.LookupSopRequest(L"1.2.3 ", sop, tsl::EOT_IMAGE, &token, &frame));
  EXPECT_FALSE(t.LookupSopRequest(study, sop, tsl::EOT_IMAGE, nullptr, &frame));
  SRenderHints out;
  // The hints of a SOP request can be read back by token and frame. A first value of 0 does not
  // stop 0, 9, 9 from being kept.
  EXPECT_NE(t.GetRenderHints(5, 4, &out), nullptr);
}

TEST(DependencyTrackerTest, BySopReplacesAndReleasesThePrevious) {
  Info a, b;
  CObjectDependencyTracker t;
  EXPECT_FALSE(t.AddRenderFileInfo(L"s", L"", tsl::EOT_IMAGE, 0, a.p));
  EXPECT_TRUE(t.AddRenderFileInfo(L"s", L"i", tsl::EOT_IMAGE, 0, a.p));
  // Unlike the store by token, where the first description stays, a second add under the same key
  // wins and the first one's reference is released.
  EXPECT_TRUE(t.AddRenderFileInfo(L"s", L"i", tsl::EOT_IMAGE, 0, b.p));
  EXPECT_EQ(a.Others(), 0);
  EXPECT_TRUE(t.AddRenderFileInfo(L"s", L"i", tsl::EOT_DICOM_HEADER, 3, a.p));
  // Filed with frame 3 and asked for with 9: the frame plays no part in finding a header.
  tsl::IRenderFileInfo* h = t.TakeRenderFileInfo(L"s", L"i", tsl::EOT_DICOM_HEADER, 9, true);
  EXPECT_EQ(h, a.p);
  h->Release();
  EXPECT_EQ(a.Others(), 1);  // a header stays
  tsl::IRenderFileInfo* i = t.TakeRenderFileInfo(L"s", L"i", tsl::EOT_IMAGE, 0, true);
  EXPECT_EQ(i, b.p);
  i->Release();
  EXPECT_EQ(b.Others(), 0);
  EXPECT_EQ(t.TakeRenderFileInfo(L"s", L"i", tsl::EOT_IMAGE, 0, false), nullptr);
  EXPECT_EQ(t.TakeRenderFileInfo(L"s", L"", tsl::EOT_IMAGE, 0, false), nullptr);
}

TEST(DependencyTrackerTest, DumpWritesCountsAndDescriptions) {
  TraceCapture trace;
  CObjectDependencyTracker t;
  t.DumpDependencies();
  auto lines = TraceCapture::Copy();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], L"Renders ordered by token: 0\n");
  EXPECT_EQ(lines[1], L"SOP Instances ordered: 0\n");
  EXPECT_EQ(lines[2], L"SOP's ordered for render...\n");
  EXPECT_EQ(lines[3], L"None\n");
  // Destroyed before the tracker, whose own reference keeps the description alive until then.
  Info a;
  t.AddRender(1, 0, nullptr);
  t.AddSopRequest(L"s", L"i", tsl::EOT_IMAGE, 1, 0, nullptr);
  t.AddRenderByToken({1, 0}, tsl::EOT_IMAGE, a.p);
  // Without this the indexes below would still point at the lines of the first dump.
  TraceCapture::Clear();
  t.DumpDependencies();
  lines = TraceCapture::Copy();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], L"Renders ordered by token: 1\n");
  // Counts the instance once, although its request is filed for frame 0 and for the whole object.
  EXPECT_EQ(lines[1], L"SOP Instances ordered: 1\n");
  EXPECT_EQ(lines[3], L"\tRender info:\n");
  EXPECT_EQ(lines[4], L"\t\tToken: 1:0\n");
  // A prefix check only; the description's text after the type name is left open.
  EXPECT_EQ(lines[5].rfind(L"\t\t\tEOT_IMAGE: ", 0), 0u);
}

TEST(DependencyTrackerTest, ThreadsAddAndTakeWithoutLossOrDoubles) {
  CObjectDependencyTracker t;
  Info info;
  constexpr int kThreads = 8, kEach = 500;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n)
    threads.emplace_back([&, n] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread owns a separate range: thread 0 has 1 to 500, thread 7 has 3501 to 4000.
        // Counting starts at 1 because token 0 would be refused.
        const std::int32_t token = 1 + n * kEach + i;
        t.AddSopRequest(L"s", L"i" + std::to_wstring(token), tsl::EOT_IMAGE, token, 0, nullptr);
        t.AddRenderByToken({token, 0}, tsl::EOT_IMAGE, info.p);
        // Another thread's object, maybe not there yet.
        const std::int32_t other = 1 + ((n + 1) % kThreads) * kEach + i;
        if (auto* p = t.TakeRenderByToken({other, 0}, tsl::EOT_IMAGE, true)) {
          ++taken;
          p->Release();
        }
      }
    });
  for (auto& th : threads) th.join();
  // Collects what a neighbour asked for too early. It runs after the joins, so nothing is added
  // any more.
  for (std::int32_t token = 1; token <= kThreads * kEach; ++token)
    if (auto* p = t.TakeRenderByToken({token, 0}, tsl::EOT_IMAGE, true)) {
      ++taken;
      p->Release();
    }
  // A total under 4000 means a lost entry, one above it an entry handed out twice.
  EXPECT_EQ(taken.load(), kThreads * kEach);
  EXPECT_EQ(info.Others(), 0);
}

}  // namespace
