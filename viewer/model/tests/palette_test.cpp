/*
 * Checks the window arithmetic of a palette, its back-quoted text form, its settings form in a
 * CConfigFileLoader, and its filter, colour table and secondary palette. Filters and colour tables
 * are found by name through process-wide hooks, which the fixture sets before each test and clears
 * after it. The round-trip tests share one list of sample palettes: they take reference texts in
 * the "C" locale, then write and read the samples again in each locale that is installed.
 */
#include "viewer/model/palette.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>
#include <vector>

#include "viewer/model/color_table.h"
#include "viewer/model/config_file_loader.h"

namespace {

// A filter of the test catalogue: its parameter text is the number behind the last comma.
class TestFilter : public CFilterModel {
 public:
  explicit TestFilter(int id) : CFilterModel(id) {}
  // The number behind the last comma counts, so "1,Median,7" gives 7. Without a comma the strength
  // is kept; with a comma but no digits behind it the result is false and the strength has become
  // 0.
  bool SetParameterText(const std::wstring& text) override {
    const auto comma = text.rfind(L',');
    if (comma == std::wstring::npos) return false;
    wchar_t* end = nullptr;
    strength = static_cast<int>(std::wcstol(text.c_str() + comma + 1, &end, 10));
    return end != text.c_str() + comma + 1;
  }
  std::wstring GetParameterText() override { return std::to_wstring(strength); }
  bool FromString(const std::wstring& text) override { return SetParameterText(text); }
  std::wstring ToString() override { return GetParameterText(); }
  int strength = 0;
};

// Maps names by substring, with case: "Median 3" is kind 3. Ghost is a known name whose filter
// cannot be created, which lets a test tell that case from an unknown name.
class TestCatalogue : public IFilterCatalogue {
 public:
  int FilterKindFromName(const std::wstring& name) override {
    if (name.find(L"Median") != std::wstring::npos) return 3;
    if (name.find(L"Sharp") != std::wstring::npos) return 9;
    if (name.find(L"Ghost") != std::wstring::npos) return 40;
    return kNoFilterKind;
  }
  std::unique_ptr<CFilterModel> CreateFilterOfKind(int kind) override {
    if (kind == 40) return nullptr;
    return std::make_unique<TestFilter>(kind);
  }
  std::unique_ptr<CFilterModel> Clone(CFilterModel& f) override {
    auto copy = std::make_unique<TestFilter>(f.GetFilterId());
    // The cast holds because this catalogue creates nothing but TestFilter objects. Another filter
    // class in a palette of these tests would break it.
    copy->strength = static_cast<TestFilter&>(f).strength;
    return copy;
  }
  std::wstring KindName(CFilterModel& f) override {
    return f.GetFilterId() == 3 ? L"Median" : L"Default Sharpening";
  }
  bool IsSharpening(CFilterModel& f) override { return f.GetFilterId() == 9; }
};

// Knows one table, under "hot iron" in any case. The pointer it returns is to its own member, so
// the caller must not delete it.
class Tables : public IColorTableFinder {
 public:
  CColorTable* FindColorTable(const std::wstring& name) override {
    std::wstring lower;
    for (wchar_t c : name) lower += static_cast<wchar_t>(std::towlower(c));
    return lower == L"hot iron" ? &hot : nullptr;
  }
  CHITable hot;
};

// Asked through the reader set in SetUp, so a test can switch the preference between two calls.
bool g_preferVoi = false;

class ModelPalette : public ::testing::Test {
 protected:
  // The hooks point to members of the fixture, so TearDown has to clear them before those members
  // are destroyed.
  void SetUp() override {
    SetFilterCatalogue(&catalogue_);
    SetColorTableFinder(&tables_);
    SetPreferVoiLutReader([] { return g_preferVoi; });
  }
  void TearDown() override {
    SetFilterCatalogue(nullptr);
    SetColorTableFinder(nullptr);
    SetPreferVoiLutReader(nullptr);
    g_preferVoi = false;
    // Done here and not in the tests, because a failed ASSERT leaves a test early and would skip
    // its own reset.
    std::setlocale(LC_ALL, "C");
  }
  TestCatalogue catalogue_;
  Tables tables_;
};

// Turns centre and width into the two limits: 40 and 400 give -160 and 240. SetManual comes first
// because it sets the name to "Manual" and would overwrite the given one.
SPalette ManualCt(const wchar_t* name, double centre, double width) {
  SPalette p;
  p.SetManual();
  p.modality = 1;
  p.SetName(name);
  p.SetWindow(centre - width / 2, centre + width / 2);
  return p;
}

// The palettes every text and settings form is checked with.
std::vector<SPalette> Samples() {
  // The order matters: the settings test picks its reference texts by position, such as 1 for
  // Brain, 2 for PET and 5 for Roi. Add new samples at the end.
  std::vector<SPalette> samples;
  samples.push_back(SPalette(0, 255));
  samples.push_back(ManualCt(L"Brain", 40, 400));
  SPalette pt;
  pt.SetManual();
  pt.modality = 6;
  pt.SetName(L"PET");
  pt.SetWindow(0.5, 7.25);
  pt.SetSuvUnit(2);
  samples.push_back(pt);
  SPalette other;
  other.SetManual();
  other.SetName(L"Plain");
  other.SetWindow(-12.5, 3000);
  samples.push_back(other);
  SPalette rec;
  rec.SetRecommended();
  samples.push_back(rec);
  SPalette autoRoi;  // an automatic palette stores no window
  autoRoi.SetRoiFromRect({10, 20, 110, 220}, {200, 400});
  // The fractions here and in the tune are exact in binary and fit into the six decimals of the
  // text form, so they compare equal after a round trip.
  autoRoi.trim.values[1] = 0.125;
  autoRoi.tuneExpand = 2.25;
  autoRoi.tuneShift = -3.5;
  autoRoi.SetName(L"Roi");
  autoRoi.colorTable.name = L"hot iron";
  autoRoi.sharpen = true;
  samples.push_back(autoRoi);
  SPalette col;
  col.automaticKind = 2;
  col.SetName(L"Colour");
  samples.push_back(col);
  return samples;
}

TEST_F(ModelPalette, ValueConstructionAndKinds) {
  const SPalette p(0, 255);
  EXPECT_EQ(p.kind, SPalette::AUTOMATIC);
  EXPECT_EQ(p.GetName(), L"Auto");
  EXPECT_EQ(p.tuneExpand, 1.5);
  // An automatic palette gives its plain limits here, while width and centre below already include
  // the tune.
  EXPECT_EQ(p.GetLow(), 0);
  EXPECT_EQ(p.GetHigh(), 255);
  // The tune widens the effective window by half its width on each side... times 0.5.
  EXPECT_DOUBLE_EQ(p.GetWidth(), 255 * 1.5);
  EXPECT_DOUBLE_EQ(p.GetCenter(), 127.5);

  SPalette m(0, 100);
  m.tuneExpand = 2;
  m.tuneShift = 10;
  m.SetManual();
  // The centre 50 shifted by 10 is 60, and the width 100 doubled is 200, so the limits are 60 -
  // 100 and 60 + 100. The tune goes back to 1 afterwards, or it would be applied twice.
  EXPECT_EQ(m.GetLow(), -40);
  EXPECT_EQ(m.GetHigh(), 160);
  EXPECT_EQ(m.tuneExpand, 1);
  EXPECT_EQ(m.GetName(), L"Manual");

  double low, high;
  // The scale is in thousandths: 2000 doubles both limits.
  m.GetScaledWindow(2000, low, high);
  EXPECT_EQ(low, -80);
  EXPECT_EQ(high, 320);
  SPalette target;
  SPalette tuned(0, 100);
  // The default tune of 1.5 is worked into the copy: 50 minus and plus 75.
  tuned.CopyAsManual(target);
  EXPECT_EQ(target.kind, SPalette::MANUAL);
  EXPECT_EQ(target.GetLow(), -25);
  EXPECT_EQ(target.GetHigh(), 125);

  SPalette r;
  // An index of -1 means that the choice is not used. Without the preference the first window is
  // taken, with it the first VOI LUT.
  r.SetRecommended();
  EXPECT_EQ(r.voiLutIndex, -1);
  EXPECT_EQ(r.windowIndex, 0);
  g_preferVoi = true;
  r.SetRecommended();
  EXPECT_EQ(r.voiLutIndex, 0);
  EXPECT_EQ(r.windowIndex, -1);
  r.SetStdIndex(4);
  EXPECT_EQ(r.voiLutIndex, -1);

  EXPECT_EQ(SuvUnitName(1), L"kBq/ml");
  EXPECT_EQ(SuvUnitName(4), L"g/ml*");
  EXPECT_EQ(SuvUnitName(5), L"");
  EXPECT_EQ(PaletteKindName(0, 2), L"AUTOCOL");
  EXPECT_EQ(PaletteKindName(0, 0), L"");
  EXPECT_EQ(PaletteKindName(7, 0), L"");
  int kind = 9, autoKind = 9;
  ParsePaletteKind(L"autocol", kind, autoKind);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(autoKind, 2);
  // Unknown text is no error: it gives a plain automatic palette and overwrites both outputs.
  ParsePaletteKind(L"whatever", kind, autoKind);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(autoKind, 1);
  // The tolerance grows with the values: a difference of 1 is nothing at 1e9, but 0.001 is too
  // much at 1.
  EXPECT_TRUE(IsNearlyEqual(1e9, 1e9 + 1));
  EXPECT_FALSE(IsNearlyEqual(1, 1.001));
  EXPECT_TRUE(IsNearlyEqual(0, 0));
}

TEST_F(ModelPalette, WorkedTextForms) {
  const SPalette brain = ManualCt(L"Brain", 40, 400);
  // The text holds centre and width, not the limits, so the reader has to work back to 40 - 200
  // and 40 + 200.
  EXPECT_EQ(brain.ToString(),
            L"Brain`MANUAL`CT`40.000000`400.000000`MANUALVOILUT:-1`'SApplyFilter:,1");
  SPalette back;
  ASSERT_TRUE(back.FromString(brain.ToString()));
  EXPECT_EQ(back.GetLow(), -160);
  EXPECT_EQ(back.GetHigh(), 240);
  EXPECT_EQ(back.GetName(), L"Brain");
  EXPECT_EQ(back.modality, 1);

  // Behind four place holders come the region's left, right, top and bottom, then the tune's
  // factor and shift. The window 0 to 255 does not appear.
  EXPECT_EQ(SPalette(0, 255).ToString(),
            L"Auto`AUTO`0.050000`0.050000`0.050000`0.050000`0.250000`0.750000`0.250000`0.750000"
            L"`1.500000`0.000000'SApplyFilter:,1");
  SPalette std;
  std.SetStdIndex(3);
  std.SetName(L"Lung");
  EXPECT_EQ(std.ToString(), L"Lung`STD`3'SApplyFilter:,1");
  SPalette stdBack;
  ASSERT_TRUE(stdBack.FromString(std.ToString()));
  EXPECT_EQ(stdBack.standardIndex, 3);
  SPalette rec;
  rec.SetRecommended();
  // The first number is the VOI LUT index, the second the window index.
  EXPECT_EQ(rec.ToString(), L"Recommended`RECOMMENDED`VOILUTIDX:-1:0`'SApplyFilter:,1");
}

TEST_F(ModelPalette, TextFormRoundTripsAlsoUnderADecimalComma) {
  std::vector<std::wstring> reference;
  // Taken while the locale is still "C", so a decimal comma in a later pass shows up as a
  // difference.
  for (const SPalette& p : Samples()) reference.push_back(p.ToString());
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    if (!std::setlocale(LC_ALL, locale)) continue;
    const auto samples = Samples();
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::wstring text = samples[i].ToString();
      EXPECT_EQ(text, reference[i]) << locale;
      SPalette back;
      EXPECT_TRUE(back.FromString(text)) << text;
      EXPECT_EQ(back.ToString(), text) << locale;
      // The reader names a recommended palette "Recommended"; the SUV unit is not in the text.
      SPalette expected = samples[i];
      expected.SetSuvUnit(0);
      EXPECT_TRUE(back == expected) << text;
    }
  }
}

