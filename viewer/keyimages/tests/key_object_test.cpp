// Key images written as Key Object Selection documents over the sample studies, checked with
// DCMTK's dsrdump and dcmpschk, and read back into key images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <set>

#include "viewer/cache/guid_manager.h"
#include "viewer/keyimages/key_object_document.h"
#include "viewer/keyimages/tests/ps_support.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;
using namespace pstest;

namespace {

// The text between the first "from" and the next "to"; empty when either is missing.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const std::size_t b = text.find(to, a + from.size());
  if (b == std::string::npos) return "";
  return text.substr(a + from.size(), b - a - from.size());
}

class CNoteStudy : public IKeyImageStudy {
 public:
  std::wstring GetStudyUid() override { return studyUid; }
  std::wstring GetStudyKey() override { return L"4711"; }
  std::wstring GetUserFullName() override { return L"Reader^Jane"; }
  bool IsServerDataSource() override { return true; }
  bool LoadPart(CKeyImagePart&, bool) override { return true; }
  std::unique_ptr<CBasePresentationState> LoadPresentationState(const std::wstring&, int, bool) override {
    return nullptr;
  }
  bool SavePart(CKeyImagePart&) override { return true; }
  std::wstring studyUid;
};

// Image attributes from the sample files, by image UID.
class CSampleImages : public IKeyObjectImages {
 public:
  bool LocateImage(const std::wstring& uid, std::wstring* study, std::wstring* series) override {
    ++locates;
    for (const SSampleImage& image : images)
      if (image.sopInstanceUid == uid) {
        *study = image.studyUid;
        *series = image.seriesUid;
        return true;
      }
    return false;
  }
  bool GetImageAttributes(const PrintPageCell& cell, SImageAttributes* attributes) override {
    for (const SSampleImage& image : images)
      if (cell.imageUid.rfind(image.sopInstanceUid, 0) == 0) {
        *attributes = image.attributes;
        return true;
      }
    return false;
  }
  std::vector<SSampleImage> images;
  int locates = 0;
};

class KeyObjectDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless();
    dir = ScratchDir();
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    SServerZavazuInfo local;
    local.transportKind = 6;
    uids = std::make_unique<CGuidManager>(local);
    SetUidGenerator(uids.get());
  }
  void TearDown() override {
    SetUidGenerator(nullptr);
    for (auto& e : modules)
      if (e.owned) delete e.module;
    fs::remove_all(dir);
  }
  // A key image over the first n images of a sample series, cell i showing image i.
  std::unique_ptr<CKeyImagePart> KeyImage(const std::string& series, int n) {
    for (const fs::path& file : SampleFiles(series, n)) images.images.push_back(ReadSampleImage(file));
    study = std::make_unique<CSampleStudy>(images.images.front());
    keyStudy.studyUid = images.images.front().studyUid;
    auto key = std::make_unique<CKeyImagePart>(&keyStudy, L"");
    key->SetOwnerName(L"Reader^Jane");
    key->m_created = SDateTime{45000.5, SDateTime::VALID};
    key->m_title = {L"113004", L"Teaching"};
    key->m_notes = L"Round lesion";
    key->m_pageCount = 2;
    key->m_currentPage = 1;
    std::vector<PrintPageCell> cells;
    for (int i = 0; i < n; ++i) cells.push_back(Cell(images.images[static_cast<std::size_t>(i)], i));
    key->SetCells(cells);
    return key;
  }
  static PrintPageCell Cell(const SSampleImage& image, int index) {
    PrintPageCell cell;
    cell.index = index;
    cell.studyUid = cell.imageStudyUid = image.studyUid;
    cell.seriesUid = image.seriesUid;
    cell.imageUid = image.sopInstanceUid;
    cell.display.sopClassUid = image.sopClassUid;
    return cell;
  }
  std::vector<fs::path> WriteAll(const std::string& stem) {
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < modules.size(); ++i) {
      files.push_back(dir / (stem + std::to_string(i + 1) + ".dcm"));
      EXPECT_TRUE(modules[i].module->ExportToFile(files.back().wstring(), kDcmPart10 | kDcmExplicitLittle));
    }
    return files;
  }
  std::vector<SKeyImageNoteModule*> Documents() {
    std::vector<SKeyImageNoteModule*> out;
    for (auto& e : modules)
      if (auto* d = dynamic_cast<SKeyImageNoteModule*>(e.module)) out.push_back(d);
    return out;
  }
  // A file read back into a fresh note module.
  static std::unique_ptr<SKeyImageNoteModule> Read(const fs::path& file) {
    auto note = std::make_unique<SKeyImageNoteModule>();
    EXPECT_TRUE(note->ImportFromFile(file.wstring(), DetectFileOptions(file.wstring())));
    return note;
  }
  static void ExpectCleanDsrdump(const fs::path& file) {
    const std::string out = Shell("dsrdump " + file.string() + " 2>&1");
    std::string rest, line;
    std::istringstream lines(out);
    while (std::getline(lines, line))
      if (line.find("Check for template constraints not yet supported") == std::string::npos) rest += line + "\n";
    EXPECT_EQ(rest.find("W: "), std::string::npos) << out;
    EXPECT_EQ(rest.find("E: "), std::string::npos) << out;
  }
  fs::path dir;
  std::unique_ptr<CGuidManager> uids;
  CSampleImages images;
  CNoteStudy keyStudy;
  std::unique_ptr<CSampleStudy> study;
  std::vector<SModuleEntry> modules;
};

