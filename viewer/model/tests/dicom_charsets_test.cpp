/*
 * Checks which DICOM character set terms belong to an interface language, and that names written
 * under those terms can be read by other software. The first test looks at the table and at the
 * element it fills; the second saves small files and lets the DCMTK command line tools, with iconv
 * as a fallback, decode them. Both set the language in the shared CTransEngine instance before
 * asking for the character set. The tools have to be on the path of the shell that std::system
 * starts.
 */
#include "viewer/model/dicom_charsets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "tessal/base/tests/scratch_dir.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/dicom_file.h"

namespace {

// A file that cannot be opened gives an empty string, so this can be used in failure messages
// without a check.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets the engine's primary language for one block and restores the old one in the destructor,
// which also runs when an ASSERT returns early.
struct LanguageScope {
  explicit LanguageScope(unsigned primary) {
    CTransEngine* e = CTransEngine::GetInstance();
    saved = e->primaryLanguage;
    e->primaryLanguage = static_cast<std::uint16_t>(primary);
  }
  ~LanguageScope() { CTransEngine::GetInstance()->primaryLanguage = saved; }
  std::uint16_t saved;
};

TEST(ModelDicomCharsets, TermsByPrimaryLanguage) {
  EXPECT_EQ(GetCharacterSetsForLanguage(0x0409), std::vector<std::wstring>{L"ISO_IR 100"});
  // Both ids have 9 in their low ten bits, the primary language, and differ only in the region.
  EXPECT_EQ(GetCharacterSetsForLanguage(0x0809), GetCharacterSetsForLanguage(0x0409));
  EXPECT_EQ(GetCharacterSetsForLanguage(17),
            (std::vector<std::wstring>{L"ISO 2022 IR 13", L"ISO 2022 IR 87", L"ISO 2022 IR 159"}));
  EXPECT_EQ(GetCharacterSetsForLanguage(512), std::vector<std::wstring>{L"ISO_IR 100"});
  // Language 99 follows the system default: 1037 is 0x040D, primary language 13, and gives the
  // Hebrew set. Under en_GB the list is empty, and the block below relies on that locale still
  // being set.
  plat::SetEnv("LC_ALL", "he_IL.UTF-8");
  EXPECT_EQ(GetSystemDefaultLanguageId(), 1037u);
  EXPECT_EQ(GetCharacterSetsForLanguage(99), std::vector<std::wstring>{L"ISO_IR 138"});
  plat::SetEnv("LC_ALL", "en_GB.UTF-8");
  EXPECT_TRUE(GetCharacterSetsForLanguage(99).empty());

  CDicomElement_String cs(0x00080005, L"", VR_CS);
  cs.SetText(L"ISO_IR 6");
  {
    LanguageScope scope(99);
    SetSpecificCharacterSet(cs);
    EXPECT_EQ(cs.GetText(nullptr), L"ISO_IR 6");
  }
  LanguageScope scope(17);
  SetSpecificCharacterSet(cs);
  // Several terms go into one element, separated by the backslash that DICOM uses between values.
  EXPECT_EQ(cs.GetText(nullptr), L"ISO 2022 IR 13\\ISO 2022 IR 87\\ISO 2022 IR 159");
}

// An object declaring the interface language's set, with a name in that language: DCMTK reads
// the name back as the same text once converted to UTF-8. (Sami and Greenlandic declare
// "ISO_IR 157", which is no DICOM term: neither the transcoders nor DCMTK know it.)
TEST(ModelDicomCharsets, NamesReadBackThroughDcmtk) {
  tsl_test::ScratchFolder dir("zor-model-charsets-");
  const struct {
    unsigned language;
    const wchar_t* name;
    const char* iconv = nullptr;  // where DCMTK refuses the set
  } cases[] = {
      {9, L"M\u00fcller^Hans"},
      {7, L"M\u00fcller^J\u00fcrgen"},
      {25, L"\u0418\u0432\u0430\u043d\u043e\u0432^\u0418\u0432\u0430\u043d"},
      {8, L"\u039b\u03ac\u03bc\u03c0\u03c1\u03bf\u03c2"},
      {13, L"\u05e9\u05e8\u05d5\u05df"},
      {5, L"Dvo\u0159\u00e1k^Anton\u00edn"},
      {17, L"\u5c71\u7530^\u592a\u90ce", "ISO-2022-JP-2"},
      {4, L"\u738b^\u5c0f\u4e1c"},
      {18, L"\uae40^\ucca0\uc218"},
      {1, L"\u0642\u0628\u0627\u0646\u064a"},
      {31, L"\u00c7a\u011flar"},
      {37, L"T\u00f5nis"},
  };
  for (const auto& c : cases) {
    // Must come before SetSpecificCharacterSet below, which takes its terms from this language and
    // replaces the ISO_IR 6 set first.
    LanguageScope scope(c.language);
    CDicomFile file;
    auto ts = std::make_unique<CDicomElement_String>(0x00020010, L"", VR_UI);
    ts->SetText(L"1.2.840.10008.1.2.1");
    file.AddElement(std::move(ts));
    auto sop = std::make_unique<CDicomElement_String>(0x00020002, L"", VR_UI);
    sop->SetText(L"1.2.840.10008.5.1.4.1.1.7");
    file.AddElement(std::move(sop));
    auto cs = std::make_unique<CDicomElement_String>(0x00080005, L"", VR_CS);
    cs->SetText(L"ISO_IR 6");
    SetSpecificCharacterSet(*cs);
    file.AddElement(std::move(cs));
    auto name = std::make_unique<CDicomElement_Name>(0x00100010, L"", VR_PN);
    name->SetText(c.name);
    file.AddElement(std::move(name));
    // Called once the group 0002 elements are in place, since the length covers them.
    file.UpdateMetaGroupLength();
    const std::string path = dir.File("lang" + std::to_string(c.language) + ".dcm");
    ASSERT_TRUE(file.SaveToPath(plat::Utf8ToWide(path))) << c.language;
    const std::string utf8 = path + ".utf8";
    const std::string out = path + ".txt";
    // The dump runs only if the conversion succeeded, so rc reports a failure of either tool.
    int rc = std::system(("dcmconv --convert-to-utf8 " + path + " " + utf8 + " 2>" + path +
                          ".err && dcmdump -q +P 0010,0010 " + utf8 + " > " + out)
                             .c_str());
    // The sed step keeps the raw bytes between the brackets and puts the brackets back, so the
    // search below works for both routes.
    if (rc != 0 && c.iconv) {
      // DCMTK refuses the set: its raw bytes through iconv.
      rc = std::system(("dcmdump -q +P 0010,0010 " + path +
                        " | sed 's/^[^[]*\\[\\(.*\\)\\].*$/[\\1]/' | iconv -f " + c.iconv +
                        " -t UTF-8 > " + out)
                           .c_str());
    }
    ASSERT_EQ(rc, 0) << c.language << ": " << Slurp(path + ".err");
    const std::string dumped = Slurp(out);
    // Searching with the brackets compares the whole value; a name with something added at either
    // end would not match.
    EXPECT_NE(dumped.find("[" + plat::WideToUtf8(c.name) + "]"), std::string::npos)
        << c.language << ": " << dumped;
  }
}

}  // namespace
