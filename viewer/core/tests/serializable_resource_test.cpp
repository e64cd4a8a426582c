/*
 * Checks how resources are named, classified and identified, and how their scope and permissions
 * are loaded. The first tests cover plain lookups between names and numeric codes, then the
 * escaping, text form and equality of identities. The loading tests read from an in-memory control
 * file whose server kind decides where a scope may come from and whether it is required. Scope 5
 * runs through all of this as the value for no known scope. Trace output is redirected into a list
 * so that its wording can be checked.
 */
#include "viewer/core/serializable_resource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tessal/base/trace.h"
#include "viewer/core/resource_scopes.h"

namespace {

using namespace Config;

// A control file in memory (keys and sections compared as written; the tests use one case).
class MemoryFile : public IResourceFile {
 public:
  int kind = 0;
  std::wstring source;
  std::map<std::wstring, std::map<std::wstring, std::wstring>> sections;

  int GetServerKind() const override { return kind; }
  std::wstring GetSourceText() const override { return source; }
  bool HasSection(const std::wstring& s) const override { return sections.count(s) != 0; }
  std::optional<std::wstring> GetValue(const std::wstring& s,
                                       const std::wstring& k) const override {
    // Searches with find, since operator[] would add missing entries. No value for an absent
    // section or key stays distinct from a key that holds empty text.
    auto it = sections.find(s);
    if (it == sections.end()) return std::nullopt;
    auto kt = it->second.find(k);
    if (kt == it->second.end()) return std::nullopt;
    return kt->second;
  }
  bool EnsureSection(const std::wstring& s) override {
    // Indexing creates the section if it is absent and leaves the keys of an existing one alone.
    sections[s];
    return true;
  }
  bool SetValue(const std::wstring& s, const std::wstring& k, const std::wstring& v) override {
    sections[s][k] = v;
    return true;
  }
  void RemoveKey(const std::wstring& s, const std::wstring& k) override { sections[s].erase(k); }
  void RemoveSection(const std::wstring& s) override { sections.erase(s); }
};

class Resource : public CSerializableResource {
 public:
  bool Save(IResourceFile*) override { return true; }
};

// Kept in static storage because the log hook is a plain function pointer: the lambda installed
// below cannot capture the fixture.
std::vector<std::wstring>& Traces() {
  static std::vector<std::wstring> traces;
  return traces;
}

TEST(CoreResourceScopes, NamesAndPrefixes) {
  EXPECT_EQ(ResourceScopeName(0), L"System");
  EXPECT_EQ(ResourceScopeName(1), L"Private");
  EXPECT_EQ(ResourceScopeName(2), L"Group");
  EXPECT_EQ(ResourceScopeName(5), L"");
  EXPECT_EQ(ResourceScopeFromName(L"group"), 2);
  EXPECT_EQ(ResourceScopeFromName(L"PRIVATE"), 1);
  EXPECT_EQ(ResourceScopeFromName(L"system"), 0);
  // The name lookup needs the whole word, whereas the prefix lookup accepts a longer text that
  // begins with a scope name. "Priv" is shorter than "Private", so it matches neither way.
  EXPECT_EQ(ResourceScopeFromName(L"group_radiology"), 5);
  EXPECT_EQ(ResourceScopeFromPrefix(L"group_radiology"), 2);
  EXPECT_EQ(ResourceScopeFromPrefix(L"Systematic"), 0);
  EXPECT_EQ(ResourceScopeFromPrefix(L"Priv"), 5);
}

TEST(CoreResourceScopes, KindTableWalk) {
  const auto& table = ResourceKindTable();
  ASSERT_EQ(table.size(), 36u);
  int lay = 0;
  for (const auto& row : table) {
    if (std::wstring(row.name) == L"lay") ++lay;
    // A name finds its own code unless an earlier row's name is a prefix of it.
    const int found = ResourceKindFromName(row.name);
    // Codes 6 and 8 share the name "lay", and the lookup stops at the first row, so 8 maps to its
    // name but the name maps back to 6.
    if (row.code == 8)
      EXPECT_EQ(found, 6);
    else
      EXPECT_EQ(found, row.code) << row.name;
    EXPECT_EQ(ResourceKindName(row.code), row.name);
  }
  EXPECT_EQ(lay, 2);
  for (int missing : {0, 1, 4, 5, 15, 24, 38, 39, 40, 41, 46})
    EXPECT_EQ(ResourceKindName(missing), L"");
  // The table name has to be a prefix of the text, and the first matching row wins. "std" alone
  // gives 2, so the row for code 3 must be tried earlier, or this text would give 2 as well.
  EXPECT_EQ(ResourceKindFromName(L"std_doc_v2"), 3);
  EXPECT_EQ(ResourceKindFromName(L"std"), 2);
  EXPECT_EQ(ResourceKindFromName(L"LAY"), 6);
  EXPECT_EQ(ResourceKindFromName(L"zazevconfig.1"), 43);
  EXPECT_EQ(ResourceKindFromName(L"unknown"), -1);
  EXPECT_EQ(ResourceKindFromName(nullptr), -1);
  EXPECT_EQ(ResourceKindName(8), L"lay");
}

TEST(CoreResourceId, EscapingTable) {
  const struct {
    // An escaped character becomes a percent sign and four hex digits, so '=' (3D) turns into
    // %003D; the percent sign itself is doubled.
    const wchar_t *name, *escaped;
  } cases[] = {{L"A=B&C", L"A%003DB%0026C"},
               {L"100%", L"100%%"},
               {L"a\\b/c*d+e", L"a%005Cb%002Fc%002Ad%002Be"},
               {L"plain", L"plain"},
               {L"", L""}};
  for (const auto& c : cases) {
    SResourceId id;
    id.SetName(c.name);
    EXPECT_EQ(id.escapedName, c.escaped);
    SResourceId back;
    back.SetEscapedName(c.escaped);
    EXPECT_EQ(back.name, c.name);
  }
  // A percent sign with nothing after it is kept as it stands.
  EXPECT_EQ(UnescapeResourceName(L"end%"), L"end%");
  EXPECT_EQ(UnescapeResourceName(L"x%41"), L"x%41");  // too short for a code: copied
  SResourceId id(L"esc", 1, L"me");
  // The constructor's first argument is the escaped name; the plain name is not derived from it.
  EXPECT_EQ(id.name, L"");
  id.SetName(nullptr);
  EXPECT_TRUE(id.IsNameEmpty());
}

TEST(CoreResourceId, TextFormAndEquality) {
  SResourceId id;
  // The order is name, owner, scope.
  EXPECT_TRUE(id.FromText(L"MyLayout,radiology,2"));
  EXPECT_EQ(id.scope, 2);
  EXPECT_EQ(id.owner, L"radiology");
  EXPECT_EQ(id.name, L"MyLayout");
  EXPECT_EQ(id.ToText(true), L"MyLayout,radiology,2");
  EXPECT_EQ(id.ToText(false), L"MyLayout");

  SResourceId bad;
  EXPECT_FALSE(bad.FromText(L"MyLayout,radiology,7"));
  // Scope 7 is out of range, so the parse fails and leaves 5. A bare name, further down, is valid
  // and also leaves 5.
  EXPECT_EQ(bad.scope, 5);
  EXPECT_FALSE(bad.FromText(L"MyLayout,radiology,x"));
  EXPECT_FALSE(bad.FromText(L"MyLayout,radiology"));
  EXPECT_TRUE(bad.FromText(L"MyLayout"));
  EXPECT_EQ(bad.scope, 5);
  EXPECT_FALSE(bad.FromText(L""));

  SResourceId a(L"Name", 5, L"x"), b(L"NAME", 2, L"y");
  // Scope 5 on one side matches any scope and ignores the owner; names compare without case. With
  // two known scopes, the scopes must agree and so must the owners, again without case.
  EXPECT_TRUE(a == b);
  a.scope = 1;
  EXPECT_FALSE(a == b);
  a.scope = 2;
  a.owner = L"Y";
  EXPECT_TRUE(a == b);
  // The further field counts too: it alone makes two otherwise equal identities differ.
  a.further1 = L"f";
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(SResourceId(L"a", 5, L"") == SResourceId(L"b", 5, L""));
}

class CoreResourceLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    Traces().clear();
    // The exchange returns the hook that was installed before, which TearDown puts back so that
    // later tests do not write into this list.
    previous_ = LogOutputHook.exchange([](const wchar_t* text, int) { Traces().push_back(text); });
  }
  void TearDown() override { LogOutputHook.exchange(previous_); }
  LogOutputHookFn previous_ = nullptr;
};

