// The document server's settings: names by kind, the sealed password and its private key file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "viewer/cache/server_info.h"
#include "viewer/keyimages/document_server_settings.h"
#include "viewer/keyimages/tests/ps_support.h"
#include "viewer/model/res_store.h"

namespace fs = std::filesystem;

namespace {

// Keeps the last request and text in memory, so the test can look at what would have been sent.
class CSaver : public IServerResourceSaver {
 public:
  bool SaveResource(const std::wstring& r, const std::wstring& t) override {
    request = r;
    text = t;
    return true;
  }
  std::wstring request, text;
};

TEST(DocumentServerSettings, PasswordIsStoredSealedAndReadBothWays) {
  // The scratch directory becomes the configuration home, so the key file is created there and not
  // among the user's own settings.
  const fs::path dir = pstest::ScratchDir();
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  EXPECT_EQ(DocumentServerSettings(0).settingsName, L"dms_config");
  EXPECT_EQ(DocumentServerSettings(1).settingsName, L"kemo_config");
  // A kind other than the two known ones has no settings name.
  EXPECT_EQ(DocumentServerSettings(2).settingsName, L"");
  EXPECT_EQ(DocumentServerSettings(0).state, 0);

  // A version 3 server: the save goes as a resource header.
  SServerZavazuInfo server = CResStore::GetLoadCtrl();
  server.transportKind = TRANSPORT_HTTPS;
  server.majorVersion = 3;
  server.minorVersion = 1;
  CResStore::SetLoadCtrl(server);
  DocumentServerSettings settings(0);
  settings.serverAddress = L"dms.example";
  settings.serverPort = L"8443";
  settings.login = L"reader";
  settings.password = L"s3cr\u00e9t";
  CSaver saver;
  ASSERT_TRUE(settings.SaveServerSettings(&saver));
  EXPECT_NE(saver.request.find(L"ResourceName=dms_config"), std::wstring::npos) << saver.request;
  EXPECT_NE(saver.text.find(L"Server Address=dms.example"), std::wstring::npos) << saver.text;
  // Only the ASCII start of the password is searched for, so the check does not depend on how the
  // accented letter would be encoded.
  EXPECT_EQ(saver.text.find(L"s3cr"), std::wstring::npos) << saver.text;
  const std::size_t at = saver.text.find(L"Password=zseal1:");
  ASSERT_NE(at, std::wstring::npos) << saver.text;
  // Skips the nine characters of "Password=", so the sealed text keeps its prefix.
  std::wstring sealed = saver.text.substr(at + 9);
  sealed = sealed.substr(0, sealed.find_first_of(L"\r\n"));
  EXPECT_EQ(OpenServerPassword(sealed), settings.password);
  EXPECT_NE(SealServerPassword(settings.password), sealed);  // a new nonce each time
  // Text without the prefix is taken as an unsealed password and comes back unchanged.
  EXPECT_EQ(OpenServerPassword(L"plain-old"), L"plain-old");

  // A changed byte fails the tag; the key file is the user's alone.
  std::wstring tampered = sealed;
  // An A becomes B and any other character becomes A, so the text is certain to differ.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == L'A' ? L'B' : L'A';
  EXPECT_EQ(OpenServerPassword(tampered), L"");
  // Behind the prefix, text that cannot be opened gives an empty password, not the text itself.
  EXPECT_EQ(OpenServerPassword(L"zseal1:%%%"), L"");
  const fs::path key = dir / "zor" / "document_server.key";
  ASSERT_TRUE(fs::exists(key));
  EXPECT_EQ(fs::file_size(key), 32u);
  // The mask leaves out the owner's bits; none may be set for group or others.
  EXPECT_EQ(fs::status(key).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  ::unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(dir);
}

}  // namespace
