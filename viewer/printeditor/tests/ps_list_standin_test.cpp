// The presentation-state list's marks, buttons, Save and Delete over study parts the stand-in
// PACS keeps: hidden and shown on the server as the study's later start-up replies list them,
// a deleted state's GSPS twin hidden, a failed delete leaving the list as it was.
#include "viewer/printeditor/ps_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/model/study_envelope_faces.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/model/tests/standin_session.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

model_test::StandinPeer& Peer() {
  return model_test::StandinPeer::Get("zor_printeditor_pslist", STANDIN_LAUNCHER, PACS_STANDIN_PROGRAM,
                                      ZOR_SAMPLES_DIR, "part_test_hooks = yes\n");
}

class CStatePart : public CStudyPart {
 public:
  int GetKind() const override { return 1; }
  std::wstring GetName() const override { return L"state"; }
  std::wstring GetPartType() const override { return L"PresState"; }
  bool CanSave() const override { return true; }
};

// A listed state: a study part on the stand-in with the list's facts beside it.
class Entry : public IPSListEntry {
 public:
  Entry(int format, std::wstring key, std::vector<std::shared_ptr<IPSListEntry>>* study)
      : format_(format), key_(std::move(key)), study_(study) {
    part.SetStudyIdentity(L"CTPHANTOM", L"");
  }
  int GetDataFormat() const override { return format_; }
  bool HasStudy() const override { return true; }
  bool IsAlive() const override { return true; }
  std::wstring GetSortKey() const override { return key_; }
  bool IsHidden() const override { return part.IsHidden(); }
  bool CanToggleHidden() const override { return !part.GetObjectId().empty(); }
  bool MayExport() const override { return true; }
  bool HideOnServer(bool hide) override { return part.HideOnServer(hide); }
  bool DeleteOnServer() override { return part.DeleteOnServer(); }
  void DropFromStudy() override {
    study_->erase(std::remove_if(study_->begin(), study_->end(), [&](const auto& e) { return e.get() == this; }),
                  study_->end());
  }
  CStatePart part;

 private:
  int format_;
  std::wstring key_;
  std::vector<std::shared_ptr<IPSListEntry>>* study_;
};

class StandinStateList : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SilentMode = true;
    model_test::StandinPeer& peer = Peer();
    s_loaded = model_test::OpenStandinSession(peer);
  }
  void SetUp() override {
    ASSERT_FALSE(Peer().Value(L"port").empty()) << "no stand-in";
    ASSERT_TRUE(s_loaded);
  }

  // The "Hidden" value the study's start-up reply lists for the object id; "" when unlisted.
  static std::string ListedHidden(const std::wstring& objectId) {
    const fs::path out = Peer().dir / "startup.txt";
    const std::string url = "https://127.0.0.1:" + plat::WideToUtf8(Peer().Value(L"port")) + "/" +
                            plat::WideToUtf8(L"viewerstartup" + CResStore::GetLoadCtrl().sessionQuery) +
                            "study=CTPHANTOM";
    const int rc = std::system(("curl -s -f --noproxy '*' --cacert '" + plat::WideToUtf8(Peer().Value(L"cert")) +
                                "' -o '" + out.string() + "' '" + url + "'")
                                   .c_str());
    if (rc != 0) return "curl failed";
    const std::string text = model_test::StandinPeer::Slurp(out);
    const std::size_t at = text.find("ObjectID=" + plat::WideToUtf8(objectId) + "\r");
    const std::size_t at2 = at == std::string::npos ? text.find("ObjectID=" + plat::WideToUtf8(objectId) + "\n") : at;
    if (at2 == std::string::npos) return "";
    const std::size_t hidden = text.find("Hidden=", at2);
    if (hidden == std::string::npos) return "?";
    return text.substr(hidden + 7, text.find_first_of("\r\n", hidden) - hidden - 7);
  }
  static bool s_loaded;
};
bool StandinStateList::s_loaded = false;

}  // namespace

TEST_F(StandinStateList, HideShowSaveAndDeleteWithItsTwin) {
  std::vector<std::shared_ptr<IPSListEntry>> study;
  auto own = std::make_shared<Entry>(0, L"CTPHANTOM|REVIEW|reader|1", &study);
  auto twin = std::make_shared<Entry>(3, L"CTPHANTOM|REVIEW|reader|1", &study);
  auto other = std::make_shared<Entry>(0, L"CTPHANTOM|OTHER|reader|2", &study);
  auto unsaved = std::make_shared<Entry>(0, L"", &study);
  for (const auto& e : {own, twin, other}) ASSERT_TRUE(e->part.SaveFromServer(0));
  study = {own, twin, other, unsaved};
  CPSListState list([&](std::vector<std::shared_ptr<IPSListEntry>>& out) { out = study; });
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_EQ(ListedHidden(own->part.GetObjectId()), "false");

  // Marks: toggling twice is no change; a state without a server id cannot be toggled.
  EXPECT_FALSE(list.CanSave());
  EXPECT_TRUE(list.Toggle(0));
  EXPECT_TRUE(list.Toggle(2));
  EXPECT_TRUE(list.IsChanged(2));
  EXPECT_TRUE(list.Toggle(2));
  EXPECT_FALSE(list.IsChanged(2));
  EXPECT_FALSE(list.Toggle(3));
  EXPECT_EQ(list.GetHiddenChanges(), 1);
  EXPECT_TRUE(list.CanSave());
  ASSERT_TRUE(list.Save());
  EXPECT_EQ(list.GetHiddenChanges(), 0);
  EXPECT_FALSE(list.CanSave());
  EXPECT_TRUE(list.IsMarked(0));
  EXPECT_EQ(ListedHidden(own->part.GetObjectId()), "true");
  EXPECT_EQ(ListedHidden(other->part.GetObjectId()), "false");
  // Shown again.
  EXPECT_TRUE(list.Toggle(0));
  ASSERT_TRUE(list.Save());
  EXPECT_EQ(ListedHidden(own->part.GetObjectId()), "false");

  // Export: not for a state with a GSPS twin, nor for the twin itself.
  const struct {
    int row;
    bool exportable, deletable;
  } buttons[] = {{0, false, true}, {1, false, false}, {2, true, true}, {-1, false, false}};
  for (const auto& b : buttons) {
    list.Select(b.row);
    EXPECT_EQ(list.CanExport(), b.exportable) << b.row;
    EXPECT_EQ(list.CanDelete(), b.deletable) << b.row;
  }

  // Delete: the state goes from the server and the list; its twin is hidden.
  const std::wstring ownId = own->part.GetObjectId();
  list.Select(0);
  ASSERT_TRUE(list.Delete());
  EXPECT_EQ(ListedHidden(ownId), "") << "deleted parts are not listed";
  EXPECT_EQ(ListedHidden(twin->part.GetObjectId()), "true");
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetEntry(0), twin.get());
  EXPECT_EQ(list.GetSelected(), -1);

  // A failed delete (the id is no longer on the server) leaves the list as it was.
  other->part.SetObjectId(ownId);
  list.Select(1);
  EXPECT_FALSE(list.Delete());
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetSelected(), 1);
}
