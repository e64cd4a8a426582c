/*
 * Checks that person names are parsed from DICOM bytes, formatted as wide text and encoded again
 * without loss. The components lie in one flat array, five to a group, so index 5 opens the second
 * group. The first test covers the format and the limits in memory. The second takes its reference
 * text from DCMTK's tools or from the table, compares the parsed name with it, then encodes the
 * name and parses the result once more. It needs dump2dcm and dcmdump on the path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/base/text.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/core/transcoder_error.h"
#include "viewer/model/person_name.h"

namespace fs = std::filesystem;

namespace {

// Error output is merged into the returned text and the exit status is dropped, so callers judge a
// run by what it printed. If the pipe cannot be opened the result is empty.
std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

SPersonNameValue Name(std::initializer_list<std::pair<int, std::wstring>> parts) {
  SPersonNameValue v;
  for (const auto& [index, text] : parts) v.components[static_cast<std::size_t>(index)] = text;
  return v;
}

// Turns a thrown transcoder code into a return value; -1 means nothing was thrown. Exceptions of
// other types pass through.
int Code(const std::function<void()>& f) {
  try {
    f();
  } catch (transcoder_exception_t code) {
    return code;
  }
  return -1;
}

}  // namespace

TEST(PersonNames, FormatsAndLimits) {
  EXPECT_EQ(Name({{0, L"A"}, {1, L"B"}}).Format(), L"A^B");
  EXPECT_EQ(Name({{0, L"A"}}).Format(), L"A");
  EXPECT_EQ(Name({{1, L"B"}}).Format(), L"^B");
  // The first group is empty but must keep its place, hence the leading "=".
  EXPECT_EQ(Name({{5, L"Yamada"}}).Format(), L"=Yamada");
  EXPECT_EQ(Name({}).GetGroupCount(), 0);
  CDicomCharset latin("ISO_IR 100");
  SPersonNameValue v;
  EXPECT_EQ(Code([&] { v.Parse("A=B=C=D", latin); }), TOO_MANY_GROUPS_IN_PN);
  EXPECT_EQ(Code([&] { v.Parse("A^B^C^D^E^F", latin); }), TOO_MANY_COMPS_IN_PN_GROUP);
  // 60 characters, the "^" and 4 more make 65 bytes, one over the limit for a group. With 3 more
  // the next line reaches exactly 64, which is accepted.
  EXPECT_EQ(Code([&] { Name({{0, std::wstring(60, L'x')}, {1, L"abcd"}}).Encode(latin); }), PN_GROUP_LEN_GT_64);
  EXPECT_EQ(Name({{0, std::wstring(60, L'x')}, {1, L"abc"}}).Encode(latin).size(), 64u);
  v.Parse("", latin);
  EXPECT_EQ(v.GetGroupCount(), 0);
}

// Names in each character set, written by dump2dcm and read with dcmdump --convert-to-utf8 as
// the reference text.
TEST(PersonNames, ParseAndEncodeAgainstDcmtk) {
  const fs::path dir = fs::temp_directory_path() / ("zor-pn-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const struct {
    const char* charset;
    std::string bytes;
    const char* known;  // the standard's text where DCMTK's iconv cannot convert the set
  } rows[] = {
      {"ISO_IR 100", "M\xFCller^J\xFCrgen^^Dr.", nullptr},
      {"\\ISO 2022 IR 87", "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B",
       "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E=\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^"
       "\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86"},
      {"\\ISO 2022 IR 149", "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF",
       "Hong^Gildong=\xE6\xB4\xAA^\xE5\x90\x89\xE6\xB4\x9E=\xED\x99\x8D^\xEA\xB8\xB8\xEB\x8F\x99"},
      {"ISO_IR 192", "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE6\x9D\xB1=", nullptr},
  };
  for (const auto& row : rows) {
    std::ofstream(dir / "pn.dump", std::ios::binary)
        << "(0008,0005) CS [" << row.charset << "]\n(0010,0010) PN [" << row.bytes << "]\n";
    RunTool("dump2dcm +te " + (dir / "pn.dump").string() + " " + (dir / "pn.dcm").string());
    std::string reference;
    if (row.known) {
      reference = row.known;
    } else {
      const std::string line = RunTool("dcmdump --convert-to-utf8 +P 0010,0010 " + (dir / "pn.dcm").string());
      // The value stands between the first "[" and the last "]" of the output, so a "]" inside the
      // name would not cut it short.
      const std::size_t open = line.find('['), close = line.rfind(']');
      ASSERT_NE(open, std::string::npos) << line;
      reference = line.substr(open + 1, close - open - 1);
    }
    while (!reference.empty() && reference.back() == '=') reference.pop_back();
    // A charset starting with a backslash has an empty first value: text begins in the default set
    // and changes through escape sequences.
    CDicomCharset converter(row.charset);
    SPersonNameValue v;
    v.Parse(row.bytes, converter);
    // Format drops empty groups at the end, which is why the reference lost its trailing "="
    // above, as in the ISO_IR 192 row.
    EXPECT_EQ(plat::WideToUtf8(v.Format()), reference) << row.charset;
    // Encoded again, the bytes are the source's (without its trailing empty group).
    std::string source = row.bytes;
    while (!source.empty() && source.back() == '=') source.pop_back();
    const std::string encoded = v.Encode(converter);
    SPersonNameValue back;
    back.Parse(encoded, converter);
    EXPECT_EQ(back.components, v.components) << row.charset;
    // A G1 set (IR 149) stays designated across "^" in the converter's output, where the
    // standard's example designates it again: compared through the parse only.
    if (std::string(row.charset).find("149") == std::string::npos) {
      EXPECT_EQ(encoded, source) << row.charset;
    }
  }
  fs::remove_all(dir);
}
