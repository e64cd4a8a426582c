/*
 * Checks the way from received bytes to stored resources. Small listeners derived from the real
 * ones are fed blocks through Feed and expose what the base classes made of them: whole lines, the
 * text collected since the last opening tag, and the entries written to the cache. The storing
 * tests skip the receiving step and place a text directly as the current one, then look the stored
 * entry up in the cache again. KeyOf joins the two halves by turning a recorded entry into the key
 * it is found under.
 */
#include "viewer/series/request_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/core/resource_scopes.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/series/tests/reply_fixture.h"

namespace {

using seriestest::Feed;

// Keeps every line it is given.
struct LineRecorder : CRequestListener {
  // Takes the place of the base class's line handling, so tags have no effect here and each line
  // is kept as it was decoded.
  void OnLine(const std::wstring* line) override { lines.push_back(*line); }
  std::vector<std::wstring> lines;
};

TEST(RequestListener, LinesAreAssembledWholeWhateverTheBlocks) {
  struct Case {
    const char* what;
    std::vector<std::string> blocks;
    std::vector<std::wstring> lines;
  };
  // With the newline these are 9001 bytes, so at 128 per block the line is put together from 71
  // blocks.
  const std::string longLine(9000, 'x');
  const Case cases[] = {
      {"split after the carriage return", {"A\r", "\nB\n"}, {L"A", L"B"}},
      {"one block", {"A\r\nB\n"}, {L"A", L"B"}},
      {"blank lines give nothing", {"\r\n\r\n\nA\r\n\r\n"}, {L"A"}},
      {"a line over many blocks", {"ab", "c", "d\r", "\n"}, {L"abcd"}},
      {"an unfinished last line stays pending", {"A\nB"}, {L"A"}},
      {"UTF-8 split inside a character", {"\xC3", "\xA9t\xC3\xA9\n"}, {L"\u00e9t\u00e9"}},
      {"invalid UTF-8 gives no line", {"\xFF\xFE\nok\n"}, {L"ok"}},
  };
  for (const Case& c : cases) {
    // A fresh recorder per case, since an unfinished line stays pending and would run into the
    // next one.
    LineRecorder l;
    for (const std::string& b : c.blocks) ASSERT_TRUE(Feed(l, b, 128)) << c.what;
    EXPECT_EQ(l.lines, c.lines) << c.what;
  }
  LineRecorder l;
  ASSERT_TRUE(Feed(l, longLine + "\n", 128));
  ASSERT_EQ(l.lines.size(), 1u) << "a line longer than 8192 bytes is delivered whole";
  EXPECT_EQ(l.lines[0].size(), longLine.size());
}

TEST(RequestListener, ContentGoesAfterTheLastOpeningTagAndClosingTagsAreContent) {
  struct Probe : CRequestListener {
    // Says "none" as long as no opening tag has given the listener a text to collect into.
    std::wstring Text() const { return m_currentText ? *m_currentText : L"none"; }
  } p;
  // Blocks of 7 bytes cut through the tags as well as the content. The word before the first tag
  // has no text to go to, and <two> starts a new text, so "first" is absent from the result while
  // the closing tag stays as an ordinary line.
  ASSERT_TRUE(Feed(p, "dropped\n<one>\nfirst\n<two>\nsecond\n</two>\n", 7));
  EXPECT_EQ(p.Text(), L"second\n</two>\n");
}

TEST(RequestListener, ProfileScopeOfTagLines) {
  struct Case {
    const wchar_t* line;
    int scope;
  };
  // "Systematic" counts as the system scope, so the value is not compared as a whole word. An
  // unlisted value and a missing attribute both give the unknown scope.
  const Case cases[] = {
      {L"<lay ProfileType=Group>", Config::RESOURCE_SCOPE_GROUP},
      {L"<lay ProfileType=Private>", Config::RESOURCE_SCOPE_PRIVATE},
      {L"<lay ProfileType=Systematic>", Config::RESOURCE_SCOPE_SYSTEM},
      {L"<lay ProfileType=Other>", Config::RESOURCE_SCOPE_UNKNOWN},
      {L"<lay>", Config::RESOURCE_SCOPE_UNKNOWN},
  };
  for (const Case& c : cases) EXPECT_EQ(ProfileScopeOfLine(c.line), c.scope) << seriestest::N(c.line);
}

// Stores its current text, recording the entries written.
struct Storer : CResourceRequestListener {
  // Sets up the state that a received file would have left behind and stores it. The text is kept
  // in a member because m_currentText is a pointer and must not outlive what it points to.
  void Store(const std::wstring& text, int type, int scope, const wchar_t* name) {
    m_text = text;
    m_currentText = &m_text;
    m_profileType = type;
    m_profile.scope = scope;
    StoreResource(name);
  }
  void OnResourceStored(const SResourceEntry& e, const std::wstring& loaderName) override {
    entries.push_back(e);
    loaders.push_back(loaderName);
  }
  std::wstring m_text;
  std::vector<SResourceEntry> entries;
  std::vector<std::wstring> loaders;
};

// Builds the lookup key from the same fields that the entry was stored with; a difference in entry
// name, type, scope or profile name would miss the cached copy.
CCachedControlFileLoader::SKey KeyOf(const SResourceEntry& e) {
  CCachedControlFileLoader::SKey key;
  key.keyName = e.entryName;
  key.info = e.loadCtrl;
  key.resource.scope = e.profile.scope;
  key.resource.escapedName = e.profile.name;
  if (key.info.resourceType == 8) key.info.resourceType = 6;  // the cache keeps layouts as 6
  return key;
}

// One layout file gives two entries: one with an empty entry name and one named "default:" plus
// the whole study argument, including its "&series=2" part. Both carry the profile name read from
// the file.
TEST(ResourceRequestListener, LayoutsAreStoredUnderTheirNameAndTheStudysDefault) {
  Storer s;
  s.SetStudyArgument(L"CTPHANTOM&series=2");
  s.Store(L"[General]\nName=CT 2x2\n[Layout]\nRows=2\n", 8, Config::RESOURCE_SCOPE_PRIVATE, nullptr);
  ASSERT_EQ(s.entries.size(), 2u);
  EXPECT_EQ(s.entries[0].entryName, L"");
  EXPECT_EQ(s.entries[1].entryName, L"default:CTPHANTOM&series=2");
  for (const SResourceEntry& e : s.entries) {
    EXPECT_EQ(e.profile.name, L"CT 2x2");
    EXPECT_EQ(e.loadCtrl.resourceType, 8);
    auto copy = CCachedControlFileLoader::FindCachedCopy(KeyOf(e), false);
    ASSERT_TRUE(copy) << "the cache holds the entry";
    EXPECT_EQ(copy->GetName(), L"CT 2x2");
    CBasicControlSection* layout = copy->FindSection(L"Layout");
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->GetData(L"Rows", L""), L"2");
  }
}

