// Annotation templates: the built-in templates written to their control files and read back
// equal, hand-made files with section gaps and the non-diagnostic item, the modality lists,
// clones and item removal, and the save checks.
#include "viewer/annotations/annotation_template.h"

#include <gtest/gtest.h>

#include "viewer/annotations/tests/template_doubles.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/model/config_file_loader.h"

namespace {

using annotation_test::SMessages;

// Every attribute of two items.
void ExpectSameItem(const CAnnotation& a, const CAnnotation& b) {
  EXPECT_EQ(a.GetFieldId(), b.GetFieldId());
  EXPECT_EQ(a.GetFormat(), b.GetFormat());
  EXPECT_EQ(a.GetFormatText(), b.GetFormatText());
  EXPECT_EQ(a.GetAlignment(), b.GetAlignment());
  EXPECT_EQ(a.GetFont().faceName, b.GetFont().faceName);
  EXPECT_EQ(a.GetFont().size, b.GetFont().size);
  EXPECT_EQ(a.GetFont().bold, b.GetFont().bold);
  EXPECT_EQ(a.GetFont().color, b.GetFont().color);
  EXPECT_EQ(a.GetTextColorBw(), b.GetTextColorBw());
  EXPECT_EQ(a.GetBackgroundColor(), b.GetBackgroundColor());
  EXPECT_EQ(a.GetBackgroundColorBw(), b.GetBackgroundColorBw());
  EXPECT_EQ(a.IsOpaqueBackground(), b.IsOpaqueBackground());
  EXPECT_EQ(a.IsOpaqueTextBackground(), b.IsOpaqueTextBackground());
  EXPECT_EQ(a.GetTransparency(), b.GetTransparency());
  EXPECT_EQ(a.IsTrackMouse(), b.IsTrackMouse());
  EXPECT_EQ(a.GetPrefix(), b.GetPrefix());
  EXPECT_EQ(a.IsShownInSmallWindow(), b.IsShownInSmallWindow());
  EXPECT_EQ(a.IsShownOnTooltip(), b.IsShownOnTooltip());
}

void ExpectSameList(const CAnnotationList& a, const CAnnotationList& b) {
  // ASSERT leaves only this helper, which keeps b[i] within range when the lengths differ; the
  // calling test goes on with its next list. Items are compared by position, so their order counts
  // too.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ExpectSameItem(*a[i], *b[i]);
}

// The fields of a cell, in order.
std::vector<int> Fields(const CAnnotationList* list) {
  std::vector<int> out;
  if (list)
    for (const CAnnotationRef& a : *list) out.push_back(a->GetFieldId());
  return out;
}

TEST(AnnotationTemplate, BuiltInTemplatesWriteAndReadBackEqual) {
  annotation_test::RecordMessages();
  struct Row {
    const wchar_t* name;
    CAnnotationTemplateRef templ;
  } rows[] = {{L"default", MakeDefaultTemplate()},   {L"mr", MakeMrTemplate()},
              {L"document", MakeDocumentTemplate()}, {L"mpr0", MakeMprTemplate(0)},
              {L"mpr1", MakeMprTemplate(1)},         {L"mpr2", MakeMprTemplate(2)},
              {L"mpr3", MakeMprTemplate(3)},         {L"key", MakeKeyImageSeriesTemplate()}};
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    CAnnotationTemplate& t = *r.templ;
    t.SetName(r.name);
    t.SetModalities(L"CT;MR;");
    // Load adds field 65 to cell (0,0) when no cell has it, so a template without it would come
    // back one item longer and the comparison would fail.
    t.EnsureNonDiagnosticViewItem();  // a loaded template always has it
    CConfigFileLoader out;
    // The template's Save and Load leave the GENERAL section to their caller, so the test writes
    // it itself.
    out.SetValue(L"GENERAL", L"Name", r.name);
    out.SetValue(L"GENERAL", L"Modality", t.GetModalities());
    ASSERT_TRUE(t.Save(&out));
    EXPECT_FALSE(t.IsUnsaved());
    CConfigFileLoader in;
    // Going through the text, rather than handing the loader over, also tests that the values
    // survive being written and parsed.
    ASSERT_TRUE(in.LoadControlStream(out.SaveToText(), false));
    EXPECT_EQ(in.GetValue(L"GENERAL", L"Modality").value_or(L""), L"CT;MR;");
    CAnnotationTemplateRef back(new CAnnotationTemplate(r.name, false, true));
    ASSERT_TRUE(back->Load(&in));
    ExpectSameList(t.GetHeaders(), back->GetHeaders());
    ExpectSameList(t.GetFooters(), back->GetFooters());
    for (int c = 0; c < 3; ++c)
      for (int row = 0; row < 3; ++row) ExpectSameList(*t.GetCell(c, row), *back->GetCell(c, row));
  }
  EXPECT_TRUE(SMessages::Get().Texts().empty());
}

