/*
 * Exercises the registry through its public calls, against real store files in a folder made for
 * each test. Many tests write values, make the store forget its tree and read the values back
 * through the text file, so both the in-memory and the saved form are checked. Later ones fork
 * writers, kill them in the middle of their work or damage the file, then check what the parent
 * process reads. The fixture points the process-wide store at the test's file and back again, so
 * tests within one process must not run at the same time.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/base/folders.h"

namespace fs = std::filesystem;
using namespace plat;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Gives each test an empty folder and a store file path inside it. The file itself doesn't exist
// until the test first changes something.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name together keep parallel test processes out of each other's folders.
    dir_ = TempDir() / ("zor-reg-" + std::to_string(::getpid()) + "-" + info->name());
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    store_ = dir_ / "registry.reg";
    reg::SetStoreFile(store_);
  }
  void TearDown() override {
    // Back to the default path before the folder goes, so the store doesn't keep pointing at a
    // deleted file.
    reg::SetStoreFile({});
    fs::remove_all(dir_);
  }
  // Makes the store read its file again, as a fresh process would.
  void Reload() {
    // Setting a path marks the tree as not loaded but leaves handles open, so tests go on using
    // theirs. Nothing is called between the two lines, so elsewhere.reg is neither read nor
    // created.
    reg::SetStoreFile(dir_ / "elsewhere.reg");
    reg::SetStoreFile(store_);
  }
  // Opens the key if it exists already. On failure the test goes on with a null handle, which
  // later calls answer with ERROR_INVALID_HANDLE.
  HKEY Create(HKEY parent, const wchar_t* path) {
    HKEY k = nullptr;
    EXPECT_EQ(reg::CreateKey(parent, path, &k), ERROR_SUCCESS) << path;
    return k;
  }
  // Binary mode, so comparisons see the exact bytes. A missing file reads as an empty string.
  static std::string Read(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_, store_;
};

// Asks for the size first and then reads into a buffer of exactly that size, the usual pair of
// calls. For an empty value b.data() may be null; the second call is then one more size query and
// succeeds as well.
Bytes Raw(HKEY k, const wchar_t* name, DWORD* type) {
  DWORD size = 0;
  EXPECT_EQ(reg::QueryValue(k, name, type, nullptr, &size), ERROR_SUCCESS) << name;
  Bytes b(size);
  EXPECT_EQ(reg::QueryValue(k, name, type, b.data(), &size), ERROR_SUCCESS) << name;
  return b;
}

TEST_F(Registry, KeysAreCaseInsensitiveAndKeepTheirCase) {
  HKEY k = nullptr;
  DWORD disp = 0;
  // The trailing separator is allowed and doesn't add an empty name.
  ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, L"Software\\Maker\\Product\\Section\\", &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  EXPECT_EQ(reg::SetString(k, L"Calibration", L"1.500000"), ERROR_SUCCESS);
  EXPECT_EQ(reg::CloseKey(k), ERROR_SUCCESS);
  // This key came into being on the way to the longer path above, so it is opened, not created,
  // although the case differs.
  ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, L"SOFTWARE\\maker", &k, &disp), ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  std::wstring name;
  EXPECT_EQ(reg::EnumKey(k, 0, &name), ERROR_SUCCESS);
  // The spelling is the one used at creation, not the upper or lower case used since.
  EXPECT_EQ(name, L"Product");
  reg::CloseKey(k);

  ASSERT_EQ(reg::OpenKey(HKEY_CURRENT_USER, L"software\\MAKER\\product\\SECTION", &k),
            ERROR_SUCCESS);
  std::wstring text;
  EXPECT_EQ(reg::GetString(k, L"CALIBRATION", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"1.500000");
  // Setting under another case replaces the value and keeps its first spelling.
  EXPECT_EQ(reg::SetString(k, L"calibration", L"2"), ERROR_SUCCESS);
  EXPECT_EQ(reg::EnumValue(k, 0, &name, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(name, L"Calibration");
  // Index 1 is past the end: the second write replaced the value and did not add another.
  EXPECT_EQ(reg::EnumValue(k, 1, &name, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  reg::CloseKey(k);

  // Letters beyond ASCII fold too.
  HKEY u = Create(HKEY_CURRENT_USER, L"Software\\\u00c9t\u00e9 \u0414\u043e\u043c");
  reg::CloseKey(u);
  EXPECT_EQ(reg::OpenKey(HKEY_CURRENT_USER, L"software\\\u00e9T\u00c9 \u0434\u041e\u041c", &u),
            ERROR_SUCCESS);
  reg::CloseKey(u);

  // The two roots are separate; the classes root is the machine's Software\Classes.
  EXPECT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, L"Software\\Maker", &k), ERROR_FILE_NOT_FOUND);
  HKEY c =
      Create(HKEY_CLASSES_ROOT, L"CLSID\\{6B462EB2-C09F-11d0-9AE7-0800098B24EE}\\LocalServer32");
  // A null name writes the default value; the empty name further down reads the same one.
  EXPECT_EQ(reg::SetString(c, nullptr, L"C:\\server.exe"), ERROR_SUCCESS);
  reg::CloseKey(c);
  // The key was created through the classes root and is found here through the machine root, so
  // both lead to the same tree.
  ASSERT_EQ(
      reg::OpenKey(
          HKEY_LOCAL_MACHINE,
          L"Software\\Classes\\CLSID\\{6B462EB2-C09F-11d0-9AE7-0800098B24EE}\\LocalServer32", &k),
      ERROR_SUCCESS);
  EXPECT_EQ(reg::GetString(k, L"", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"C:\\server.exe");
  reg::CloseKey(k);
}

TEST_F(Registry, ValuesReadBackExactly) {
  // Every possible byte value once, to show that binary data passes through the text format
  // unchanged.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // SetValue takes bytes as they are, so the table includes data that doesn't fit its type:
  // unterminated and odd-length strings, a two-byte REG_DWORD and a type number without a name.
  // All of it has to come back byte for byte.
  struct Case {
    const wchar_t* name;
    DWORD type;
    Bytes data;
  } cases[] = {
      {L"binary", REG_BINARY, all},
      {L"empty binary", REG_BINARY, {}},
      {L"sz", REG_SZ, {'a', 0, 'b', 0, 0, 0}},
      {L"sz with zero inside", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}},
      {L"sz unterminated", REG_SZ, {'a', 0, 'b'}},
      {L"sz empty data", REG_SZ, {}},
      {L"expand", REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}},
      {L"multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}},
      {L"multi doubled end", REG_MULTI_SZ, {0, 0, 0, 0}},
      {L"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {L"dword short", REG_DWORD, {1, 2}},
      {L"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0xFF}},
      {L"none", REG_NONE, {9}},
      {L"other type", 0x12345, {1, 2, 3}},
      {L"", REG_SZ, {'d', 0, 0, 0}},
  };
  HKEY k = Create(HKEY_LOCAL_MACHINE, L"Software\\Exact");
  for (const auto& c : cases)
    ASSERT_EQ(reg::SetValue(k, c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS)
        << c.name;
  // Without this the comparison would see the tree in memory and not what the file says.
  Reload();
  for (const auto& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(Raw(k, c.name, &type), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }

  // Typed access converts, and refuses other types.
  const std::wstring text = L"caf\u00e9 \u4e2d \U0001F600 \"q\" \\ \t";
  // The text mixes accented, Chinese and emoji characters with a quote, a backslash and a tab, so
  // both the UTF-16 conversion and the escaping in the file are put to work.
  ASSERT_EQ(reg::SetString(k, L"text", text), ERROR_SUCCESS);
  ASSERT_EQ(reg::SetString(k, L"path", L"%TEMP%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
  // The top bit is set, so a signed conversion on the way would show.
  ASSERT_EQ(reg::SetDword(k, L"d", 0xFFFFFFFEu), ERROR_SUCCESS);
  ASSERT_EQ(reg::SetQword(k, L"q", 0x0123456789ABCDEFull), ERROR_SUCCESS);
  ASSERT_EQ(reg::SetBinary(k, L"b", all.data(), all.size()), ERROR_SUCCESS);
  const std::vector<std::wstring> list = {L"one", L"t\u00e9o", L"\U0001F600"};
  ASSERT_EQ(reg::SetMultiString(k, L"m", list), ERROR_SUCCESS);
  ASSERT_EQ(reg::SetMultiString(k, L"m0", {}), ERROR_SUCCESS);
  Reload();
  std::wstring s;
  EXPECT_EQ(reg::GetString(k, L"text", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, text);
  EXPECT_EQ(reg::GetString(k, L"path", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, L"%TEMP%\\x");
  EXPECT_EQ(reg::GetString(k, L"sz with zero inside", &s), ERROR_SUCCESS);
  // The stored data goes on after the zero; GetString stops there, while Raw above still saw all
  // of it.
  EXPECT_EQ(s, L"a");
  DWORD type = 0;
  Bytes raw = Raw(k, L"text", &type);
  // text.size() counts the emoji once, but it takes two UTF-16 units: one more for that, one for
  // the terminator, times two bytes.
  EXPECT_EQ(raw.size(), (text.size() + 1 + 1) * 2);  // one character takes a surrogate pair
  EXPECT_EQ(raw[0], 'c');
  EXPECT_EQ(raw[1], 0);
  DWORD d = 0;
  EXPECT_EQ(reg::GetDword(k, L"d", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 0xFFFFFFFEu);
  std::uint64_t q = 0;
  EXPECT_EQ(reg::GetQword(k, L"q", &q), ERROR_SUCCESS);
  EXPECT_EQ(q, 0x0123456789ABCDEFull);
  // Stored lowest byte first, whatever the byte order of the machine.
  EXPECT_EQ(Raw(k, L"q", &type), (Bytes{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
  Bytes b;
  EXPECT_EQ(reg::GetBinary(k, L"b", &b), ERROR_SUCCESS);
  EXPECT_EQ(b, all);
  std::vector<std::wstring> got;
  EXPECT_EQ(reg::GetMultiString(k, L"m", &got), ERROR_SUCCESS);
  EXPECT_EQ(got, list);
  EXPECT_EQ(reg::GetMultiString(k, L"m0", &got), ERROR_SUCCESS);
  // `got` still held three members from the call before, so this also shows that the output is
  // cleared.
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(reg::GetMultiString(k, L"multi", &got), ERROR_SUCCESS);
  // Data written as raw bytes is split at its zeros: a 0 b c 0 0 gives two members, and the empty
  // third ends the list.
  EXPECT_EQ(got, (std::vector<std::wstring>{L"a", L"bc"}));
  reg::CloseKey(k);
}

TEST_F(Registry, SmallBuffersGetMoreData) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Buf");
  ASSERT_EQ(reg::SetString(k, L"s", L"hello"), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(reg::QueryValue(k, L"s", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Five letters and the terminator, two bytes each.
  EXPECT_EQ(size, 12u);
  char buf[32] = {};
  // One byte short. The call must refuse and put the size needed into `size`, not hand out a cut
  // string.
  size = 11;
  EXPECT_EQ(reg::QueryValue(k, L"s", nullptr, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  // A larger buffer is fine; `size` comes back as the bytes used, not the room offered.
  size = sizeof buf;
  EXPECT_EQ(reg::QueryValue(k, L"s", nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  // UTF-16LE written out byte by byte: each letter is followed by a zero, and the last two zeros
  // are the terminator.
  EXPECT_EQ(std::memcmp(buf, "h\0e\0l\0l\0o\0\0\0", 12), 0);
  std::wstring name;
  size = 3;
  // EnumValue follows the same size rules as QueryValue.
  EXPECT_EQ(reg::EnumValue(k, 0, &name, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(reg::QueryValue(k, L"s", nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  reg::CloseKey(k);
}

TEST_F(Registry, Enumeration) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Enum");
  // Created out of order and in mixed case, to tell sorting by folded names from sorting by
  // character codes.
  for (const wchar_t* n : {L"b", L"A", L"c", L"B2", L"a1"}) reg::CloseKey(Create(k, n));
  for (const wchar_t* n : {L"zeta", L"alpha", L"", L"Mid"}) reg::SetDword(k, n, 1);
  std::vector<std::wstring> keys, values;
  std::wstring name;
  DWORD i = 0;
  for (; reg::EnumKey(k, i, &name) == ERROR_SUCCESS; ++i) keys.push_back(name);
  EXPECT_EQ(reg::EnumKey(k, i, &name), ERROR_NO_MORE_ITEMS);
  // Case is ignored and a shorter name comes before a longer one starting with it. By character
  // codes, B2 would come before a1.
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"A", L"a1", L"b", L"B2", L"c"}));
  // `size` goes in as the room in the buffer and comes out as the bytes used, so the loop sets it
  // again before each further call.
  DWORD type = 0, data = 0, size = sizeof data;
  for (i = 0; reg::EnumValue(k, i, &name, &type, &data, &size) == ERROR_SUCCESS; ++i) {
    values.push_back(name);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, 1u);
    size = sizeof data;
  }
  // Values keep the order in which they were set, the default value with its empty name included.
  EXPECT_EQ(values, (std::vector<std::wstring>{L"zeta", L"alpha", L"", L"Mid"}));
  EXPECT_EQ(reg::EnumValue(k, 99, &name, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(reg::EnumKey(k, 0, nullptr), ERROR_INVALID_PARAMETER);
  // Key c exists from the loop above and is opened here; it has neither subkeys nor values, so
  // index 0 is already past the end.
  HKEY empty = Create(k, L"c");
  EXPECT_EQ(reg::EnumKey(empty, 0, &name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(reg::EnumValue(empty, 0, &name, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  reg::CloseKey(empty);
  reg::CloseKey(k);
}

TEST_F(Registry, Deleting) {
  // Creates Del, Inner and Deep in one call; the tests below take them apart from the bottom up.
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Del\\Inner\\Deep");
  HKEY del = Create(HKEY_CURRENT_USER, L"Software\\Del");
  reg::SetDword(k, L"v", 5);
  reg::SetDword(del, L"w", 6);
  EXPECT_EQ(reg::DeleteValue(k, L"v"), ERROR_SUCCESS);
  // The first call removed the value, so a second one has nothing to delete and says so.
  EXPECT_EQ(reg::DeleteValue(k, L"v"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::DeleteKey(del, L"Inner"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(reg::DeleteKey(del, L"Inner\\Deep"), ERROR_SUCCESS);
  EXPECT_EQ(reg::DeleteKey(del, L"Inner\\Deep"), ERROR_FILE_NOT_FOUND);
  // A handle of a deleted key answers so.
  DWORD d;
  EXPECT_EQ(reg::SetDword(k, L"v", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(reg::GetDword(k, L"v", &d), ERROR_KEY_DELETED);
  HKEY sub = nullptr;
  // Creating below a deleted key is refused; it must not bring the deleted parent back.
  EXPECT_EQ(reg::CreateKey(k, L"again", &sub), ERROR_KEY_DELETED);
  // The handle outlives its key and still has to be closed.
  EXPECT_EQ(reg::CloseKey(k), ERROR_SUCCESS);

  reg::CloseKey(Create(del, L"Inner\\A\\B"));
  // Goes through the root with a longer path, while `del` stays open on the key above and must
  // notice the change.
  EXPECT_EQ(reg::DeleteTree(HKEY_CURRENT_USER, L"Software\\Del\\Inner"), ERROR_SUCCESS);
  EXPECT_EQ(reg::OpenKey(del, L"Inner", &sub), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::DeleteTree(del, L"Inner"), ERROR_FILE_NOT_FOUND);
  reg::CloseKey(Create(del, L"X\\Y"));
  // An empty path empties the key itself.
  EXPECT_EQ(reg::DeleteTree(del, nullptr), ERROR_SUCCESS);
  std::wstring name;
  EXPECT_EQ(reg::EnumKey(del, 0, &name), ERROR_NO_MORE_ITEMS);
  // The value is missing, not the key: emptying a key leaves the key and its handles valid, so the
  // answer isn't ERROR_KEY_DELETED.
  EXPECT_EQ(reg::GetDword(del, L"w", &d), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::OpenKey(HKEY_CURRENT_USER, L"Software\\Del", &sub), ERROR_SUCCESS);
  reg::CloseKey(sub);
  reg::CloseKey(del);
}

TEST_F(Registry, BadInputGetsStatusCodes) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Bad");
  reg::SetString(k, L"s", L"x");
  // SetValue doesn't compare size and type, which makes it the way to store a REG_DWORD of two
  // bytes.
  reg::SetValue(k, L"short", REG_DWORD, "\x01\x02", 2);
  // Not null at the start, so the check after the table shows that failed calls cleared it.
  HKEY out = reinterpret_cast<HKEY>(1);
  DWORD d = 0;
  std::uint64_t q = 0;
  std::wstring s;
  Bytes b;
  std::vector<std::wstring> list;
  // Points at no object. The store must refuse it by looking in its handle table, because reading
  // through it would crash.
  HKEY bogus = reinterpret_cast<HKEY>(0x1234);
  // The calls run while the array is being filled, in the order written; the loop below just
  // compares the results. Each row names its case, so a failure can be told apart.
  struct Case {
    const char* what;
    DWORD got, want;
  } cases[] = {
      {"open missing", reg::OpenKey(HKEY_CURRENT_USER, L"Software\\Nope", &out),
       ERROR_FILE_NOT_FOUND},
      {"open without output", reg::OpenKey(HKEY_CURRENT_USER, L"Software", nullptr),
       ERROR_INVALID_PARAMETER},
      {"create without output", reg::CreateKey(HKEY_CURRENT_USER, L"Software", nullptr),
       ERROR_INVALID_PARAMETER},
      {"null handle", reg::OpenKey(nullptr, L"Software", &out), ERROR_INVALID_HANDLE},
      {"unknown handle", reg::GetDword(bogus, L"x", &d), ERROR_INVALID_HANDLE},
      {"close unknown", reg::CloseKey(bogus), ERROR_INVALID_HANDLE},
      {"empty element", reg::CreateKey(HKEY_CURRENT_USER, L"Software\\\\x", &out),
       ERROR_BAD_PATHNAME},
      {"leading separator", reg::OpenKey(HKEY_CURRENT_USER, L"\\Software", &out),
       ERROR_BAD_PATHNAME},
      {"separator only", reg::OpenKey(HKEY_CURRENT_USER, L"\\", &out), ERROR_BAD_PATHNAME},
      {"missing value", reg::GetString(k, L"nope", &s), ERROR_FILE_NOT_FOUND},
      {"missing default", reg::GetString(k, nullptr, &s), ERROR_FILE_NOT_FOUND},
      {"string as dword", reg::GetDword(k, L"s", &d), ERROR_UNSUPPORTED_TYPE},
      {"string as qword", reg::GetQword(k, L"s", &q), ERROR_UNSUPPORTED_TYPE},
      {"string as binary", reg::GetBinary(k, L"s", &b), ERROR_UNSUPPORTED_TYPE},
      {"string as list", reg::GetMultiString(k, L"s", &list), ERROR_UNSUPPORTED_TYPE},
      {"dword as string", reg::GetString(k, L"short", &s), ERROR_UNSUPPORTED_TYPE},
      {"short dword", reg::GetDword(k, L"short", &d), ERROR_DATATYPE_MISMATCH},
      {"no output", reg::GetDword(k, L"s", nullptr), ERROR_INVALID_PARAMETER},
      {"string of binary type", reg::SetString(k, L"x", L"y", REG_BINARY), ERROR_INVALID_PARAMETER},
      {"empty list member", reg::SetMultiString(k, L"x", {L"a", L""}), ERROR_INVALID_PARAMETER},
      {"null data", reg::SetValue(k, L"x", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER},
      {"null binary", reg::SetBinary(k, L"x", nullptr, 4), ERROR_INVALID_PARAMETER},
      {"delete without path", reg::DeleteKey(k, nullptr), ERROR_INVALID_PARAMETER},
      {"delete empty path", reg::DeleteKey(k, L""), ERROR_INVALID_PARAMETER},
      {"delete missing value", reg::DeleteValue(k, L"nope"), ERROR_FILE_NOT_FOUND},
      {"export nowhere", reg::ExportKey(k, dir_ / "no" / "such" / "dir.reg"), ERROR_PATH_NOT_FOUND},
      {"import missing", reg::ImportFile(dir_ / "none.reg"), ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // This holds because every call in the table that gets &out is meant to fail.
  EXPECT_EQ(out, nullptr);  // failed opens leave no handle
  // Null and empty value names are the default value; empty data is fine.
  EXPECT_EQ(reg::SetValue(k, nullptr, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(reg::GetBinary(k, L"", &b), ERROR_SUCCESS);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(reg::CloseKey(k), ERROR_SUCCESS);
  // The first close took the handle out of the table, so the second finds nothing to delete.
  EXPECT_EQ(reg::CloseKey(k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(reg::CloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(Registry, PredefinedKeysHaveTheSystemsValues) {
  // The constants are sign-extended to pointer width, so on a 64-bit system the upper half is all
  // ones; the cast to 32 bits compares the part that matters.
  EXPECT_EQ(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(HKEY_CLASSES_ROOT)),
            0x80000000u);
  EXPECT_EQ(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(HKEY_CURRENT_USER)),
            0x80000001u);
  EXPECT_EQ(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(HKEY_LOCAL_MACHINE)),
            0x80000002u);
  // One decimal digit for each constant: 1 + 20 + 300 + 4000. A wrong value in one of them changes
  // the sum.
  EXPECT_EQ(REG_SZ + REG_EXPAND_SZ * 10 + REG_BINARY * 100 + REG_DWORD * 1000, 4321u);
  EXPECT_EQ(REG_MULTI_SZ, 7u);
  EXPECT_EQ(REG_QWORD, 11u);
}

// Export and import.

void FillTricky(HKEY root) {
  // Fills Software\Trip with names and data that are hard to write as text. A failing ASSERT in
  // here leaves just this helper, not the test calling it.
  HKEY k = nullptr;
  ASSERT_EQ(reg::CreateKey(root, L"Software\\Trip", &k), ERROR_SUCCESS);
  reg::SetString(k, nullptr, L"default \"quoted\" \\ back");
  // The name contains the characters that give the file its structure, so it must be quoted and
  // escaped to be read back whole.
  reg::SetString(k, L"with \"quotes\" and \\ and = and ]", L"line1\nline2\ttab\x7f");
  reg::SetString(k, L"unicode \u00e9\u4e2d\U0001F600", L"\u00e9\u4e2d\U0001F600");
  reg::SetString(k, L"expand", L"%PATH%;x", REG_EXPAND_SZ);
  reg::SetString(k, L"empty", L"");
  reg::SetDword(k, L"dword", 42);
  reg::SetQword(k, L"qword", 0xFEDCBA9876543210ull);
  const std::uint8_t bin[] = {0, 1, 0x7F, 0x80, 0xFF};
  reg::SetBinary(k, L"binary", bin, sizeof bin);
  reg::SetBinary(k, L"empty binary", nullptr, 0);
  reg::SetMultiString(k, L"multi", {L"a", L"b c", L"\"d\""});
  reg::SetMultiString(k, L"empty multi", {});
  // Three bytes cannot be UTF-16 text, so the export has to fall back on plain bytes with the type
  // number, hex(1).
  reg::SetValue(k, L"odd sz", REG_SZ, "abc", 3);
  reg::SetValue(k, L"big type", 0xFFFFFFFFu, "\x01", 1);
  // Spelled as an array because the name contains control characters; the final 0 ends the string.
  const wchar_t control_name[] = {L'c', 1, L'\x1f', L'%', 0};
  reg::SetDword(k, control_name, 7);
  HKEY sub = nullptr;
  // Creates two keys. The names use %, braces and brackets, which have a meaning in section lines,
  // and the leaf has no values, so its section line is all that records it.
  reg::CreateKey(k, L"Sub % 50%{x}] [k]\\Empty leaf", &sub);
  reg::CloseKey(sub);
  // 0xD800 is half of a surrogate pair and not a character by itself. With the control characters
  // beside it, it checks that even such key names survive the file.
  const wchar_t odd_key[] = {L'k', 0x7F, L'\n', static_cast<wchar_t>(0xD800), 0};
  reg::CreateKey(k, odd_key, &sub);
  reg::SetDword(sub, L"in odd", 1);
  reg::CloseKey(sub);
  reg::CloseKey(k);
}

// A subtree flattened into rows of path, name, type and data. Comparing two of them also compares
// the order of keys and values.
struct Snapshot {
  std::vector<std::tuple<std::wstring, std::wstring, DWORD, Bytes>> items;
  bool operator==(const Snapshot&) const = default;
};

void Walk(HKEY k, const std::wstring& path, Snapshot* s) {
  std::wstring name;
  DWORD type;
  // Enumeration gives the name and Raw then reads the data by that name, so both ways of reaching
  // a value have to agree.
  for (DWORD i = 0; reg::EnumValue(k, i, &name, &type, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
    s->items.emplace_back(path, name, type, Raw(k, name.c_str(), &type));
  }
  // One row for the key itself; otherwise a lost key without values would go unnoticed.
  s->items.emplace_back(path, L"<key>", 0, Bytes());
  for (DWORD i = 0; reg::EnumKey(k, i, &name) == ERROR_SUCCESS; ++i) {
    HKEY sub = nullptr;
    // Opens the subkey by its enumerated name, which shows that even odd names can be used again
    // as a path.
    ASSERT_EQ(reg::OpenKey(k, name.c_str(), &sub), ERROR_SUCCESS);
    Walk(sub, path + L"\\" + name, s);
    reg::CloseKey(sub);
  }
}

Snapshot Take(HKEY root, const wchar_t* path) {
  HKEY k = nullptr;
  Snapshot s;
  // A missing key gives an empty snapshot, which the round-trip test uses to show that a key is
  // gone. An existing key gives at least its own row.
  if (reg::OpenKey(root, path, &k) != ERROR_SUCCESS) return s;
  Walk(k, path, &s);
  reg::CloseKey(k);
  return s;
}

TEST_F(Registry, ExportImportRoundTrip) {
  FillTricky(HKEY_CURRENT_USER);
  const Snapshot before = Take(HKEY_CURRENT_USER, L"Software\\Trip");
  // FillTricky makes 19 rows: 15 values and 4 keys. Without this check two empty snapshots would
  // compare equal and the test would pass for nothing.
  ASSERT_GT(before.items.size(), 15u);
  HKEY k = nullptr;
  // Opened in lower case on purpose: the export must show the names as stored, which the expected
  // section line below checks.
  ASSERT_EQ(reg::OpenKey(HKEY_CURRENT_USER, L"software\\trip", &k), ERROR_SUCCESS);
  const fs::path file = dir_ / "export.reg";
  ASSERT_EQ(reg::ExportKey(k, file), ERROR_SUCCESS);
  reg::CloseKey(k);
  const std::string text = Read(file);
  for (const char* expected :
       {"ZOR Registry 1\n", "[HKEY_CURRENT_USER\\Software\\Trip]\n",
        "@=\"default \\\"quoted\\\" \\\\ back\"\n", "\"dword\"=dword:0000002a\n",
        "\"qword\"=qword:fedcba9876543210\n", "\"binary\"=hex:00,01,7f,80,ff\n",
        "\"empty binary\"=hex:\n", "\"expand\"=expand:\"%PATH%;x\"\n",
        "\"multi\"=multi:\"a\",\"b c\",\"\\\"d\\\"\"\n", "\"empty multi\"=multi:\n",
        "\"odd sz\"=hex(1):61,62,63\n", "\"big type\"=hex(ffffffff):01\n",
        "\"line1\\u{a}line2\\u{9}tab\\u{7f}\"", "\"unicode \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"",
        "[HKEY_CURRENT_USER\\Software\\Trip\\Sub %{25} 50%{25}{x}] [k]\\Empty leaf]\n"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

  // Importing into an emptied registry gives back every key and value.
  EXPECT_EQ(reg::DeleteTree(HKEY_CURRENT_USER, L"Software\\Trip"), ERROR_SUCCESS);
  EXPECT_TRUE(Take(HKEY_CURRENT_USER, L"Software\\Trip").items.empty());
  ASSERT_EQ(reg::ImportFile(file), ERROR_SUCCESS);
  EXPECT_TRUE(Take(HKEY_CURRENT_USER, L"Software\\Trip") == before);
  // The store file is the same format and survives a reload.
  Reload();
  EXPECT_TRUE(Take(HKEY_CURRENT_USER, L"Software\\Trip") == before);
  ASSERT_EQ(reg::OpenKey(HKEY_CURRENT_USER, L"Software\\Trip", &k), ERROR_SUCCESS);
  ASSERT_EQ(reg::ExportKey(k, dir_ / "again.reg"), ERROR_SUCCESS);
  reg::CloseKey(k);
  // Exporting the imported keys gives the same bytes, so nothing shifts from one round to the
  // next.
  EXPECT_EQ(Read(dir_ / "again.reg"), text);

  // Classes exported through their own root come back there.
  HKEY c = nullptr;
  ASSERT_EQ(reg::CreateKey(HKEY_CLASSES_ROOT, L"TypeLib\\{A4}", &c), ERROR_SUCCESS);
  reg::SetString(c, nullptr, L"lib");
  reg::CloseKey(c);
  // The section names in the file start with the root the key was exported through, not with the
  // machine root where it is stored.
  ASSERT_EQ(reg::ExportKey(HKEY_CLASSES_ROOT, dir_ / "classes.reg"), ERROR_SUCCESS);
  EXPECT_NE(Read(dir_ / "classes.reg").find("[HKEY_CLASSES_ROOT\\TypeLib\\{A4}]\n@=\"lib\"\n"),
            std::string::npos);
  // Empties the classes key and leaves the key itself in place, so the import below has to bring
  // back everything under it.
  EXPECT_EQ(reg::DeleteTree(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(reg::ImportFile(dir_ / "classes.reg"), ERROR_SUCCESS);
  std::wstring s;
  // Imported through the classes root, looked up through the machine root: both still mean the
  // same key.
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, L"Software\\Classes\\TypeLib\\{A4}", &c),
            ERROR_SUCCESS);
  EXPECT_EQ(reg::GetString(c, nullptr, &s), ERROR_SUCCESS);
  EXPECT_EQ(s, L"lib");
  reg::CloseKey(c);
}

TEST_F(Registry, ImportReadsHandWrittenTextAndRefusesBadText) {
  const fs::path file = dir_ / "in.reg";
  // Text as an editor might leave it: a byte order mark, a comment before the header, CRLF line
  // ends, spaces after a section and short or spaced hex numbers. The stream is a temporary, so
  // the file is closed before the import reads it.
  std::ofstream(file) << "\xEF\xBB\xBF; exported by hand\r\n"
                         "ZOR Registry 1\r\n"
                         "\r\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Hand]   \r\n"
                         "\"n\"=dword:2A\r\n"
                         "\"h\"=hex: 01, 2 ,ff\r\n"
                         "\"u\"=\"\\u{1F600}x\"\r\n"
                         "[HKEY_CURRENT_USER\\Software\\Hand\\Sub]\n";
  ASSERT_EQ(reg::ImportFile(file), ERROR_SUCCESS);
  HKEY k = nullptr;
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, L"Software\\Hand", &k), ERROR_SUCCESS);
  DWORD d = 0;
  EXPECT_EQ(reg::GetDword(k, L"n", &d), ERROR_SUCCESS);
  // 2A in hex; fewer than eight digits are accepted.
  EXPECT_EQ(d, 42u);
  Bytes b;
  EXPECT_EQ(reg::GetBinary(k, L"h", &b), ERROR_SUCCESS);
  // The spaces and the single digit in " 01, 2 ,ff" make no difference.
  EXPECT_EQ(b, (Bytes{1, 2, 0xFF}));
  std::wstring s;
  EXPECT_EQ(reg::GetString(k, L"u", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, L"\U0001F600x");
  reg::CloseKey(k);
  ASSERT_EQ(reg::OpenKey(HKEY_CURRENT_USER, L"Software\\Hand\\Sub", &k), ERROR_SUCCESS);
  reg::CloseKey(k);

  // Any bad line refuses the whole file: the good section before it is not applied.
  const std::string good = "ZOR Registry 1\n[HKEY_CURRENT_USER\\Software\\Good]\n\"g\"=dword:1\n";
  // Files wrong as a whole: no header, another version number, a value before any section, and
  // nothing at all.
  const std::string whole[] = {
      "[HKEY_CURRENT_USER\\Software\\Good]\n",  // no header
      "ZOR Registry 2\n[HKEY_CURRENT_USER\\Software\\Good]\n",
      "ZOR Registry 1\n\"v\"=dword:1\n[HKEY_CURRENT_USER\\Software\\Good]\n",  // value first
      "",
  };
  // One mistake per line, among them an unknown root, empty names, a missing bracket, a code
  // beyond the last character, nine digits for a dword, cut UTF-8 and an empty list member.
  const char* lines[] = {
      "[HKEY_USERS\\x]",
      "[HKEY_CURRENT_USER\\\\x]",
      "[HKEY_CURRENT_USER\\x\\]",
      "[HKEY_CURRENT_USER\\x",
      "[HKEY_CURRENT_USER\\%zz]",
      "[HKEY_CURRENT_USER\\%{110000000}]",
      "\"v\"=dword:123456789",
      "\"v\"=dword:",
      "\"v\"=qword:g",
      "\"v\"=hex:0x1",
      "\"v\"=hex:01,",
      "\"v\"=hex(zz):01",
      "\"v\"=\"unterminated",
      "\"v\"=\"a\" trailing",
      "\"v\"=\"\\q\"",
      "\"v\"=multi:\"a\",\"\"",
      "\"v\"=\"\xC3\"",
      "v=dword:1",
      "\"v\"dword:1",
      "\"v\"=word:1",
  };
  std::vector<std::string> texts(std::begin(whole), std::end(whole));
  // The bad line gets a section of its own, so a bad value line fails for its own mistake and not
  // for lacking a section.
  for (const char* line : lines) texts.push_back(good + "[HKEY_CURRENT_USER\\x]\n" + line + "\n");
  for (const auto& text : texts) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_EQ(reg::ImportFile(file), ERROR_INVALID_DATA) << text;
    // The result code isn't enough: the key must be absent as well, which shows that the import is
    // all or nothing.
    EXPECT_EQ(reg::OpenKey(HKEY_CURRENT_USER, L"Software\\Good", &k), ERROR_FILE_NOT_FOUND) << text;
  }
}

// Several processes, crashes and damaged files.

TEST_F(Registry, WritersInSeveralProcessesLoseNothing) {
  // Four children and the parent write 40 values each, 200 in all, and the count at the end must
  // match.
  constexpr int kChildren = 4, kValues = 40;
  std::vector<pid_t> kids;
  for (int c = 0; c < kChildren; ++c) {
    // The child starts with a copy of the parent's store and no tree loaded. What the processes
    // share from here on is the file and its lock.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      HKEY k = nullptr;
      // _exit leaves at once, without the parent's exit handlers or buffered output running a
      // second time in the child. Code 10 means that the key could not be created, 11 that a write
      // failed.
      if (reg::CreateKey(HKEY_CURRENT_USER, L"Software\\Shared", &k) != ERROR_SUCCESS) ::_exit(10);
      for (int i = 0; i < kValues; ++i) {
        // Names differ between writers, so no value replaces another and a missing one means that
        // a change was lost.
        std::wstring name = L"c" + std::to_wstring(c) + L"-" + std::to_wstring(i);
        bad += reg::SetDword(k, name.c_str(), static_cast<DWORD>(c * 1000 + i)) != ERROR_SUCCESS;
      }
      ::_exit(bad ? 11 : 0);
    }
    kids.push_back(pid);
  }
  // The parent writes at the same time.
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Shared");
  for (int i = 0; i < kValues; ++i)
    EXPECT_EQ(reg::SetString(k, (L"p-" + std::to_wstring(i)).c_str(), std::to_wstring(i)),
              ERROR_SUCCESS);
  // All children must have finished before the values are counted.
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Seen without a reload: the store notices the file changed.
  for (int c = 0; c < kChildren; ++c)
    for (int i = 0; i < kValues; ++i) {
      DWORD d = 0;
      std::wstring name = L"c" + std::to_wstring(c) + L"-" + std::to_wstring(i);
      // ASSERT stops at the first lost value; otherwise one fault could produce up to 160
      // messages.
      ASSERT_EQ(reg::GetDword(k, name.c_str(), &d), ERROR_SUCCESS) << name;
      EXPECT_EQ(d, static_cast<DWORD>(c * 1000 + i));
    }
  DWORD count = 0;
  std::wstring name;
  while (reg::EnumValue(k, count, &name, nullptr, nullptr, nullptr) == ERROR_SUCCESS) ++count;
  // 4 * 40 from the children and 40 from the parent: nothing lost and nothing extra.
  EXPECT_EQ(count, static_cast<DWORD>(kChildren * kValues + kValues));
  reg::CloseKey(k);
}

TEST_F(Registry, StaleTemporaryFileIsIgnored) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Crash");
  ASSERT_EQ(reg::SetDword(k, L"v", 1), ERROR_SUCCESS);
  // Kept to compare with later: reading must leave the store file exactly as it is.
  const std::string good = Read(store_);
  // What a writer that died before its rename leaves behind.
  const fs::path stale = store_.string() + ".tmpAbC123";
  // Cut off in the middle of a number. The store reads by its exact file name, so neither the text
  // nor the name should matter.
  std::ofstream(stale) << "ZOR Registry 1\n[HKEY_CURRENT_USER\\Software\\Crash]\n\"v\"=dword:0000";
  Reload();
  DWORD d = 0;
  EXPECT_EQ(reg::GetDword(k, L"v", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 1u);
  EXPECT_EQ(Read(store_), good);
  EXPECT_EQ(reg::SetDword(k, L"v", 2), ERROR_SUCCESS);
  Reload();
  EXPECT_EQ(reg::GetDword(k, L"v", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 2u);
  // The leftover stays where it is; the next write picks a new temporary name and is not hindered
  // by it.
  EXPECT_TRUE(fs::exists(stale));
  struct stat st {};
  ASSERT_EQ(::stat(store_.c_str(), &st), 0);
  // Only the owner may read or write the store, a mode that each save has to keep because it puts
  // a new file in place.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  reg::CloseKey(k);
}

TEST_F(Registry, WriterKilledMidWriteLeavesAReadableStore) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Killed");
  // 256 KiB of binary data. The whole tree is written on each change, so even setting a small
  // number rewrites it.
  const Bytes blob(256 << 10, 0xAB);  // makes every write take a while
  ASSERT_EQ(reg::SetBinary(k, L"blob", blob.data(), blob.size()), ERROR_SUCCESS);
  ASSERT_EQ(reg::SetDword(k, L"n", 0), ERROR_SUCCESS);
  for (int round = 0; round < 5; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Runs until it is killed and never returns into the test code. Results are ignored because
      // the parent judges by what it reads.
      for (DWORD i = 1;; ++i) reg::SetDword(k, L"n", i);
    }
    // Kills the child and waits for it when destroyed, so a failing ASSERT that leaves the test
    // early doesn't leave a writer running. Copying is ruled out because each copy would do this
    // again.
    struct Reaper {
      explicit Reaper(pid_t p) : pid(p) {}
      Reaper(const Reaper&) = delete;
      pid_t pid;
      ~Reaper() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    };
    // The optional lets reset() run the destructor at a chosen moment, and in_place builds the
    // object inside it, since it cannot be copied.
    std::optional<Reaper> reaper(std::in_place, pid);
    // Read while it writes (a reader must never see a half-written file), then kill it
    // wherever it is.
    DWORD n = 0;
    // Ends once the number read reaches 2 + round, or after 5000 pauses of half a millisecond, so
    // a writer that gets nowhere cannot hang the test.
    for (int spin = 0; spin < 5000 && n < static_cast<DWORD>(2 + round); ++spin) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      DWORD r = reg::GetDword(k, L"n", &n);
      // Each read during the writing must succeed; a partly written file would show up here as an
      // error.
      ASSERT_EQ(r, ERROR_SUCCESS);
    }
    // Waits 0, 700, 1400, 2100 and 2800 microseconds in the five rounds, so the kill lands at
    // different points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(700 * round));
    reaper.reset();
    // Forgets the tree, so the checks below read the file that the killed writer left.
    Reload();
    DWORD got = 0;
    ASSERT_EQ(reg::GetDword(k, L"n", &got), ERROR_SUCCESS) << round;
    Bytes b;
    ASSERT_EQ(reg::GetBinary(k, L"blob", &b), ERROR_SUCCESS);
    // The large value must be whole; one cut short would point to a write that was only half done.
    EXPECT_EQ(b, blob);
    // The lock died with the writer: writing goes on.
    EXPECT_EQ(reg::SetDword(k, L"after", static_cast<DWORD>(round)), ERROR_SUCCESS);
  }
  reg::CloseKey(k);
}

TEST_F(Registry, DamagedStoreIsReportedAndNotOverwritten) {
  // The section line lacks its closing bracket, so the file cannot be parsed.
  const std::string damaged = "ZOR Registry 1\n[HKEY_CURRENT_USER\\Software\n\"v\"=dword:1\n";
  std::ofstream(store_) << damaged;
  Reload();
  HKEY k = nullptr;
  DWORD d;
  // The tree is empty after the failed load, yet the answer is ERROR_BADDB and not "not found", so
  // callers can tell damage from a missing key.
  EXPECT_EQ(reg::OpenKey(HKEY_CURRENT_USER, L"Software", &k), ERROR_BADDB);
  EXPECT_EQ(reg::CreateKey(HKEY_CURRENT_USER, L"Software\\New", &k), ERROR_BADDB);
  // A write reads the file first and stops at the error, before anything is saved.
  EXPECT_EQ(reg::SetDword(HKEY_CURRENT_USER, L"v", 1), ERROR_BADDB);
  EXPECT_EQ(reg::GetDword(HKEY_CURRENT_USER, L"v", &d), ERROR_BADDB);
  // Byte for byte the same after two attempts to write, so the content can still be rescued by
  // hand.
  EXPECT_EQ(Read(store_), damaged);
  // Once repaired (here: removed) it works again.
  fs::remove(store_);
  // With the file gone the store counts as empty and the remembered error is dropped, without a
  // call to Reload; this write then creates a new file.
  EXPECT_EQ(reg::SetDword(HKEY_CURRENT_USER, L"v", 1), ERROR_SUCCESS);
  EXPECT_EQ(reg::GetDword(HKEY_CURRENT_USER, L"v", &d), ERROR_SUCCESS);
}

}  // namespace
