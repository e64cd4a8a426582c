// Templates saved, listed, loaded and deleted through the stand-in's resource servlet over
// HTTPS (real libcurl), with the request texts recorded as the store sends them.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/annotations/template_manager.h"
#include "viewer/annotations/template_store.h"
#include "viewer/annotations/tests/template_doubles.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_services.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/model/tests/standin_session.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

// The peer's script is found under ZOR_MODEL_TEST_DATA and run with PACS_STANDIN_PROGRAM, so the
// build has to define both macros.
model_test::StandinPeer& Peer() {
  return model_test::StandinPeer::Get("zor_annotation_templates",
                                      fs::path(ZOR_MODEL_TEST_DATA) / "standin_resources.py",
                                      PACS_STANDIN_PROGRAM);
}

// The server store with every request text it sends written down.
class CRecordingStore : public IAnnotationTemplateStore {
 public:
  // Keeps only a reference: the wrapped store is not owned and has to outlive the recorder.
  explicit CRecordingStore(IAnnotationTemplateStore& inner) : m_inner(inner) {}
  // The interface passes arguments here, not a finished text, so the text is built again with
  // ListRequestText. It is noted before the call is passed on, so a list that fails is recorded
  // too.
  int LoadList(int type, const std::wstring& attributes, std::vector<SResData>& out,
               int scope) override {
    Note(ListRequestText(type, attributes, scope));
    return m_inner.LoadList(type, attributes, out, scope);
  }
  bool DeleteResource(const std::wstring& name, int type, int scope) override {
    Note(DeleteRequestText(name, type, scope));
    return m_inner.DeleteResource(name, type, scope);
  }
  // Saves and loads are recorded here, with the exact text the inner store returned. LoadFile and
  // SaveFile get that finished text back as their request and don't note it, or each save and load
  // would appear twice.
  std::wstring FormatRequest(int type, bool save, int scope, const std::wstring& name) override {
    const std::wstring text = m_inner.FormatRequest(type, save, scope, name);
    Note(text);
    return text;
  }
  std::unique_ptr<CConfigFileLoader> CreateLoader(int type) override {
    return m_inner.CreateLoader(type);
  }
  bool LoadFile(CConfigFileLoader& loader, const std::wstring& request) override {
    return m_inner.LoadFile(loader, request);
  }
  bool SaveFile(CConfigFileLoader& loader, const std::wstring& request) override {
    return m_inner.SaveFile(loader, request);
  }
  // Returns a copy made under the lock, so the caller can compare it while further calls come in.
  std::vector<std::wstring> Texts() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_texts;
  }

 private:
  // The lock allows a refresh to call the store on a different thread from the one that reads the
  // texts.
  void Note(const std::wstring& text) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_texts.push_back(text);
  }
  IAnnotationTemplateStore& m_inner;
  std::mutex m_lock;
  std::vector<std::wstring> m_texts;
};

TEST(TemplateStandin, SaveListLoadAndDeleteThroughTheResourceServlet) {
  model_test::StandinPeer& peer = Peer();
  ASSERT_FALSE(peer.Value(L"port").empty()) << "no stand-in";
  SilentMode = true;
  ASSERT_TRUE(model_test::OpenStandinSession(peer, 3));
  InstallResourceServices();
  annotation_test::RecordMessages();

  // The current store has to be fetched before the recorder is installed, so that the recorder
  // wraps the server store and not itself.
  CRecordingStore store(GetAnnotationTemplateStore());
  SetAnnotationTemplateStore(&store);
  using M = CAnnotationTemplateManager;
  M::AsyncRefresh();
  // The refresh runs asynchronously, so the count is meaningful only after this wait. One template
  // is expected although the peer's log, checked at the end, shows 0 listed: that one does not
  // come from the server.
  ASSERT_TRUE(M::WaitRefreshed(60000));
  EXPECT_EQ(M::GetCount(), 1);

  // The clone is changed, not the template that MakeMrTemplate returned.
  CAnnotationTemplateRef mine = MakeMrTemplate()->Clone();
  mine->SetName(L"CT Read");
  mine->SetModalities(L"CT;MR;");
  mine->GetHeaders().push_back(
      CAnnotationRef(new CAnnotation(9, 2, L"Arial", 18, 0x00FF00, 0, 10, true, false)));
  ASSERT_TRUE(M::SaveTemplate(mine.get()));
  // Reads the file the peer wrote, which checks the saved text without going through the manager's
  // own loading.
  const std::string stored =
      model_test::StandinPeer::Slurp(peer.Stored("an_template/System/CT Read"));
  EXPECT_NE(stored.find("[GENERAL]\nModality=CT;MR;\nName=CT Read\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("[header_0]"), std::string::npos);
  EXPECT_NE(stored.find("[ann_2_0_0]"), std::string::npos);

  // No refresh is asked for here, yet the count is 2: the expected texts below hold a second list
  // request between the save and the load.
  EXPECT_EQ(M::GetCount(), 2);
  EXPECT_EQ(M::GetName(0), L"CT Read");
  EXPECT_EQ(M::GetModalities(0), L"CT;MR;");
  EXPECT_EQ(M::GetTemplateNameForModality(2), L"CT Read");
  CAnnotationTemplateRef back = M::GetTemplate(L"CT Read");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetModalities(), L"CT;MR;");
  ASSERT_EQ(back->GetHeaders().size(), 1u);
  EXPECT_EQ(back->GetHeaders()[0]->GetFieldId(), 9);
  EXPECT_EQ(back->GetHeaders()[0]->GetTransparency(), 10);
  EXPECT_EQ(back->GetCell(0, 0)->size(), mine->GetCell(0, 0)->size());
  EXPECT_EQ(back->GetProfileType(), 0);

  // A true result alone would not prove the deletion, so the peer's file is looked up as well.
  EXPECT_TRUE(M::DeleteTemplate(L"CT Read"));
  EXPECT_FALSE(fs::exists(peer.Stored("an_template/System/CT Read")));
  M::Refresh();
  EXPECT_EQ(M::GetCount(), 1);

  const std::wstring list =
      L"ResourceType=an_template\nAction=LoadList\nProfileType=\n"
      L"ListAttributes=Name,Modality,ProfileType\n";
  // The whole vector is compared, so an extra, missing or reordered request fails the test. Note
  // the differing profile lines: empty in a list, 0 in a save, absent from a load, System in a
  // delete.
  const std::vector<std::wstring> expected = {
      list,
      L"ResourceType=an_template\nAction=SaveByName\nProfileType=0\nResourceName=CT Read\n"
      L"endHeaderMark\n",
      list,
      L"ResourceType=an_template\nAction=LoadByName\nResourceName=CT Read\n\n",
      L"ResourceType=an_template\nAction=Delete\nProfileType=System\nResourceName=CT Read\n",
      list};
  EXPECT_EQ(store.Texts(), expected);
  // Of the three lists, the first and the last find nothing; only the one after the save finds the
  // template.
  EXPECT_EQ(peer.Count("resource LoadList an_template \"\" (0 listed)"), 2) << peer.Log();
  EXPECT_EQ(peer.Count("resource LoadList an_template \"\" (1 listed)"), 1);
  EXPECT_EQ(peer.Count("resource SaveByName an_template \"CT Read\" profile System"), 1);
  EXPECT_EQ(peer.Count("resource LoadByName an_template \"CT Read\" (1 found)"), 1);
  EXPECT_EQ(peer.Count("resource Delete an_template \"CT Read\" profile System"), 1);
  // The recorder is a local of this test, so the installed pointer is cleared before the object
  // goes away.
  SetAnnotationTemplateStore(nullptr);
}

}  // namespace
