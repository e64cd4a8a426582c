// The control-file text format as the loader reads and writes it, its list helpers, raw
// serializers, copies, the resource loader and saver on local files, and the session's reading
// of its control file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "tessal/base/tests/scratch_dir.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/note_types.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/resource_services.h"
#include "viewer/model/session_info.h"

namespace {

// Reads in binary mode so that CR LF pairs and UTF-16 bytes arrive unchanged.
std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Saves into memory and returns the bytes, as UTF-8 or, with utf8 false, as UTF-16.
std::string SaveText(CConfigFileLoader& loader, bool utf8) {
  CControlMemFile file;
  EXPECT_TRUE(loader.Save(&file, utf8));
  return file.Bytes();
}

// Covers how single lines are split. An unclosed bracket makes the line a key without a value,
// text after a closed header is dropped, and only the first equals sign divides key from value, so
// k=a=b gives a=b. With ignoreComments true the semicolon loses its meaning and ;c becomes an
// ordinary key.
TEST(ModelControlFileFormat, LinesSectionsAndEntries) {
  struct Case {
    const wchar_t* text;
    bool ignoreComments;
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;  // null: no such entry
  } cases[] = {
      {L"a=1\n[S]\nb=2\n", false, L"*** No name section ---", L"a", L"1"},
      {L"[S] trailing text\nb=2\n", false, L"S", L"b", L"2"},
      {L"[Open\n", false, L"*** No name section ---", L"[Open", L""},
      {L"[S]\n  Key = one \r\n key=two\n", false, L"S", L"KEY", L"two"},
      {L"[S]\nnull=x\n", false, L"S", L"", L""},
      {L"[S]\n;c=d\n", false, L"S", L";c", nullptr},
      {L"[S]\n;c=d\n", true, L"S", L";c", L"d"},
      {L"[S]\nflag\n", false, L"S", L"flag", L""},
      {L"[S]\nk=a=b\n", false, L"S", L"k", L"a=b"},
  };
  for (const Case& c : cases) {
    CConfigFileLoader loader;
    ASSERT_TRUE(loader.LoadControlMessage(c.text, c.ignoreComments)) << plat::WideToUtf8(c.text);
    const std::optional<std::wstring> v = loader.GetValue(c.section, c.key);
    // A null value means the entry must be absent, which differs from an entry holding an empty
    // text.
    if (c.value)
      EXPECT_EQ(v, std::wstring(c.value)) << plat::WideToUtf8(c.text);
    else
      EXPECT_FALSE(v.has_value()) << plat::WideToUtf8(c.text);
  }
  // A repeated key keeps its first spelling and takes the later value.
  CConfigFileLoader loader;
  loader.LoadControlMessage(L"[S]\nKey=1\n KEY =2\n", false);
  // The assertion guards the pointer used in the next two checks.
  ASSERT_NE(loader.GetSection(L"S"), nullptr);
  EXPECT_EQ(loader.GetSection(L"S")->GetLineKey(0), L"Key");
  EXPECT_EQ(loader.GetSection(L"S")->GetLineCount(), 1);
}

// Fixes the saved layout to the byte: two comment lines, a blank line before each section, and a
// written header even for the nameless one. Keys come out sorted, so A precedes z although it was
// read after it.
TEST(ModelControlFileFormat, SavedBytesInUtf16AndUtf8) {
  CConfigFileLoader loader;
  loader.LoadControlMessage(L"first=1\n[B]\nz=\u00e9\nA=\n[Empty]\n", false);
  const std::string expected =
      "; ZOR configuration file\n;\n\n[*** No name section ---]\nfirst=1\n\n[B]\nA=\nz=\xc3\xa9\n"
      "\n[Empty]\n";
  EXPECT_EQ(SaveText(loader, true), expected);

  tsl_test::ScratchFolder dir("zor-model-format-");
  const std::string utf16 = SaveText(loader, false);
  std::ofstream(dir.File("u16.bin"), std::ios::binary) << utf16;
  plat::ProcessStart start;
  start.program = "sh";
  // The system's iconv decodes the UTF-16 output, so the check does not lean on the project's own
  // converter. Bare file names work because the process starts in the scratch folder.
  start.args = {L"-c", L"iconv -f UTF-16LE -t UTF-8 u16.bin > u8.txt"};
  start.directory = dir.Path();
  plat::Process iconv;
  ASSERT_EQ(iconv.Start(start), ERROR_SUCCESS);
  ASSERT_EQ(iconv.Wait(30000), WAIT_OBJECT_0);
  EXPECT_EQ(Slurp(dir.File("u8.txt")), expected);
  EXPECT_NE(utf16.substr(0, 2), std::string("\xff\xfe"));  // no byte-order mark

  // A round trip through UTF-8 gives the same sections back; an empty file changes nothing.
  CConfigFileLoader again;
  CControlMemFile file(SaveText(loader, true));
  ASSERT_TRUE(again.LoadControlFile(&file, false, true));
  EXPECT_EQ(SaveText(again, true), expected);
  // Loading from an empty file succeeds and keeps the sections already held, unlike the path-based
  // Load, which reports an empty file as failed.
  CControlMemFile empty;
  EXPECT_TRUE(again.LoadControlFile(&empty, false, true));
  EXPECT_EQ(SaveText(again, true), expected);

  // A local resource save writes UTF-8 with CR LF line ends, creating one missing folder level.
  const std::wstring path = dir.WFile("new/saved.lay");
  ASSERT_TRUE(loader.Save(path, false));
  // The expected file is the in-memory text with a carriage return put before each line feed.
  std::string crlf;
  for (char c : expected) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(Slurp(dir.File("new/saved.lay")), crlf);
  CConfigFileLoader reread;
  ASSERT_TRUE(reread.LoadControlFile(path, false, false));
  EXPECT_EQ(reread.GetValue(L"b", L"Z"), L"\u00e9");
  EXPECT_EQ(reread.GetName(), path);
}

// Two ways to store names in a section: a numbered list uses the position as key and the name as
// value, while a key list uses the name as key with an empty value.
TEST(ModelControlFileFormat, KeyAndNumberedLists) {
  CConfigFileLoader loader;
  std::vector<Config::SResourceId> names(3);
  names[0].escapedName = L"one";
  names[1].escapedName = L"two";
  names[2].escapedName = L"three";
  ASSERT_TRUE(loader.SetNumberedList(names, L"List"));
  // Positions are written with three digits and start at 0, so the third name is under 002.
  EXPECT_EQ(loader.GetValue(L"List", L"000"), L"one");
  EXPECT_EQ(loader.GetValue(L"List", L"002"), L"three");
  // An empty list is refused and the stored one stays, as the three names read back below show.
  // The key list accepts an empty one.
  EXPECT_FALSE(loader.SetNumberedList({}, L"List"));
  std::vector<Config::SResourceId> back;
  ASSERT_TRUE(loader.GetNumberedList(back, L"List"));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].escapedName, L"two");

  ASSERT_TRUE(loader.SetKeyList(names, L"Keys"));
  EXPECT_EQ(loader.GetValue(L"Keys", L"two"), L"");
  // A key may carry a name, an owner and a scope divided by commas. This one reads back as the
  // name mine with scope 1.
  loader.SetValue(L"Keys", L"mine,owner,1", L"");
  // Scope 7 is not accepted, so this key is left out of the list that is read.
  loader.SetValue(L"Keys", L"bad,owner,7", L"");
  // The vector still holds three names from above; a size of 4 shows that reading replaces its
  // content and does not append.
  ASSERT_TRUE(loader.GetKeyList(back, L"Keys"));
  ASSERT_EQ(back.size(), 4u);  // key order: mine, one, three, two
  EXPECT_EQ(back[0].escapedName, L"mine");
  EXPECT_EQ(back[0].scope, 1);
  EXPECT_TRUE(loader.SetKeyList({}, L"Keys"));
  EXPECT_FALSE(loader.GetKeyList(back, L"Missing"));
  EXPECT_FALSE(loader.GetNumberedList(back, L"Missing"));
}

