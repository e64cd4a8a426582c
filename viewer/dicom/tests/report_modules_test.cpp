/*
 * Covers structured reports from two sides: the modules that store them in DICOM files, and the
 * XMLComposer that turns them into readable text. For the first, a tree of content items is built
 * by hand, exported, then read both by dsrdump and by a second report module, where the order of
 * items has to survive. For the second, the composer builds an XML document node by node and
 * renders it, or any XML given to it, as indented text. InitializeXML has to come before nodes are
 * created, but rendering a given text does not need it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "viewer/cache/guid_manager.h"
#include "viewer/dicom/report_modules.h"

namespace fs = std::filesystem;

namespace {

// dsrdump's errors are mixed into the output, so they show up in the failure text of the checks;
// the exit status is dropped.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Builds a leaf of the tree: a concept name coded under the private scheme 99ZOR, and the text
// itself. The caller adds the returned item to the content sequence of its parent.
SContentModule* Text(const wchar_t* code, const wchar_t* meaning, const wchar_t* value) {
  auto* item = new SContentModule(L"CONTAINS", L"TEXT");
  item->conceptNameCodeSequence.AddItem(new SCodeSequenceMacro(code, L"99ZOR", meaning));
  item->textValue.Set(value);
  return item;
}

// A container item; its Continuity of Content is not one of the content item's own attributes.
SContentModule* Container(const wchar_t* code, const wchar_t* meaning) {
  auto* item = new SContentModule(L"CONTAINS", L"CONTAINER");
  item->conceptNameCodeSequence.AddItem(new SCodeSequenceMacro(code, L"99ZOR", meaning));
  // DICOM requires this attribute on a container, so it is attached by hand before the item is
  // exported. SEPARATE says that the contained items are entries of their own and not one running
  // text.
  auto* continuity = new TDicomString(DcmTag(0x0040, 0xA050));
  continuity->Set(L"SEPARATE");
  item->AddProperty(continuity, true);
  return item;
}

// The folder name includes process id and test name, so parallel runs do not remove each other's
// files in TearDown.
class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zor-sr-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Reports, AThreeLevelContentTreeReadsInDsrdumpInDocumentOrder) {
  // A Basic Text SR: the report module and the root's value type.
  SSrReportModule report;
  auto* rootType = new TDicomString(DcmTag(0x0040, 0xA040));
  rootType->Set(L"CONTAINER");
  ASSERT_TRUE(report.AddProperty(rootType, true));
  report.identification.sopClassUid.Set(L"1.2.840.10008.5.1.4.1.1.88.11");
  report.identification.sopInstanceUid.Set(L"1.2.826.0.1.3680043.2.1143.1");
  report.identification.contentDate.Set(ParseDateText(L"20261219"));
  report.identification.contentTime.Set(ParseTimeText(L"101500"));
  report.patient.patientName.Set(L"Doe,Jane");
  report.patient.patientId.Set(L"P1");
  report.study.studyInstanceUid.Set(L"1.2.826.0.1.3680043.2.1143.2");
  report.series.seriesInstanceUid.Set(L"1.2.826.0.1.3680043.2.1143.3");
  report.series.modality.Set(L"SR");
  report.series.seriesNumber.Set(1);
  report.instanceNumber.Set(1);
  report.completionFlag.Set(L"COMPLETE");
  report.verificationFlag.Set(L"UNVERIFIED");
  report.conceptNameCodeSequence.AddItem(new SCodeSequenceMacro(L"11528-7", L"LN", L"Radiology Report"));
  report.continuityOfContent.Set(L"SEPARATE");
  // The tree is Findings with two children: the text "Normal" and the container Details, which
  // holds "No change" and "Stable". Items keep the order in which they were added to their parent,
  // so a depth-first reading gives Normal, No change, Stable.
  auto* findings = Container(L"121070", L"Findings");
  findings->contentSequence.AddItem(Text(L"F1", L"Finding", L"Normal"));
  auto* details = Container(L"F2", L"Details");
  details->contentSequence.AddItem(Text(L"F3", L"Impression", L"No change"));
  details->contentSequence.AddItem(Text(L"F4", L"Detail", L"Stable"));
  findings->contentSequence.AddItem(details);
  report.contentSequence.AddItem(findings);

  const fs::path file = dir / "report.dcm";
  ASSERT_TRUE(report.ExportToFile(file.wstring(), 0x84));
  const std::string dump = Shell("dsrdump " + file.string());
  // The quotes are part of the search, so a value is matched whole and not as a piece of another
  // word.
  const std::size_t a = dump.find("\"Normal\""), b = dump.find("\"No change\""),
                    c = dump.find("\"Stable\"");
  // These checks have to come before the comparisons. npos is the largest value of its type, so a
  // missing "Stable" would otherwise pass as the last one.
  ASSERT_NE(a, std::string::npos) << dump;
  ASSERT_NE(b, std::string::npos) << dump;
  ASSERT_NE(c, std::string::npos) << dump;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);

  // Read back: three levels of items in document order.
  SSrReportModule back;
  ASSERT_TRUE(back.ImportFromFile(file.wstring(), 0));
  ASSERT_EQ(back.contentSequence.GetItemCount(), 1u);
  // The report module itself is the root container, so the first item below it is Findings.
  SContentModule* top = back.contentSequence.GetItem(0);
  ASSERT_EQ(top->contentSequence.GetItemCount(), 2u);
  EXPECT_EQ(top->contentSequence.GetItem(0)->textValue.Value(), L"Normal");
  SContentModule* second = top->contentSequence.GetItem(1);
  ASSERT_EQ(second->contentSequence.GetItemCount(), 2u);
  EXPECT_EQ(second->contentSequence.GetItem(1)->textValue.Value(), L"Stable");
  EXPECT_EQ(back.completionFlag.Value(), L"COMPLETE");
  EXPECT_EQ(back.patient.patientName.Value(), L"Doe,Jane");
}

TEST_F(Reports, ContentItemsWriteTheirEmptyStringsButNoEmptySequences) {
  SContentModule item(L"CONTAINS", L"TEXT");
  item.textValue.Set(L"x");
  EXPECT_TRUE(item.conceptNameCodeSequence.AddItem(new SCodeSequenceMacro(L"C1", L"99ZOR", L"One")));
  // The code and its scheme identify an item; the meaning does not count. "Again" is therefore
  // refused as a second C1 and the sequence keeps one item.
  EXPECT_FALSE(item.conceptNameCodeSequence.AddItem(new SCodeSequenceMacro(L"C1", L"99ZOR", L"Again")));
  EXPECT_EQ(item.conceptNameCodeSequence.GetItemCount(), 1u);
  DcmObjectCleanup object(CreateDcmObject(0));
  ASSERT_TRUE(item.Export(object.Address(), 0));
  // An empty text alone would not show whether the element exists. The flag separates an element
  // written without a value from one that is absent.
  bool found = false;
  EXPECT_EQ(ReadElementText(object.Address(), DcmTag(0x0040, 0xA123), &found), L"");
  EXPECT_TRUE(found);  // written with length 0
  // Neither sequence was given an item, so both are left out of the object, while the concept name
  // sequence below has one and is written.
  EXPECT_FALSE(HasSequenceElement(object.Address(), DcmTag(0x0040, 0xA168)));
  EXPECT_FALSE(HasSequenceElement(object.Address(), DcmTag(0x0040, 0xA730)));
  EXPECT_TRUE(HasSequenceElement(object.Address(), DcmTag(0x0040, 0xA043)));
  // The code's version is written only when set.
  const auto items = SequenceItems(object.Address(), DcmTag(0x0040, 0xA043));
  ASSERT_EQ(items.size(), 1u);
  // found is still true from the earlier read, so the false checked next comes from this call.
  ReadElementText(items[0], DcmTag(0x0008, 0x0103), &found);
  EXPECT_FALSE(found);
}

TEST(ReportText, XmlBecomesIndentedText) {
  // The rules at work: each step of Depth indents by five spaces, so Depth 2 gives ten; "***"
  // parts a name from its value and becomes " :   "; further lines of a value are trimmed and
  // indented again; underscores in element names become spaces. Status and report headings start
  // after a blank line. XML that does not parse gives an empty text.
  struct Case {
    const wchar_t* xml;
    const wchar_t* text;
  } cases[] = {
      {L"<SRReport><Item Depth=\"2\">Finding***Normal</Item></SRReport>",
       L"\n          Finding :   Normal"},
      {L"<SRReport><Item Depth=\"1\">Impression***first line\n second line </Item></SRReport>",
       L"\n     Impression :   first line\n     second line"},
      {L"<SRReport><Date>20261219</Date></SRReport>", L"\n     Date :   20261219"},
      {L"<SRReport><Report_Status/><Report/></SRReport>", L"\n\nReport Status   \n\nReport   "},
      {L"<SRReport><CONTAINER Depth=\"0\" HeaderNode=\"1\">Findings</CONTAINER></SRReport>",
       L"\n\nFindings"},
      {L"<SRReport><Item>plain  </Item></SRReport>", L"plain"},
      {L"<SRReport><unclosed></SRReport>", L""},
  };
  // One composer serves the whole table without InitializeXML, since ToText works on the text
  // passed to it and not on a document built before.
  XMLComposer composer;
  for (const auto& c : cases) EXPECT_EQ(composer.ToText(c.xml), c.text) << c.xml;
}

TEST(ReportText, TheComposerBuildsTheReportDocument) {
  XMLComposer composer;
  // The composer's methods return 0 for success, so the checks for failure compare with "not 0".
  ASSERT_EQ(composer.InitializeXML(), 0);
  XMLComposer::Element date = nullptr, report = nullptr, header = nullptr;
  ASSERT_EQ(composer.CreateElementNode(L"Date", L"20261219 1015", &date), 0);
  ASSERT_EQ(composer.CreateElementNode(L"Report", L"", &report), 0);
  // Nodes are nested through the pointers handed back: the header goes under report and the text
  // under header. A null parent is refused and leaves the document as it was, as the rendered text
  // below confirms.
  ASSERT_EQ(composer.CreateChildHeaderElement(report, L"CONTAINER", L"Findings", 0, &header), 0);
  ASSERT_EQ(composer.CreateChildElement(header, L"TEXT", L"Finding***Normal", 1), 0);
  EXPECT_NE(composer.CreateChildElement(nullptr, L"TEXT", L"x", 1), 0);
  const std::wstring xml = composer.GetXml();
  EXPECT_NE(xml.find(L"<SRReport>"), std::wstring::npos) << xml;
  EXPECT_NE(xml.find(L"HeaderNode=\"1\""), std::wstring::npos) << xml;
  // The header has depth 0 and stands at the margin, while its child at depth 1 is indented by
  // five spaces.
  EXPECT_EQ(composer.ToText(xml),
            L"\n     Date :   20261219 1015\n\nReport   \n\nFindings\n     Finding :   Normal");
  XMLComposer empty;
  XMLComposer::Element e = nullptr;
  EXPECT_NE(empty.CreateElementNode(L"Date", L"x", &e), 0);  // no document yet
}

}  // namespace
