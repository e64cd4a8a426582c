// Send Dicom: the ids taken, the address, and the private redirect page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "viewer/priors/ui/send_dicom.h"

namespace {

TEST(SendDicom, IdsAndAddress) {
  // Zero in any number of digits, a sign, letters and empty entries drop out. Ids that pass keep
  // their text, so 0040 is not shortened to 40.
  EXPECT_EQ(JoinSendDicomIds({L"12", L"0", L"X7", L"", L"-3", L"0040", L"9"}), L"12,0040,9");
  EXPECT_EQ(JoinSendDicomIds({L"R1*77", L"000"}), L"");
  struct Case {
    const wchar_t* base;
    const wchar_t* address;
  } cases[] = {
      {L"exid=S3cr&x=1", L"https://pacs:8443/DICOM_send.jsp?exid=S3cr&id=12,9&dicom_from_rk=false"},
      {L"a=1&exid=Q", L"https://pacs:8443/DICOM_send.jsp?exid=Q&id=12,9&dicom_from_rk=false"},
      {L"a=1", L"https://pacs:8443/DICOM_send.jsp?&id=12,9&dicom_from_rk=false"},
  };
  // The exid pair is found at any position and the other pairs are dropped. A base without exid
  // leaves the question mark directly before &id.
  for (const Case& c : cases) EXPECT_EQ(SendDicomAddress(L"pacs:8443", c.base, L"12,9"), c.address) << c.base;
}

TEST(SendDicom, TheRedirectPageIsPrivateAndEscaped) {
  const std::filesystem::path page =
      WriteRedirectPage(L"https://pacs/DICOM_send.jsp?exid=S&id=1\"><script>&dicom_from_rk=false");
  ASSERT_FALSE(page.empty());
  const auto perms = std::filesystem::status(page).permissions();
  // Comparing the whole permission mask means a single group, other or execute bit fails the test.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ifstream in(page);
  std::stringstream text;
  text << in.rdbuf();
  // The closing quote in the expected text shows that the quote inside the address did not end the
  // attribute early.
  EXPECT_NE(text.str().find("url=https://pacs/DICOM_send.jsp?exid=S&amp;id=1&quot;&gt;&lt;script&gt;&amp;dicom_from_rk=false\""),
            std::string::npos)
      << text.str();
  EXPECT_EQ(text.str().find("<script>"), std::string::npos);
  std::filesystem::remove(page);
}

}  // namespace
