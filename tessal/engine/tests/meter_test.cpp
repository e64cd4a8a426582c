/*
 * Drives a throughput meter that keeps a sample count and a time window with its bytes. The first
 * sample only opens the window and its bytes are not counted; later ones add bytes, and the rate
 * is bytes times 1000 over the window's milliseconds. Report writes a line when the count reaches
 * a multiple of its interval. Tests move the window's start back instead of sleeping, and read
 * report lines through the global log hook.
 */
#include "tessal/engine/meter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tessal/base/trace.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/tests/sample_fixture.h"

namespace {

// A meter whose window the test can read.
class Meter : public tsl::CExternalThroughput {
 public:
  // The constructor takes the test's own reference and Drop gives it back, so a test that makes a
  // Meter ends with one Drop.
  Meter() : CExternalThroughput(false) { NonDelegatingAddRef(); }
  std::uint64_t Start() const { return m_nStart.load(); }
  std::uint64_t Last() const { return m_nLast.load(); }
  std::uint64_t Bytes() const { return m_nBytes.load(); }
  void Drop() { NonDelegatingRelease(); }
};

std::mutex g_lock;
std::vector<std::wstring> g_lines;
void Capture(const wchar_t* text, int) {
  std::lock_guard<std::mutex> g(g_lock);
  g_lines.push_back(text);
}
// Lines are kept only while one of these is in scope. The list is cleared before the hook goes in,
// so lines from an earlier test do not count.
struct Capturing {
  Capturing() {
    g_lines.clear();
    LogOutputHook.store(&Capture);
  }
  ~Capturing() { LogOutputHook.store(nullptr); }
};

TEST(Throughput, FirstSampleOpensTheWindow) {
  Meter* m = new Meter;
  m->AddSample(100);
  EXPECT_EQ(m->Bytes(), 0u);
  EXPECT_EQ(m->GetBytesPerSecond(), 0u);
  EXPECT_NE(m->Start(), 0u);
  m->AdjustStart(-500);  // as if the window had opened 500 ms ago
  m->AddSample(1000);
  EXPECT_EQ(m->Bytes(), 1000u);
  const std::uint64_t elapsed = m->Last() - m->Start();
  ASSERT_GE(elapsed, 500u);
  // The clock may tick between calls, so the expected rate comes from the meter's own window: 1000
  // bytes over 500 ms give 2000, over 510 ms 1960.
  EXPECT_EQ(m->GetBytesPerSecond(), 1000u * 1000 / elapsed);
  if (elapsed == 500) {
    EXPECT_EQ(m->GetBytesPerSecond(), 2000u);
  }
  EXPECT_DOUBLE_EQ(m->GetMBPerSecond(), m->GetBytesPerSecond() / 1048576.0);
  EXPECT_GE(m->GetIdleTime(), 0);

  m->ResetWindow();
  EXPECT_EQ(m->Start(), 0u);
  EXPECT_EQ(m->GetBytesPerSecond(), 0u);
  EXPECT_EQ(m->GetSampleCount(), 2u);  // the count stays
  m->Drop();
}

TEST(Throughput, ReportLineByteForByte) {
  // One 3 MiB page-file sample: 3145728 / 1049600 shows as 2.
  HRESULT status = E_FAIL;
  sampletest::Held sample(new tsl::CMediaSample(3 * 1048576, nullptr, &status));
  ASSERT_EQ(status, S_OK);
  ASSERT_EQ(tsl::CMediaSample::GetInstanceCount(), 1);
  Meter* m = new Meter;
  m->AddSample(0);
  m->AdjustStart(-1000);
  m->AddSample(3 * 1048576);  // about 3 MB/s
  Capturing capture;
  // Two samples are counted already, so the three reports show 3, 4 and 5. With -1 as the first id
  // no id pair is printed, and a null name prints as nothing.
  m->Report(L"J2K IN", -1, -1, 1, false);
  m->Report(L"NET", 12, 34, 1, true);
  m->Report(nullptr, -1, 0, 1, false);
  ASSERT_EQ(g_lines.size(), 3u);
  EXPECT_EQ(g_lines[0], L"J2K IN:A: 2+0 MI: 0+0 3 [3 MB/s] al-time: 0 ms, 1 samples\n");
  EXPECT_EQ(g_lines[1], L"NET: 12:34, A: 2+0 MI: 0+0 4 [3 MB/s] al-time: 0 ms, 1 samples\n");
  // reset-after emptied the window.
  EXPECT_EQ(g_lines[2], L":A: 2+0 MI: 0+0 5 [0 MB/s] al-time: 0 ms, 1 samples\n");
  EXPECT_EQ(m->Start(), 0u);
  m->Drop();
}

TEST(Throughput, ReportRhythm) {
  Meter* m = new Meter;
  Capturing capture;
  // AddSample and Report each count one, so a line comes every 2500 samples.
  for (int i = 0; i < 5000; ++i) {
    m->AddSample(10);
    m->Report(L"J2K IN", -1, -1, 5000, true);
    // After this turn the count is 2 * 2499 = 4998; the next turn brings it to 5000 and the first
    // line.
    if (i == 2498) {
      EXPECT_TRUE(g_lines.empty());
    }
  }
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_NE(g_lines[0].find(L" 5000 ["), std::wstring::npos);
  EXPECT_NE(g_lines[1].find(L" 10000 ["), std::wstring::npos);
  m->ResetWindow();  // the rhythm goes on from the count
  // This report raises the count from 10000 to 10001, which matches the interval. Had the window
  // reset cleared the count, no line would come.
  m->Report(L"x", -1, -1, 10001, false);
  EXPECT_EQ(g_lines.size(), 3u);
  m->Report(L"x", -1, -1, 0, false);  // never reports
  EXPECT_EQ(g_lines.size(), 3u);
  m->Drop();
}

TEST(Throughput, ResetRunsTheHookOnce) {
  Meter* m = new Meter;
  m->AddSample(1);
  m->AddSample(5);
  ASSERT_EQ(m->Reset(), S_OK);
  EXPECT_FALSE(m->IsActive());
  EXPECT_EQ(m->Start(), 0u);
  m->AddSample(1);
  m->AddSample(7);
  EXPECT_EQ(m->Reset(), S_OK);  // already reset: the window is left alone
  EXPECT_EQ(m->Bytes(), 7u);
  EXPECT_EQ(m->ReleaseReset(), S_OK);
  EXPECT_TRUE(m->IsActive());
  EXPECT_EQ(m->ReleaseReset(), S_OK);
  EXPECT_EQ(m->Bytes(), 7u);

  tsl::IThroughput* face = nullptr;
  EXPECT_EQ(m->QueryThroughputInterface(tsl::IID_IThroughput, reinterpret_cast<void**>(&face)),
            S_OK);
  EXPECT_EQ(face, static_cast<tsl::IThroughput*>(m));
  face->Release();
  EXPECT_EQ(m->QueryThroughputInterface(tsl::IID_IResettable, reinterpret_cast<void**>(&face)),
            E_NOINTERFACE);
  EXPECT_EQ(m->QueryThroughputInterface(tsl::IID_IThroughput, nullptr), E_POINTER);
  m->Drop();
}

TEST(Throughput, ImmortalMeterSurvivesRelease) {
  static tsl::CExternalThroughput meter(true);
  tsl::IThroughput* face = &meter;
  // The meter has static storage, so releasing it must not bring the count to zero and delete it;
  // a balanced pair leaves 1.
  face->AddRef();
  face->Release();
  EXPECT_EQ(meter.GetRefCount(), 1);
  face->AddSample(1);
}

}  // namespace
