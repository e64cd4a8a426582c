// Annotation items, the field table and the data formats: defaults, the stored keys read back,
// the numeric-format check, the date/time format names and the data-format table.
#include "viewer/annotations/annotation.h"

#include <gtest/gtest.h>

#include "viewer/annotations/annotation_strings.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/annotations/text_formats.h"
#include "viewer/model/config_file_loader.h"

namespace {

// Each test runs in a process of its own: here the data-format table was never filled.
TEST(AnnotationItem, DefaultsOfANewItem) {
  // Field 33 takes its default from the data-format table, which this test fills further down with
  // RefreshDataFormats.
  CAnnotationRef time(new CAnnotation(33, 0, L"Arial", 16, 0xFFFFFF, 0, 0, false, false));
  EXPECT_EQ(time->GetFormat(), L"");  // no table yet
  // A numeric field gets %.1f without the table. The black-and-white colours start as copies of
  // the colour ones, and of the two opaque flags only the one behind the text is set.
  CAnnotationRef number(new CAnnotation(2, 1, L"Arial", 30, 0x00FFFF00, 0x10, 50, true, true));
  EXPECT_EQ(number->GetFormat(), L"%.1f");
  EXPECT_EQ(number->GetFormatText(), L"");
  EXPECT_EQ(number->GetTextColorBw(), 0x00FFFF00u);
  EXPECT_EQ(number->GetBackgroundColorBw(), 0x10u);
  EXPECT_TRUE(number->IsOpaqueTextBackground());
  EXPECT_FALSE(number->IsOpaqueBackground());
  EXPECT_FALSE(number->IsShownOnTooltip());
  CAnnotationRef name(new CAnnotation(9, 0, L"Arial", 16, 0, 0, 0, false, false));
  EXPECT_EQ(name->GetFormat(), L"");
  annotation_test::SetDateFormats(L"");
  RefreshDataFormats();
  time->SetFieldId(18);  // another time field: the first time entry
  EXPECT_EQ(time->GetFormat(), L"%H:%M");
  EXPECT_EQ(time->GetFormatText(), L"Short Time");
  time->SetFieldId(18);  // unchanged id: nothing changes
  time->SetFormat(L"x");
  // With the id unchanged, a format set by hand survives; the change from 33 to 18 above replaced
  // the format with the default.
  time->SetFieldId(18);
  EXPECT_EQ(time->GetFormat(), L"x");
}

TEST(AnnotationFields, TableSlotsAndTypes) {
  // Ids run from 0 to 91. Five of them, 43, 54, 55, 66 and 88, have no name, which leaves the 87
  // counted below.
  EXPECT_EQ(GetAnnotationFieldCount(), 92);
  // Types are 0 numeric, 1 date, 2 time, 3 date and time, and 4 string. Ids without a name and ids
  // outside the table, down to the smallest int, answer as strings instead of failing.
  struct Row {
    int id;
    const wchar_t* name;
    int type;
  } rows[] = {{0, L"<Empty>", 4},
              {2, L"Image #", 0},
              {16, L"Date Of Birth", 1},
              {33, L"Image Time", 2},
              {52, L"Zavazuion Number", 4},
              {65, L"Non-Diagnostic View", 4},
              {82, L"Edge Enhancement", 4},
              {90, L"Diffusion b-value", 0},
              {91, L"View Position", 4},
              {43, L"", 4},
              {54, L"", 4},
              {55, L"", 4},
              {66, L"", 4},
              {88, L"", 4},
              {92, L"", 4},
              {-1, L"", 4},
              {-2147483647 - 1, L"", 4}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(GetAnnotationFieldName(r.id), r.name);
    EXPECT_EQ(GetAnnotationFieldDataType(r.id), r.type);
  }
  int named = 0;
  for (int id = 0; id < 92; ++id) named += HasAnnotationField(id);
  EXPECT_EQ(named, 87);
  EXPECT_EQ(GetAnnotationFieldDataTypeName(35), L"Date");
  EXPECT_EQ(GetAnnotationFieldDataTypeName(43), L"String");
  EXPECT_EQ(GetAnnotationFieldDataTypeName(7), L"Numeric");
}

// Item sections written by hand and read.
std::wstring ItemFile(const std::wstring& type, const std::wstring& format,
                      const std::wstring& formatId = L"") {
  // The flags come in several spellings (1, no, true, 0, y and +) and the colours with commas,
  // with semicolons or as a single number, so one load exercises all these forms.
  return L"[ann_0_0_0]\nFontType=Arial\nFontSize=16\nBold=1\nItalic=no\nUnderline=true\n"
         L"Strikeout=0\nColor=255,128,0\ntype=" +
         type + L"\nformat=" + format + L"\nformat_id=" + formatId +
         L"\nalign=2\nfont_color_bw=1,2,3\nbg_color=4;5;6\nbg_color_bw=7\nopaque_bg=y\n"
         L"opaque_font_bg=+\ntransparency=40\ntrack_mouse=1\nprefix=Ser:\n"
         L"show_in_small_window=1\nshow_on_tooltip=0\n";
}

TEST(AnnotationItem, LoadChecksNumericFormats) {
  // For the numeric field 2, the s, c and n conversions, a star for width or precision, the q
  // prefix and a lone percent sign turn the format into kFormatError. A doubled percent sign and
  // the I64 prefix are accepted. Fields 9 and 43 are not numeric and keep theirs as written.
  struct Row {
    const wchar_t* type;
    const wchar_t* format;
    const wchar_t* loaded;
  } rows[] = {
      {L"2", L"%s", kFormatError},    {L"2", L"%5.2f", L"%5.2f"},  {L"2", L"%d", L"%d"},
      {L"2", L"%% %.1f", L"%% %.1f"}, {L"2", L"%n", kFormatError}, {L"2", L"%*d", kFormatError},
      {L"2", L"%.*f", kFormatError},  {L"2", L"%I64d", L"%I64d"},  {L"2", L"%qd", kFormatError},
      {L"2", L"%", kFormatError},     {L"2", L"%c", kFormatError}, {L"2", L"%lld %g", L"%lld %g"},
      {L"9", L"%s", L"%s"},           {L"43", L"%n", L"%n"},       {L"2", L"", L""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::wstring(r.type) + L" " + r.format);
    CConfigFileLoader file;
    ASSERT_TRUE(file.LoadControlStream(ItemFile(r.type, r.format), false));
    CAnnotationRef item(new CAnnotation());
    ASSERT_TRUE(item->Load(&file, L"ann_0_0_0"));
    EXPECT_EQ(item->GetFormat(), r.loaded);
  }
}

TEST(AnnotationItem, KeysReadAndWrittenBack) {
  CConfigFileLoader file;
  ASSERT_TRUE(file.LoadControlStream(ItemFile(L"12", L"Limited"), false));
  CAnnotationRef item(new CAnnotation());
  item->Load(&file, L"ann_0_0_0");
  EXPECT_EQ(item->GetFieldId(), 12);
  EXPECT_EQ(item->GetFont().faceName, L"Arial");
  EXPECT_EQ(item->GetFont().size, 16);
  EXPECT_TRUE(item->GetFont().bold);
  EXPECT_FALSE(item->GetFont().italic);
  EXPECT_TRUE(item->GetFont().underline);
  // Red goes into the lowest byte: 255,128,0 becomes 255 + 128 * 256 = 0x0080FF.
  EXPECT_EQ(item->GetFont().color, 0x0080FFu);
  EXPECT_EQ(item->GetAlignment(), 2);
  EXPECT_EQ(item->GetTextColorBw(), 0x030201u);
  EXPECT_EQ(item->GetBackgroundColor(), 0x060504u);
  // The single number 7 sets red alone; green and blue are 0.
  EXPECT_EQ(item->GetBackgroundColorBw(), 7u);
  EXPECT_TRUE(item->IsOpaqueBackground());
  EXPECT_TRUE(item->IsOpaqueTextBackground());
  EXPECT_EQ(item->GetTransparency(), 40);
  EXPECT_TRUE(item->IsTrackMouse());
  EXPECT_EQ(item->GetPrefix(), L"Ser:");
  EXPECT_TRUE(item->IsShownInSmallWindow());
  EXPECT_FALSE(item->IsShownOnTooltip());

  CConfigFileLoader out;
  item->Save(&out, L"footer_0");
  CBasicControlSection* s = out.FindSection(L"footer_0");
  ASSERT_NE(s, nullptr);
  std::vector<std::wstring> keys;
  s->GetKeyVector(keys);
  const std::vector<std::wstring> order = {
      L"FontType",       L"FontSize",      L"Bold",        L"Italic",      L"Underline",
      L"Strikeout",      L"Color",         L"type",        L"format",      L"format_id",
      L"align",          L"font_color_bw", L"bg_color",    L"bg_color_bw", L"opaque_bg",
      L"opaque_font_bg", L"transparency",  L"track_mouse", L"prefix",      L"show_in_small_window",
      L"show_on_tooltip"};
  // The section keeps its keys sorted: every key is there once.
  ASSERT_EQ(keys.size(), order.size());
  // Together with the equal sizes above, this proves that no other key was written.
  for (const std::wstring& key : order) EXPECT_TRUE(s->NodeExsist(key)) << key;
  EXPECT_EQ(s->GetData(L"Color", L""), L"255,128,0");
  // Saving writes one fixed form: the single 7 that was read gets three components, and the flag
  // read as y becomes 1.
  EXPECT_EQ(s->GetData(L"bg_color_bw", L""), L"7,0,0");
  EXPECT_EQ(s->GetData(L"opaque_bg", L""), L"1");
  CAnnotationRef back(new CAnnotation());
  back->Load(&out, L"footer_0");
  EXPECT_EQ(back->GetPrefix(), L"Ser:");
  EXPECT_EQ(back->GetBackgroundColor(), 0x060504u);
  EXPECT_EQ(back->GetFormat(), L"Limited");

  // Missing keys: 0, false, black, empty.
  CConfigFileLoader empty;
  ASSERT_TRUE(empty.LoadControlStream(L"[ann_1_1_0]\nx=1\n", false));
  // The item starts with values other than zero, so the zeros below show that Load overwrites
  // attributes whose keys are missing and does not leave them alone.
  CAnnotationRef bare(new CAnnotation(9, 1, L"Arial", 24, 0xFF, 0xFF, 5, true, true));
  bare->Load(&empty, L"ann_1_1_0");
  EXPECT_EQ(bare->GetFieldId(), 0);
  EXPECT_EQ(bare->GetFont().size, 0);
  EXPECT_EQ(bare->GetFont().color, 0u);
  EXPECT_FALSE(bare->IsTrackMouse());
  EXPECT_EQ(bare->GetTransparency(), 0);
}

TEST(AnnotationItem, FormatNamesResolveThroughTheUserFormats) {
  // The file gives both a format and a format name. A known name wins, and the format %d.%m counts
  // only when the name is not found.
  auto load = [](const std::wstring& formatId) {
    CConfigFileLoader file;
    file.LoadControlStream(ItemFile(L"35", L"%d.%m", formatId), false);
    CAnnotationRef item(new CAnnotation());
    item->Load(&file, L"ann_0_0_0");
    return item->GetFormat();
  };
  // With the form set to Short, these names all give the short format of their kind: long date
  // becomes %m/%d/%y, and a date with time joins both short formats. Upper and lower case do not
  // matter.
  annotation_test::SetDateFormats(L"Short");
  EXPECT_EQ(load(L"long date"), L"%m/%d/%y");
  EXPECT_EQ(load(L"Long Time"), L"%H:%M");
  EXPECT_EQ(load(L"MEDIUM TIME DATE"), L"%m/%d/%y %H:%M");
  EXPECT_EQ(load(L"no such name"), L"%d.%m");
  annotation_test::SetDateFormats(L"");
  EXPECT_EQ(load(L"long date"), L"%A, %B %d, %Y");
  EXPECT_EQ(load(L"Short Time"), L"%H:%M");
  EXPECT_EQ(load(L"Medium Time Date"), L"%d-%b-%Y %H:%M:%S");

  // The editor's setter takes the plain format, never the default, and needs the exact name.
  annotation_test::SetDateFormats(L"Short");
  CAnnotationRef item(new CAnnotation(35, 0, L"Arial", 16, 0, 0, 0, false, false));
  item->SetFormatText(L"Long Date");
  EXPECT_EQ(item->GetFormat(), L"%A, %B %d, %Y");
  // The lower-case name is not found, so the format stays as the call before left it, while the
  // text is stored all the same.
  item->SetFormatText(L"long date");
  EXPECT_EQ(item->GetFormat(), L"%A, %B %d, %Y");
  EXPECT_EQ(item->GetFormatText(), L"long date");
}

TEST(DataFormats, TableWithAndWithoutADefaultForm) {
  annotation_test::SetDateFormats(L"");
  RefreshDataFormats();
  int counts[5] = {};
  std::vector<int> order;
  for (int i = 0; i < GetDataFormatCount(); ++i) {
    const SDataFormat e = GetDataFormat(i);
    ++counts[e.dataType];
    // Notes a type only when it changes, so five entries at the end mean that each type forms one
    // unbroken block.
    if (order.empty() || order.back() != e.dataType) order.push_back(e.dataType);
  }
  EXPECT_EQ(counts[1], 3);
  EXPECT_EQ(counts[2], 3);
  // Three forms each of date, time and date with time make nine; with the form set to Long further
  // down, one of each leaves three.
  EXPECT_EQ(counts[3], 9);
  EXPECT_EQ(counts[4], 2);
  EXPECT_EQ(counts[0], 6);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 0}));
  const SDataFormat first = GetDataFormat(0);
  EXPECT_EQ(first.format, L"%m/%d/%y");
  EXPECT_EQ(first.formatText, L"Short Date");
  EXPECT_EQ(first.displayName, L"01/20/2003");  // "y" is read as "Y"
  EXPECT_EQ(GetDataFormat(2).displayName, L"Monday, January 20, 2003");
  EXPECT_EQ(GetDataFormat(5).displayName, L"03:30:32 PM");
  // 3 + 3 + 9 = 15 entries come before the strings, so the two string entries are at 15 and 16.
  const SDataFormat limited = GetDataFormat(16);
  EXPECT_EQ(limited.displayName, L"Cell Size Limited");
  EXPECT_EQ(limited.format, L"Limited");
  EXPECT_EQ(GetDataFormat(GetDataFormatCount() - 1).format, L"%.5f");
  EXPECT_EQ(GetDataFormat(GetDataFormatCount() - 1).displayName, L"5");
  EXPECT_EQ(GetDataFormat(-1).format, L"");

  annotation_test::SetDateFormats(L"Long");
  // Rebuilds the table for the new form. With a single date entry left, the first time entry moves
  // from index 3 to index 1.
  RefreshDataFormats();
  int longCounts[5] = {};
  for (int i = 0; i < GetDataFormatCount(); ++i) ++longCounts[GetDataFormat(i).dataType];
  EXPECT_EQ(longCounts[1], 1);
  EXPECT_EQ(longCounts[2], 1);
  EXPECT_EQ(longCounts[3], 3);  // long date, long time, long date-and-time
  EXPECT_EQ(GetDataFormat(0).formatText, L"Long Date");
  EXPECT_EQ(GetDataFormat(1).formatText, L"Long Time");
}

}  // namespace