TEST_F(KeyObjectDocuments, SampleCtDocumentPassesDsrdumpWithItsStates) {
  auto key = KeyImage("CTPHANTOM/S1", 3);
  modules = key->CreateDicomModules(study.get(), &images);
  std::unique_ptr<CDicomModule> made(CKeyImagePart::CreateNoteModule());
  EXPECT_NE(dynamic_cast<SKeyImageNoteModule*>(made.get()), nullptr);
  ASSERT_EQ(Documents().size(), 1u);
  const std::vector<fs::path> files = WriteAll("ko");
  std::set<std::string> stateUids;
  fs::path document;
  for (const fs::path& f : files) {
    const std::string dump = Shell("dcmdump +P 0008,0016 +P 0008,0018 " + f.string());
    if (dump.find("=KeyObjectSelectionDocumentStorage") != std::string::npos) {
      document = f;
      continue;
    }
    EXPECT_NE(Shell("dcmpschk " + f.string()).find("Test passed."), std::string::npos) << f;
    const std::string uid = Between(dump, "(0008,0018) UI [", "]");
    ASSERT_FALSE(uid.empty()) << dump;
    stateUids.insert(uid);
  }
  ASSERT_FALSE(document.empty());
  ASSERT_FALSE(stateUids.empty());
  ExpectCleanDsrdump(document);
  const std::string tree = Shell("dsrdump +Pu +Pt " + document.string() + " 2>&1");
  EXPECT_NE(tree.find("TID 2010 (DCMR)"), std::string::npos) << tree;
  EXPECT_NE(tree.find("For Teaching"), std::string::npos) << tree;
  EXPECT_NE(tree.find("\"Round lesion\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("(eng,ISO639_2,\"English\")"), std::string::npos) << tree;
  // Each IMAGE names a state of the same save.
  int images = 0;
  const std::string gsps = "(GSPS,\"";
  for (std::size_t at = tree.find(gsps); at != std::string::npos; at = tree.find(gsps, at + 1), ++images) {
    const std::string uid = Between(tree.substr(at), gsps, "\"");
    EXPECT_TRUE(stateUids.count(uid)) << uid;
  }
  EXPECT_EQ(images, 3) << tree;
  // The evidence lists the images and the states; (0075,1002) 1; gdcminfo reads the file.
  const std::string evidence = Shell("dcmdump +P 0040,a375 +P 0008,1155 +P 0075,1002 " + document.string());
  for (const SSampleImage& image : this->images.images)
    EXPECT_NE(evidence.find(plat::WideToUtf8(image.sopInstanceUid)), std::string::npos);
  for (const std::string& s : stateUids) EXPECT_NE(evidence.find(s), std::string::npos);
  EXPECT_NE(Shell("dcmdump +P 0075,1002 " + document.string()).find("IS [1]"), std::string::npos);
  EXPECT_EQ(std::system(("gdcminfo " + document.string() + " > /dev/null 2>&1").c_str()), 0);
  // (0008,1111) present without items; Series Number 0.
  const std::string header = Shell("dcmdump +P 0008,1111 +P 0020,0011 " + document.string());
  EXPECT_NE(header.find("(0008,1111) SQ (Sequence with explicit length #=0)"), std::string::npos) << header;
  EXPECT_NE(header.find("(0020,0011) IS [0]"), std::string::npos) << header;
}

TEST_F(KeyObjectDocuments, RepeatedImageStartsASecondDocumentAndBothReadBack) {
  auto key = KeyImage("CTPHANTOM/S1", 2);
  std::vector<PrintPageCell> cells = key->GetCells();
  PrintPageCell again = cells[0];
  again.index = 2;
  again.display.sharpened = true;
  again.display.paletteText = L"40|400";
  again.display.crossReferences = {L"a", L"b"};
  again.display.overlayLock = L"lock";
  again.copyIndex = 3;
  cells.push_back(again);
  key->SetCells(cells);
  key->SetCategory(SignificantImages);
  key->m_subtitle = {L"111209", L"Positioning"};
  modules = CreateKeyObjectDocuments(*key, study.get(), &images);
  ASSERT_EQ(Documents().size(), 2u);
  const std::vector<fs::path> files = WriteAll("two");
  std::vector<fs::path> documents;
  for (std::size_t i = 0; i < modules.size(); ++i)
    if (dynamic_cast<SKeyImageNoteModule*>(modules[i].module)) documents.push_back(files[i]);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    ExpectCleanDsrdump(documents[i]);
    const std::string dump = Shell("dcmdump +P 0020,0013 +P 0075,1002 " + documents[i].string());
    EXPECT_NE(dump.find("(0020,0013) IS [" + std::to_string(i + 1) + "]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0075,1002) IS [2]"), std::string::npos) << dump;
    // Title 113004 allows no modifier.
    EXPECT_EQ(Shell("dsrdump " + documents[i].string()).find("Document Title Modifier"), std::string::npos);
  }
  CKeyImagePart back(&keyStudy, L"");
  auto first = Read(documents[0]);
  auto second = Read(documents[1]);
  ASSERT_TRUE(back.LoadFromDicom(L"", first.get(), false, &images));
  EXPECT_FALSE(back.m_complete);
  ASSERT_TRUE(back.LoadFromDicom(L"", second.get(), true, &images));
  EXPECT_TRUE(back.m_complete);
  EXPECT_EQ(back.GetCategory(), KeyImages);  // SignificantImages reads as KeyImages
  EXPECT_EQ(back.m_pageCount, 2);
  EXPECT_EQ(back.m_currentPage, 1);
  EXPECT_EQ(back.m_title, (SCodePair{L"113004", L"For Teaching"}));
  EXPECT_EQ(back.m_notes, L"Round lesion");
  EXPECT_EQ(back.m_noteDescription, (SCodePair{L"113012", L"Key Object Description"}));
  const std::vector<PrintPageCell> read = back.GetCells();
  ASSERT_EQ(read.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read[i].index, static_cast<int>(i));
    EXPECT_EQ(read[i].imageUid, cells[i].imageUid);
    EXPECT_EQ(read[i].seriesUid, cells[i].seriesUid);
    EXPECT_EQ(read[i].studyUid, cells[i].studyUid);
    EXPECT_EQ(read[i].display.sopClassUid, cells[i].display.sopClassUid);
  }
  EXPECT_TRUE(read[2].display.sharpened);
  EXPECT_EQ(read[2].display.paletteText, L"40|400");
  EXPECT_EQ(read[2].display.crossReferences, again.display.crossReferences);
  EXPECT_EQ(read[2].display.overlayLock, L"lock");
  EXPECT_EQ(read[2].copyIndex, 3);
  EXPECT_FALSE(read[0].display.sharpened);
  // The evidence named every image: none had to be located.
  EXPECT_EQ(images.locates, 0);
}

