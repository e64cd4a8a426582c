/*
 * Checks the configuration file model: parsing text into ordered sections of name and value nodes,
 * typed access to the values, saving, and the CIniFile layer with defaults. File tests write a
 * scratch file, load it and compare the whole model as one string, so the order and spelling of
 * sections and names count too. Section tests need no file and set text directly before reading it
 * back as a type. Names are looked up without regard to case throughout, while the spelling seen
 * first is the one kept.
 */
#include "tessal/engine/control_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

using tsl::CBasicConfigFileLoader;
using tsl::CBasicControlSection;
using tsl::CIniFile;
using tsl::ControlNode;

// The model as one text: "[section]" then "name=value;" per setting, sections joined by '|'.
std::wstring Dump(const CBasicConfigFileLoader& model) {
  // Goes by index rather than by name, so empty sections and nodes without a name show up as well.
  std::wstring out;
  for (std::size_t i = 0; i < model.GetSectionCount(); ++i) {
    const CBasicControlSection* s = model.GetSection(i);
    if (i) out += L"|";
    out += L"[" + s->GetName() + L"]";
    for (std::size_t j = 0; j < s->GetCount(); ++j)
      out += s->GetKeyName(j) + L"=" + s->GetValue(j) + L";";
  }
  return out;
}

class ControlFileTest : public ScratchDirTest {};

