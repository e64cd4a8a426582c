/*
 * Checks how the text of a loaded study file becomes merged key image sections and lists of
 * repositories and servers. Each test builds a CConfigFileLoader from literal text, runs the
 * parsing functions on it and compares the result. The merge returns plain pointers, some into the
 * loaded file and some into a vector the caller owns, so both must outlive the result. The second
 * test also changes the static load control.
 */
#include "viewer/model/study_file_sections.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"

namespace {

class CRegistry : public IPriorStudiesRegistry {
 public:
  // Entries are kept in call order and duplicates are not dropped, so the tests check order as
  // well as content.
  void AddRepository(const std::wstring& id, const std::wstring& status) override {
    repositories.emplace_back(id, status);
  }
  void AddServer(const SServerZavazuInfo& server) override { servers.push_back(server.server); }
  std::vector<std::pair<std::wstring, std::wstring>> repositories;
  std::vector<std::wstring> servers;
};

TEST(ModelStudyFileSections, KeyImageNotesMergeByIdentity) {
  CConfigFileLoader file;
  file.LoadControlMessage(
      L"[DICOMOBJ#1]\nTYPE=KIN\nCreationDate=3/4/2024 10:00:00 AM\nOwner=dr\nTitle=Of Interest\n"
      L"Images=a\n[DICOMOBJ#2]\nTYPE=KIN\nTitle=No owner\nImages=b\n"
      L"[DICOMOBJ#3]\nTYPE=KIN\nCreationDate=3/4/2024 10:00:00 AM\nOwner=dr\nTitle=Of Interest\n"
      L"Images=c\nExtra=x\n",
      false);
  std::vector<CBasicControlSection*> in = file.FindSections(L"DICOMOBJ#");
  ASSERT_EQ(in.size(), 3u);
  std::vector<std::unique_ptr<CControlSection>> owned;
  std::vector<CBasicControlSection*> out = MergeKeyObjectSections(in, L"1.2.3", owned);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], in[1]);  // the one without an owner stays alone, first
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(out[1], owned[0].get());
  EXPECT_EQ(out[1]->GetName(), L"DICOMOBJ#1");
  EXPECT_EQ(out[1]->GetData(L"Images", L""), L"a|c");
  // The first section has no Extra but still gets an empty place before the bar, which keeps the
  // parts in step with a|c.
  EXPECT_EQ(out[1]->GetData(L"Extra", L""), L"|x");
  EXPECT_EQ(out[1]->GetData(L"TYPE", L""), L"KIN|KIN");
  // Without a study text no identity is valid: nothing merges.
  std::vector<std::unique_ptr<CControlSection>> none;
  EXPECT_EQ(MergeKeyObjectSections(in, L"", none).size(), 3u);
  EXPECT_TRUE(none.empty());
}

TEST(ModelStudyFileSections, RepositoriesAndAssociatedServers) {
  SServerZavazuInfo own;
  own.server = L"pacs.example";
  CResStore::SetLoadCtrl(own);
  CConfigFileLoader file;
  file.LoadControlMessage(
      L"[ENTERPRISE]\nREPOSITORY_COUNT=3\n[REPOSITORY#1]\nSTATUS=1\nREPOSITORY_ID=A\n"
      L"[REPOSITORY#3]\nSTATUS=2\nREPOSITORY_ID=C\n[REPOSITORY#4]\nSTATUS=1\nREPOSITORY_ID=D\n"
      L"[Associated Servers]\n1=remote1\n2=\n3=remote2\n",
      false);
  CRegistry registry;
  ParseRepositories(file, registry);
  ParseAssociatedServers(file, registry);
  // Number 2 is a gap and is skipped; section 4 lies past REPOSITORY_COUNT=3, so D is left out.
  EXPECT_EQ(registry.repositories,
            (std::vector<std::pair<std::wstring, std::wstring>>{{L"A", L"1"}, {L"C", L"2"}}));
  // The load control's server comes first, and the empty entry 2 adds nothing.
  EXPECT_EQ(registry.servers, (std::vector<std::wstring>{L"pacs.example", L"remote1", L"remote2"}));
  // The static setting would otherwise outlast this test.
  CResStore::SetLoadCtrl(SServerZavazuInfo());
}

}  // namespace