TEST_F(ModelPalette, SettingsFormRoundTripsAlsoUnderADecimalComma) {
  std::vector<std::wstring> reference;
  for (SPalette& p : Samples()) {
    CConfigFileLoader file;
    ASSERT_TRUE(p.Save(&file));
    reference.push_back(file.SaveToText());
  }
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    if (!std::setlocale(LC_ALL, locale)) continue;
    auto samples = Samples();
    for (std::size_t i = 0; i < samples.size(); ++i) {
      CConfigFileLoader file;
      ASSERT_TRUE(samples[i].Save(&file));
      EXPECT_EQ(file.SaveToText(), reference[i]) << locale;
      SPalette back;
      ASSERT_TRUE(back.Load(&file)) << reference[i];
      EXPECT_TRUE(back == samples[i]) << reference[i];
      EXPECT_EQ(back.GetName(), samples[i].GetName());
      // Saving the loaded palette again also catches what operator== leaves out, such as the
      // modality.
      CConfigFileLoader again;
      ASSERT_TRUE(back.Save(&again));
      EXPECT_EQ(again.SaveToText(), reference[i]);
    }
  }
  // The CT form and the PT unit.
  EXPECT_NE(reference[1].find(L"GLWCTCenter=40.000000"), std::wstring::npos);
  EXPECT_NE(reference[1].find(L"Type=CT"), std::wstring::npos);
  EXPECT_NE(reference[2].find(L"SUV UNIT=2"), std::wstring::npos);
  // A manual window of modality 0 is stored so that it loads back.
  EXPECT_NE(reference[3].find(L"Type=MANUAL"), std::wstring::npos);
  EXPECT_NE(reference[5].find(L"[Color Table]"), std::wstring::npos);
  EXPECT_NE(reference[5].find(L"Sharpen=1"), std::wstring::npos);
}