TEST_F(ControlFileTest, FileSyntax) {
  // Loading a file with text creates this section first, whether or not a setting belongs to it,
  // so it heads every expected model.
  const std::wstring noName = L"[*** No name section ---]";
  // A line is cut at each equals sign and empty pieces are dropped; it is a setting only if
  // exactly two pieces remain. So a==b leaves a and b, whereas a= leaves one piece and a=b=c
  // three, and both become a node with empty name and value. Trimming comes after the cut, which
  // is why a piece made of spaces still counts and ends up empty.
  const struct {
    const char* what;
    // A std::string rather than a plain pointer, because one case contains a NUL byte and needs
    // its explicit length of 12.
    std::string file;
    std::wstring model;
  } cases[] = {
      {"spaces around the equals sign", "Key = Value\n", noName + L"Key=Value;"},
      {"a tab after the equals sign stays", "Key =\tValue\n", noName + L"Key=\tValue;"},
      {"blanks and tabs around the line", " \t Key=Value \t \n", noName + L"Key=Value;"},
      {"a semicolon anywhere makes a comment", "a=1\nb=x;y\n; c=3\n", noName + L"a=1;"},
      {"a=b=c is a setting without name or value", "a=b=c\n", noName + L"=;"},
      {"a line without '='", "just text\n", noName + L"=;"},
      {"nothing after '='", "a=\n", noName + L"=;"},
      {"nothing before '='", "=b\n", noName + L"=;"},
      {"empty pieces between '=' are dropped", "a==b\n", noName + L"a=b;"},
      {"a value of spaces only is empty and the parse goes on", "a=   =\nb=2\n",
       noName + L"a=;b=2;"},
      {"a name of spaces only is empty and the parse goes on", "=   =v\nb=2\n",
       noName + L"=v;b=2;"},
      {"settings before the first header", "a=1\n[S]\nb=2\n", noName + L"a=1;|[S]b=2;"},
      {"a header in two cases continues one section with the first spelling",
       "[Sec]\na=1\n[other]\n[SEC]\nb=2\n", noName + L"|[Sec]a=1;b=2;|[other]"},
      {"names differing in case leave one node, first spelling, second value",
       "Name=1\nNAME=2\nx=3\n", noName + L"Name=2;x=3;"},
      {"the text between the brackets is the name, untrimmed", "junk[ S ]more\nk=v\n",
       noName + L"|[ S ]k=v;"},
      {"']' before '[' is no header", "x]y[z\n", noName + L"=;"},
      {"an empty section name", "[]\nk=v\n", noName + L"|[]k=v;"},
      {"CR, LF and CR LF all end lines; empty lines vanish", "a=1\rb=2\r\n\r\n\nc=3",
       noName + L"a=1;b=2;c=3;"},
      {"the text ends at the first NUL byte", std::string("a=1\nb=2\0c=3\n", 12),
       noName + L"a=1;b=2;"},
      {"UTF-8 text", "[Orte]\nStadt=Z\xC3\xBCrich\n", noName + L"|[Orte]Stadt=Z\u00FCrich;"},
      {"the unnamed section's own header continues it", "a=1\n[*** No name section ---]\nb=2\n",
       noName + L"a=1;b=2;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CBasicConfigFileLoader model;
    const std::wstring path = Write("case.ini", c.file);
    ASSERT_TRUE(model.LoadControlFile(path, 0));
    EXPECT_EQ(Dump(model), c.model);
    EXPECT_EQ(model.GetFilePath(), path);
    EXPECT_TRUE(model.GetErrorText().empty());
  }
}

// A second load replaces the model instead of merging: section A from the first file must be gone.
TEST_F(ControlFileTest, LoadStartsFromEmpty) {
  CBasicConfigFileLoader model;
  ASSERT_TRUE(model.LoadControlFile(Write("a.ini", "[A]\nx=1\n"), 0));
  ASSERT_TRUE(model.LoadControlFile(Write("b.ini", "[B]\ny=2\n"), 0));
  EXPECT_EQ(Dump(model), L"[*** No name section ---]|[B]y=2;");
}

TEST_F(ControlFileTest, EmptyAndMissingFiles) {
  CBasicConfigFileLoader model;
  ASSERT_TRUE(model.LoadControlFile(Write("a.ini", "[A]\nx=1\n"), 0));
  const std::wstring empty = Write("empty.ini", "");
  // A file without content counts as a failed load. It also clears what was loaded before, and not
  // even the unnamed section remains.
  EXPECT_FALSE(model.LoadControlFile(empty, 0));
  EXPECT_EQ(model.GetSectionCount(), 0u);

  const std::wstring missing = PathOf("missing.ini");
  EXPECT_FALSE(model.LoadControlFile(missing, 0));
  EXPECT_EQ(model.GetSectionCount(), 0u);
  // Only the end of the message is compared, since the part before it is free to vary.
  const std::wstring tail = L"\nfile:" + missing;
  const std::wstring& error = model.GetErrorText();
  // Guards the subtraction below, which would wrap around for a shorter text, and requires some
  // message in front of the file name.
  ASSERT_GT(error.size(), tail.size());
  EXPECT_EQ(error.substr(error.size() - tail.size()), tail);
  // A failed load leaves no path behind, not even that of the file loaded successfully before.
  EXPECT_TRUE(model.GetFilePath().empty());

  EXPECT_FALSE(model.LoadControlFile(Dir(), 0));  // a folder
  EXPECT_FALSE(model.LoadControlFile(nullptr, 10, 0));
}

TEST_F(ControlFileTest, SavedTextAndRoundTrip) {
  CBasicConfigFileLoader model;
  ASSERT_TRUE(model.LoadControlFile(Write("in.ini", "top=1\n[One]\na=x y\n[Two]\n"), 0));
  const std::wstring out = PathOf("out.ini");
  ASSERT_TRUE(model.SaveControlFile(out));
  // The heading lines start with a semicolon, so loading drops them again and the round trip gives
  // the same model. Section Two is written although it has no settings.
  EXPECT_EQ(Read(out),
            "; Tessal configuration file\r\n;\r\n\r\n[*** No name section ---]\r\ntop=1"
            "\r\n\r\n[One]\r\na=x y\r\n\r\n[Two]\r\n");

  CBasicConfigFileLoader again;
  ASSERT_TRUE(again.LoadControlFile(out, 0));
  EXPECT_EQ(Dump(again), Dump(model));

  // Without settings the unnamed section is not written; the text form may leave the header.
  CBasicConfigFileLoader bare;
  bare.AddSection(tsl::kNoNameSection);
  bare.AddSection(L"S")->SetString(L"k", L"\u00E9");
  // ToString appends to what the string already holds, so the earlier text must still be in front.
  std::wstring text = L"before";
  ASSERT_TRUE(bare.ToString(text, false));
  EXPECT_EQ(text, L"before\r\n\r\n[S]\r\nk=\u00E9\r\n");
  ASSERT_TRUE(bare.SaveControlFile(out));
  EXPECT_EQ(Read(out), "; Tessal configuration file\r\n;\r\n\r\n[S]\r\nk=\xC3\xA9\r\n");

  // Saving does not create missing folders; it fails.
  EXPECT_FALSE(bare.SaveControlFile(PathOf("no/such/folder/x.ini")));
}

TEST(ControlSection, BooleansAndNumbers) {
  // Only some spellings count as true, and L"on" is not among them. Numbers are read from the
  // front: leading blanks are skipped and reading stops at the first character that does not fit,
  // so 2.5x is 2 as an integer and 2.5 as a double. An integer too large for 32 bits becomes
  // 2147483647, while the double keeps its size.
  CBasicControlSection s(L"S");
  const struct {
    const wchar_t* value;
    bool boolean;
    std::int32_t integer;
    double real;
  } cases[] = {
      {L"YES", true, 0, 0.0},
      {L"y", true, 0, 0.0},
      {L"1", true, 1, 1.0},
      {L"+", true, 0, 0.0},
      {L"True", true, 0, 0.0},
      {L"on", false, 0, 0.0},
      {L"no", false, 0, 0.0},
      {L"0", false, 0, 0.0},
      {L" 42abc", false, 42, 42.0},
      {L"-7", false, -7, -7.0},
      {L"2.5x", false, 2, 2.5},
      {L"", false, 0, 0.0},
      {L"99999999999", false, 2147483647, 99999999999.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << plat::WideToUtf8(c.value));
    s.SetString(L"k", c.value);
    // Asks with a capital K for a key stored in lower case, so the lookup without regard to case
    // is covered too.
    EXPECT_EQ(s.GetBool(L"K"), c.boolean);
    EXPECT_EQ(s.GetInt(L"k"), c.integer);
    EXPECT_DOUBLE_EQ(s.GetDouble(L"k"), c.real);
  }
  // Missing keys.
  EXPECT_FALSE(s.GetBool(L"none"));
  // A missing key cannot be told from a stored zero or empty text by its value; HasKey is what
  // makes the difference.
  EXPECT_EQ(s.GetInt(L"none"), 0);
  EXPECT_EQ(s.GetString(L"none"), L"");
  EXPECT_EQ(s.GetColor(L"none"), 0u);
  EXPECT_FALSE(s.HasKey(L"none"));

  s.SetInt64(L"big", -9000000000000LL);
  EXPECT_EQ(s.GetString(L"big"), L"-9000000000000");
  EXPECT_EQ(s.GetInt64(L"big"), -9000000000000LL);
  // The largest unsigned 64-bit value does not fit a signed one, so this would fail if the value
  // passed through the signed functions.
  s.SetUInt64(L"huge", 18446744073709551615ull);
  EXPECT_EQ(s.GetString(L"huge"), L"18446744073709551615");
  EXPECT_EQ(s.GetUInt64(L"huge"), 18446744073709551615ull);
  s.SetInt(L"flag", true);
  EXPECT_EQ(s.GetString(L"flag"), L"1");
  s.SetInt(L"flag", false);
  EXPECT_EQ(s.GetString(L"flag"), L"0");
  // Needs more than 32 bits, so it shows that SetInt does not narrow its argument.
  s.SetInt(L"long", 5000000000L);
  EXPECT_EQ(s.GetString(L"long"), L"5000000000");
  // Doubles are written with six decimals, so finer digits do not survive being stored.
  s.SetDouble(L"d", 1.5);
  EXPECT_EQ(s.GetString(L"d"), L"1.500000");
}

TEST(ControlSection, StructuredValues) {
  CBasicControlSection s(L"S");
  const std::int32_t three[] = {1, 2, 3};
  s.SetIntArray(L"arr", three, 3);
  // The array form puts a comma after each number and another between neighbours. Reading has to
  // skip the empty pieces, so three numbers come back and not more.
  EXPECT_EQ(s.GetString(L"arr"), L"1,,2,,3,");
  std::int32_t back[5] = {};
  EXPECT_EQ(s.GetIntArray(L"arr", back, 5), 3u);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 2);
  EXPECT_EQ(back[2], 3);
  // The last argument limits how many values are written, and the result is the number stored, not
  // the number available.
  EXPECT_EQ(s.GetIntArray(L"arr", back, 2), 2u);

  s.SetIntVector(L"vec", {4, -5, 6});
  EXPECT_EQ(s.GetString(L"vec"), L"4,-5,6");
  // Starts with old contents to show that the vector is replaced, not extended. For a missing key
  // it comes back empty.
  std::vector<std::int32_t> v{9, 9};
  EXPECT_EQ(s.GetIntVector(L"vec", v), (std::vector<std::int32_t>{4, -5, 6}));
  EXPECT_TRUE(s.GetIntVector(L"none", v).empty());

  s.SetRect(L"r", tsl::ControlRect{1, -2, 3, 4});
  EXPECT_EQ(s.GetString(L"r"), L"1,-2,3,4");
  tsl::ControlRect r = s.GetRect(L"r");
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.top, -2);
  EXPECT_EQ(r.right, 3);
  EXPECT_EQ(r.bottom, 4);
  // Numbers follow the C prefixes: 0x10 is 16 and 010 is octal, so 8.
  s.SetString(L"r", L"0x10 010;7");  // any one character separates; bottom missing
  r = s.GetRect(L"r");
  EXPECT_EQ(r.left, 16);
  EXPECT_EQ(r.top, 8);
  EXPECT_EQ(r.right, 7);
  EXPECT_EQ(r.bottom, 0);

  // The lowest byte is written first: 0x10, 0x20 and 0x30 become 16, 32 and 48.
  s.SetColor(L"c", 0x00302010u);
  EXPECT_EQ(s.GetString(L"c"), L"16,32,48");
  EXPECT_EQ(s.GetColor(L"c"), 0x00302010u);
  s.SetString(L"c", L"0xFF/1");
  // 0xFF fills the lowest byte and 1 the next; the missing third part counts as 0.
  EXPECT_EQ(s.GetColor(L"c"), 0x000001FFu);

  s.SetPoint(L"p", tsl::ControlPoint{7, -8});
  EXPECT_EQ(s.GetString(L"p"), L"7,-8");
  // Exactly one character is skipped between the numbers, and blanks may come before a number. In
  // "3, 4" the comma is skipped and then the blank. In "3 ,4" the blank is the skipped character,
  // the comma is no number, and the second value becomes 0.
  const struct {
    const wchar_t* text;
    std::int32_t x, y;
  } points[] = {{L"3, 4", 3, 4}, {L"3,4", 3, 4}, {L"3 ,4", 3, 0}, {L"x", 0, 0}, {L"5", 5, 0}};
  for (const auto& c : points) {
    s.SetString(L"p", c.text);
    // The three result types are filled from the same text, which checks that they all use the
    // same reading rules.
    tsl::ControlPoint p;
    tsl::ControlSize z;
    tsl::ControlPair q;
    s.GetPoint(L"p", p);
    s.GetPoint(L"p", z);
    s.GetPoint(L"p", q);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(z.cx, c.x);
    EXPECT_EQ(q.second, c.y);
  }
  s.SetPoint(L"size", tsl::ControlSize{640, 480});
  EXPECT_EQ(s.GetString(L"size"), L"640,480");
}

