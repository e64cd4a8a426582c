// The prior-study lookups against the stand-in over HTTPS serving the history patient (four
// studies at four dates): by accession number, by study instance UID and in the list form with
// archive states and priors; failures shown once through a scripted prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/ui/prompt.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/model/tests/standin_session.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

// Both the suite setup and the tests come through here with the same name and paths, so request
// counts are read from the peer that served the lookups.
model_test::StandinPeer& Peer() {
  return model_test::StandinPeer::Get("zor_prior_lookup",
                                      fs::path(ZOR_TEST_DATA) / "standin_resources.py",
                                      PACS_STANDIN_PROGRAM, ZOR_HISTORY_DIR);
}

// folder -> study instance UID, from the history archive's manifest.
std::map<std::string, std::wstring> Uids() {
  std::map<std::string, std::wstring> out;
  // A manifest that cannot be opened gives no lines and so an empty map; the tests' at() calls
  // then throw and fail the test rather than look up an empty UID.
  std::ifstream in(fs::path(ZOR_HISTORY_DIR) / "MANIFEST.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string folder, modality, files, date, accession, uid;
    // The fields are split at white space and only the first and sixth are used, so a blank inside
    // an earlier field would shift the UID.
    fields >> folder >> modality >> files >> date >> accession >> uid;
    out[folder] = plat::Utf8ToWide(uid);
  }
  return out;
}

using Study = CResStore::SGetPriorsParams::SStudy;
// Reduces each study to its id and archive state, keeping the order, so one comparison checks
// content and order together.
std::vector<std::pair<std::wstring, int>> Flat(const std::vector<Study>& list) {
  std::vector<std::pair<std::wstring, int>> out;
  for (const Study& s : list) out.emplace_back(s.studyId, s.archiveState);
  return out;
}

class PriorLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Silent mode is the suite's normal state; a test that examines prompts turns it off and has
    // to turn it on again.
    SilentMode = true;
    model_test::StandinPeer& peer = Peer();
    s_loaded = model_test::OpenStandinSession(peer);
  }
  void SetUp() override {
    ASSERT_FALSE(Peer().Value(L"port").empty()) << "no stand-in";
    ASSERT_TRUE(s_loaded);
  }
  // Static because SetUpTestSuite runs before any fixture object exists; it stays false until the
  // session has opened.
  static bool s_loaded;
};
bool PriorLookup::s_loaded = false;

}  // namespace

TEST_F(PriorLookup, SingleLookupsByAccessionNumberAndUid) {
  model_test::StandinPeer& peer = Peer();
  EXPECT_EQ(CResStore::ZavazuionNumber2StudyId(L"ZH2023"),
            (std::vector<std::wstring>{L"HISTCT2023"}));
  // The two single lookups send different request lines: this one carries the session id in the
  // path and puts the action last, the UID lookup below has no session id there.
  EXPECT_EQ(peer.Count("/getpriors;jsessionid=***?exid=***&zavazuion=ZH2023&action=NCD"), 1)
      << peer.Log();
  // Throws if the manifest has no such folder; the check below also catches a line that is too
  // short to hold a UID.
  const std::wstring uid = Uids().at("HISTCR2022");
  ASSERT_FALSE(uid.empty());
  EXPECT_EQ(CResStore::StudyInstanceUID2StudyId(uid), (std::vector<std::wstring>{L"HISTCR2022"}));
  // The parameters in name order: action, exid, studyuid.
  EXPECT_EQ(peer.Count("/getpriors?action=NCD&exid=***&studyuid="), 1) << peer.Log();

  // Finding nothing shows nothing.
  SilentMode = false;
  {
    // The script collects the prompts raised while it is in scope, so an empty list shows that an
    // answer without studies is not treated as a failure.
    plat::ui::PromptScript script;
    EXPECT_TRUE(CResStore::ZavazuionNumber2StudyId(L"NOPE-1").empty());
    EXPECT_TRUE(CResStore::StudyInstanceUID2StudyId(L"1.2.3.4").empty());
    EXPECT_TRUE(script.Asked().empty());
  }
  SilentMode = true;
}

