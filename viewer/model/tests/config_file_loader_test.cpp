/*
 * Drives the configuration loader through local files, edits in memory, cloning and saving, then
 * through a loader built for an HTTPS server. One loader object carries its content from step to
 * step, so later checks depend on the earlier edits. The last part feeds a permission object from
 * the server loader.
 */
#include "viewer/model/config_file_loader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/text.h"
#include "tessal/base/tests/scratch_dir.h"

namespace {

TEST(ModelConfigFileLoader, LocalFilesTextsAndTheResourceFace) {
  tsl_test::ScratchFolder dir("zor-model-cfl-");
  const std::string path = dir.File("a.std");
  std::ofstream(path) << "ProfileType=Group\n[General]\nName=x\n[Other]\nk=v\n";
  CConfigFileLoader loader;
  ASSERT_TRUE(loader.Load(plat::Utf8ToWide(path), false, 1));
  EXPECT_EQ(loader.GetSourceText(), plat::Utf8ToWide(path));
  EXPECT_EQ(loader.GetFolder(), plat::Utf8ToWide(dir.Path().string() + "/"));
  ASSERT_NE(loader.GetSection(L"general"), nullptr);
  EXPECT_EQ(loader.GetSection(L"missing"), nullptr);
  // Lines ahead of the first header land in the nameless section. Section and key names are found
  // whatever their case.
  EXPECT_EQ(loader.GetValue(Config::kNamelessSection, L"profiletype"), L"Group");
  EXPECT_EQ(loader.GetValue(L"GENERAL", L"Name"), L"x");
  EXPECT_FALSE(loader.GetValue(L"GENERAL", L"None").has_value());
  EXPECT_FALSE(loader.GetValue(L"None", L"Name").has_value());

  CControlSection* general = loader.GetSection(L"General");
  // The section pointer refers to the loader's own data, so the added line also shows up in the
  // clone and the saved file compared below.
  general->AddLine(L"Added", L"1");
  EXPECT_EQ(general->GetLineCount(), 2);
  EXPECT_TRUE(general->HasKey(L"added"));
  EXPECT_TRUE(general->IsMissing(L"gone"));

  EXPECT_TRUE(loader.SetValue(L"New", L"a", L"b"));
  loader.RemoveKey(L"Other", L"k");
  EXPECT_FALSE(loader.GetValue(L"Other", L"k").has_value());
  // Removing the key above took only the entry; the section itself is removed separately here.
  loader.RemoveSection(L"Other");
  EXPECT_FALSE(loader.HasSection(L"Other"));
  EXPECT_TRUE(loader.EnsureSection(L"General"));

  std::unique_ptr<CConfigFileLoader> clone = loader.Clone();
  EXPECT_EQ(clone->GetSourceText(), loader.GetSourceText());
  EXPECT_EQ(clone->SaveToText(), loader.SaveToText());
  ASSERT_NE(clone->GetSection(L"New"), nullptr);

  const std::string saved = dir.File("saved.std");
  ASSERT_TRUE(loader.Save(plat::Utf8ToWide(saved), 1));
  CConfigFileLoader reread;
  ASSERT_TRUE(reread.Load(plat::Utf8ToWide(saved), false, 1));
  EXPECT_EQ(reread.GetValue(L"New", L"a"), L"b");

  CConfigFileLoader missing;
  EXPECT_FALSE(missing.Load(L"/nonexistent/zor/x.std", false, 1));
  EXPECT_NE(missing.GetLastLoadError().find(L"\nfile:/nonexistent/zor/x.std"), std::wstring::npos);
  // An existing file without content also counts as a failed load, with a message of its own.
  std::ofstream(dir.File("empty.std")).close();
  EXPECT_FALSE(missing.Load(plat::Utf8ToWide(dir.File("empty.std")), false, 1));
  // A result of 0 from rfind with start 0 means that the message begins with this text.
  EXPECT_EQ(missing.GetLastLoadError().rfind(L"TraslateUTF8ToAnsi() is Failed \n(file:", 0), 0u);

  SServerZavazuInfo web;
  web.transportKind = TRANSPORT_HTTPS;
  CConfigFileLoader server(web);
  EXPECT_EQ(server.GetServerKind(), 3);
  EXPECT_FALSE(server.Load(L"default.lay", false, 1));
  EXPECT_EQ(server.GetLastLoadError(), L"Cannot get file cache\n(file:default.lay)");
  // Text given directly needs no cache, so it loads on the same loader whose file load has just
  // failed.
  ASSERT_TRUE(server.LoadControlMessage(L"[GENERAL]\nWrite to common=yes\n", false));
  EXPECT_EQ(server.GetSourceText(), L"[GENERAL]\nWrite to common=yes\n");
  // Over HTTPS a permission file without a profile type is refused.
  Config::SPermission permission;
  EXPECT_FALSE(permission.Load(&server));
  server.SetValue(Config::kNamelessSection, L"ProfileType", L"Private");
  EXPECT_TRUE(permission.Load(&server));
  EXPECT_TRUE(permission.CanWriteToCommon());
  server.Clear();
  EXPECT_EQ(server.GetSectionCount(), 0);
}

}  // namespace