// Keeps whatever the loader hands over as one text, which lets the test see exactly which part of
// a file reaches a serializer.
class CTextSerializer : public CConfigFileLoader::IRawSerializer {
 public:
  bool Save(CControlFileIO* file) override {
    const std::string bytes = Utf16Bytes(plat::WideToUtf16(text));
    return file->Write(bytes.data(), bytes.size());
  }
  // Takes all the bytes as UTF-16 without parsing and reports success even for an empty file.
  bool Load(CControlFileIO* file) override {
    std::string bytes;
    file->ReadAll(bytes);
    text = plat::Utf16ToWide(Utf16FromBytes(bytes));
    return true;
  }
  std::wstring text;
};

TEST(ModelControlFileFormat, RawSerializersSkipTheUploadHeaderAndCopiesTakeTheRawText) {
  CTextSerializer serializer;
  CConfigFileLoader loader;
  // The loader gets a plain pointer to a local object, so the serializer is declared first and
  // outlives it.
  loader.SetRawSerializer(&serializer);
  const std::wstring upload =
      CResStore::FormatResourceHeader(L"lexicon", true, L"1", L"x") + L"\nline one\nline two\n";
  CControlMemFile file(Utf16Bytes(plat::WideToUtf16(upload)));
  ASSERT_TRUE(loader.LoadControlFile(&file, false, false));
  EXPECT_EQ(serializer.text, L"line one\nline two\n");
  // With a serializer set the content goes there alone and no sections are built from it.
  EXPECT_EQ(loader.GetSectionCount(), 0);

  // A clone receives the raw content as a file of its own but not the serializer, while the source
  // loader holds no raw file.
  std::unique_ptr<CConfigFileLoader> copy = loader.Clone();
  ASSERT_NE(copy->GetRawFile(), nullptr);
  EXPECT_EQ(loader.GetRawFile(), nullptr);
  EXPECT_EQ(copy->GetRawSerializer(), nullptr);
  // Text without the mark that ends a header counts as all header, so nothing remains.
  EXPECT_EQ(CConfigFileLoader::SkipHeader(L"no mark\n"), L"");

  // Saving also goes through the serializer: the output is the bare text, with neither the upload
  // header nor the usual comment lines.
  CControlMemFile out;
  ASSERT_TRUE(loader.Save(&out, false));
  EXPECT_EQ(plat::Utf16ToWide(Utf16FromBytes(out.Bytes())), L"line one\nline two\n");
}