TEST_F(KeyObjectDocuments, TitlesAndModifiers) {
  struct SCase {
    const wchar_t *title, *subtitle;
    const char* titleText;
    const char* modifier;  // null: no modifier item
  };
  const SCase cases[] = {
      {L"113010", L"111209", "Quality Issue", "(111209,DCM[20020904],\"Positioning\")"},
      {L"113013", L"113015", "Best In Set", "(113015,DCM[20020904],\"Series\")"},
      {L"113000", L"111209", "Of Interest", nullptr},
      {L"999999", L"", "Of Interest", nullptr},
  };
  for (const SCase& c : cases) {
    auto key = KeyImage("CTPHANTOM/S1", 1);
    key->m_title = {c.title, L"stored"};
    key->m_subtitle = {c.subtitle, L"stored"};
    key->m_notes.clear();
    for (auto& e : modules) delete e.module;
    modules = CreateKeyObjectDocuments(*key, study.get(), &images);
    ASSERT_EQ(Documents().size(), 1u);
    std::vector<fs::path> files = WriteAll("t");
    fs::path doc;
    for (std::size_t i = 0; i < modules.size(); ++i)
      if (dynamic_cast<SKeyImageNoteModule*>(modules[i].module)) doc = files[i];
    ExpectCleanDsrdump(doc);
    const std::string tree = Shell("dsrdump " + doc.string());
    EXPECT_NE(tree.find(c.titleText), std::string::npos) << tree;
    EXPECT_EQ(tree.find("Document Title Modifier") != std::string::npos, c.modifier != nullptr) << tree;
    if (c.modifier) {
      EXPECT_NE(tree.find(c.modifier), std::string::npos) << tree;
    }
    EXPECT_EQ(tree.find("TEXT:"), std::string::npos) << tree;  // empty notes: no TEXT item
    EXPECT_NE(tree.find("Person Observer Name"), std::string::npos) << tree;
    images.images.clear();
  }
}

