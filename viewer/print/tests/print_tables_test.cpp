// The print model's tables and small readers: paper formats, film sizes, key-object codes and
// content items, image and overlay section names, cross references.
#include <gtest/gtest.h>

#include <string>

#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/print/cross_references.h"
#include "viewer/print/key_object_codes.h"
#include "viewer/print/media_sizes.h"
#include "viewer/print/pp_layout.h"
#include "viewer/model/tests/headless.h"
#include "viewer/print/section_names.h"

// Valid indexes run from 0 to 16; an index outside them on either side gives a null pointer rather
// than a clamped entry, so callers can probe without checking the count first.
TEST(PrintMedia, PaperFormatTable) {
  EXPECT_EQ(GetPaperFormatCount(), 17);
  EXPECT_EQ(GetPaperFormat(17), nullptr);
  EXPECT_EQ(GetPaperFormat(-1), nullptr);
  int landscape = 0;
  for (int i = 0; i < GetPaperFormatCount(); ++i) {
    const SMediaSize* p = GetPaperFormat(i);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->custom);
    // A paper format has no range of printable sizes: its extremes equal the nominal size, unlike
    // the film sizes below, whose extremes come from several printers.
    EXPECT_EQ(p->largestWidth, p->width);
    EXPECT_EQ(p->smallestHeight, p->height);
    // Exactly one format may be wider than high. The counter, checked after the loop, makes sure
    // that the Ledger entry was really met.
    if (p->width > p->height) {
      ++landscape;
      EXPECT_EQ(p->name, L"Ledger");
    }
  }
  EXPECT_EQ(landscape, 1);
  EXPECT_EQ(GetPaperFormat(0)->name, L"Custom format");
  EXPECT_EQ(GetPaperFormat(15)->name, L"11 x 17 in");
  EXPECT_EQ(GetPaperFormat(15)->width, 11);  // as its name says
  EXPECT_EQ(GetPaperFormat(8)->unit, kMediaUnitMillimetre);
  EXPECT_EQ(GetPaperFormat(8)->height, 297);
}

// Builds one film list from two printers, then adds and drops a custom size. Each film row gives
// width, height, printable width and printable height.
TEST(PrintMedia, FilmSizesFromThePrinters) {
  model_test::Headless();
  CFilmSizeList list;
  // Five rows shrink to three sizes: 17 x 14 is turned to 14 x 17, and printer B's 14.0000001
  // counts as 14. That leaves 14 x 17, 8 x 10 and 11 x 14.
  SPrinterFilms a{L"A", {{14, 17, 13.5, 16.5}, {17, 14, 16, 13}, {8, 10, 7.5, 9.5}}};
  SPrinterFilms b{L"B", {{14.0000001, 17, 13.9, 16.9}, {11, 14, 10, 13}}};
  list.Build({a, b});
  ASSERT_EQ(list.GetCount(), 3);
  const SMediaSize& big = list.GetAt(0);
  EXPECT_EQ(big.width, 14);
  EXPECT_EQ(big.height, 17);
  EXPECT_EQ(big.unit, kMediaUnitInch);
  EXPECT_EQ(big.largestWidth, 13.9);  // printer B's
  EXPECT_EQ(big.largestHeight, 16.9);
  EXPECT_EQ(big.smallestWidth, 13);  // 17 x 14 turned: 13 x 16
  EXPECT_EQ(big.smallestHeight, 16);
  // Sizes keep the order in which they were first met, so 8 x 10 is at 1. The lookup does not turn
  // its arguments, although building did: 10 x 8 is not found.
  EXPECT_EQ(list.FindBySize(8, 10), 1);
  EXPECT_EQ(list.FindBySize(10, 8), -1);

  CPPLayout layout;
  layout.paperWidth = 20;
  layout.paperHeight = 12;
  layout.UpdatePrintableArea();
  // There is room for one custom size. The second call replaces the first, so the count is 4 and
  // not 5, and the width read back is 21.
  list.SetCustom(layout);
  layout.paperWidth = 21;
  layout.UpdatePrintableArea();
  list.SetCustom(layout);
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_TRUE(list.GetAt(3).custom);
  EXPECT_EQ(list.GetAt(3).width, 21);  // as it is, not reordered
  EXPECT_EQ(list.GetAt(3).height, 12);
  list.DropCustom();
  EXPECT_EQ(list.GetCount(), 3);
  // Get returns a shared list, and only its first build succeeds. This expects that nothing else
  // in the process has built it before.
  EXPECT_TRUE(CFilmSizeList::Get().BuildOnce({a}));
  EXPECT_FALSE(CFilmSizeList::Get().BuildOnce({b}));
}