TEST_F(CoreResourceLoad, ScopeCheckByServerKind) {
  const struct {
    int kind;
    // Kinds 0 and 1 load whatever the key says. Kinds 2, 3, 4, 7 and 8 take the scope from the
    // key, and the rows where it is missing or unknown fail. Kind 6 also searches the source text:
    // no mention there is accepted with scope 5, an unknown name is refused, and a key in the file
    // wins over the text.
    const wchar_t* profile;  // null: no key
    const wchar_t* source;
    bool ok;
    int scope;
  } cases[] = {
      {0, nullptr, L"", true, 5},
      {1, L"Bogus", L"", true, 5},
      {2, nullptr, L"", false, 5},
      {3, L"Group", L"", true, 2},
      {7, L"system", L"", true, 0},
      {8, L"x", L"", false, 5},
      {4, L"Private", L"", true, 1},
      {6, nullptr, L"a=b", true, 5},
      {6, nullptr, L"Load\nProfileType=Private\nName=x", true, 1},
      {6, nullptr, L"cmd?ProfileType=Group&x=1", true, 2},
      {6, nullptr, L"cmd?ProfileType=Nobody&x=1", false, 5},
      {6, L"System", L"ProfileType=Group", true, 0},
  };
  for (const auto& c : cases) {
    MemoryFile file;
    file.kind = c.kind;
    file.source = c.source;
    if (c.profile) file.SetValue(kNamelessSection, L"ProfileType", c.profile);
    Resource r;
    r.SetName(L"A=B");
    EXPECT_EQ(r.Load(&file), c.ok) << c.kind << " " << c.source;
    EXPECT_EQ(r.GetIdentity()->scope, c.scope) << c.kind << " " << c.source;
  }
  Resource r;
  // A null file is refused without a trace line; the three lines counted below come from the
  // failing rows of kinds 2, 8 and 6.
  EXPECT_FALSE(r.Load(nullptr));
  // Trace lines of the failing cases carry the name and the escaped name.
  ASSERT_EQ(Traces().size(), 3u);
  EXPECT_EQ(Traces()[0], L"Illegal profile type for A=B (A%003DB)\n");
}

