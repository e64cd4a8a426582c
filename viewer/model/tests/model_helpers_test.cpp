/*
 * Tests the small helpers of the model: number and cross-reference texts, patient ages, an owning
 * byte buffer with gzip packing, path resolution, and hex, cycle and environment parsing. Most
 * cases are tables of input and exact result, so the edge cases are the real content. The gzip
 * test hands its output to the system's gzip, which makes it independent of the packing code.
 * Locale and environment belong to the whole process, so the tests that change them put them back.
 */
#include "viewer/model/model_helpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/env.h"
#include "tessal/base/tests/scratch_dir.h"
#include "viewer/model/number_text.h"

namespace {

// Goes through the checked setter, so a day that does not exist comes back with an invalid status.
DateValue Day(int y, int m, int d) {
  DateValue v;
  SetDateChecked(v, y, m, d);
  return v;
}

// Dates count days as a double, so days can be added directly. The result is marked valid whatever
// the status of d.
DateValue Plus(const DateValue& d, double days) {
  return {d.date + days, DateStatus::valid};
}

TEST(ModelCrossReference, TextForm) {
  SCrossReference r;
  EXPECT_FALSE(r.set);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.fifth, 0.2);
  EXPECT_TRUE(r.SetFromText(L"1.5 2.5 3.5 4.5 0.3"));
  EXPECT_EQ(r.x1, 1.5);
  EXPECT_EQ(r.y1, 2.5);
  EXPECT_EQ(r.x2, 3.5);
  EXPECT_EQ(r.y2, 4.5);
  EXPECT_EQ(r.fifth, 0.3);
  EXPECT_TRUE(r.set);
  EXPECT_EQ(r.GetText(), L"1.500000 2.500000 3.500000 4.500000 0.300000");

  SCrossReference back;
  // The round trip is exact because these values need no more than the six decimals written.
  EXPECT_TRUE(back.SetFromText(r.GetText()));
  EXPECT_EQ(back, r);

  SCrossReference four;
  // Starts from 9 to show that a missing fifth number goes back to its default of 0.2. The four
  // numbers are stored although the call returns false.
  four.fifth = 9;
  EXPECT_FALSE(four.SetFromText(L"1 2 3 4"));
  EXPECT_EQ(four.x2, 3);
  EXPECT_EQ(four.fifth, 0.2);
  four.Reset();
  EXPECT_EQ(four, SCrossReference());
  EXPECT_FALSE(SCrossReference().SetFromText(L"x"));
}

TEST(ModelCrossReference, TextFormIgnoresADecimalCommaLocale) {
  // In this locale the C functions would write 1,5 and stop reading at the point, which would
  // break texts exchanged between machines.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not generated";
  SCrossReference r;
  EXPECT_TRUE(r.SetFromText(L"1.5 2.5 3.5 4.5 0.3"));
  EXPECT_EQ(r.y2, 4.5);
  EXPECT_EQ(r.GetText(), L"1.500000 2.500000 3.500000 4.500000 0.300000");
  EXPECT_EQ(FormatFixed(-0.25, 2), L"-0.25");
  // The tests that follow in this process expect the point again.
  std::setlocale(LC_ALL, "C");
}

// The result is the count of numbers read. Reading stops at the first text that is no number, so
// 2.5x still gives one.
TEST(ModelNumberText, ReadsAsScanfDoes) {
  const struct {
    const wchar_t* text;
    int read;
    double first;
  } cases[] = {{L"  -1.25e2 3", 2, -125}, {L"+7", 1, 7},  {L"abc", 0, 0}, {L"", 0, 0},
               {L"2.5x", 1, 2.5},         {L".5", 1, 0.5}};
  for (const auto& c : cases) {
    double v[2] = {0, 0};
    EXPECT_EQ(ReadDoubles(c.text, v, 2), c.read) << c.text;
    EXPECT_EQ(v[0], c.first) << c.text;
  }
  EXPECT_EQ(FormatFixed(1.0 / 3), L"0.333333");
  // 2.5 is an exact tie in binary and goes to the even neighbour, 2.
  EXPECT_EQ(FormatFixed(2.5, 0), L"2");
  EXPECT_EQ(FormatFixed(1e20), L"100000000000000000000.000000");
}

