// The priors list's column configuration: defaults with and without cross-enterprise display,
// stored lists read back, and lists of a wrong column count reset to their defaults.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "viewer/priors/ui/priors_list_cfg.h"

namespace {

// A control file's sections in memory.
class CMemFile : public Config::IResourceFile {
 public:
  int GetServerKind() const override { return 3; }
  std::wstring GetSourceText() const override { return L"test"; }
  bool HasSection(const std::wstring& s) const override { return sections.count(s) > 0; }
  // An absent section or key gives no value, while a key stored with an empty text gives that
  // empty text. The loading test tells the two apart. Looking up with find keeps a mere read from
  // creating the section.
  std::optional<std::wstring> GetValue(const std::wstring& s, const std::wstring& k) const override {
    auto it = sections.find(s);
    if (it == sections.end() || !it->second.count(k)) return std::nullopt;
    return it->second.at(k);
  }
  bool EnsureSection(const std::wstring& s) override {
    // Indexing the map creates the section if it is missing and leaves an existing one with its
    // keys.
    sections[s];
    return true;
  }
  bool SetValue(const std::wstring& s, const std::wstring& k, const std::wstring& v) override {
    sections[s][k] = v;
    return true;
  }
  // Removing a key from an absent section leaves an empty section behind, so HasSection is true
  // afterwards.
  void RemoveKey(const std::wstring& s, const std::wstring& k) override { sections[s].erase(k); }
  void RemoveSection(const std::wstring& s) override { sections.erase(s); }
  // Public so that a test can look at the stored texts directly.
  std::map<std::wstring, std::map<std::wstring, std::wstring>> sections;
};

// The forced setting is static and would carry over into later tests, so the destructor puts back
// -1, which forces neither state. It must be created before a configuration, whose constructor
// already picks its defaults by this setting.
struct RemoteSwitch {
  explicit RemoteSwitch(bool on) { CPriorsListCfg::SetRemoteStudiesForTest(on ? 1 : 0); }
  ~RemoteSwitch() { CPriorsListCfg::SetRemoteStudiesForTest(-1); }
};

// Cross-enterprise display adds two columns to both study lists, and the new study list is two
// longer than the other either way. The 240 wide column moves from index 5 to 7, so both added
// columns stand before it. The order and Halvorn lists do not change.
TEST(PriorsListCfg, DefaultsFollowCrossEnterpriseDisplay) {
  for (bool remote : {false, true}) {
    RemoteSwitch fix(remote);
    CPriorsListCfg cfg;
    EXPECT_EQ(cfg.studyWidths.widths.size(), remote ? 13u : 11u);
    EXPECT_EQ(cfg.newStudyWidths.widths.size(), remote ? 15u : 13u);
    EXPECT_EQ(cfg.orderWidths.widths.size(), 11u);
    EXPECT_EQ(cfg.halvornWidths.widths, (std::vector<int>{20, 60, 100, 100, 100, 240, 240, 50, 80, 80}));
    EXPECT_EQ(cfg.studyWidths.widths[remote ? 7 : 5], 240);
  }
}

TEST(PriorsListCfg, SaveWritesTheFourKeysAndLoadReadsThemBack) {
  RemoteSwitch fix(false);
  CPriorsListCfg cfg;
  // Three lists get a value that differs from the default, so the comparison after loading can't
  // be met by the defaults of the second object.
  cfg.studyWidths.widths[3] = 123;
  cfg.orderWidths.widths[0] = 7;
  cfg.halvornWidths.widths[9] = 99;
  CMemFile file;
  ASSERT_TRUE(cfg.Save(&file));
  EXPECT_EQ(file.sections[L"Column Width"][L"Study Column Width"], L"20,20,40,123,100,240,80,50,80,100,140");
  // Exactly four keys, one for each list.
  EXPECT_EQ(file.sections[L"Column Width"].size(), 4u);
  CPriorsListCfg back;
  ASSERT_TRUE(back.Load(&file));
  EXPECT_EQ(back.studyWidths.widths, cfg.studyWidths.widths);
  EXPECT_EQ(back.newStudyWidths.widths, cfg.newStudyWidths.widths);
  EXPECT_EQ(back.orderWidths.widths, cfg.orderWidths.widths);
  EXPECT_EQ(back.halvornWidths.widths, cfg.halvornWidths.widths);
}

// Each case starts from a file with valid study, order and Halvorn lists and replaces or removes
// one key. A missing or empty order list gets its defaults. A missing Halvorn list copies the
// study list, whose 11 widths do not match the 10 Halvorn columns, so the counts are then invalid.
// A wrong count in the order, Halvorn or study list is kept as read and found by HasValidCounts;
// one in the new study list does not make the counts invalid.
TEST(PriorsListCfg, AbsentAndEmptyListsGetTheirDefaultsAndWrongCountsAreFound) {
  RemoteSwitch fix(false);
  const std::wstring stored = L"21,21,41,101,101,241,81,51,81,101,141";  // 11 study columns
  const std::wstring halvorn = L"1,2,3,4,5,6,7,8,9,10";
  struct Case {
    const wchar_t* key;
    std::optional<std::wstring> value;
    bool orderDefault;
    bool halvornCopiesStudy;
    bool validCounts;
  } cases[] = {
      {L"Order Column Width", std::nullopt, true, false, true},
      {L"Order Column Width", L"", true, false, true},
      {L"Order Column Width", L"1,2,3", false, false, false},
      {L"Study Column Width In Halvorn Mode", std::nullopt, false, true, false},
      {L"Study Column Width In Halvorn Mode", L"5,5", false, false, false},
      {L"Study Column Width", L"1,2,3", false, false, false},
      {L"Study Column Width New", L"1,2", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.key) + L"=" + c.value.value_or(L"(absent)"));
    CMemFile file;
    file.SetValue(L"Column Width", L"Study Column Width", stored);
    file.SetValue(L"Column Width", L"Order Column Width", L"9,9,9,9,9,9,9,9,9,9,9");
    file.SetValue(L"Column Width", L"Study Column Width In Halvorn Mode", halvorn);
    // An absent value removes the key, which is not the same as storing an empty text.
    if (c.value)
      file.SetValue(L"Column Width", c.key, *c.value);
    else
      file.RemoveKey(L"Column Width", c.key);
    CPriorsListCfg cfg;
    ASSERT_TRUE(cfg.Load(&file));
    // The value is dereferenced only for the study key, whose case has one; the cases without a
    // value belong to other keys.
    EXPECT_EQ(WidthsToText(cfg.studyWidths.widths), std::wstring(c.key) == L"Study Column Width" ? *c.value : stored);
    EXPECT_EQ(cfg.orderWidths.widths == CPriorsListCfg::DefaultOrderWidths(), c.orderDefault);
    EXPECT_EQ(cfg.halvornWidths.widths == cfg.studyWidths.widths, c.halvornCopiesStudy);
    EXPECT_EQ(cfg.HasValidCounts(), c.validCounts);
  }
}

// The key exists, but in another section, and that is not searched. A null file gives false as
// well.
TEST(PriorsListCfg, WithoutTheSectionNothingIsRead) {
  CMemFile file;
  file.SetValue(L"Other", L"Study Column Width", L"1");
  CPriorsListCfg cfg;
  EXPECT_FALSE(cfg.Load(&file));
  EXPECT_FALSE(cfg.Load(nullptr));
}

// An entry that is no number becomes 0 and keeps its place, so the widths after it stay with their
// columns: "3,x,-4" gives 3, 0, -4. Negative widths pass through unchanged. An empty text gives no
// widths, not a single 0.
TEST(PriorsListCfg, WidthTexts) {
  EXPECT_EQ(WidthsFromText(L""), std::vector<int>{});
  EXPECT_EQ(WidthsFromText(L"3,x,-4"), (std::vector<int>{3, 0, -4}));
  EXPECT_EQ(WidthsToText({}), L"");
  EXPECT_EQ(WidthsToText({1, 22}), L"1,22");
}

}  // namespace