TEST_F(KeyObjectDocuments, CineFramesAndOtherStudies) {
  auto key = KeyImage("XACINE/S1", 1);
  const SSampleImage xa = images.images[0];
  std::vector<PrintPageCell> cells;
  for (int f : {2, 5}) {
    PrintPageCell cell = Cell(xa, static_cast<int>(cells.size()) + 3);
    cell.imageUid = xa.sopInstanceUid + L"." + std::to_wstring(f);
    cell.display.frameCount = xa.frames;
    cells.push_back(cell);
  }
  // A copy of the image in a second study.
  PrintPageCell other = Cell(xa, 5);
  other.imageStudyUid = L"1.2.826.0.1.3680043.2.1143.777";
  other.seriesUid = L"1.2.826.0.1.3680043.2.1143.778";
  other.imageUid = L"1.2.826.0.1.3680043.2.1143.779";
  cells.push_back(other);
  key->SetCells(cells);
  modules = CreateKeyObjectDocuments(*key, study.get(), &images);
  const std::vector<SKeyImageNoteModule*> docs = Documents();
  ASSERT_EQ(docs.size(), 2u);  // the document and its copy for the other study
  EXPECT_EQ(docs[1]->study.studyInstanceUid.Value(), other.imageStudyUid);
  EXPECT_NE(docs[1]->series.seriesInstanceUid.Value(), docs[0]->series.seriesInstanceUid.Value());
  const std::vector<fs::path> files = WriteAll("xa");
  std::vector<fs::path> documents;
  for (std::size_t i = 0; i < modules.size(); ++i)
    if (dynamic_cast<SKeyImageNoteModule*>(modules[i].module)) documents.push_back(files[i]);
    else EXPECT_NE(Shell("dcmpschk " + files[i].string()).find("Test passed."), std::string::npos);
  for (const fs::path& d : documents) ExpectCleanDsrdump(d);
  EXPECT_NE(Shell("dcmdump +P 0008,1160 " + documents[0].string()).find("IS [2\\5]"), std::string::npos)
      << Shell("dcmdump " + documents[0].string());

  CKeyImagePart back(&keyStudy, L"");
  auto note = Read(documents[0]);
  ASSERT_TRUE(LoadKeyObjectDocument(back, L"", note.get(), false, &images));
  const std::vector<PrintPageCell> read = back.GetCells();
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].imageUid, cells[0].imageUid);
  EXPECT_EQ(read[0].index, 3);
  EXPECT_EQ(read[1].imageUid, cells[1].imageUid);
  EXPECT_EQ(read[1].index, 4);
  EXPECT_EQ(read[2].imageStudyUid, other.imageStudyUid);
  EXPECT_EQ(read[2].index, 5);
}