// The unit grows with the age and the count is rounded down: 30 days are 4 whole weeks, and 28
// February 2023 is a day short of 24 months, hence 23M.
TEST(ModelPatientAge, UnitsAndYears) {
  const DateValue birth = Day(2021, 3, 1);
  EXPECT_EQ(AgeWithUnitText(birth, Plus(birth, 10)), L"10D");
  EXPECT_EQ(AgeWithUnitText(birth, Plus(birth, 13)), L"13D");
  EXPECT_EQ(AgeWithUnitText(birth, Plus(birth, 30)), L"4W");
  EXPECT_EQ(AgeWithUnitText(birth, Day(2022, 3, 1)), L"12M");
  EXPECT_EQ(AgeWithUnitText(birth, Day(2023, 3, 2)), L"2Y");
  EXPECT_EQ(AgeWithUnitText(birth, Day(2023, 2, 28)), L"23M");
  EXPECT_EQ(AgeWithUnitText(birth, Day(2031, 2, 28)), L"9Y");
  // 31 December: the two-month limit is 1 March (31 February does not exist).
  const DateValue eve = Day(2022, 12, 31);
  // 59 days, one short of the limit, so still weeks: 59 / 7 gives 8.
  EXPECT_EQ(AgeWithUnitText(eve, Day(2023, 2, 28)), L"8W");
  EXPECT_EQ(AgeWithUnitText(eve, Day(2023, 3, 1)), L"2M");
  EXPECT_EQ(AgeWithUnitText(DateValue{}, birth), L"");
  EXPECT_EQ(AgeWithUnitText(birth, DateValue{0, DateStatus::invalid}), L"");

  // About 36.5 years; part of a year is dropped, not rounded up.
  EXPECT_EQ(PatientAgeText(birth, Plus(birth, 36 * 365.25 + 200), false), L"36");
  EXPECT_EQ(PatientAgeText(birth, Plus(birth, 10), true), L"10D");
  EXPECT_EQ(PatientAgeText(DateValue{0, DateStatus::invalid}, birth, false), L"");
  // Without a reference date no fixed age can be expected, so the text just has to be there.
  EXPECT_FALSE(PatientAgeText(Day(1990, 1, 1), std::nullopt, false).empty());

  DateValue bad;
  SetDateChecked(bad, 2023, 2, 29);
  EXPECT_EQ(bad.status, DateStatus::invalid);
  SetDateChecked(bad, 2024, 2, 29);
  EXPECT_EQ(bad.status, DateStatus::valid);
}

TEST(ModelByteBuffer, MovesOwnership) {
  SByteBuffer a;
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_TRUE(a.owns);
  std::uint8_t* bytes = a.Allocate(16);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(a.length, 16);
  // After a move both objects hold the same pointer, and the owns flag decides which of them frees
  // it.
  SByteBuffer b(std::move(a));
  EXPECT_EQ(b.data, bytes);
  EXPECT_TRUE(b.owns);
  EXPECT_FALSE(a.owns);  // NOLINT: the source keeps its pointer but no longer owns it
  SByteBuffer c;
  // The target already owns a block, so the move has to deal with the old one too.
  c.Allocate(4);
  c = std::move(b);
  EXPECT_EQ(c.data, bytes);
  c.Free();
  EXPECT_TRUE(c.IsEmpty());
  // This array is on the stack, so freeing it would be an error; false marks it as borrowed.
  std::uint8_t outside[3] = {1, 2, 3};
  { SByteBuffer borrowed(outside, 3, false); }  // not freed
  EXPECT_EQ(outside[2], 3);
}

TEST(ModelByteBuffer, GzipPackIsReadByGzip) {
  tsl_test::ScratchFolder dir("zor-model-gzip-");
  std::string input;
  // The numbers repeat every 13 lines, which makes the text certain to shrink.
  for (int i = 0; i < 5000; ++i) input += "line " + std::to_string(i * 7 % 13) + "\n";
  SByteBuffer packed = GzipPack(input.data(), static_cast<std::int32_t>(input.size()));
  ASSERT_FALSE(packed.IsEmpty());
  EXPECT_LT(packed.length, static_cast<std::int32_t>(input.size()));
  const std::string gz = dir.File("packed.gz");
  // The temporary stream closes here, so gzip sees the complete file.
  std::ofstream(gz, std::ios::binary)
      .write(reinterpret_cast<const char*>(packed.data), packed.length);
  ASSERT_EQ(std::system(("gzip -t " + gz).c_str()), 0);
  const std::string out = dir.File("unpacked.txt");
  ASSERT_EQ(std::system(("zcat " + gz + " > " + out).c_str()), 0);
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), input);

  // Empty input still needs a header and trailer, so the buffer is not empty. An empty buffer
  // stands for failure, as with the null pointer below.
  SByteBuffer empty = GzipPack("", 0);
  ASSERT_FALSE(empty.IsEmpty());  // a valid stream of no bytes
  std::ofstream(dir.File("empty.gz"), std::ios::binary)
      .write(reinterpret_cast<const char*>(empty.data), empty.length);
  EXPECT_EQ(std::system(("gzip -t " + dir.File("empty.gz")).c_str()), 0);
  EXPECT_TRUE(GzipPack(nullptr, 5).IsEmpty());
}