TEST(PrintKeyObjects, CodesModifierTablesAndContentItems) {
  ASSERT_NE(FindCode(L"113010"), nullptr);
  EXPECT_STREQ(FindCode(L"113010")->meaning, L"Quality Issue");
  ASSERT_NE(FindCode(L"ENG"), nullptr);
  EXPECT_STREQ(FindCode(L"ENG")->scheme, L"ISO639_2");
  EXPECT_EQ(FindCode(L"999999"), nullptr);
  EXPECT_EQ(FindCode(nullptr), nullptr);
  EXPECT_EQ(FindCodeInTable(GetBestInSetScopes(), L""), nullptr);
  EXPECT_STREQ(FindCode(L"113026")->meaning, L"Double exposure");
  // Starts at a value that no lookup here returns, so the -1 and 0 below must have been written by
  // the calls.
  int flag = 5;
  EXPECT_EQ(FindModifierTable(L"113011", L"113010", &flag), GetQualityIssueReasons());
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(FindModifierTable(L"113011", L"113013", &flag), GetBestInSetScopes());
  EXPECT_EQ(flag, 0);
  // An unknown second code gives no table, and so does an empty first one. The flag pointer may be
  // null.
  EXPECT_EQ(FindModifierTable(L"113011", L"113000", &flag), nullptr);
  EXPECT_EQ(FindModifierTable(L"", L"113010", nullptr), nullptr);

  TSequenceVector<SContentModule> container(0x0040A730);
  // Three refusals: a concept code missing from the code table, an empty relationship and a null
  // container. Each returns null, and the container still reports itself as not valid afterwards.
  EXPECT_EQ(AddContentItem(&container, L"CONTAINS", L"TEXT", L"12345", nullptr, L"x"), nullptr);
  EXPECT_EQ(AddContentItem(&container, L"", L"TEXT", nullptr, nullptr, L"x"), nullptr);
  EXPECT_EQ(AddContentItem(nullptr, L"CONTAINS", L"TEXT", nullptr, nullptr, L"x"), nullptr);
  EXPECT_FALSE(container.IsValid());
  // The concept's meaning is not passed in; it is looked up from code 113012 while the item is
  // built.
  SContentModule* text = AddContentItem(&container, L"CONTAINS", L"TEXT", L"113012", nullptr, L"Note");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->textValue.Value(), L"Note");
  ASSERT_NE(text->conceptNameCodeSequence.FindItem(L"113012"), nullptr);
  EXPECT_EQ(text->conceptNameCodeSequence.FindItem(L"113012")->codeMeaning.Value(),
            L"Key Object Description");
  // The value type decides where the value goes. CODE takes the fifth argument as a code and
  // leaves the text empty, PNAME puts the last argument into personName, and TEXT puts it into
  // textValue.
  SContentModule* code =
      AddContentItem(&container, L"HAS CONCEPT MOD", L"CODE", L"121049", L"eng", L"ignored");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->textValue.Value(), L"");
  EXPECT_NE(code->conceptCodeSequence.FindItem(L"eng"), nullptr);
  SContentModule* name =
      AddContentItem(&container, L"HAS OBS CONTEXT", L"PNAME", L"121008", nullptr, L"Reader^Rita");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->personName.Value(), L"Reader^Rita");
  EXPECT_TRUE(container.IsValid());
}