TEST(ControlSection, Dates) {
  CBasicControlSection s(L"S");
  // The value counts days from 1899-12-30, with the time as a fraction, so 06:00 adds 0.25. Before
  // that day the fraction counts away from zero: 1899-12-29 06:00 is day -1 with 0.25, giving
  // -1.25 and not -0.75. With slashes the month comes first, so 1/2/2000 is one day after January
  // 1, and 13/1/2000 is invalid rather than read the other way round.
  const struct {
    const wchar_t* text;
    bool valid;
    double value;
    bool hasTime;
  } cases[] = {
      {L"1899-12-30", true, 0.0, false},
      {L"2000-01-01", true, 36526.0, false},
      {L"2000-01-01 06:00", true, 36526.25, true},
      {L"2000-01-01T12:00:00", true, 36526.5, true},
      {L"1/2/2000", true, 36527.0, false},
      {L"1/1/2000 6:00 PM", true, 36526.75, true},
      {L"00:00", true, 0.0, true},  // a colon: a time of day, although the fraction is 0
      {L"1899-12-29 06:00", true, -1.25, true},
      {L"2001-02-29", false, 0.0, false},
      {L"13/1/2000", false, 0.0, false},
      {L"25:00", false, 0.0, false},
      {L"tomorrow", false, 0.0, false},
      {L"", false, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::WideToUtf8(c.text));
    s.SetString(L"d", c.text);
    const tsl::ControlDate d = s.GetDate(L"d");
    EXPECT_EQ(d.status == tsl::ControlDate::valid, c.valid);
    // The value is compared only for valid dates. hasTime is checked in every case and must be
    // false for an invalid text, even for 25:00 with its colon.
    if (c.valid) {
      EXPECT_DOUBLE_EQ(d.value, c.value);
    }
    EXPECT_EQ(d.hasTime, c.hasTime);
  }
}