namespace {

// This module's pack and the data model's hold blocks of the same sixteen ids: each string is
// found in the pack that has it.
TEST(AnnotationStrings, SharedStringBlocks) {
  // A block starts at a multiple of 16: 45 and 46 both lie in 32 to 47, 4827 and 4830 in 4816 to
  // 4831, and 31193 and 31195 in 31184 to 31199. Finding the block in one pack is therefore not
  // enough; the lookup must go on when the string itself is absent there.
  EXPECT_EQ(AnnotationString(45), L"You have no permission to modify annotation templates.");
  EXPECT_EQ(AnnotationString(46), L"Bringing Online");  // the data model's
  EXPECT_EQ(AnnotationString(4830), L"Derived");
  EXPECT_EQ(AnnotationString(4827), L"Oblique");  // the data model's
  EXPECT_EQ(AnnotationString(31193), L"DIBV: ");
  EXPECT_EQ(AnnotationString(31195), L"Unknown");  // the data model's
  EXPECT_EQ(AnnotationString(6004), L"Tilt: %s\u00B0");
  EXPECT_EQ(AnnotationString(3498),
            L"Annotation template \"%s\" is not valid.\nPlease choose another name");
  // The inserted text is not read as a format again: its own %s stays as it is.
  EXPECT_EQ(AnnotationStringWith(3497, L"100%s"),
            L"Annotation template 100%s already exists.\n\nWould you like to replace it?");
}

}  // namespace