TEST(ModelControlFileFormat, ResourceLoaderAndSaverOnLocalFiles) {
  tsl_test::ScratchFolder dir("zor-model-res-");
  std::ofstream(dir.File("a.txt"), std::ios::binary) << "k=\xc3\xa9\n";
  SServerZavazuInfo local;
  CResourceLoader loader;
  loader.Load(&local, dir.WFile("a.txt"));
  ASSERT_NE(loader.GetCurrentFile(), nullptr);
  // The UTF-8 file is delivered as UTF-16 with the low byte first, so k=é and the line feed make 8
  // bytes. The explicit length keeps the zero bytes in the expected string.
  EXPECT_EQ(loader.GetCurrentFile()->Bytes(), std::string("k\0=\0\xe9\0\n\0", 8));
  EXPECT_TRUE(loader.GetErrorText().empty());

  // Kinds without a transport: the loader delivers nothing, the saver fails.
  SServerZavazuInfo archive;
  archive.transportKind = TRANSPORT_LOCAL_ARCHIVE;
  CResourceLoader none;
  none.Load(&archive, dir.WFile("a.txt"));
  EXPECT_EQ(none.GetCurrentFile(), nullptr);
  CResourceSaver unsupported(&archive, dir.WFile("b.txt"));
  EXPECT_FALSE(unsupported.Save());
  EXPECT_EQ(unsupported.GetErrorText().rfind(L"Function is not supported\n(file:", 0), 0u);
  // The failed save must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.File("b.txt")));

  EXPECT_TRUE(UsesFileRequest(SServerZavazuInfo()));  // version 2.5
  // The answer depends on version and resource type together. At 3.0 type 8 uses a file request
  // and the default type does not; at 3.1 type 8 no longer does, but type 2 does.
  SServerZavazuInfo v3;
  v3.majorVersion = 3;
  v3.minorVersion = 0;
  EXPECT_FALSE(UsesFileRequest(v3));
  v3.resourceType = 8;
  EXPECT_TRUE(UsesFileRequest(v3));
  v3.minorVersion = 1;
  EXPECT_FALSE(UsesFileRequest(v3));
  v3.resourceType = 2;
  EXPECT_TRUE(UsesFileRequest(v3));
}