TEST_F(PriorLookup, TheListFormResolvesStudiesStatesAndPriors) {
  CResStore::SGetPriorsParams byAccession;
  // The kind says how ids are read: 1 as accession numbers, 2 as study instance UIDs, 0 as study
  // ids.
  byAccession.idKind = 1;
  byAccession.wantArchiveStatus = true;
  byAccession.wantPriors = true;
  byAccession.ids = {L"ZH2024"};
  ASSERT_TRUE(CResStore::Acc2NCDPriors(byAccession));
  EXPECT_EQ(Flat(byAccession.studies),
            (std::vector<std::pair<std::wstring, int>>{{L"HISTCT2024", 1}}));
  // The study asked for is not among its own priors, and the priors run from the newest to the
  // oldest.
  EXPECT_EQ(Flat(byAccession.priors),
            (std::vector<std::pair<std::wstring, int>>{
                {L"HISTCT2023", 1}, {L"HISTCR2022", 1}, {L"HISTMR2021", 1}}));
  // One state for the study found plus one for each of its three priors makes four.
  EXPECT_EQ(byAccession.states.size(), 4u);
  // Both wishes travel with the lookup in a single request: the three actions are joined by
  // commas, which appear percent-encoded as %2C.
  EXPECT_EQ(Peer().Count("action=NCD%2CAPRIORS%2CARCHIVE_STATUS&zavazuion=ZH2024"), 1)
      << Peer().Log();

  const auto uids = Uids();
  CResStore::SGetPriorsParams byUid;
  byUid.idKind = 2;
  // The older study is named first on purpose: the result has to follow the order of the ids, not
  // the dates.
  byUid.ids = {uids.at("HISTMR2021"), uids.at("HISTCT2023")};
  ASSERT_TRUE(CResStore::Acc2NCDPriors(byUid));
  EXPECT_EQ(Flat(byUid.studies),
            (std::vector<std::pair<std::wstring, int>>{{L"HISTMR2021", 1}, {L"HISTCT2023", 1}}));
  EXPECT_TRUE(byUid.priors.empty());

  // Study ids: put in the list first, kept in place, their states updated.
  CResStore::SGetPriorsParams byId;
  byId.idKind = 0;
  byId.wantArchiveStatus = true;
  byId.ids = {L"HISTCR2022"};
  ASSERT_TRUE(CResStore::Acc2NCDPriors(byId));
  EXPECT_EQ(Flat(byId.studies), (std::vector<std::pair<std::wstring, int>>{{L"HISTCR2022", 1}}));
  // The states are not limited to the ids asked for: only HISTCR2022 was requested, yet HISTMR2021
  // has an entry too.
  EXPECT_EQ(byId.states.count(L"HISTMR2021"), 1u);

  CResStore::SGetPriorsParams none;
  EXPECT_TRUE(CResStore::Acc2NCDPriors(none));  // nothing asked, nothing sent
}

TEST_F(PriorLookup, FailuresAreShownOnceWithTheirTexts) {
  SilentMode = false;
  CResStore::SGetPriorsParams missing;
  missing.idKind = 1;
  missing.ids = {L"NO-SUCH"};
  {
    plat::ui::PromptScript script;
    EXPECT_FALSE(CResStore::Acc2NCDPriors(missing));
    // ASSERT rather than EXPECT, because the next check indexes the first prompt.
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_NE(script.Asked()[0].text.find(L"Failed Translate Zavazuion Number to Study ID"),
              std::wstring::npos)
        << plat::WideToUtf8(script.Asked()[0].text);
  }
  {
    plat::ui::PromptScript script;
    // This silences only the prompt; the call still returns false, so the caller can tell that
    // nothing was found.
    missing.reportFailures = false;
    EXPECT_FALSE(CResStore::Acc2NCDPriors(missing));
    EXPECT_TRUE(script.Asked().empty());
  }
  // The load control is shared by all lookups, so the working one is kept here and put back at the
  // end for later tests.
  const SServerZavazuInfo saved = CResStore::GetLoadCtrl();
  SServerZavazuInfo closed = saved;
  // Only the server address changes. With nothing listening on that port the connection itself
  // fails, which, unlike an empty answer, is shown to the user.
  closed.server = L"127.0.0.1:1";
  CResStore::SetLoadCtrl(closed);
  {
    plat::ui::PromptScript script;
    EXPECT_TRUE(CResStore::ZavazuionNumber2StudyId(L"ZH2023").empty());
    EXPECT_TRUE(CResStore::StudyInstanceUID2StudyId(L"1.2.3").empty());
    // Two failed lookups give exactly two prompts in call order, each with the text of its own
    // lookup.
    const auto asked = script.Asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].text.find(L"Failed Translate Zavazuion Number to Study ID"),
              std::wstring::npos);
    EXPECT_NE(asked[1].text.find(L"Failed Translate Study Instance UID to Study NCD ID"),
              std::wstring::npos);
  }
  CResStore::SetLoadCtrl(saved);
  SilentMode = true;
}
