/*
 * Checks paths that carry a byte range as a suffix, a name followed by an offset and a length with
 * an apostrophe before each. The first test covers the splitting of the text alone, the second the
 * opening of such a path through a link manager as a window on a real file. A path that does not
 * end in a valid pair counts as a plain name, which matters because names may contain apostrophes
 * themselves.
 */
#include "tessal/graph/ranged_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/folders.h"
#include "tessal/engine/file_link.h"
#include "tessal/engine/virtual_file.h"

using namespace tsl;

namespace {

TEST(RangedPathTest, OnlyATrailingPairOfDecimalsIsARange) {
  struct Case {
    std::wstring path, name;
    bool ranged;
    std::uint64_t offset, length;
  };
  // Refused suffixes leave the whole path as the name and both numbers zero. The values are
  // 64-bit: 5000000000 is accepted, but twenty nines exceed the largest such number,
  // 18446744073709551615. The last case has a valid pair but no name before it.
  for (const Case& c : std::vector<Case>{
           {L"/a/b.dcm'100'50", L"/a/b.dcm", true, 100, 50},
           {L"/a/o'brien.dcm", L"/a/o'brien.dcm", false, 0, 0},
           {L"/a/o'brien's.dcm", L"/a/o'brien's.dcm", false, 0, 0},
           {L"/a/it's'12'34", L"/a/it's", true, 12, 34},
           {L"/a/b'12'x4", L"/a/b'12'x4", false, 0, 0},
           {L"/a/b''4", L"/a/b''4", false, 0, 0},
           {L"/a/b'-1'4", L"/a/b'-1'4", false, 0, 0},
           {L"/a/b'5000000000'4294967296", L"/a/b", true, 5000000000ull, 4294967296ull},
           {L"/a/b'99999999999999999999'1", L"/a/b'99999999999999999999'1", false, 0, 0},
           {L"'1'2", L"'1'2", false, 0, 0}}) {
    const SRangedPath r = SplitRangedPath(c.path);
    EXPECT_EQ(r.name, c.name) << c.path.size();
    EXPECT_EQ(r.ranged, c.ranged) << r.name.size();
    EXPECT_EQ(r.offset, c.offset);
    EXPECT_EQ(r.length, c.length);
  }
}

TEST(RangedPathTest, RangesOpenAsWindowsWithinTheFile) {
  const auto dir = plat::TempDir() / ("zor-ranged-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The apostrophe in the real name checks that opening takes the range from the end of the path.
  const auto file = dir / "o'brien.bin";
  std::string bytes(1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  std::ofstream(file, std::ios::binary) << bytes;
  auto* links = new CFileLinkManager;
  links->NonDelegatingAddRef();
  const std::wstring name = file.wstring();
  struct Case {
    std::wstring path;
    HRESULT hr;
    std::string content;
  };
  // The file has 1000 bytes. A window of 5 at 995 ends exactly at the end and opens, while 6 reach
  // 1001 and are refused. An offset of 1001 is refused even for an empty window.
  for (const Case& c : std::vector<Case>{{name, S_OK, bytes},
                                         {name + L"'10'5", S_OK, bytes.substr(10, 5)},
                                         {name + L"'995'5", S_OK, bytes.substr(995, 5)},
                                         {name + L"'995'6", ERROR_INVALID_PARAMETER, ""},
                                         {name + L"'1001'0", ERROR_INVALID_PARAMETER, ""}}) {
    IFileZavazuor* z = nullptr;
    EXPECT_EQ(OpenRangedFile(links, c.path, &z), c.hr);
    if (c.hr != S_OK) {
      // A refused range must leave no reader behind, so there is nothing to release on this path.
      EXPECT_EQ(z, nullptr);
      continue;
    }
    ASSERT_NE(z, nullptr);
    std::string got(static_cast<std::size_t>(z->GetSize()), '\0');
    EXPECT_EQ(z->ReadAt(got.data(), 0, static_cast<std::uint32_t>(got.size())), got.size());
    EXPECT_EQ(got, c.content);
    z->Release();
  }
  links->NonDelegatingRelease();
  std::filesystem::remove_all(dir);
}

}  // namespace