// Building a loader from a descriptor rewrites its transport. The web kinds end as HTTP or HTTPS
// with mode 5, and a nonzero security level turns HTTP into HTTPS. HTTPS stays HTTPS even at level
// 0. The adaptor and local kinds keep their number and get mode 0 whatever the level.
TEST(ModelControlFileFormat, ConstructionKeepsASecureKindSecure) {
  struct Case {
    int kind;
    int security;
    int expectKind;
    int expectMode;
  } cases[] = {{TRANSPORT_HTTPS, 0, TRANSPORT_HTTPS, 5},
               {TRANSPORT_HTTP, 0, TRANSPORT_HTTP, 5},
               {TRANSPORT_HTTP, 1, TRANSPORT_HTTPS, 5},
               {TRANSPORT_TESSAL, 2, TRANSPORT_HTTPS, 5},
               {TRANSPORT_TESSAL_IIS, 0, TRANSPORT_HTTP, 5},
               {TRANSPORT_I5_ADAPTOR, 2, 6, 0},
               {TRANSPORT_LOCAL_FILES, 2, 0, 0}};
  for (const Case& c : cases) {
    // The level is a process-wide setting that the constructor consults, so it must be set before
    // the loader is made.
    SetWebSecurityLevel(c.security);
    SServerZavazuInfo info;
    info.transportKind = c.kind;
    // Starts as false to show that the constructor itself turns the flag on.
    info.firstFlag = false;
    CConfigFileLoader loader(info);
    EXPECT_EQ(loader.GetServerZavazuInfo().transportKind, c.expectKind)
        << c.kind << " " << c.security;
    EXPECT_EQ(loader.GetServerZavazuInfo().modeNumber, c.expectMode) << c.kind;
    EXPECT_TRUE(loader.GetServerZavazuInfo().firstFlag);
  }
  // Restores the level for tests that run later in the same process.
  SetWebSecurityLevel(0);
}

// The login splits at its colons into user, password and an optional institution; without a colon
// the whole text is the password. Spaces become %20. A server name ending in /web, with either
// slash and in any case, adds nat=true, but /web with no host before it does not.
TEST(ModelSessionInfo, LoginSplitAndQuery) {
  struct Case {
    const wchar_t* login;
    const wchar_t* server;
    const wchar_t* query;
  } cases[] = {
      {L"user:pw", L"host", L"?institution=&login=user&password=pw"},
      {L"user:pw:Clinic A", L"host", L"?institution=Clinic%20A&login=user&password=pw"},
      {L":pw", L"host", L"?institution=&login=&password=pw"},
      {L"pw only", L"host", L"?institution=&login=&password=pw%20only"},
      {L"u:p", L"host/web", L"?institution=&login=u&nat=true&password=p"},
      {L"u:p", L"host\\WEB", L"?institution=&login=u&nat=true&password=p"},
      {L"u:p", L"/web", L"?institution=&login=u&password=p"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SessionLoginQuery(c.login, c.server, false), c.query) << plat::WideToUtf8(c.login);
  // The last argument asks for nat=true even though the server name has no such ending.
  EXPECT_EQ(SessionLoginQuery(L"u:p", L"host", true), L"?institution=&login=u&nat=true&password=p");
}

// Feeds a session from two control files in turn, to check fallbacks, the time zone conversion and
// merging.
TEST(ModelSessionInfo, ReadsAccountAndServerTimeZone) {
  CConfigFileLoader file;
  file.LoadControlMessage(
      L"[Account]\nAccountName=jdoe\nSessionID=S1\nWebSessionID=W1\nEncryptedPSW=AB==\n"
      L"[Server Time Zone]\nOffset=-60\nStandardName=A very long standard time zone name "
      L"beyond 31\nStandardStart=265857024, 31170831\nDaylightOffset=-60\n",
      false);
  CSessionInfo session;
  EXPECT_FALSE(session.IsSessionLoaded());
  ASSERT_TRUE(session.LoadFromControlFile(file));
  EXPECT_TRUE(session.IsSessionLoaded());
  // No FullName is in the file, so the account name stands in for it until a later reply brings
  // one.
  EXPECT_EQ(session.GetFullName(), L"jdoe");
  EXPECT_EQ(session.GetEncryptedPassword(), L"AB==");
  const plat::TimeZoneInfo zone = session.GetTimeZone();
  EXPECT_EQ(zone.bias, -60);
  EXPECT_EQ(zone.daylightBias, -60);
  // The zone's name field has room for 31 characters and a terminator, so the longer name is cut
  // after the space that follows zone.
  EXPECT_EQ(std::wstring(zone.standardName), L"A very long standard time zone ");
  // The low and high halves of the file time of 2025-03-30 01:00.
  EXPECT_EQ(zone.standardDate.year, 2025);
  EXPECT_EQ(zone.standardDate.month, 3);
  EXPECT_EQ(zone.standardDate.day, 30);
  EXPECT_EQ(zone.standardDate.hour, 1);
  // A later reply replaces only the keys it holds.
  CConfigFileLoader later;
  later.LoadControlMessage(L"[Account]\nFullName=John Doe\n", false);
  session.LoadFromControlFile(later);
  EXPECT_EQ(session.GetFullName(), L"John Doe");
  EXPECT_EQ(session.GetSessionID(), L"S1");
  // The copy must also carry values that came with the first reply, not just those of the last
  // one.
  CSessionInfo copy(session);
  EXPECT_EQ(copy.GetWebSessionID(), L"W1");
}

TEST(ModelNoteTypes, NamesAndIndexes) {
  // Names match without regard to case. An unknown or null name gives 0, so 0 is no proof that a
  // name was recognised.
  EXPECT_EQ(NoteTypeFromName(L"fINAL rEPORT"), 4);
  EXPECT_EQ(NoteTypeFromName(L"Memo"), 0);
  EXPECT_EQ(NoteTypeFromName(nullptr), 0);
  EXPECT_EQ(NoteTypeName(7), L"Structured Report");
  // Index 7 has a name and 8 is past the end, which gives no value instead of an empty text.
  EXPECT_FALSE(NoteTypeName(8).has_value());
}

}  // namespace