TEST(ModelPaths, ResolveAndCollapse) {
  // The last part of the base is dropped as a file name even without an extension, so
  // C:\data\study resolves against C:\data. A reference with a drive is taken as it is, and one
  // with a leading separator keeps just the drive of the base.
  const struct {
    const wchar_t *base, *reference, *result;
  } cases[] = {
      {L"C:\\data\\study\\a.std", L"images\\1.dcm", L"C:\\data\\study\\images\\1.dcm"},
      {L"C:\\data\\study", L"images\\1.dcm", L"C:\\data\\images\\1.dcm"},
      {L"C:\\data\\study\\a.std", L"D:\\x\\1.dcm", L"D:\\x\\1.dcm"},
      {L"C:\\data\\a.std", L"\\root\\1.dcm", L"C:\\root\\1.dcm"},
      {L"C:\\data\\a.std", L"1.dcm", L"C:\\data\\1.dcm"},
      {L"a.std", L"img/1.dcm", L"img/1.dcm"},
      {L"/srv/study/a.std", L"img/1.dcm", L"/srv/study/img/1.dcm"},
      {L"", L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePath(c.base, c.reference), c.result) << c.reference;

  // Each run shrinks to its first separator, so a backslash followed by a slash stays a backslash.
  std::wstring s = L"a\\\\b//c\\/d/\\e";
  CollapseSeparators(s);
  EXPECT_EQ(s, L"a\\b/c\\d/e");
  EXPECT_TRUE(IsPathSeparator(L'/'));
  EXPECT_TRUE(IsPathSeparator(L'\\'));
  EXPECT_FALSE(IsPathSeparator(L':'));
}

TEST(ModelHelpers, HexCyclesAndSwitches) {
  // A character that is no hex digit gives all bits set, while empty text gives 0. Of nine digits
  // the last eight remain.
  const struct {
    const wchar_t* text;
    std::uint32_t value;
  } hex[] = {{L"0x1F", 31},       {L"1g", 4294967295u}, {L"", 0},
             {L"0XfF", 255},      {L"0x", 0},           {L"123456789", 0x23456789u},
             {L"-1", 4294967295u}};
  for (const auto& h : hex) EXPECT_EQ(ParseHex(h.text), h.value) << h.text;

  // Start, step, count and result. With a count of 5 the positions are 1 to 4: one step on from 4
  // leads to 1, and one back from 1 to 4. Position 0 stays where it is.
  const int cycles[][4] = {{4, 1, 5, 1}, {1, -1, 5, 4}, {3, 2, 2, 3}, {0, 1, 5, 0},
                           {2, 0, 5, 2}, {2, 1, 5, 3},  {1, -5, 5, 4}};
  for (const auto& c : cycles)
    EXPECT_EQ(CyclicIndex(c[0], c[1], c[2]), c[3]) << c[0] << "," << c[1] << "," << c[2];

  const wchar_t* name = L"ZOR_MODEL_TEST_SWITCH";
  // The old text must be cleared when the variable does not exist.
  std::wstring value = L"stale";
  plat::UnsetEnv(name);
  EXPECT_FALSE(ReadEnvironmentSwitch(name, value));
  EXPECT_EQ(value, L"");
  plat::SetEnv(name, L"3");
  EXPECT_TRUE(ReadEnvironmentSwitch(name, value));
  EXPECT_EQ(value, L"3");
  // A word does not switch it on, although the variable is set.
  plat::SetEnv(name, L"yes");
  EXPECT_FALSE(ReadEnvironmentSwitch(name, value));
  plat::UnsetEnv(name);
}

}  // namespace
