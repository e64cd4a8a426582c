/*
 * Checks how a metadata configuration file becomes tag lists and a request text. Most tests write
 * a small INI file into the scratch directory, load it into a local CMetadataConf and examine its
 * maps and strings. The request text is the general tags joined by "|", followed by one
 * "~sequence>items" group per sequence. The last test lets the class find its file through the
 * module path, which is state shared by the whole process.
 */
#include "tessal/server/metadata_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tessal/base/helpers.h"
#include "tessal/server/tessal_config.h"
#include "tessal/server/tests/server_test_util.h"

namespace {

using server_test::ScratchDirTest;

class MetadataConfTest : public ScratchDirTest {
 protected:
  // The module path outlives a test, so it is cleared here; otherwise a later test could look for
  // its configuration under this test's directory.
  void TearDown() override {
    TslSetModulePath(nullptr);
    ScratchDirTest::TearDown();
  }
};

TEST(MetadataConfText, HexAndTagTexts) {
  struct Case {
    const wchar_t* text;
    std::int32_t value;
  };
  // Reading stops at the first character that is not a hexadecimal digit, so "12G4" gives 0x12 and
  // "G" gives 0. Of nine digits the first is shifted out of the 32 bits, and eight F come out as
  // -1 because the result is signed.
  const Case hex[] = {{L"7fe0", 0x7FE0},   {L"0x1A", 0x1A},         {L"0X1a", 0x1A},
                      {L"12G4", 0x12},     {L"", 0},                {L"G", 0},
                      {L"FFFFFFFF", -1},   {L"123456789", 0x23456789}};  // no overflow check
  for (const Case& c : hex) EXPECT_EQ(htoi(c.text), c.value) << server_test::Narrow(c.text);

  // The accepted form is "(gggg,eeee)"; a text without brackets or with a digit too many gives 0.
  // The last two results fit reading the eight digits as one number that ends at the first bad
  // one: "0008G010" gives 8, not 0x00080000.
  EXPECT_EQ(CMetadataConf::TagToDWORD(L"(7fe0,0010)"), 0x7FE00010u);
  EXPECT_EQ(CMetadataConf::TagToDWORD(L"(0010,0010)"), 0x00100010u);
  EXPECT_EQ(CMetadataConf::TagToDWORD(L"7FE00010"), 0u);
  EXPECT_EQ(CMetadataConf::TagToDWORD(L"(7fe0,00100)"), 0u);
  EXPECT_EQ(CMetadataConf::TagToDWORD(L"(00G0,0010)"), 0u);  // leading digits "00"
  EXPECT_EQ(CMetadataConf::TagToDWORD(L"(0008,G010)"), 0x0008u);
}

TEST_F(MetadataConfTest, GeneralModalityAndSequenceLists) {
  const std::wstring path = Write("TessalMetadataConfig.ini",
                                  "[GENERAL_TAGS]\n"
                                  "(0010,0010)=PN\n"
                                  "(0040,A730)=SQ\n"
                                  "[SEQ#(0040,A730)]\n"
                                  "(0040,A010)=CS\n"
                                  "(0040,A730)=SQ\n"  // holds itself: read once
                                  "(0008,1199)=SQ\n"
                                  "[SEQ#(0008,1199)]\n"
                                  "(0008,1150)=UI\n"
                                  "(0008,1155)=UI\n"
                                  "[MODALITIES]\n"
                                  "CT=3\n"
                                  "MR=4\n"
                                  "[MODALITY#3]\n"
                                  "(0018,0050)=DS\n"
                                  "(0008,1115)=SQ\n"
                                  "[MODALITY#9]\n"
                                  "(0028,0030)=DS\n"
                                  "[SEQ#(0008,1115)]\n"
                                  "(0020,000E)=UI\n"
                                  "[SEQ#(0099,0099)]\n"
                                  "(0099,0001)=LO\n");
  CMetadataConf m;
  ASSERT_TRUE(m.Load(path.c_str()));
  EXPECT_TRUE(m.m_bLoaded);
  // Only the general tags open the request. (0018,0050) from the CT list is missing from the text,
  // while the CT sequence (0008,1115) still gets its group below.
  EXPECT_EQ(m.m_sGeneralRequest, L"(0010,0010)|(0040,A730)");
  // Sequences in ascending text order, then the sequences of their items.
  EXPECT_EQ(m.m_sSequenceRequest,
            L"~(0008,1115)>(0020,000E)"
            L"~(0040,A730)>(0040,A010);(0040,A730);(0008,1199)"
            L"~(0008,1199)>(0008,1150);(0008,1155)");
  EXPECT_EQ(m.GetRequestText(), m.m_sGeneralRequest + m.m_sSequenceRequest);

  const auto& general = m.m_mapTagRequests.at(L"GENERAL_TAGS");
  ASSERT_EQ(general.size(), 2u);
  EXPECT_EQ(general[0].tag, 0x00100010u);
  // Kind 16 marks a tag that the file declares as SQ; the PN element has kind 1.
  EXPECT_EQ(general[0].kind, 1);
  EXPECT_EQ(general[1].tag, 0x0040A730u);
  EXPECT_EQ(general[1].kind, 16);
  // The list is stored under the modality's name: CT=3 leads to the section MODALITY#3, whose tags
  // end up under "CT".
  const auto& ct = m.m_mapTagRequests.at(L"CT");
  ASSERT_EQ(ct.size(), 2u);
  EXPECT_EQ(ct[0].tag, 0x00180050u);
  EXPECT_EQ(ct[1].kind, 16);
  EXPECT_EQ(m.m_mapTagRequests.count(L"MR"), 0u);  // no MODALITY#4 section

  EXPECT_EQ(m.m_mapSequenceItems.at(0x0040A730u),
            (std::vector<std::uint32_t>{0x0040A010u, 0x0040A730u, 0x00081199u}));
  EXPECT_EQ(m.m_mapSequenceItems.at(0x00081199u),
            (std::vector<std::uint32_t>{0x00081150u, 0x00081155u}));
  EXPECT_EQ(m.m_mapSequenceItems.count(0x00990099u), 0u);  // not marked "SQ" anywhere
  // The three are (0008,1115), (0008,1199) and (0040,A730), each reached from a tag list or from
  // another sequence.
  EXPECT_EQ(m.m_mapSequenceItems.size(), 3u);
}

TEST_F(MetadataConfTest, MinimalFileAndFailures) {
  CMetadataConf m;
  EXPECT_EQ(m.GetRequestText(), L"");  // never loaded (the viewer build)
  EXPECT_FALSE(m.Load(PathOf("missing.ini").c_str()));
  EXPECT_FALSE(m.m_bLoaded);
  EXPECT_TRUE(m.m_mapTagRequests.empty());
  EXPECT_FALSE(m.Save());

  // The failed load above does not spoil the object; the same one can load another file.
  ASSERT_TRUE(m.Load(Write("a.ini",
                           "[GENERAL_TAGS]\n(0010,0010)=PN\n(0040,A730)=SQ\n"
                           "[SEQ#(0040,A730)]\n(0040,A010)=CS\n")
                         .c_str()));
  EXPECT_EQ(m.GetRequestText(), L"(0010,0010)|(0040,A730)~(0040,A730)>(0040,A010)");
  EXPECT_EQ(m.m_mapSequenceItems.at(0x0040A730u), std::vector<std::uint32_t>{0x0040A010u});
  EXPECT_EQ(m.GetParameterText(), L"");
}

TEST_F(MetadataConfTest, FileLiesBesideTheStreamingConfiguration) {
  std::filesystem::create_directories(dir_ / "A" / "B" / "C");
  TslSetModulePath(PathOf("A/B/C/engine.so").c_str());
  // The module lies in A/B/C and the configuration in A/Conf, so the search goes up two folders
  // from the module's own and then into Conf.
  EXPECT_EQ(CMetadataConf::GetConfigFilePath(), PathOf("A/Conf/TessalMetadataConfig.ini"));
  CMetadataConf m;
  // A failed attempt does not set the loaded mark, so the same call tries again and succeeds once
  // the file exists.
  EXPECT_FALSE(m.Load(false));
  Write("A/Conf/TessalMetadataConfig.ini", "[GENERAL_TAGS]\n(0008,0060)=CS\n");
  EXPECT_TRUE(m.Load(false));
  EXPECT_EQ(m.GetRequestText(), L"(0008,0060)");
  EXPECT_TRUE(m.Load(false));  // loaded: not read again
  EXPECT_EQ(m.m_mapTagRequests.at(L"GENERAL_TAGS").size(), 1u);
  EXPECT_TRUE(m.Load(true));  // a forced load adds to the lists
  EXPECT_EQ(m.m_mapTagRequests.at(L"GENERAL_TAGS").size(), 2u);
  // The shared configuration stays unloaded, as the loads above went to the local object. This
  // holds only while no other test in the process loads it.
  EXPECT_FALSE(Conf::Metadata.m_bLoaded);
}

}  // namespace