TEST(ControlSection, NodesKeepTheirOrder) {
  CBasicControlSection s(L"S");
  s.SetString(L"a", L"1");
  s.SetString(L"b", L"2");
  ControlNode* last = s.SetNode(ControlNode(L"A", L"3"));  // replaces the value only
  ASSERT_NE(last, nullptr);
  // SetNode returns the last node of the list, not the one it changed, so callers must not take
  // the result for their own node.
  EXPECT_EQ(last->name, L"b");
  EXPECT_EQ(s.GetKeyName(0), L"a");
  EXPECT_EQ(s.GetString(L"a"), L"3");
  s.SetString(L"c", L"4");
  s.RemoveKey(L"B");
  ASSERT_EQ(s.GetCount(), 2u);
  // Removing b closes the gap, so c moves from index 2 to index 1. Stored indices do not survive a
  // removal.
  EXPECT_EQ(s.GetKeyName(1), L"c");
  EXPECT_EQ(s.GetKeyName(5), L"");
  EXPECT_EQ(s.GetNode(5), nullptr);
  EXPECT_EQ(s.FindNode(L"C")->value, L"4");

  CBasicControlSection copy(L"Copy");
  copy.SetString(L"old", L"x");
  // The flag decides about the name only: true keeps the target's own name, false takes the
  // source's. The earlier nodes are dropped, not merged.
  copy.CopyFrom(s, true);
  EXPECT_EQ(copy.GetName(), L"Copy");
  ASSERT_EQ(copy.GetCount(), 2u);
  EXPECT_FALSE(copy.HasKey(L"old"));
  copy.CopyFrom(s, false);
  EXPECT_EQ(copy.GetName(), L"S");
}