// Names count from 1 and the parsed numbers from 0, so "image#2#5" gives series 1 and index 4.
// Letter case does not matter.
TEST(PrintSectionNames, ImageAndOverlayNamesAsTables) {
  struct Case {
    std::wstring name;
    bool image;
    int series, index;
  };
  // The refused names cover a missing, extra, empty or non-numeric part, a wrong word, a number
  // too large for an int, and 0, which would become -1.
  const Case images[] = {{L"image#2#5", true, 1, 4},  {L"IMAGE#1#1", true, 0, 0},
                         {L"IMAGE#2", false, 0, 0},   {L"IMAGE#x#5", false, 0, 0},
                         {L"IMAGE#2#5#1", false, 0, 0}, {L"IMAGES#2#5", false, 0, 0},
                         {L"IMAGE#99999999999#1", false, 0, 0}, {L"IMAGE##5", false, 0, 0},
                         {L"IMAGE#0#5", false, 0, 0}};
  for (const Case& c : images) {
    int series = -7, index = -7;
    EXPECT_EQ(ParseImageSectionName(c.name, series, index), c.image) << c.name;
    if (c.image) {
      EXPECT_EQ(series, c.series);
      EXPECT_EQ(index, c.index);
    }
  }
  int s = 0, i = 0, o = 0, frames = 0;
  EXPECT_TRUE(ParseOverlaySectionName(L"Overlay#3#4#5", s, i, o));
  EXPECT_EQ(s, 2);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(o, 4);
  EXPECT_FALSE(ParseOverlaySectionName(L"OVERLAY#3#4", s, i, o));

  // With 10 frames the image index comes back as 3 instead of the 1 that the section name gives.
  // With a single frame the origin entry is ignored and the name's index stands.
  CBasicConfigFileLoader file;
  ASSERT_TRUE(file.LoadControlStream(
      L"[OVERLAY#1#2#1]\nNumber Of Frames=10\nImage Frame Origin=3\n[OVERLAY#1#2#2]\n"
      L"Number Of Frames=1\nImage Frame Origin=3\n",
      false));
  ASSERT_TRUE(ParseOverlaySection(*file.FindSection(L"OVERLAY#1#2#1"), &s, &i, &o, &frames));
  EXPECT_EQ(s, 0);
  EXPECT_EQ(o, 0);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(frames, 10);
  ASSERT_TRUE(ParseOverlaySection(*file.FindSection(L"OVERLAY#1#2#2"), &s, &i, &o, &frames));
  EXPECT_EQ(i, 1);
  EXPECT_EQ(frames, 1);
}

// Key numbers set the order on reading but are not kept: entries 3 and 7 come back as 0 and 1.
TEST(PrintCrossReferences, ReadInKeyOrderAndRenumberedOnWriting) {
  CBasicConfigFileLoader file;
  ASSERT_TRUE(file.LoadControlStream(
      L"[Cell]\nCrossRef#3=1 2 3 4 0.5\nCrossRef#7=bad\nOther=1\n", false));
  CCrossReferencesVector lines;
  lines.ReadCrossReferences(*file.FindSection(L"Cell"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].x2, 3);
  EXPECT_EQ(lines[0].fifth, 0.5);
  // An unreadable value still makes an entry, with zero coordinates and 0.2 as the fifth number.
  // It is also written again, as CrossRef#1 below.
  EXPECT_EQ(lines[1].x1, 0);
  EXPECT_EQ(lines[1].fifth, 0.2);
  lines.push_back(SCrossReference());  // flags clear: not written
  CBasicConfigFileLoader out;
  CBasicControlSection* s = out.AddSection(L"Cell");
  lines.WriteCrossReferences(*s);
  EXPECT_EQ(s->GetData(L"CrossRef#0", L""), L"1.000000 2.000000 3.000000 4.000000 0.500000");
  EXPECT_TRUE(s->NodeExsist(L"CrossRef#1"));
  EXPECT_FALSE(s->NodeExsist(L"CrossRef#2"));
}
