// The default layout of a study without a server: the control-file cache under "default:"
// and the study identifier, the request forms of the transports and server levels, and the
// layout index.
#include <gtest/gtest.h>

#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/default_layout.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_services.h"
#include "viewer/model/study_layout_data.h"
#include "viewer/model/tests/study_envelope_doubles.h"

using namespace envelope_test;

namespace {

struct Faces {
  TestFactory factory;
  TestLayoutServices layouts;
};

// Series read from a study-file text into an envelope; the files stay for the program, as
// the series keep a pointer to theirs.
void AddSeries(CStudyEnvelope& envelope, const std::wstring& text, int count) {
  static std::vector<std::unique_ptr<CConfigFileLoader>> files;
  files.push_back(std::make_unique<CConfigFileLoader>());
  CConfigFileLoader& file = *files.back();
  file.LoadControlMessage(text, false);
  for (int s = 0; s < count; ++s) {
    auto series = std::make_unique<TestSeries>(&envelope, envelope.GetLoadControl());
    ASSERT_TRUE(series->ReadFromStudyFile(file, envelope, s, 0));
    envelope.AddSeries(std::move(series), false);
  }
}

}  // namespace

TEST(ModelStudyEnvelopeLayout, ACachedDefaultLayoutNeedsNoRequestAndNamesItself) {
  struct Case {
    const wchar_t* general;
    const wchar_t* name;
  };
  const Case cases[] = {
      {L"Human Name=Chest two up\nName=chest", L"Chest two up"},
      {L"Name=chest", L"chest"},
      {L"Other=1", L"default"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faces faces;
    CStudyEnvelope envelope;
    // The key under which the study's layout was cached, over the loader's own settings.
    std::unique_ptr<CConfigFileLoader> probe = CreateControlFileLoader(6, L"", true);
    const std::wstring studyId = envelope.GetStudyId();
    auto layout = std::make_unique<CConfigFileLoader>();
    layout->LoadControlMessage(L"[GENERAL]\n" + std::wstring(c.general) + L"\n", false);
    CCachedControlFileLoader holder;
    auto key = DefaultLayoutCacheKey(probe->GetServerZavazuInfo(), studyId);
    key.info.site = L"case" + std::to_wstring(n++);  // nothing else finds it
    CCachedControlFileLoader::SKey stored = key;
    holder.PutInCache(stored, std::move(layout));
    SServerZavazuInfo info = CResStore::GetLoadCtrl();
    const SServerZavazuInfo saved = info;
    info.site = key.info.site;
    CResStore::SetLoadCtrl(info);
    EXPECT_TRUE(envelope.LoadDefaultLayout(L"", 0, 1));
    CResStore::SetLoadCtrl(saved);
    EXPECT_EQ(envelope.GetDefaultLayoutName(), c.name);
    EXPECT_TRUE(envelope.IsDefaultLayoutLoaded(0));
    // No request was formed: the cached copy was read.
    EXPECT_TRUE(faces.layouts.m_requests.empty());
    EXPECT_EQ(faces.layouts.m_applied, 0);
    EXPECT_GE(faces.layouts.m_finalised, 1);
  }
}

TEST(ModelStudyEnvelopeLayout, RequestFormsOfTransportsAndServerLevels) {
  Faces faces;
  const std::wstring four = L"[SERIES#1]\nSeries Number=1\nModality=CT\n[SERIES#2]\nSeries Number=2\n"
                            L"[SERIES#3]\nSeries Number=3\nSpecial=1\n[SERIES#4]\nSeries Number=4\n";
  struct Case {
    int kind, level, minor;
    const wchar_t* name;
    std::wstring expected;
  };
  const SServerZavazuInfo saved = CResStore::GetLoadCtrl();
  SServerZavazuInfo server;
  server.transportKind = TRANSPORT_HTTP;
  server.majorVersion = 3;
  CResStore::SetLoadCtrl(server);
  const std::wstring chest = CResStore::FormatResourceRequestForType(6, false, Config::PROFILE_ANY, L"Chest");
  ASSERT_EQ(chest.rfind(L"ResourceType=lay\n", 0), 0u);
  const Case cases[] = {
      // An archive without a name asks for nothing.
      {1, 4, 0, L"", L""},
      {0, 2, 0, L"", L""},
      // Four displayable series, one special: three go into the request.
      {2, 2, 0, L"", L"&study_modality=CT&study_series=3"},
      {3, 3, 0, L"", L"&study_modality=CT&study_series=3"},
      // A named resource: a resource request from level 3, the name itself below.
      {2, 3, 0, L"Chest", chest},
      {2, 2, 0, L"Chest", L"Chest"},
      {2, 3, 0, L"ResourceType=lay\nResourceName=X\n", L"ResourceType=lay\nResourceName=X\n"},
      // A level-4 server without a recommendation gives no request.
      {2, 4, 0, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 100 + c.level * 10 + c.minor);
    SServerZavazuInfo info;
    info.transportKind = c.kind;
    info.majorVersion = c.level;
    info.minorVersion = c.minor;
    CStudyEnvelope envelope(info);
    AddSeries(envelope, four, 4);
    EXPECT_EQ(envelope.FormatLayoutRequest(c.name, 0, 0, 0), c.expected);
    EXPECT_EQ(envelope.FormatLayoutRequest(c.name, 1, 0, 0), L"");
  }
  CResStore::SetLoadCtrl(saved);
}

TEST(ModelStudyEnvelopeLayout, OnlyTheFirstLayoutIndexExists) {
  Faces faces;
  CStudyEnvelope envelope;
  EXPECT_EQ(envelope.GetLayoutData(1), nullptr);
  EXPECT_NE(envelope.GetLayoutData(0), nullptr);
  EXPECT_FALSE(envelope.LoadDefaultLayout(L"", 1, 0));
  EXPECT_FALSE(envelope.LoadLayoutVariant(L"", 1, 0));
  EXPECT_FALSE(envelope.LoadLayoutResource(L"", 1));
  EXPECT_FALSE(envelope.EnsureDefaultLayout(1, 0, false, false));
  EXPECT_FALSE(envelope.IsDefaultLayoutLoaded(1));
  EXPECT_EQ(envelope.GetCurrentPresentationState(1), nullptr);
}
