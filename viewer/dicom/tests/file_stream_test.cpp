#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "viewer/dicom/file_stream.h"
#include "viewer/dicom/save_sequence.h"

namespace fs = std::filesystem;

namespace {

// A destination that records its writes, optionally taking fewer bytes or failing.
class CSink final : public IStream {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The sinks live on the stack, so the reference count is a constant and Release deletes nothing.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    // Refuses before anything is recorded, so a failed write leaves chunks and bytes untouched.
    if (fail) return E_FAIL;
    chunks.push_back(count);
    // chunks holds what was asked for, bytes only what was taken. With a limit of 100, a write of
    // 500 records 500, stores 100 and still returns S_OK, so the caller has to look at written.
    const ULONG put = count > limit ? limit : count;
    bytes.insert(bytes.end(), static_cast<const char*>(buffer), static_cast<const char*>(buffer) + put);
    if (written) *written = put;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
  std::vector<ULONG> chunks;
  std::vector<char> bytes;
  ULONG limit = 0xFFFFFFFF;
  bool fail = false;
};

struct SImage : ISaveSequenceImage {
  SImage(int a, int b) : first(a), second(b) {}
  void GetPositionNumbers(int* a, int* b) const override { *a = first, *b = second; }
  int first, second;
};

// Keeps the texts in order, so that a test can look at the latest one.
struct SProgress : ISaveProgressDisplay {
  void ShowText(const std::wstring& text) override { texts.push_back(text); }
  std::vector<std::wstring> texts;
};

class FileStream : public ::testing::Test {
 protected:
  void SetUp() override {
    file = fs::temp_directory_path() / ("zor-stream-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::vector<char> data(2000);
    // A step of 7 runs through all 256 byte values before it repeats, so data shifted by a few
    // bytes would not match.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    source = data;
  }
  void TearDown() override { fs::remove(file); }
  // The new stream carries one reference, which the calling test has to release.
  CFileStream* Open() { return new CFileStream(std::fopen(file.c_str(), "rb")); }
  fs::path file;
  std::vector<char> source;
};

}  // namespace

TEST_F(FileStream, CopiesInChunksToTheEndOfTheFile) {
  CFileStream* s = Open();
  CSink sink;
  ULARGE_INTEGER read = 0, written = 0;
  // Asks for more than the 2000 bytes there are: one full chunk of 1024, then the remaining 976.
  // Reaching the end of the file early is no error, and the counts report what was really copied.
  EXPECT_EQ(s->CopyTo(&sink, 2500, &read, &written), S_OK);
  EXPECT_EQ(sink.chunks, (std::vector<ULONG>{1024, 976}));
  EXPECT_EQ(read, 2000u);
  EXPECT_EQ(written, 2000u);
  EXPECT_EQ(sink.bytes, source);
  // The stream itself is refused as destination with the same code as a null pointer.
  EXPECT_EQ(s->CopyTo(s, 10, nullptr, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s->CopyTo(nullptr, 10, nullptr, nullptr), STG_E_INVALIDPOINTER);
  // A short write and a failed write.
  ULARGE_INTEGER at = 1;
  // The first copy left the position at the end, where there would be nothing to write. Because at
  // starts as 1, the zero must have been stored by Seek.
  EXPECT_EQ(s->Seek(0, STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(at, 0u);
  CSink small;
  small.limit = 100;
  // The sink reports success but takes only 100 bytes, so the error must come from comparing the
  // counts.
  EXPECT_EQ(s->CopyTo(&small, 500, nullptr, nullptr), STG_E_MEDIUMFULL);
  CSink failing;
  failing.fail = true;
  EXPECT_EQ(s->CopyTo(&failing, 500, nullptr, nullptr), STG_E_WRITEFAULT);
  EXPECT_EQ(s->Release(), 0u);
}

TEST_F(FileStream, SeeksReadsAndAnswersItsInterfaces) {
  CFileStream* s = Open();
  ULARGE_INTEGER at = 0;
  // Offsets from the end are negative to move back: 2000 - 10 = 1990.
  EXPECT_EQ(s->Seek(-10, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at, 1990u);
  // The valid origins are 0, 1 and 2, so 3 must be refused.
  EXPECT_EQ(s->Seek(5, 3, &at), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Seek(0, STREAM_SEEK_CUR, &at), S_OK);
  EXPECT_EQ(at, 1990u);  // unchanged by the refused seek
  // The target would be 1990 - 5000 = -3010, before the start of the file. The read that follows
  // shows that the position has not moved.
  EXPECT_EQ(s->Seek(-5000, STREAM_SEEK_CUR, &at), E_FAIL);
  char buf[32];
  ULONG got = 0;
  // Only 10 of the 32 bytes requested are left, and a short read still counts as success.
  EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(buf[0], source[1990]);
  EXPECT_EQ(s->Read(nullptr, 4, &got), E_POINTER);
  EXPECT_EQ(s->Write(buf, 1, nullptr), E_NOTIMPL);
  EXPECT_EQ(s->UnlockRegion(0, 1, 0), S_OK);
  void* out = nullptr;
  // Refused although IStream derives from ISequentialStream; the stream answers for IStream below.
  EXPECT_EQ(s->QueryInterface(IID_ISequentialStream, &out), E_NOINTERFACE);
  EXPECT_EQ(s->QueryInterface(IID_IStream, nullptr), E_FAIL);
  // A successful query adds a reference, which is why two releases follow, the first returning 1.
  EXPECT_EQ(s->QueryInterface(IID_IStream, &out), S_OK);
  EXPECT_EQ(out, static_cast<IStream*>(s));
  EXPECT_EQ(s->Release(), 1u);
  EXPECT_EQ(s->Release(), 0u);
}

TEST(SaveSequence, NamesProgressAndNoNameTwice) {
  CSaveSequenceDicom job;
  // The first number is padded to three digits and the second to five: 2 and 17 give 002 and
  // 00017. These are minimum widths, so longer numbers are written in full.
  EXPECT_EQ(job.GetFileName(SImage(2, 17)), L"00200017");
  EXPECT_EQ(job.GetFileName(SImage(1, 1)), L"00100001");
  EXPECT_EQ(job.GetFileName(SImage(1000, 123456)), L"1000123456");
  // 100/123456 and 1001/23456 both format as 100123456: the second takes the next free name.
  EXPECT_EQ(job.GetFileName(SImage(100, 123456)), L"100123456");
  // The job remembers the names it has handed out, so the order of these calls matters.
  EXPECT_EQ(job.GetFileName(SImage(1001, 23456)), L"100123457");
  EXPECT_TRUE(job.WritesDicom());
  EXPECT_FALSE(job.WritesWebContent());
  EXPECT_NE(job.GetText().find(L"different node"), std::wstring::npos);
  EXPECT_FALSE(job.OnFileCreated());  // nothing set: nothing to do
  int counter = 0;
  SProgress progress;
  // The job works on the caller's counter through the pointer, so counter must outlive the calls
  // below.
  job.m_counter = &counter;
  job.m_progress = &progress;
  job.m_total = 3;
  job.OnFileCreated();
  job.OnFileCreated();
  EXPECT_EQ(counter, 2);
  // The text combines the counter after it was raised with m_total.
  EXPECT_EQ(progress.texts.back(), L"Saving DICOM file (2 of 3 ready)");
  CSaveSequenceWebContent web;
  EXPECT_FALSE(web.WritesDicom());
  EXPECT_TRUE(web.WritesWebContent());
}
