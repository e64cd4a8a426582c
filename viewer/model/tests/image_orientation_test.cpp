/*
 * Checks how mammography view labels, lateralities and flip codes are derived from DICOM attribute
 * texts, and how slice orientations are parsed, indexed and turned. A map of tags plays the part
 * of an image's attributes, and a hook on the log output collects trace texts, so the tests
 * control the input and can see the diagnostics. The orientation tests first pin down the shape of
 * the standard table and then compute keys from laterality, view and patient orientation that are
 * looked up in it.
 */
#include "viewer/model/image_orientation.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/base/env.h"
#include "tessal/base/trace.h"

namespace {

// Attribute source backed by a map. A tag that was not set gives nullopt, which is distinct from a
// tag set to an empty text. Tests change `values` between calls on the same object.
class Attributes : public IImageAttributes {
 public:
  std::map<std::uint32_t, std::wstring> values;
  std::optional<std::wstring> GetAttributeText(std::uint32_t tag) const override {
    auto it = values.find(tag);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// Static storage is needed because the hook is a lambda without captures, converted to a plain
// function pointer. The list outlives a test, so the fixture clears it.
std::vector<std::wstring>& Traces() {
  static std::vector<std::wstring> traces;
  return traces;
}

TEST(ModelMammoViews, LabelsFromViewCodes) {
  // A text holds the view code, its scheme, a modifier count, then pairs of modifier code and
  // scheme. For example R-10226 gives MLO; R-102D6 puts M in front and R-102D5 adds ID behind,
  // hence MMLOID. With labelsOnly the CV affix of the first case is dropped.
  const struct {
    const wchar_t* text;
    bool labelsOnly;
    const wchar_t* label;
  } cases[] = {
      {L"R-10242\\SRT\\1\\R-102D2\\SRT", false, L"CCCV"},
      {L"R-10242\\SRT\\1\\R-102D2\\SRT", true, L"CC"},
      {L"R-10226\\SRT\\2\\R-102D6\\SRT\\R-102D5\\SRT", false, L"MMLOID"},
      {L"R-10226\\SRT\\1\\R-102D1\\SRT", false, L"MLOAT"},
      {L"R-1024A\\SNM3", false, L""},
      {L"Y-X1770\\SNM3", false, L"XCCL"},
      {L"R-10242\\DCM", false, L""},
      {L"R-10242", false, L""},
      {L"", false, L""},
      {L"R-10242\\\\SRT", false, L"CC"},  // no empty token between separators
      // A modifier of another scheme adds no affix, but the label modifiers act whatever it is.
      {L"R-10242\\SRT\\2\\R-102D6\\DCM\\R-102D2\\DCM", false, L"CCCV"},
      {L"R-10224\\SRT\\1\\R-102C2\\XYZ", false, L"MLTAN"},
      // The count limits the items read; an incomplete item ends the reading.
      {L"R-10242\\SRT\\1\\R-102D6\\SRT\\R-102D5\\SRT", false, L"MCC"},
      {L"R-10242\\SRT\\3\\R-102D6\\SRT\\R-102D5", false, L"MCC"},
      {L"R-10242\\SRT\\0\\R-102D6\\SRT", false, L"CC"},
      {L"G-8310\\SRT", false, L"BIOPSY"},
  };
  for (const auto& c : cases) EXPECT_EQ(MammoViewLabel(c.text, c.labelsOnly), c.label) << c.text;

  // The view must be R-10242 or R-10244 here and R-102D2 must lie among the counted modifiers. Its
  // scheme may be anything (X) but has to be present: the last case lacks it and fails.
  EXPECT_TRUE(IsCleavageView(L"R-10242\\SRT\\1\\R-102D2\\SRT"));
  EXPECT_TRUE(IsCleavageView(L"R-10244\\SNM3\\2\\R-102D6\\SRT\\R-102D2\\X"));
  EXPECT_FALSE(IsCleavageView(L"R-10226\\SRT\\1\\R-102D2\\SRT"));
  EXPECT_FALSE(IsCleavageView(L"R-10242\\SRT\\0\\R-102D2\\SRT"));
  EXPECT_FALSE(IsCleavageView(L"R-10242\\SRT\\1\\R-102D2"));

  EXPECT_EQ(ComposeViewLabel(L"CC", L"M...,...ID"), L"MCCID");
  // The dots stand for the base label. MLO, having none, replaces CC, and the empty entry is
  // skipped. Later affixes go in front of earlier ones on both sides: M before S, AC before ID.
  EXPECT_EQ(ComposeViewLabel(L"CC", L"...ID,,S...,M...,MLO,...AC"), L"MSMLOACID");
  EXPECT_EQ(ComposeViewLabel(L"", L"M..."), L"");
}

class ModelMammoLaterality : public ::testing::Test {
 protected:
  void SetUp() override {
    Traces().clear();
    // The exchange returns the hook that was installed, and TearDown puts it back so that later
    // tests do not write into this collector.
    previous_ = LogOutputHook.exchange([](const wchar_t* t, int) { Traces().push_back(t); });
  }
  void TearDown() override { LogOutputHook.exchange(previous_); }
  LogOutputHookFn previous_ = nullptr;
};

TEST_F(ModelMammoLaterality, MammographyChecks) {
  Attributes a;
  a.values[dicom_tag::kLaterality] = L"R";
  EXPECT_EQ(MammoLateralityText(a, 27), L"R");
  a.values[dicom_tag::kImageLaterality] = L"X";
  // Image Laterality now wins over Laterality. Modality 1 returns X unchecked and without a trace;
  // modality 27, which counts as mammography, rejects it below.
  EXPECT_EQ(MammoLateralityText(a, 1), L"X");
  EXPECT_TRUE(Traces().empty());
  EXPECT_EQ(MammoLateralityText(a, 27), L"");
  ASSERT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Traces()[0], L"\nInvalid Image Laterality [X] for Mammography.");
  a.values[dicom_tag::kImageLaterality] = L"L";
  a.values[dicom_tag::kViewCodeSequence] = L"R-10242\\SRT\\1\\R-102D2\\SRT";
  // A cleavage view gets no laterality although the attribute says L. With the modifier count 0
  // further down it is no longer such a view, and L comes back.
  EXPECT_EQ(MammoLateralityText(a, 27), L"");
  a.values[dicom_tag::kViewCodeSequence] = L"R-10242\\SRT\\0";
  EXPECT_EQ(MammoLateralityText(a, 27), L"L");
  EXPECT_EQ(MammoLateralityText(Attributes(), 1), L"");

  EXPECT_TRUE(IsDigitalMammographyForPresentation(L"1.2.840.10008.5.1.4.1.1.1.2"));
  EXPECT_FALSE(IsDigitalMammographyForPresentation(L""));
  EXPECT_TRUE(IsBreastTomosynthesis(L"1.2.840.10008.5.1.4.1.1.13.1.3"));
  EXPECT_FALSE(IsBreastTomosynthesis(L""));
  EXPECT_TRUE(IsMammographyModality(27));
  EXPECT_FALSE(IsMammographyModality(26));
  plat::SetEnv(L"ZOR_DEBUG_MAMMOGRAPHY", L"2");
  EXPECT_TRUE(IsMammographyDebugOn());
  plat::SetEnv(L"ZOR_DEBUG_MAMMOGRAPHY", L"0");
  EXPECT_FALSE(IsMammographyDebugOn());
  // Removes the variable for later tests; it is evaluated at each call, so an unset one reads as
  // off at once.
  plat::UnsetEnv(L"ZOR_DEBUG_MAMMOGRAPHY");
  EXPECT_FALSE(IsMammographyDebugOn());
}

TEST(ModelMammoOrientation, StandardOrientationTableWalk) {
  const auto& table = StandardOrientationTable();
  ASSERT_EQ(table.size(), 72u);
  // Per laterality and view four orientations with the codes 0 to 3; code 1 differs from code
  // 0 in the row letter, code 2 in the column letters, code 3 in both.
  std::map<std::wstring, std::map<int, std::wstring>> byView;
  // A key such as "L, CC, P\L" contains two separators, so it is split at the last one into the
  // view "L, CC" and the orientation "P\L".
  for (const auto& [key, code] : table) {
    const auto last = key.rfind(L", ");
    byView[key.substr(0, last)][code] = key.substr(last + 2);
  }
  // 72 entries over 18 views leave four each. A code repeated within a view would overwrite its
  // predecessor in the inner map and fail the size check below, which also guards the at() calls.
  ASSERT_EQ(byView.size(), 18u);
  auto otherRow = [](wchar_t c) { return c == L'A' ? L'P' : L'A'; };
  for (const auto& [view, codes] : byView) {
    ASSERT_EQ(codes.size(), 4u) << view;
    const std::wstring& standard = codes.at(0);
    EXPECT_EQ(codes.at(1), std::wstring(1, otherRow(standard[0])) + standard.substr(1)) << view;
    EXPECT_EQ(codes.at(3).substr(0, 1), codes.at(1).substr(0, 1)) << view;
    EXPECT_EQ(codes.at(3).substr(1), codes.at(2).substr(1)) << view;
    EXPECT_NE(codes.at(2).substr(1), standard.substr(1)) << view;
  }
  EXPECT_EQ(table.at(L"L, CC, P\\L"), 3);
  EXPECT_EQ(table.at(L"R, MLO, P\\HR"), 2);
  EXPECT_EQ(table.count(L"L, XCC, A\\R"), 0u);
}

TEST(ModelMammoOrientation, ComputeFromAttributes) {
  Attributes a;
  // Lower case input is accepted; the key built from it is in upper case.
  a.values[dicom_tag::kImageLaterality] = L"l";
  a.values[dicom_tag::kViewPosition] = L"cc";
  a.values[dicom_tag::kPatientOrientation] = L"p\\l";
  SMammoOrientation m;
  m.attributes = &a;
  ASSERT_TRUE(m.Compute());
  EXPECT_EQ(m.BuildKey(), L"L, CC, P\\L");
  EXPECT_EQ(m.flipCode, 3);
  EXPECT_EQ(m.lateralityCode, 1);

  // Found texts are kept until Reset.
  a.values[dicom_tag::kPatientOrientation] = L"A\\R";
  ASSERT_TRUE(m.Compute());
  EXPECT_EQ(m.flipCode, 3);
  m.Reset();
  // Reset drops the found texts but keeps the attribute source, so Compute can run again at once.
  EXPECT_EQ(m.attributes, &a);
  ASSERT_TRUE(m.Compute());
  EXPECT_EQ(m.flipCode, 0);

  // The view code wins over View Position, the image orientation over Patient Orientation.
  Attributes b;
  b.values[dicom_tag::kLaterality] = L"R";
  b.values[dicom_tag::kViewPosition] = L"CC";
  b.values[dicom_tag::kViewCodeSequence] = L"R-10226\\SRT\\1\\R-102D6\\SRT";
  b.values[dicom_tag::kPatientOrientation] = L"A\\R";
  // In DICOM patient axes +x is left, +y posterior and +z head. The row 0,-1,0 therefore points to
  // A and the column -1,0,1 to H and R, giving A\HR.
  b.values[dicom_tag::kImageOrientationPatient] = L"0\\-1\\0\\-1\\0\\1";
  SMammoOrientation r;
  r.attributes = &b;
  ASSERT_TRUE(r.Compute());
  EXPECT_EQ(r.BuildKey(), L"R, MLO, A\\HR");
  EXPECT_EQ(r.flipCode, 3);
  EXPECT_EQ(r.lateralityCode, 2);

  Attributes c = a;
  c.values[dicom_tag::kViewPosition] = L"XCC";
  SMammoOrientation x;
  x.attributes = &c;
  // A preset value shows that a failed lookup leaves flipCode untouched; the table has no entry
  // for this view.
  x.flipCode = 9;
  EXPECT_FALSE(x.Compute());
  EXPECT_EQ(x.flipCode, 9);
  SMammoOrientation none;
  EXPECT_FALSE(none.Compute());
  EXPECT_EQ(none.BuildKey(), L"");
}

TEST(ModelMammoOrientation, PatientOrientationFromImageOrientation) {
  // Six numbers are read, row direction first, then column. A row with an x part, or with too
  // small a y part, gives no text at all, as do five numbers. A zero column leaves its half empty
  // ("A\"), and a seventh number is ignored.
  const struct {
    const wchar_t *iop, *text;
  } cases[] = {
      {L"0\\1\\0\\0\\0\\-1", L"P\\F"},
      {L"0.1\\1\\0\\0\\0\\-1", L""},
      {L"0\\0.1\\0\\0\\0\\-1", L""},
      {L"0\\1\\0\\-1\\0\\0", L"P\\R"},
      {L"0\\-1\\0\\0.5\\0\\0.5", L"A\\HL"},
      {L" 0 \\ -1 \\0\\0\\0\\0\\7", L"A\\"},
      {L"0\\1\\0\\0\\0", L""},
      {L"0\\\\1\\0\\0\\0\\-1", L"P\\F"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PatientOrientationFromImageOrientation(c.iop), c.text) << c.iop;
}

TEST(ModelSliceOrientation, TextFormIndexAndTurns) {
  SSliceOrientation o;
  EXPECT_TRUE(o.SetFromText(L"1, 0, 3"));
  EXPECT_EQ(o.flipHorizontal, 1);
  EXPECT_EQ(o.flipVertical, 0);
  EXPECT_EQ(o.rotation, 3);
  EXPECT_EQ(o.GetText(), L"1, 0, 3");
  SSliceOrientation partial;
  // An incomplete text reports failure, yet the values read so far stay in the object.
  EXPECT_FALSE(partial.SetFromText(L"1, 0"));
  EXPECT_EQ(partial.flipHorizontal, 1);
  // Flips are reduced to 0 or 1, so 5 and 7 both become 1.
  EXPECT_TRUE(partial.SetFromText(L"5, 7, 2"));
  EXPECT_EQ(partial.GetText(), L"1, 1, 2");
  partial.flag = 1;
  partial.extraByte = 4;
  partial.extraValue = 9;
  // A null text zeroes both flips, the rotation and flag, but extraValue keeps its 9.
  EXPECT_FALSE(partial.SetFromText(nullptr));
  EXPECT_EQ(partial.GetText(), L"0, 0, 0");
  EXPECT_EQ(partial.flag, 0);
  EXPECT_EQ(partial.extraValue, 9);
  partial.Clear();
  EXPECT_EQ(partial.extraByte, 0);

  SSliceOrientation a, b;
  b.extraValue = 3;
  // extraValue does not take part in the comparison, while the rotation does.
  EXPECT_FALSE(a.Differs(b));
  b.rotation = 1;
  EXPECT_TRUE(a.Differs(b));

  // Every state of the table: the index, and the alternate turn that advances the rotation and
  // toggles one flip.
  std::set<std::wstring> seen;
  for (int r = 0; r < 4; ++r)
    for (int h = 0; h < 2; ++h)
      for (int v = 0; v < 2; ++v) {
        SSliceOrientation s;
        s.flipHorizontal = static_cast<std::uint8_t>(h);
        s.flipVertical = static_cast<std::uint8_t>(v);
        s.rotation = r;
        // Only the parity of the rotation counts, so rotations 1 and 3 share an index: with h=1
        // and v=0 both give 4+2+0=6.
        EXPECT_EQ(s.OrientationIndex(), 4 * (r & 1) + 2 * h + v);
        SSliceOrientation t = s;
        t.Turn(true);
        EXPECT_EQ(t.rotation, (r + 1) % 4);
        // Equal flips toggle the horizontal one, unequal flips the vertical one. From "1, 1, 3"
        // this leads to "0, 1, 0".
        EXPECT_EQ(t.flipHorizontal != s.flipHorizontal, h == v) << s.GetText();
        EXPECT_EQ(t.flipVertical != s.flipVertical, h != v) << s.GetText();
        seen.insert(t.GetText());
        s.Turn(false);
        EXPECT_EQ(s.rotation, (r + 1) % 4);
      }
  // Sixteen states lead to sixteen different results, so no two states merge in an alternate turn.
  EXPECT_EQ(seen.size(), 16u);
  SSliceOrientation last;
  ASSERT_TRUE(last.SetFromText(L"1, 1, 3"));
  last.Turn(true);
  EXPECT_EQ(last.GetText(), L"0, 1, 0");
  SSliceOrientation odd;
  // A rotation outside 0 to 3 has no index, and Turn leaves it as it is.
  odd.rotation = 5;
  EXPECT_EQ(odd.OrientationIndex(), -1);
  odd.Turn(true);
  EXPECT_EQ(odd.rotation, 5);
  ASSERT_TRUE(odd.SetFromText(L"0, 0, 2"));
  EXPECT_EQ(odd.OrientationIndex(), 0);
}

}  // namespace
