// Configuration, passwords, sessions, log masking and query decoding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "standin/config.h"
#include "standin/error.h"
#include "standin/reqlog.h"
#include "standin/service.h"
#include "standin/sessions.h"

using namespace standin;

// The text mixes both comment styles, keys with and without blanks around the equals sign, and a
// user section after the server section. The second argument is the directory that relative paths
// are joined to, so "arch" becomes "/base/arch" while the absolute key path stays as written.
TEST(StandinConfig, ReadsServerAndUsers) {
  const std::string hash = HashPassword("pw", 1000);
  const Config c = ParseConfig(
      "; comment\n# another\n[server]\narchive = arch\nbind=127.0.0.1\nhttp_port = 0\n"
      "https_port=8443\ncertificate = c.pem\nprivate_key=/abs/k.pem\n"
      "allow_password_over_http = yes\nsession_timeout = 0.5\nthreads = 3\n"
      "[user alice]\npassword = " +
          hash + "\nfull_name = Alice A\n",
      "/base");
  EXPECT_EQ(c.archive, "/base/arch");
  EXPECT_EQ(c.privateKey, "/abs/k.pem");
  EXPECT_EQ(c.httpPort, 0);
  EXPECT_EQ(c.httpsPort, 8443);
  EXPECT_TRUE(c.allowPasswordOverHttp);
  EXPECT_DOUBLE_EQ(c.sessionTimeoutSeconds, 0.5);
  EXPECT_EQ(c.threads, 3u);
  // This has to be an ASSERT: at() below would throw if the user were missing.
  ASSERT_EQ(c.users.count("alice"), 1u);
  EXPECT_EQ(c.users.at("alice").fullName, "Alice A");
  EXPECT_TRUE(VerifyPassword("pw", c.users.at("alice").password));
}

// Each text breaks one rule: a port above 65535, characters after a number, a negative timeout, a
// word that is neither yes nor no, an unknown key, an unclosed or unknown section, a key before
// the first section, a line without an equals sign, and a user whose password is unhashed or
// absent.
TEST(StandinConfig, RejectsMalformedLines) {
  const char* bad[] = {
      "[server]\nhttp_port = 70000\n",
      "[server]\nhttp_port = 80x\n",
      "[server]\nsession_timeout = -1\n",
      "[server]\nallow_password_over_http = maybe\n",
      "[server]\nunknown = 1\n",
      "[server\n",
      "[elsewhere]\n",
      "archive = x\n",
      "[server]\njust a line\n",
      "[user bob]\npassword = plain-text\n",  // a password must be stored hashed
      "[user bob]\n",
  };
  for (const char* text : bad) EXPECT_THROW(ParseConfig(text, "/"), Error) << text;
}

TEST(StandinConfig, WriteUserReplacesOnlyThatUser) {
  // The process id in the name keeps test runs that overlap from sharing a directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("standin-writeuser-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "c.ini";
  WriteUser(file, User{"a", "", "", HashPassword("one", 1000)});
  WriteUser(file, User{"b", "B", "", HashPassword("two", 1000)});
  // The third call meets a file that already holds both users, so it has to rewrite "a" and carry
  // "b" over.
  WriteUser(file, User{"a", "A again", "", HashPassword("three", 1000)});
  const Config c = LoadConfig(file);
  // Three writes but two users show that the section was replaced and not appended.
  ASSERT_EQ(c.users.size(), 2u);
  EXPECT_TRUE(VerifyPassword("three", c.users.at("a").password));
  EXPECT_FALSE(VerifyPassword("one", c.users.at("a").password));
  EXPECT_TRUE(VerifyPassword("two", c.users.at("b").password));
  // The file holds password hashes, so the read bit for others must be clear.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  std::filesystem::remove_all(dir);
}

TEST(StandinPassword, SaltedAndChecked) {
  const std::string a = HashPassword("secret", 1000), b = HashPassword("secret", 1000);
  EXPECT_NE(a, b);  // fresh salt each time
  EXPECT_EQ(a.find("secret"), std::string::npos);
  EXPECT_TRUE(VerifyPassword("secret", a));
  EXPECT_FALSE(VerifyPassword("Secret", a));
  EXPECT_FALSE(VerifyPassword("", a));
  // In order: an empty record, a missing field, an unknown scheme, a zero count with an empty last
  // field, a count that is no number, and a field that is not hexadecimal. VerifyPassword has to
  // answer false to them, since an exception would fail the test too.
  const char* broken[] = {"",
                          "pbkdf2-sha256$1000$00",
                          "md5$1000$00$00",
                          "pbkdf2-sha256$0$0011$",
                          "pbkdf2-sha256$x$0011$0011",
                          "pbkdf2-sha256$1000$zz$0011"};
  for (const char* r : broken) EXPECT_FALSE(VerifyPassword("secret", r)) << r;
}

