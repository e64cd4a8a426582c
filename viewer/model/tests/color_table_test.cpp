/*
 * Tests the 256-entry colour tables: their fixed values, the ramp builder, the stored text form
 * and the drawing. Entries are packed with red in the low byte, then green, then blue. Drawing is
 * checked outside this process: the table is painted into a bitmap, the bitmap is written as a
 * PNG, and a Python script compares it with the listed entries.
 */
#include "viewer/model/color_table.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "tessal/base/tests/scratch_dir.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/tests/headless.h"

namespace win = plat::ui::win;

namespace {

TEST(ModelColorTable, BuiltInTables) {
  const CB2WTable b2w;
  // 65793 is 0x010101, so multiplying by it puts the same grey level into all three channels.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(b2w.GetEntry(i), static_cast<std::uint32_t>(i) * 65793u);
  EXPECT_EQ(b2w.GetEntry(255), 16777215u);
  EXPECT_EQ(b2w.GetTableName(), L"black-to-white");
  EXPECT_EQ(b2w.GetName(), L"black-to-white");
  EXPECT_EQ(b2w.GetKind(), CColorTable::BLACK_TO_WHITE);
  const CW2BTable w2b;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(w2b.GetEntry(i), b2w.GetEntry(255 - i));
  const CHITable hot;
  EXPECT_EQ(hot.GetEntry(0), 0u);
  // 10460 is 220 + 40 * 256, red 220 and green 40. Entry 64 lies halfway from black to this point
  // and so has 110 and 20.
  EXPECT_EQ(hot.GetEntry(128), 10460u);
  EXPECT_EQ(hot.GetEntry(255), 65535u);
  EXPECT_EQ(hot.GetEntry(64), 110u + 20u * 256);
  // An index outside 0 to 255 gives 0 and is no error.
  EXPECT_EQ(hot.GetEntry(256), 0u);
  EXPECT_EQ(hot.GetEntry(-1), 0u);

  ASSERT_NE(GetBuiltInColorTable(CColorTable::HOT_IRON), nullptr);
  EXPECT_EQ(GetBuiltInColorTable(CColorTable::HOT_IRON)->GetEntry(128), 10460u);
  EXPECT_EQ(GetBuiltInColorTable(CColorTable::WHITE_TO_BLACK)->GetEntry(0), 16777215u);
  EXPECT_EQ(GetBuiltInColorTable(CColorTable::BLUE_RAMP), nullptr);

  CColorTable plain;
  EXPECT_EQ(plain.GetKind(), CColorTable::OTHER);
  EXPECT_FALSE(plain.IsModified());
  // A table without a kind starts with each entry equal to its index, which the ramp checks below
  // rely on to see untouched entries.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(plain.GetEntry(i), static_cast<std::uint32_t>(i));
  plain.SetKind(CColorTable::BLUE_RAMP);
  EXPECT_EQ(plain.GetEntry(128), 0u + 50u * 256 + 170u * 65536);
  EXPECT_EQ(plain.GetEntry(255), 94u + 241u * 256 + 235u * 65536);
  CColorTable kept(plain);
  // Kind 4 changes the label alone: the colours copied from the blue ramp stay, whereas setting
  // BLUE_RAMP above refilled the table.
  kept.SetKind(4);
  EXPECT_EQ(kept.GetKind(), 4);
  EXPECT_EQ(kept.GetEntry(128), plain.GetEntry(128));

  CColorTable ramp(L"ramp");
  ramp.BuildRamp({{10, 0}, {5, 0xFFFFFF}});  // a falling pair fills nothing
  EXPECT_EQ(ramp.GetEntry(7), 7u);
  ramp.BuildRamp({{0, 0xFF}});  // one point: nothing
  EXPECT_EQ(ramp.GetEntry(0), 0u);
  // From index 0 to 2 red rises from 0 to 3, so entry 1 is 1.5 and becomes 2. The second pair has
  // no width, so its end colour 0xFF is never reached.
  ramp.BuildRamp({{0, 0}, {2, 0x000003}, {2, 0x0000FF}});
  EXPECT_EQ(ramp.GetEntry(1), 2u);  // 1.5 rounds away from zero
  EXPECT_EQ(ramp.GetEntry(2), 3u);  // a pair of one index keeps its start colour
}

TEST(ModelColorTable, StoredFormRoundTrip) {
  // The German locale could group digits or change separators; the stored numbers must not follow
  // it. A locale that is not installed is skipped.
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    if (!std::setlocale(LC_ALL, locale)) continue;
    CHITable hot;
    CConfigFileLoader saved;
    ASSERT_TRUE(hot.Save(&saved));
    const std::wstring text = saved.SaveToText();
    EXPECT_NE(text.find(L"Human name=hot iron"), std::wstring::npos);
    // Entry 1 has red 220 / 128 = 1.7, rounded to 2, and green 0.3, rounded to 0. Entry 2 has red
    // 3 and green 1, which makes 3 + 256 = 259.
    EXPECT_NE(text.find(L"Data=0,2,259,"), std::wstring::npos);
    EXPECT_NE(text.find(L",65535,\n"), std::wstring::npos);

    CConfigFileLoader loader;
    ASSERT_TRUE(loader.LoadControlMessage(text, false));
    CColorTable back;
    ASSERT_TRUE(back.Load(&loader));
    EXPECT_EQ(back.GetTableName(), L"hot iron");
    for (int i = 0; i < 256; ++i) EXPECT_EQ(back.GetEntry(i), hot.GetEntry(i)) << i;
    CConfigFileLoader again;
    back.Save(&again);
    EXPECT_EQ(again.SaveToText(), text);
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, "C");