TEST_F(ModelPalette, ReadersRefuseAndKeep) {
  SPalette p;
  p.SetName(L"Before");
  EXPECT_FALSE(p.FromString(L"`AUTO`1`2`3`4"));
  // The empty name is refused, but the palette has been reset by then: "Before" is gone.
  EXPECT_EQ(p.GetName(), L"Auto");
  EXPECT_FALSE(p.FromString(L"NoKind"));
  EXPECT_FALSE(p.FromString(L"Name`AUTO"));

  // Only the four place holders: true with the default region.
  ASSERT_TRUE(p.FromString(L"A`AUTO`0.05`0.05`0.05`0.05'SApplyFilter:,1"));
  EXPECT_EQ(p.roiLeft, 0.25);
  // Seven numbers: false, keeping what was read.
  EXPECT_FALSE(p.FromString(L"A`AUTO`0`0`0`0`0.1`0.9`0.3'SApplyFilter:,1"));
  // The numbers behind the place holders are left, right and top, and the bottom is missing. After
  // a false result the palette can thus hold part of the new text.
  EXPECT_EQ(p.roiLeft, 0.1);
  EXPECT_EQ(p.roiTop, 0.3);
  // Non-finite tune values become 1 and 0.
  ASSERT_TRUE(p.FromString(L"A`AUTO`0`0`0`0`0.1`0.9`0.3`0.7`inf`2'SApplyFilter:,1"));
  EXPECT_EQ(p.tuneExpand, 1);
  // One bad value resets both: the shift of 2 was finite and is dropped too.
  EXPECT_EQ(p.tuneShift, 0);
  ASSERT_TRUE(p.FromString(L"A`AUTO`0`0`0`0'x<SPaletteTrim_parameters>:0.1`0.2`0.3`0.4"));
  // The trim comes from its own tagged part; the zeros in the first four fields do not count.
  EXPECT_EQ(p.trim.values[3], 0.4);

  // Sharpen only in its exact case; the colour table tag in any case.
  ASSERT_TRUE(p.FromString(L"A`AUTO`0`0`0`0`sharpened`applycolortable:HOT IRON`"));
  EXPECT_FALSE(p.sharpen);
  EXPECT_EQ(p.colorTable.name, L"HOT IRON");
  // The name stays as written, while the finder resolves it without regard to case.
  EXPECT_EQ(p.colorTable.table, &tables_.hot);
  ASSERT_TRUE(p.FromString(L"A`AUTO`0`0`0`0`SHARPENED`ApplyColorTable:unknown"));
  EXPECT_TRUE(p.sharpen);
  EXPECT_EQ(p.colorTable.name, L"");  // no closing back-quote: the part stays empty

  // A centre without a width is not enough, and the palette does not become manual.
  EXPECT_FALSE(p.FromString(L"M`MANUAL`CT`4"));
  EXPECT_EQ(p.kind, SPalette::AUTOMATIC);
  EXPECT_FALSE(p.FromString(L"M`MANUAL`CT"));
  ASSERT_TRUE(p.FromString(L"M`MANUAL`MR`10`20`MANUALVOILUT:2`"));
  EXPECT_EQ(p.modality, 2);
  // The index 2 behind the tag switches the manual VOI LUT on, whereas the text of a plain manual
  // palette carries -1.
  EXPECT_TRUE(p.manualVoiLut);
  EXPECT_EQ(p.voiLutIndex, 2);
  ASSERT_TRUE(p.FromString(L"R`RECOMMENDED`VOILUTIDX:3`"));
  EXPECT_EQ(p.windowIndex, 0);  // fewer than two numbers: recommended again
  ASSERT_TRUE(p.FromString(L"R`RECOMMENDED`VOILUTIDX:3:4`"));
  EXPECT_EQ(p.voiLutIndex, 3);
  EXPECT_EQ(p.windowIndex, 4);

  CConfigFileLoader std;
  ASSERT_TRUE(std.LoadControlMessage(L"[GENERAL]\nName=S\nType=STD\n", false));
  // The text form knows standard palettes, but the settings reader refuses them.
  EXPECT_FALSE(p.Load(&std));
  CConfigFileLoader partial;
  ASSERT_TRUE(partial.LoadControlMessage(L"[GENERAL]\nName=A\nType=AUTO\nRoiLeft=0.1\n", false));
  EXPECT_FALSE(p.Load(&partial));
  // Unlike the text reader, Load does not keep part of a region: the 0.1 is dropped and the
  // default stays.
  EXPECT_EQ(p.roiLeft, 0.25);
  CConfigFileLoader ot;
  ASSERT_TRUE(ot.LoadControlMessage(L"[GENERAL]\nName=A\nType=OT\nGLWMin=1\nGLWMax=2\n", false));
  EXPECT_FALSE(p.Load(&ot));
  CConfigFileLoader noName;
  ASSERT_TRUE(noName.LoadControlMessage(L"[GENERAL]\nType=AUTO\n", false));
  EXPECT_FALSE(p.Load(&noName));
  EXPECT_FALSE(p.Load(nullptr));
}