namespace {

// Checks the service object that settings code uses, first with a server descriptor, where
// requests are texts, then with a local one, where settings pass through a file. The descriptor
// and the installed services are shared by the process, so their order of setting matters.
TEST(ModelResourceServices, TheSettingsFaceLoadsAndSavesThroughTheLoaders) {
  tsl_test::ScratchFolder dir("zor-model-services-");
  SServerZavazuInfo server;
  server.transportKind = TRANSPORT_HTTPS;
  server.majorVersion = 3;
  server.minorVersion = 0;
  CResStore::SetLoadCtrl(server);
  InstallResourceServices();
  Config::IResourceServices* services = Config::GetResourceServices();
  ASSERT_NE(services, nullptr);
  // Type 23 becomes def_done_but and type 21 permissions. A load request ends with a blank line; a
  // save request ends with the header mark. PROFILE_ANY leaves the ProfileType line out
  // altogether.
  EXPECT_EQ(services->FormatResourceRequestForType(L"default.def_done_but", 23, true, 1),
            L"ResourceType=def_done_but\nAction=LoadByName\nProfileType=1\n"
            L"ResourceName=default.def_done_but\n\n");
  EXPECT_EQ(services->FormatResourceRequestForType(L"x", 21, false, Config::PROFILE_ANY),
            L"ResourceType=permissions\nAction=SaveByName\nResourceName=x\nendHeaderMark\n");

  SServerZavazuInfo local;
  local.server = L"pacs";
  local.login = L"jdoe:secret";
  CResStore::SetLoadCtrl(local);
  // The user is the part of the login before the colon, and the web server is filled from the
  // server name, although neither field was set here.
  EXPECT_EQ(services->GetLoadCtrl().loginUser, L"jdoe");
  EXPECT_EQ(services->GetLoadCtrl().webServer, L"pacs");

  // A local descriptor: the request is a path.
  std::unique_ptr<Config::IResourceLoader> out =
      services->CreateControlFileLoader(23, dir.WFile("done.ini"), true);
  // A loader created with true as last argument counts as cached at once, so it can be filled
  // without loading a file that does not exist yet.
  ASSERT_TRUE(out->IsCached());
  Config::CDefaultDoneButton button;
  button.SetFlag(Config::CDefaultDoneButton::EXIT, true);
  ASSERT_TRUE(button.WriteToLoader(*out));
  ASSERT_TRUE(out->Save(dir.WFile("done.ini"), 0));
  std::unique_ptr<Config::IResourceLoader> in =
      services->CreateControlFileLoader(23, dir.WFile("done.ini"), false);
  // This loader was created with false and has to read the saved file before the button can take
  // its flags from it.
  ASSERT_TRUE(in->Load(dir.WFile("done.ini"), 0));
  Config::CDefaultDoneButton back;
  ASSERT_TRUE(back.ReadFromLoader(*in));
  EXPECT_TRUE(back.GetFlag(Config::CDefaultDoneButton::EXIT));
  // A flag that was never set must come back as false, so the round trip does not simply turn
  // everything on.
  EXPECT_FALSE(back.GetFlag(Config::CDefaultDoneButton::SAVE_PS));
  // Both process-wide settings are put back, so later tests do not meet this test's services or
  // descriptor.
  Config::SetResourceServices(nullptr);
  CResStore::SetLoadCtrl(SServerZavazuInfo());
}

}  // namespace
