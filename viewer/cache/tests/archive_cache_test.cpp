/*
 * Writes a small archive and an overlay file into a temporary folder, then reads them back through
 * CArchiveCache as a viewer would. A request's name carries the two numbers and its path the name
 * inside the archive, while the overlay is found by name alone. Requests that can't be served must
 * still finish with an error, and the archive must keep its size throughout.
 */
#include "viewer/cache/archive_cache.h"

#include <gtest/gtest.h>

#include "cache_test_util.h"
#include "tessal/payloads/ipd_file.h"

using namespace cachetest;

namespace {

SFileRequest Req(const std::wstring& name, const std::wstring& path = L"") {
  SFileRequest r;
  r.name = name;
  r.path = path;
  return r;
}

TEST(ArchiveCache, ReadsFramesRawObjectsAndOverlays) {
  const auto dir = MakeTempDir();
  const std::wstring archive = W(dir / "study.ipd");
  const auto frame = Pattern(16 * 8, 1);  // 16 x 8, 8 bits
  const auto raw = Pattern(333, 2);
  {
    // The writer lives only in this block, so it is destroyed before the archive's size is taken
    // and the cache opens the file.
    CIpdFile writer;
    ASSERT_TRUE(writer.Create(archive, 4));
    ASSERT_TRUE(writer.AddFrame(12, 34, 16, 8, 8, 1, frame.data(), L"img1"));
    ASSERT_TRUE(writer.AddRaw(12, 34, raw.data(), static_cast<std::uint32_t>(raw.size()), L"img1.dcm"));
  }
  WriteBytes(dir / "scan.OVL", Pattern(50, 3));
  // This file really exists one level above the archive's folder, so the failure expected for its
  // name below isn't due to a missing file.
  WriteBytes(dir / ".." / "evil.ovl", Pattern(5, 4));
  const auto archiveBytes = std::filesystem::file_size(dir / "study.ipd");

  SServerZavazuInfo loc;
  loc.transportKind = 1;
  loc.server = archive;
  CArchiveCache cache(loc, 0);
  ASSERT_TRUE(cache.IsArchiveOpen());
  struct {
    const wchar_t* name;
    const wchar_t* path;  // the name inside the archive
    std::vector<std::uint8_t> expected;
  } cases[] = {{L"12 34", L"img1", frame},
               {L"12 34dcm", L"img1.dcm", raw},
               {L"scan.OVL", L"", Pattern(50, 3)}};
  for (auto& c : cases) {
    CFileInfo* record = cache.GetFileInfo(Req(c.name, c.path));
    ASSERT_TRUE(record->WaitForLoad(30000)) << plat::WideToUtf8(c.name);
    EXPECT_EQ(record->GetHeaderLayer()->GetErrorCode(), 0);
    EXPECT_EQ(Bytes(record->GetHeaderLayer()), c.expected) << plat::WideToUtf8(c.name);
  }
  for (const wchar_t* bad : {L"99 1", L"..\\evil.ovl", L"x"}) {
    CFileInfo* record = cache.GetFileInfo(Req(bad));
    ASSERT_TRUE(record->WaitForLoad(30000)) << "an empty or failed read still ends";
    EXPECT_NE(record->GetHeaderLayer()->GetErrorCode(), 0) << plat::WideToUtf8(bad);
    // A failed request is tried three times before the record counts as finished.
    EXPECT_EQ(record->GetDataLayer(0)->attempts, 3);
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "study.ipd"), archiveBytes) << "read only";
}

}  // namespace