TEST_F(ModelPalette, FiltersCopiesAndEquality) {
  SPalette p;
  // The catalogue finds Median in the name and creates kind 3, whose strength is the 7 at the end.
  ASSERT_TRUE(p.FromString(L"F`AUTO`0`0`0`0'SApplyFilter:Median 3,1,Median,7"));
  ASSERT_NE(p.filter.filter, nullptr);
  EXPECT_EQ(static_cast<TestFilter&>(*p.filter.filter).strength, 7);
  EXPECT_EQ(p.filter.ToString(), L"SApplyFilter:Median 3,1,Median,7");
  EXPECT_FALSE(p.IsSharpening());

  SPalette copy(p);
  ASSERT_NE(copy.filter.filter, nullptr);
  // The filter is cloned, so changing the copy's filter leaves the source as it was.
  EXPECT_NE(copy.filter.filter.get(), p.filter.filter.get());
  EXPECT_EQ(copy.ToString(), p.ToString());

  SPalette sharp;
  ASSERT_TRUE(sharp.filter.FromString(L"SApplyFilter:Sharp,1,x,3"));
  EXPECT_TRUE(sharp.IsSharpening());
  // A name without a filter is still read successfully. A true result therefore does not mean that
  // the filter pointer is set, and callers have to test it.
  EXPECT_TRUE(sharp.filter.FromString(L"SApplyFilter:none,1"));
  EXPECT_EQ(sharp.filter.filter, nullptr);
  EXPECT_EQ(sharp.filter.name, L"none");
  EXPECT_TRUE(sharp.filter.FromString(L"SApplyFilter:Ghost,1"));
  EXPECT_EQ(sharp.filter.filter, nullptr);
  // A number must follow the name. A refused text also leaves the name empty.
  EXPECT_FALSE(sharp.filter.FromString(L"SApplyFilter:Median"));
  EXPECT_EQ(sharp.filter.name, L"");
  EXPECT_FALSE(sharp.filter.FromString(L"SApplyFilter:Median,x"));
  EXPECT_FALSE(sharp.filter.FromString(L"nothing"));

  // Name, modality and filter take no part in equality.
  SPalette a = ManualCt(L"A", 40, 400), b = ManualCt(L"B", 40, 400);
  b.modality = 2;
  b.filter.FromString(L"SApplyFilter:Median,1,Median,2");
  EXPECT_TRUE(a == b);
  b.sharpen = true;
  EXPECT_TRUE(a != b);

  SPalette withSecondary(1, 2);
  withSecondary.SetSecondary(ManualCt(L"S", 1, 2));
  SPalette copied(withSecondary);
  ASSERT_NE(copied.GetSecondary(), nullptr);
  // The secondary palette is copied as well, so neither palette depends on the lifetime of the
  // other.
  EXPECT_NE(copied.GetSecondary(), withSecondary.GetSecondary());
  // Assigning a palette without a secondary one has to remove the old one, and so does
  // SetRecommended below.
  copied = SPalette();
  EXPECT_EQ(copied.GetSecondary(), nullptr);
  withSecondary.SetRecommended();
  EXPECT_EQ(withSecondary.GetSecondary(), nullptr);
}

}  // namespace