TEST_F(KeyObjectDocuments, Xml2dsrDocumentReadsIntoCellsInImageOrder) {
  const fs::path xml = dir / "ko.xml";
  std::ofstream(xml) << R"(<?xml version="1.0" encoding="UTF-8"?>
<report type="Key Object Selection Document">
<sopclass uid="1.2.840.10008.5.1.4.1.1.88.59">KeyObjectSelectionDocumentStorage</sopclass>
<modality>KO</modality>
<patient><id>P1</id><name><last>Doe</last></name></patient>
<study uid="1.2.3.100"></study>
<series uid="1.2.3.101"><number>1</number></series>
<instance uid="1.2.3.102"><number>1</number></instance>
<evidence type="Current Requested Procedure">
<study uid="1.2.3.1"><series uid="1.2.3.2">
<value><sopclass uid="1.2.840.10008.5.1.4.1.1.2"/><instance uid="1.2.3.3.1"/></value>
<value><sopclass uid="1.2.840.10008.5.1.4.1.1.2"/><instance uid="1.2.3.3.2"/></value>
<value><sopclass uid="1.2.840.10008.5.1.4.1.1.2"/><instance uid="1.2.3.3.3"/></value>
</series></study></evidence>
<document><content><date>20230315</date><time>120000</time>
<container flag="SEPARATE"><concept><value>113000</value><scheme><designator>DCM</designator></scheme><meaning>Of Interest</meaning></concept>
<image><relationship>CONTAINS</relationship><value><sopclass uid="1.2.840.10008.5.1.4.1.1.2"/><instance uid="1.2.3.3.2"/></value></image>
<image><relationship>CONTAINS</relationship><value><sopclass uid="1.2.840.10008.5.1.4.1.1.2"/><instance uid="1.2.3.3.1"/></value></image>
<image><relationship>CONTAINS</relationship><value><sopclass uid="1.2.840.10008.5.1.4.1.1.2"/><instance uid="1.2.3.3.3"/></value></image>
</container></content></document></report>)";
  const fs::path dcm = dir / "ko.dcm";
  ASSERT_EQ(std::system(("xml2dsr " + xml.string() + " " + dcm.string() + " 2>&1").c_str()), 0);
  CKeyImagePart back(&keyStudy, L"");
  auto note = Read(dcm);
  ASSERT_TRUE(LoadKeyObjectDocument(back, L"", note.get(), false, &images));
  const std::vector<PrintPageCell> read = back.GetCells();
  ASSERT_EQ(read.size(), 3u);
  const wchar_t* expected[] = {L"1.2.3.3.2", L"1.2.3.3.1", L"1.2.3.3.3"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read[static_cast<std::size_t>(i)].index, i);
    EXPECT_EQ(read[static_cast<std::size_t>(i)].imageUid, expected[i]);
    EXPECT_EQ(read[static_cast<std::size_t>(i)].seriesUid, L"1.2.3.2");
    EXPECT_EQ(read[static_cast<std::size_t>(i)].studyUid, L"1.2.3.1");
  }
  EXPECT_EQ(back.m_pageCount, 1);  // no (0075,10C9)
  EXPECT_EQ(back.m_title, (SCodePair{L"113000", L"Of Interest"}));
  EXPECT_TRUE(back.m_complete);
  // Another module kind is refused and changes nothing.
  SSrReportModule report;
  EXPECT_FALSE(LoadKeyObjectDocument(back, L"", &report, false, &images));
  EXPECT_EQ(back.GetCells().size(), 3u);
}

// Two cell items with one cell number merge; keys come out ascending; absent stays empty.
TEST_F(KeyObjectDocuments, CellItemsMergeByCellNumber) {
  const fs::path dump = dir / "cells.dump";
  std::ofstream(dump) << R"((0008,0016) UI =KeyObjectSelectionDocumentStorage
(0008,0018) UI [1.2.3.4]
(0075,0010) LO [Tarvix_Yq]
(0075,10b0) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0075,0010) LO [Tarvix_Yq]
(0075,10a1) IS [3]
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e000) na (Item with undefined length)
(0075,0010) LO [Tarvix_Yq]
(0075,10a1) IS [1]
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e000) na (Item with undefined length)
(0075,0010) LO [Tarvix_Yq]
(0075,10a1) IS [3]
(0075,10b7) IS [7]
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e000) na (Item with undefined length)
(0075,0010) LO [Tarvix_Yq]
(0075,10a1) IS [2]
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
)";
  const fs::path file = dir / "cells.dcm";
  ASSERT_EQ(std::system(("dump2dcm " + dump.string() + " " + file.string()).c_str()), 0);
  auto note = Read(file);
  std::vector<int> keys;
  EXPECT_EQ(note->cells.GetKeys(keys), 3u);
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3}));
  const SPrintPageCellExtraInfoModule* three = note->cells.FindItem(3);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->copyIndex.Value(), 7);
  EXPECT_TRUE(note->ownedGraphics.GetItemCount() == 0);
  SKeyImageNoteModule empty;
  EXPECT_FALSE(empty.cells.IsValid());
}

}  // namespace