TEST(ControlFileModel, SectionsByPrefixAndMatching) {
  CBasicConfigFileLoader mine, theirs;
  for (const wchar_t* n : {L"Server1", L"Other", L"server2", L"Server3"})
    mine.AddSection(n)->SetString(L"Host", std::wstring(L"host-") + n);
  // Gives Server3 the host of server2 in capitals, as a second candidate for the matching below.
  mine.FindSection(L"server3")->SetString(L"Host", L"HOST-SERVER2");
  theirs.AddSection(L"SERVER_a")->SetString(L"host", L"host-server2");
  theirs.AddSection(L"Unrelated")->SetString(L"host", L"host-Server1");
  theirs.AddSection(L"serverB")->SetString(L"host", L"nowhere");

  std::vector<std::size_t> indices;
  EXPECT_EQ(mine.FindSectionsByPrefix(indices, L"SERVER"), (std::vector<std::size_t>{0, 2, 3}));
  std::vector<tsl::CControlSectionModel*> sections;
  EXPECT_EQ(mine.GetSectionsByPrefix(sections, L"serverX").size(), 0u);
  // An empty prefix fits every name, so all four sections are returned.
  EXPECT_EQ(mine.GetSectionsByPrefix(sections, L"").size(), 4u);

  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  // Sections pair up when both names start with the prefix and their hosts agree. Index 2 here and
  // index 0 there both hold host-server2. Unrelated shares its host with Server1, but its name
  // lacks the prefix, and Server3 adds no second pair.
  mine.MatchSections(pairs, theirs, L"server", L"HOST");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (std::pair<std::size_t, std::size_t>{2, 0}));  // first match only

  // Adding a name that exists in another case returns the existing section instead of a duplicate.
  EXPECT_EQ(mine.AddSection(L"OTHER"), mine.FindSection(L"Other"));
  mine.RemoveSection(L"other");
  ASSERT_EQ(mine.GetSectionCount(), 3u);
  // Sections behind the removed one move up, so server2 goes from index 2 to 1.
  EXPECT_EQ(mine.GetSection(1)->GetName(), L"server2");
  EXPECT_EQ(mine.GetSection(9), nullptr);
  mine.Clear();
  EXPECT_EQ(mine.GetSectionCount(), 0u);
}