TEST(AnnotationTemplate, BuiltInContents) {
  CAnnotationTemplateRef def = MakeDefaultTemplate();
  EXPECT_EQ(Fields(def->GetCell(0, 0)), (std::vector<int>{5, 2, 65}));
  // The order is that of the list, and bottom-row lists stack upwards, so field 31 is the lowest
  // on the screen.
  EXPECT_EQ(Fields(def->GetCell(0, 2)), (std::vector<int>{31, 4, 71, 32, 33, 34}));
  EXPECT_EQ(Fields(def->GetCell(2, 2)), (std::vector<int>{7, 6}));
  EXPECT_EQ(Fields(def->GetCell(1, 0)), (std::vector<int>{1}));
  EXPECT_FALSE(def->IsModifiable());
  EXPECT_EQ((*def->GetCell(0, 0))[0]->GetTransparency(), 50);
  EXPECT_TRUE((*def->GetCell(0, 0))[0]->IsTrackMouse());
  EXPECT_EQ((*def->GetCell(0, 0))[2]->GetFont().color, 0x0000FFu);  // red
  EXPECT_EQ((*def->GetCell(2, 2))[0]->GetAlignment(), 1);
  CAnnotationTemplateRef mr = MakeMrTemplate();
  EXPECT_EQ(Fields(mr->GetCell(0, 0)), (std::vector<int>{48, 49, 50, 51, 5, 2, 65}));
  EXPECT_EQ(Fields(mr->GetCell(2, 0)), (std::vector<int>{3}));
  EXPECT_EQ(Fields(mr->GetCell(2, 2)), (std::vector<int>{12, 6}));
  EXPECT_EQ(Fields(MakeMprTemplate(2)->GetCell(0, 0)), (std::vector<int>{88, 5, 2}));
  EXPECT_EQ(Fields(MakeMprTemplate(3)->GetCell(0, 0)), (std::vector<int>{5, 2}));
  // Red is the lowest byte, then green, then blue, so 22, 131, 250 gives 0xFA8316.
  EXPECT_EQ((*MakeMprTemplate(1)->GetCell(0, 0))[0]->GetFont().color,
            22u | (131u << 8) | (250u << 16));
  // Kinds 0 to 3 give a template and 4 gives a null reference, so check the result before using
  // it.
  EXPECT_FALSE(MakeMprTemplate(4));
  EXPECT_EQ(Fields(MakeKeyImageSeriesTemplate()->GetCell(2, 0)), (std::vector<int>{12, 2}));
  CAnnotationTemplateRef doc = MakeDocumentTemplate();
  EXPECT_TRUE(doc->AppliesToModality(1));
  EXPECT_TRUE(doc->AppliesToModality(52));
  // Only the first ten characters are compared. They fix the order OT, CT, MR, in line with CT
  // being modality 1 and MR 2, and leave the rest of the list free.
  EXPECT_EQ(AllModalitiesList().substr(0, 10), L"OT;CT;MR;N");
}

TEST(AnnotationTemplate, HandMadeFilesWithGapsAndTheNonDiagnosticItem) {
  const std::wstring item = L"FontType=Arial\nFontSize=16\nColor=255,255,255\nformat=%.1f\n";
  CConfigFileLoader file;
  // Each list is read from index 0 up to the first missing one. header_2, footer_1, ann_0_0_3 and
  // ann_1_1_1 come after a gap and are dropped, and ann_3_0_0 lies outside the 3 by 3 grid.
  ASSERT_TRUE(file.LoadControlStream(
      L"ProfileType=System\n[GENERAL]\nName=hand\nModality=CT;\n"
      L"[header_0]\ntype=9\n" +
          item + L"[header_2]\ntype=10\n" + item + L"[footer_1]\ntype=11\n" + item +
          L"[ann_0_0_0]\ntype=2\n" + item + L"[ann_0_0_1]\ntype=4\n" + item +
          L"[ann_0_0_3]\ntype=7\n" + item + L"[ann_2_2_0]\ntype=65\n" + item +
          L"[ann_3_0_0]\ntype=6\n" + item + L"[ann_1_1_1]\ntype=6\n" + item,
      false));
  CAnnotationTemplateRef t(new CAnnotationTemplate(L"given", false, true));
  ASSERT_TRUE(t->Load(&file));
  EXPECT_EQ(t->GetName(), L"given");  // "GENERAL" is the manager's
  EXPECT_EQ(Fields(&t->GetHeaders()), (std::vector<int>{9}));
  EXPECT_TRUE(t->GetFooters().empty());
  // No field 65 is added here, because cell (2,2) already holds one: the search is not limited to
  // cell (0,0).
  EXPECT_EQ(Fields(t->GetCell(0, 0)), (std::vector<int>{2, 4}));
  EXPECT_EQ(Fields(t->GetCell(2, 2)), (std::vector<int>{65}));
  EXPECT_TRUE(t->GetCell(1, 1)->empty());
  EXPECT_EQ(t->GetProfileType(), 0);

  // Field 65 in a header only: the item is still added to cell (0,0).
  CConfigFileLoader header;
  ASSERT_TRUE(header.LoadControlStream(
      L"[header_0]\ntype=65\n" + item + L"[ann_0_0_0]\ntype=2\n" + item, false));
  // Loading again into the same template replaces the cell's earlier items instead of adding to
  // them.
  ASSERT_TRUE(t->Load(&header));
  EXPECT_EQ(Fields(t->GetCell(0, 0)), (std::vector<int>{2, 65}));
  // The size 24 differs from the 16 in the file, which shows that Load made this item and did not
  // take it from the header.
  EXPECT_EQ((*t->GetCell(0, 0))[1]->GetFont().size, 24);

  // An empty file: only the non-diagnostic item.
  CConfigFileLoader none;
  ASSERT_TRUE(t->Load(&none));
  EXPECT_EQ(Fields(t->GetCell(0, 0)), (std::vector<int>{65}));
}