TEST(StandinRandom, SessionIdsAreLongAndDistinct) {
  const std::string a = RandomHex(16), b = RandomHex(16);
  // Two hexadecimal digits for each of the 16 bytes.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(StandinSessions, FindsByEitherIdAndExpires) {
  SessionStore store(std::chrono::milliseconds(150));
  const Session s = store.Create("u");
  Session found;
  EXPECT_EQ(store.Find(s.sessionId, "", &found), SessionStore::Lookup::Ok);
  EXPECT_EQ(found.user, "u");
  EXPECT_EQ(store.Find("", s.webSessionId, &found), SessionStore::Lookup::Ok);
  EXPECT_EQ(store.Find("nope", "", &found), SessionStore::Lookup::Unknown);
  EXPECT_EQ(store.Find("", "", &found), SessionStore::Lookup::Unknown);
  // The wait is longer than the whole lifetime, so the session has run out even if a successful
  // lookup above had renewed it.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(store.Find(s.sessionId, "", &found), SessionStore::Lookup::Expired);
  // The second id must still report Expired after the first lookup has met the expired session, so
  // both ids have to be remembered.
  EXPECT_EQ(store.Find("", s.webSessionId, &found), SessionStore::Lookup::Expired);
  EXPECT_EQ(store.Count(), 0u);
}

// Six sessions are created under a limit of three. The oldest is pushed out and is then reported
// as Expired, not as Unknown. The lookup also passes a null result pointer.
TEST(StandinSessions, StaysBounded) {
  SessionStore store(std::chrono::minutes(1), 3);
  const Session first = store.Create("a");
  for (int i = 0; i < 5; ++i) store.Create("b");
  EXPECT_EQ(store.Count(), 3u);
  EXPECT_EQ(store.Find(first.sessionId, "", nullptr), SessionStore::Lookup::Expired);
}

TEST(StandinLog, MasksPasswordsAndSessionIds) {
  struct Row {
    const char* in;
    const char* out;
  };
  // Names and separators stay and just the values are masked, including the doubled ampersand and
  // the empty parameter. Names match in either case, a session id in the path ends at the question
  // mark, and a line break becomes a blank.
  const Row rows[] = {
      {"/viewerstartup?institution=&login=bob&password=hunter2&&study=CT1",
       "/viewerstartup?institution=&login=bob&password=***&&study=CT1"},
      {"/getimage;jsessionid=ABC?exid=DEF&url=a%2Fb",
       "/getimage;jsessionid=***?exid=***&url=a%2Fb"},
      {"/x?PASSWORD=p&EncryptedPSW=q&SessionID=r&token=t",
       "/x?PASSWORD=***&EncryptedPSW=***&SessionID=***&token=***"},
      {"/health", "/health"},
      {"/a?b", "/a?b"},
      {"/a?x=1\n2", "/a?x=1 2"},
  };
  for (const Row& r : rows) EXPECT_EQ(MaskTarget(r.in), r.out);
}

TEST(StandinQuery, DecodesEscapesAndCodePages) {
  // A plus sign means a blank but "%2B" means a real plus, so pluses cannot be translated after
  // the escapes are decoded.
  EXPECT_EQ(DecodeQueryValue("a%20b%2Bc+d"), "a b+c+d");
  EXPECT_EQ(DecodeQueryValue("%C3%A9"), "\xC3\xA9");            // UTF-8 stays
  EXPECT_EQ(DecodeQueryValue("%E9t%E9"), "\xC3\xA9t\xC3\xA9");  // Windows-1252 becomes UTF-8
  EXPECT_EQ(DecodeQueryValue("%80"), "\xE2\x82\xAC");           // the euro sign of Windows-1252
  // A percent sign without two hexadecimal digits after it is kept as text.
  EXPECT_EQ(DecodeQueryValue("100%"), "100%");
  EXPECT_EQ(DecodeQueryValue("%zz"), "%zz");
  // An escape that ends the value.
  EXPECT_EQ(DecodeQueryValue("a%2F"), "a/");
  EXPECT_EQ(DecodeQueryValue("%41%42"), "AB");
  EXPECT_EQ(DecodeQueryValue("ab%4"), "ab%4");
}

TEST(StandinLog, KeepsOneLinePerRequest) {
  const auto file =
      std::filesystem::temp_directory_path() / ("standin-log-" + std::to_string(getpid()) + ".log");
  {
    // The inner scope destroys the log before the file is read back.
    RequestLog log(file);
    // The line break inside the user name would make three lines in the file if it were written
    // raw.
    log.Write("GET /x 401 (login failed for user \"a\nforged 200 line\")");
    log.Write("second");
  }
  std::ifstream in(file);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) ++lines;
  EXPECT_EQ(lines, 2);
  std::filesystem::remove(file);
}