  // Three numbers fill entries 0 to 2 and the rest become 0 instead of keeping their index values.
  // The missing name reads as empty.
  CConfigFileLoader shortData;
  ASSERT_TRUE(shortData.LoadControlMessage(L"[General]\nData=5,6,7\n", false));
  CColorTable partial;
  ASSERT_TRUE(partial.Load(&shortData));
  EXPECT_EQ(partial.GetTableName(), L"");
  EXPECT_EQ(partial.GetEntry(2), 7u);
  EXPECT_EQ(partial.GetEntry(3), 0u);
  EXPECT_EQ(partial.GetEntry(255), 0u);

  // With nothing to read, loading fails and leaves the table's name as it was.
  CConfigFileLoader none;
  CColorTable untouched(L"keep");
  EXPECT_FALSE(untouched.Load(&none));
  EXPECT_EQ(untouched.GetTableName(), L"keep");
  EXPECT_FALSE(untouched.Load(nullptr));
}

// An 8-bit RGB PNG of top-down rows.
void WritePng(const std::string& path, int width, int height,
              const std::vector<std::uint8_t>& rgbTopDown) {
  // Appends one PNG chunk: the big-endian length of the body alone, the kind with the body, and a
  // checksum that covers both kind and body.
  auto chunk = [](std::string& out, const char* kind, const std::string& body) {
    auto be32 = [&](std::uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
    };
    be32(static_cast<std::uint32_t>(body.size()));
    const std::string typed = std::string(kind) + body;
    out += typed;
    be32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  };
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Every PNG row begins with a filter byte; 0 means the row's bytes are stored unfiltered.
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&rgbTopDown[static_cast<std::size_t>(y) * width * 3]),
               static_cast<std::size_t>(width) * 3);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  // The buffer was sized for the worst case, and compress has set size to the bytes really used.
  packed.resize(size);
  std::string header;
  for (std::uint32_t v : {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
    for (int s = 24; s >= 0; s -= 8) header += static_cast<char>((v >> s) & 0xFF);
  // Eight bits per channel, colour type 2 for RGB, then three zero settings. The length is given
  // because the literal would otherwise end at its first zero byte.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

TEST(ModelColorTable, DrawnSampleAndBarMatchTheReference) {
  model_test::Headless();
  tsl_test::ScratchFolder dir("zor-model-ct-");
  const int width = 240, height = 300;
  win::BITMAPINFO info;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  win::HBITMAP bitmap = plat::ui::CreateDIBSection(nullptr, &info, 0, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(bits, nullptr);
  win::HDC dc = plat::ui::CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  win::HGDIOBJ old = plat::ui::SelectObject(dc, bitmap);
  const CHITable hot;
  const plat::ui::Rect sample{0, 0, width, 20};
  const plat::ui::Rect bar{30, 40, 70, 297};
  hot.DrawSample(dc, sample);
  hot.DrawVerticalBar(dc, bar);
  hot.DrawVerticalBar(dc, {80, 40, 90, 40});  // no height: nothing
  plat::ui::SelectObject(dc, old);
  plat::ui::DeleteDC(dc);

  // Bottom-up BGRA rows to top-down RGB.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  const auto* px = static_cast<const std::uint8_t*>(bits);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The bitmap's first row in memory is the lowest, so y = 0 reads row 299.
      const std::uint8_t* s = px + (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
      std::uint8_t* d = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  // The pixel memory goes with the bitmap, so it is deleted only after the copy.
  plat::ui::DeleteObject(bitmap);
  const std::string png = dir.File("hot_iron.png");
  WritePng(png, width, height, rgb);
  std::ofstream entries(dir.File("entries.txt"));
  for (int i = 0; i < 256; ++i) entries << hot.GetEntry(i) << "\n";
  // Closing flushes the entries before the script opens the file.
  entries.close();
  // The numbers repeat the geometry above: size 240 by 300, sample rows 0 to 20, then the bar as
  // left 30, right 70, top 40, bottom 297. They must change together with the rectangles.
  const std::string command = std::string("python3 ") + ZOR_TEST_DATA +
                              "/color_table_reference.py " + png + " " + dir.File("entries.txt") +
                              " 240 300 0 20 30 70 40 297";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