TEST_F(ControlFileTest, IniFileZavazuors) {
  const std::wstring path = Write("t.ini", "[Main]\nOn=yes\nName=Value\n");
  CIniFile ini(path);
  ASSERT_TRUE(ini.LoadControlFile(path, 0));
  bool ok = false;
  // After the default come the required flag and a result flag. A missing value always yields the
  // default, and the result flag turns false only if the value was required.
  EXPECT_TRUE(ini.GetBool(L"main", L"on", false, true, &ok));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(ini.GetBool(L"Main", L"missing", true, false, &ok));
  EXPECT_TRUE(ok);  // not required
  EXPECT_FALSE(ini.GetBool(L"Main", L"missing", false, true, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(ini.GetString(L"Nowhere", L"Name", L"def", true, &ok), L"def");
  EXPECT_FALSE(ok);

  // A null section means the default section.
  EXPECT_EQ(ini.GetString(nullptr, L"Name", L"def"), L"def");
  ini.SetDefaultSection(L"MAIN");
  EXPECT_EQ(ini.GetString(nullptr, L"name", L"def"), L"Value");

  EXPECT_TRUE(ini.SetString(L"New", L"k", L"v"));
  EXPECT_TRUE(ini.SetBool(nullptr, L"Flag", true));
  // Save takes no path and writes back to the loaded file, which the second object then reads.
  ASSERT_TRUE(ini.Save());
  CIniFile back(path);
  ASSERT_TRUE(back.LoadControlFile(path, 0));
  // Flag was set through the null section and so landed in Main, behind the existing settings and
  // as 1, while the untouched On keeps its original yes. The new section follows at the end.
  EXPECT_EQ(Dump(back), L"[*** No name section ---]|[Main]On=yes;Name=Value;Flag=1;|[New]k=v;");
}

}  // namespace
