// The run-time bound libraries: failure values for missing entries, the long path and its
// larger buffer, the bitmap-file decode, and counting processes of a snapshot.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"
#include "platform/ui/gdi.h"
#include "platform/ui/tests/presenter_environment.h"
#include "viewer/imaging/bound_libraries.h"

namespace {

// Objects built from an empty entry table have nothing to call, so each wrapper must answer with
// its own failure value: 0, the unchanged path, the invalid handle or null.
TEST(BoundLibraries, MissingEntriesGiveTheFailureValues) {
  const CUser32Dll user32(CUser32Dll::SEntries{});
  EXPECT_EQ(user32.AllowSetForegroundWindow(42), 0);
  EXPECT_EQ(user32.GetGuiResources(nullptr, 0), 0u);
  const CKernel32Dll kernel(CKernel32Dll::SEntries{});
  EXPECT_EQ(kernel.GetLongPathName(L"C:\\PROGRA~1\\x"), L"C:\\PROGRA~1\\x");
  EXPECT_EQ(kernel.CreateToolhelp32Snapshot(2, 0), CKernel32Dll::kInvalidHandle);
  SProcessEntry32W entry;
  EXPECT_EQ(kernel.Process32FirstW(nullptr, &entry), 0);
  EXPECT_EQ(kernel.Process32NextW(nullptr, &entry), 0);
  EXPECT_EQ(CountProcessesByName(kernel, L"Vardex"), 0);
  const CGdiPlusDll gdiplus(CGdiPlusDll::SEntries{});
  EXPECT_EQ(gdiplus.LoadBitmapFile(L"/nonexistent.bmp"), nullptr);
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(CUser32Dll::Instance(), nullptr);
  EXPECT_EQ(CUser32Dll::Instance()->AllowSetForegroundWindow(1), 0) << "unbound here";
  EXPECT_EQ(kernel.CloseHandle(nullptr), 0);
  EXPECT_EQ(kernel.Thread32First(nullptr, nullptr), 0);
}

TEST(BoundLibraries, SnapshotsListTheMachinesProcessesAndThreads) {
  const CKernel32Dll& kernel = CKernel32Dll::Instance();
  EXPECT_GE(CountProcessesByName(L"VIEWER_IMAGING_TESTS"), 1) << "this program, by name without case";
  EXPECT_EQ(CountProcessesByName(L"no such program"), 0);
  // One handle serves both walks below, first the processes and then the threads.
  CKernel32Dll::Handle snapshot = kernel.CreateToolhelp32Snapshot(0x2 | 0x4, 0);
  ASSERT_NE(snapshot, CKernel32Dll::kInvalidHandle);
  bool self = false;
  SProcessEntry32W process;
  for (int more = kernel.Process32FirstW(snapshot, &process); more;
       more = kernel.Process32NextW(snapshot, &process)) {
    if (process.processId != plat::ProcessId()) continue;
    self = true;
    EXPECT_EQ(process.exeFile, L"viewer_imaging_tests");
    EXPECT_GE(process.threadCount, 1u);
    EXPECT_NE(process.parentProcessId, 0u);
  }
  EXPECT_TRUE(self);
  int threads = 0;
  SThreadEntry32 thread;
  // Each comparison adds 0 or 1, so the sum counts this process's own threads among all those
  // listed.
  for (int more = kernel.Thread32First(snapshot, &thread); more; more = kernel.Thread32Next(snapshot, &thread))
    threads += thread.ownerProcessId == plat::ProcessId();
  EXPECT_GE(threads, 1);
  // Needs the snapshot still open, so it comes before CloseHandle.
  EXPECT_EQ(kernel.Thread32First(snapshot, &thread), 1) << "First starts the walk again";
  EXPECT_EQ(kernel.CloseHandle(snapshot), 1);
  EXPECT_EQ(kernel.CreateToolhelp32Snapshot(0, 0), CKernel32Dll::kInvalidHandle);
}

TEST(BoundLibraries, LongPathsAndTheLargerBuffer) {
  EXPECT_EQ(CKernel32Dll::Instance().GetLongPathName(L"c:\\data\\a.dcm"), L"c:\\data\\a.dcm");
  // 403 characters, beyond the 260 of the Windows MAX_PATH, so a fixed buffer of that size could
  // not hold it.
  const std::wstring longPath = L"c:\\" + std::wstring(400, L'x');
  EXPECT_EQ(CKernel32Dll::Instance().GetLongPathName(longPath), longPath);
  // A function that expands a short name, asking for a larger buffer first.
  CKernel32Dll::SEntries entries;
  // Follows the Windows contract: a buffer that is too small is answered with the needed size
  // including the terminator, a successful call with the length without it. The text has 17 + 300
  // = 317 characters, so a small buffer gets 318 and the wrapper must call again with at least
  // that much.
  entries.getLongPathName = [](const wchar_t*, wchar_t* buffer, std::uint32_t size) -> std::uint32_t {
    static const std::wstring expanded = L"c:\\Program Files\\" + std::wstring(300, L'y');
    if (size < expanded.size() + 1) return static_cast<std::uint32_t>(expanded.size() + 1);
    std::wcscpy(buffer, expanded.c_str());
    return static_cast<std::uint32_t>(expanded.size());
  };
  EXPECT_EQ(CKernel32Dll(entries).GetLongPathName(L"c:\\PROGRA~1\\y"),
            L"c:\\Program Files\\" + std::wstring(300, L'y'));
  // 0 is the function's failure result, on which the wrapper has to hand back the path it was
  // given.
  entries.getLongPathName = [](const wchar_t*, wchar_t*, std::uint32_t) -> std::uint32_t { return 0; };
  EXPECT_EQ(CKernel32Dll(entries).GetLongPathName(L"c:\\gone"), L"c:\\gone") << "a failure";
}

TEST(BoundLibraries, SnapshotsCountProcessesByNameWithoutCase) {
  CKernel32Dll::SEntries entries;
  // Static, so that the lambdas below can reach it without captures. Taking a snapshot sets it
  // back to 0, which starts the walk at the first name.
  static int position = 0;
  static const wchar_t* names[] = {L"Vardex", L"sh", L"VARDEX", L"vardex.bin"};
  entries.createToolhelp32Snapshot = [](std::uint32_t, std::uint32_t) -> CKernel32Dll::Handle {
    position = 0;
    // The stubs never use the handle; it only has to differ from the failure values.
    return reinterpret_cast<CKernel32Dll::Handle>(1);
  };
  auto next = [](CKernel32Dll::Handle, SProcessEntry32W* e) -> int {
    if (position >= 4) return 0;
    e->exeFile = names[position++];
    return 1;
  };
  // First and Next can share one function because position alone decides which name comes out.
  entries.process32First = next;
  entries.process32Next = next;
  // Vardex and VARDEX match; sh does not, nor does vardex.bin, as the whole name has to agree.
  EXPECT_EQ(CountProcessesByName(CKernel32Dll(entries), L"vardex"), 2);
}

TEST(BoundLibraries, BitmapFilesDecodeIntoADibSection) {
  // A 3 x 2 24-bit bitmap file written by hand, bottom-up rows padded to 4 bytes.
  const auto file = plat::TempDir() / ("zor_bound_" + std::to_string(plat::ProcessId()) + ".bmp");
  {
    // 54 bytes of headers, then two rows of 3 * 3 = 9 bytes padded to 12, 78 bytes in all. Zero
    // filling covers the header fields not set below.
    std::vector<unsigned char> b(54 + 2 * 12, 0);
    // BMP numbers are stored lowest byte first, so 78 becomes 4E 00 00 00.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 3);
    put32(22, 2);
    b[26] = 1;
    b[28] = 24;
    put32(34, 24);
    for (std::size_t i = 54; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i);
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is decoded.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
  }
  const plat::ui::win::HBITMAP bitmap =
      CGdiPlusDll::Instance().LoadBitmapFile(plat::FromNativePath(file.string()));
  ASSERT_NE(bitmap, nullptr);
  plat::ui::win::BITMAP info{};
  ASSERT_GT(plat::ui::GetObject(bitmap, sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, 3);
  EXPECT_EQ(info.bmHeight, 2);
  plat::ui::DeleteObject(bitmap);
  // Opening for output empties the file first, so nothing of the bitmap remains.
  std::ofstream(file, std::ios::binary) << "not a bitmap";
  EXPECT_EQ(CGdiPlusDll::Instance().LoadBitmapFile(plat::FromNativePath(file.string())), nullptr);
  std::filesystem::remove(file);

  // Other formats, made by ImageMagick: a half-transparent PNG comes out on black.
  struct Case {
    const char* name;
    const char* colour;
    int width, height;
    // Red at half alpha over black gives 255 * 0.5, about 128; the opaque colours stay as they
    // are.
    int red, blue;  // of the first pixel, within 2
  } cases[] = {{"png", "rgba(255,0,0,0.5)", 4, 3, 128, 0}, {"jpg", "rgb(0,0,255)", 5, 2, 0, 255},
               {"gif", "rgb(255,0,0)", 2, 6, 255, 0}, {"tif", "rgb(0,0,255)", 3, 3, 0, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = plat::TempDir() / ("zor_bound_" + std::to_string(plat::ProcessId()) + "." + c.name);
    const std::string make = "convert -size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                             " 'xc:" + c.colour + "' '" + picture.string() + "' 2>/dev/null";
    // Ends the whole test as skipped, not just this case, so the remaining formats are not tried
    // either.
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no ImageMagick";
    const plat::ui::win::HBITMAP decoded =
        CGdiPlusDll::Instance().LoadBitmapFile(plat::FromNativePath(picture.string()));
    // Removed before the checks, so a failing ASSERT leaves no picture behind.
    std::filesystem::remove(picture);
    ASSERT_NE(decoded, nullptr);
    plat::ui::win::BITMAP shown{};
    ASSERT_GT(plat::ui::GetObject(decoded, sizeof shown, &shown), 0);
    EXPECT_EQ(shown.bmWidth, c.width);
    EXPECT_EQ(shown.bmHeight, c.height);
    EXPECT_EQ(shown.bmBitsPixel, 32);
    ASSERT_NE(shown.bmBits, nullptr);
    // Four bytes per pixel in the order blue, green, red, alpha. The picture is one flat colour,
    // so its first pixel can stand for the rest.
    const auto* bgra = static_cast<const unsigned char*>(shown.bmBits);
    EXPECT_NEAR(bgra[2], c.red, 2);
    EXPECT_NEAR(bgra[0], c.blue, 2);
    EXPECT_EQ(bgra[3], 255);
    plat::ui::DeleteObject(decoded);
  }
}

}  // namespace