TEST_F(CoreResourceLoad, PermissionsRoundTrip) {
  SPermission saved(true);
  saved.SetWriteToGroup(false);
  MemoryFile file;
  ASSERT_TRUE(saved.Save(&file));
  EXPECT_EQ(file.sections[L"GENERAL"][L"Write to common"], L"1");
  EXPECT_EQ(file.sections[L"GENERAL"][L"Write to group"], L"0");
  SPermission loaded;
  EXPECT_FALSE(loaded.IsLoaded());
  // An unloaded permission object already allows writing to the group, so the refusal after Load
  // can only come from the stored "0".
  EXPECT_TRUE(loaded.CanWriteToGroup());
  ASSERT_TRUE(loaded.Load(&file));
  EXPECT_TRUE(loaded.IsLoaded());
  EXPECT_TRUE(loaded.CanWriteToCommon());
  EXPECT_FALSE(loaded.CanWriteToGroup());

  for (const wchar_t* yes : {L"yes", L"Y", L"+", L"TRUE", L"1"}) EXPECT_TRUE(IsTrueText(yes));
  for (const wchar_t* no : {L"no", L"0", L"", L"2", L"on"}) EXPECT_FALSE(IsTrueText(no));

  MemoryFile empty;
  SPermission none(true);
  EXPECT_FALSE(none.Load(&empty));
  EXPECT_FALSE(none.IsLoaded());
  empty.kind = 2;
  // The section now exists, so its absence can no longer be the reason for the refusal.
  empty.EnsureSection(L"GENERAL");
  EXPECT_FALSE(none.Load(&empty));  // no scope over HTTP
}

}  // namespace