TEST(AnnotationTemplate, ModalityLists) {
  EXPECT_TRUE(ModalityListIncludesModality(L" CT ; MR ;", 1));
  EXPECT_TRUE(ModalityListIncludesModality(L" CT ; MR ;", 2));
  EXPECT_FALSE(ModalityListIncludesModality(L" CT ; MR ;", 3));
  // Names are matched with case and as whole entries, so neither ct nor CTX counts as CT.
  EXPECT_FALSE(ModalityListIncludesModality(L"ct;", 1));
  EXPECT_FALSE(ModalityListIncludesModality(L"CTX;", 1));
  EXPECT_FALSE(ModalityListIncludesModality(L"", 1));
  EXPECT_FALSE(ModalityListIncludesModality(L"CT;", 99));
  EXPECT_FALSE(ModalityListIncludesModality(L"CT;", -1));
  EXPECT_TRUE(ModalityListContains(L"C T", L"CT"));  // every blank goes
  EXPECT_TRUE(ModalityListContains(L"MG;;CT", L""));
}

TEST(AnnotationTemplate, CloneContainsRemoveAndCells) {
  CAnnotationTemplateRef t = MakeMrTemplate();
  t->SetName(L"mine");
  t->SetModalities(L"MR;");
  // Colour, background and transparency get the different values 1, 2 and 3, so a copy that mixes
  // them up shows in the comparison.
  CAnnotationRef header(new CAnnotation(9, 0, L"Arial", 12, 1, 2, 3, true, false));
  header->SetPrefix(L"P:");
  t->GetHeaders().push_back(header);
  // The copy starts as a new template: the name and modality list are not taken over, and it can
  // be edited and counts as unsaved.
  CAnnotationTemplateRef copy = t->Clone();
  EXPECT_TRUE(copy->GetName().empty());
  EXPECT_TRUE(copy->GetModalities().empty());
  EXPECT_TRUE(copy->IsModifiable());
  EXPECT_TRUE(copy->IsUnsaved());
  ExpectSameList(t->GetHeaders(), copy->GetHeaders());
  ExpectSameList(*t->GetCell(0, 0), *copy->GetCell(0, 0));
  // The copy has items of its own, so editing one leaves the source alone. Contains looks for the
  // object itself, not for equal contents.
  EXPECT_NE(copy->GetHeaders()[0].get(), header.get());
  EXPECT_TRUE(t->Contains(header.get()));
  EXPECT_FALSE(copy->Contains(header.get()));
  // Only a bare pointer: once Remove has dropped the item from the template, compare it by address
  // and do not follow it.
  CAnnotation* orientation = (*t->GetCell(1, 0))[0].get();
  EXPECT_TRUE(t->Contains(orientation));
  t->Remove(orientation);
  EXPECT_FALSE(t->Contains(orientation));
  EXPECT_TRUE(t->GetCell(1, 0)->empty());
  t->Remove(header.get());
  EXPECT_TRUE(t->GetHeaders().empty());
  EXPECT_EQ(header->GetRefCount(), 1);  // ours only
  // Column 3 and row -1 lie outside 0 to 2, so a caller with unchecked indexes has to test the
  // result for null.
  EXPECT_EQ(t->GetCell(3, 0), nullptr);
  EXPECT_EQ(t->GetCell(0, -1), nullptr);
  int columns = 0, rows = 0;
  t->GetGridSize(columns, rows);
  EXPECT_EQ(columns, 3);
  EXPECT_EQ(rows, 3);
}

TEST(AnnotationTemplate, SaveNeedsANameAndThePermission) {
  annotation_test::RecordMessages(false);
  CAnnotationTemplateRef t = MakeDefaultTemplate();
  CConfigFileLoader out;
  // The name is checked first: this call gives the name message alone, although the permission is
  // missing too. A refused Save writes nothing to the loader and leaves the template unsaved.
  EXPECT_FALSE(t->Save(&out));
  EXPECT_EQ(out.GetSectionCount(), 0);
  t->SetName(L"named");
  EXPECT_FALSE(t->Save(&out));
  EXPECT_EQ(out.GetSectionCount(), 0);
  EXPECT_TRUE(t->IsUnsaved());
  const std::vector<std::wstring> texts = SMessages::Get().Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], L"Annotation Templates name could not be blank.\nUse Save As instead.\n");
  EXPECT_EQ(texts[1], L"You have no permission to modify annotation templates.");
}

}  // namespace