TEST(ResourceRequestListener, NamesScopesAndUnparseableFiles) {
  Storer s;
  s.Store(L"[Keys]\nF1=help\n", 19, Config::RESOURCE_SCOPE_UNKNOWN, L"Passed.Name");
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(s.loaders[0], L"Passed.Name") << "a file without a Name keeps the passed name";
  EXPECT_EQ(s.entries[0].profile.name, L"Passed.Name");
  auto copy = CCachedControlFileLoader::FindCachedCopy(KeyOf(s.entries[0]), false);
  ASSERT_TRUE(copy);
  // The stored text had no [General] section, so the one found here was added while storing, with
  // the passed name as its human name.
  CBasicControlSection* general = copy->FindSection(L"General");
  ASSERT_TRUE(general);
  EXPECT_EQ(general->GetData(L"Human name", L""), L"Passed.Name");

  // The first line stands before any section header and so lands in the unnamed section. Its value
  // x is replaced by the text of the scope given to Store, here Group.
  s.Store(L"ProfileType=x\n[General]\nName=Scoped\n", 19, Config::RESOURCE_SCOPE_GROUP, nullptr);
  ASSERT_EQ(s.entries.size(), 2u);
  copy = CCachedControlFileLoader::FindCachedCopy(KeyOf(s.entries[1]), false);
  ASSERT_TRUE(copy);
  CBasicControlSection* unnamed = copy->FindSection(L"*** No name section ---");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->GetData(L"ProfileType", L""), L"Group");

  s.Store(L"", 19, Config::RESOURCE_SCOPE_UNKNOWN, L"Empty");
  // Still the two entries from before: one from the first text and one from the second.
  EXPECT_EQ(s.entries.size(), 2u) << "a text that does not parse is not stored";
}

}  // namespace
