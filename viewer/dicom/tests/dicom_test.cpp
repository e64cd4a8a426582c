/*
 * Tests the layer that maps C++ members onto DICOM attributes. Sample modules are filled, exported
 * to a file or to memory, checked with the DCMTK and GDCM command line tools, and imported into a
 * second module for comparison. Properties attach themselves to the module whose pointer their
 * constructor receives, and sequences nest further modules inside it. The DicomModules fixture
 * gives each of its tests a folder and installs a UID generator for the length of the test.
 * Further tests cover comparison, character sets, repeated keys, duplication and exports from
 * several threads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/tests/debug_capture.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/foundation/control_file.h"
#include "viewer/dicom/dicom_module.h"
#include "viewer/dicom/dicom_sequence.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t T(std::uint16_t g, std::uint16_t e) { return DcmTag(g, e); }

// An item with a key: a referenced SOP instance.
struct SRefItem : CDicomModule, IMappableObject<std::wstring> {
  SRefItem()
      : CDicomModule(L"SRefItem"), sopClass(T(0x0008, 0x1150), this), sopInstance(T(0x0008, 0x1155), this),
        comment(T(0x0020, 0x4000), this) {
    comment.SetEmptyWritten(false);
  }
  // TSequenceMap files the item under this value, so FindItem(L"9.8.7") finds the reference that
  // Fill adds. The UID has to be set before the item goes into a map.
  std::wstring GetKey() const override { return sopInstance.Value(); }
  bool IsValid() const override { return !sopInstance.IsNull(); }
  TDicomString sopClass, sopInstance, comment;
};

// Three levels: series items hold image items, which hold frame lists.
struct SInner : CDicomModule {
  SInner() : CDicomModule(L"SInner"), uid(T(0x0008, 0x1155), this), frames(T(0x0008, 0x1160), this) {}
  TDicomString uid;
  TDicomIntArray frames;
};
struct SMiddle : CDicomModule {
  SMiddle() : CDicomModule(L"SMiddle"), seriesUid(T(0x0020, 0x000E), this), images(T(0x0008, 0x1140), this) {}
  TDicomString seriesUid;
  TSequenceVector<SInner> images;
};

// A module over every kind.
struct STestModule : CDicomModule {
  // Each member receives this and so joins the module while it is being constructed, in
  // declaration order. That order is not tag order, since (0018,9087) follows (0070,0022), yet a
  // DICOM data set must be written with ascending tags; the export cannot simply copy the member
  // order.
  STestModule()
      : CDicomModule(L"STestModule"),
        charset(T(0x0008, 0x0005), this),
        sopClass(T(0x0008, 0x0016), this),
        sopInstance(T(0x0008, 0x0018), this),
        date(T(0x0008, 0x0020), this),
        time(T(0x0008, 0x0030), this),
        description(T(0x0008, 0x1030), this),
        patientName(T(0x0010, 0x0010), this),
        thickness(T(0x0018, 0x0050), this),
        studyUid(T(0x0020, 0x000D), this),
        seriesUid(T(0x0020, 0x000E), this),
        seriesNumber(T(0x0020, 0x0011), this),
        rows(T(0x0028, 0x0010), this),
        center(T(0x0028, 0x1050), this),
        displayedArea(T(0x0070, 0x0052), this),
        anchor(T(0x0070, 0x0014), this),
        points(T(0x0070, 0x0022), this),
        fontSize(T(0x0018, 0x9087), this),
        shutterValue(T(0x0018, 0x1622), this),
        blob(T(0x0042, 0x0011), this),
        series(T(0x0008, 0x1115), this),
        refs(T(0x0008, 0x1199), this) {}
  // Returns an empty module that the caller owns. The duplication test casts its copy to
  // STestModule, which works only if the copy was created with this exact type and not as a plain
  // CDicomModule.
  CDicomModule* CreateInstance() const override { return new STestModule; }
  TDicomString charset, sopClass, sopInstance;
  TDicomDate date;
  TDicomTime time;
  TDicomString description, patientName;
  TDicomFloat thickness;
  TDicomString studyUid, seriesUid;
  TDicomInt seriesNumber, rows;
  TDicomFloat center;
  TDicomIntArray displayedArea;
  TDicomFloatPoint anchor;
  TDicomFloatPointArray points;
  TDicomFloat fontSize;
  TDicomInt shutterValue;
  TDicomBinary blob;
  TSequenceVector<SMiddle> series;
  TSequenceMap<std::wstring, SRefItem> refs;
};

// Standard error is merged into the returned text, so a tool's complaints show up in the failure
// messages. The exit status is dropped: callers judge by the output alone. If the pipe cannot be
// opened the result is empty.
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

class DicomModules : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zor-dicom-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    SServerZavazuInfo local;
    local.transportKind = 6;
    // The generator is handed over as a raw pointer, so the fixture keeps ownership and must
    // outlive its use.
    uids = std::make_unique<CGuidManager>(local);
    SetUidGenerator(uids.get());
  }
  void TearDown() override {
    // Unhooked first, because the fixture's destructor deletes the generator afterwards and the
    // global pointer would then dangle.
    SetUidGenerator(nullptr);
    fs::remove_all(dir);
  }
  // Gives a value to every member except description, which stays null so that the tests can
  // follow a null attribute through export and import.
  static void Fill(STestModule& m, const std::wstring& charset, const std::wstring& name) {
    m.charset.Set(charset);
    m.sopClass.Set(L"1.2.840.10008.5.1.4.1.1.11.1");
    m.sopInstance.Set(L"1.2.3.4.5");
    m.date.Set(ParseDateText(L"20261219"));
    m.time.Set(ParseTimeText(L"103015"));
    m.patientName.Set(name);
    m.thickness.Set(0.1);
    m.studyUid.Set(L"1.2.3");
    m.seriesUid.Set(L"1.2.3.1");
    m.seriesNumber.Set(7);
    m.rows.Set(512);
    m.center.Set(40);
    // Set replaces the whole list and Append adds to it, so the attribute ends up as 1\1\512.
    m.displayedArea.Set({1, 1});
    m.displayedArea.Append(512);
    m.anchor.Set({1.5, 2.25});
    m.points.Set({{1, 2}, {3, 4}});
    m.fontSize.Set(12.5);
    // The largest unsigned 16-bit value; read with a sign it would come back as -1.
    m.shutterValue.Set(65535);
    // Three bytes are an odd length, so the export has to pad them.
    m.blob.Set({1, 2, 3});
    // Two series with two images each. The UIDs spell the position counted from one: the second
    // series' first image is 1.2.3.2.1. Every AddItem hands the new object to its sequence, so
    // nothing is deleted here.
    for (int s = 0; s < 2; ++s) {
      auto* middle = new SMiddle;
      middle->seriesUid.Set(L"1.2.3." + std::to_wstring(s + 1));
      for (int i = 0; i < 2; ++i) {
        auto* inner = new SInner;
        inner->uid.Set(L"1.2.3." + std::to_wstring(s + 1) + L"." + std::to_wstring(i + 1));
        inner->frames.Set({5, 2});
        middle->images.AddItem(inner);
      }
      m.series.AddItem(middle);
    }
    auto* ref = new SRefItem;
    ref->sopClass.Set(L"1.2.840.10008.5.1.4.1.1.2");
    ref->sopInstance.Set(L"9.8.7");
    m.refs.AddItem(ref);
  }
  fs::path Export(STestModule& m, unsigned long options, const char* name) {
    const fs::path file = dir / name;
    // A helper that returns a value cannot use ASSERT, so a failed export is recorded and the
    // caller goes on with the path.
    EXPECT_TRUE(m.ExportToFile(file.wstring(), options));
    return file;
  }
  fs::path dir;
  std::unique_ptr<CGuidManager> uids;
};

TEST_F(DicomModules, EveryKindReadsInDcmtkAndBack) {
  struct Case {
    unsigned long options;
    const char* syntax;
    const wchar_t* charset;
    const wchar_t* name;
    // With +U8 dcmdump converts texts to UTF-8; without a flag it prints the bytes as stored.
    const char* dumpFlags;
    std::string dumped;  // the name as dcmdump shows it
  } cases[] = {
      {0x84, "Little Endian Explicit", L"ISO_IR 100", L"M\u00fcller,Hans", "+U8",
       "M\u00fcller^Hans"},
      // DCMTK's iconv cannot convert ISO 2022 IR 87: the raw bytes, with their escapes.
      {0x85, "Big Endian Explicit", L"\\ISO 2022 IR 87", L"\u5c71\u7530,\u592a\u90ce", "",
       CDicomCharset("\\ISO 2022 IR 87").Encode(u"\u5c71\u7530^\u592a\u90ce")},
  };
  for (const auto& c : cases) {
    STestModule m;
    Fill(m, c.charset, c.name);
    const fs::path file = Export(m, c.options, "out.dcm");
    // dcmftest answers "yes:" for a file it recognises as DICOM.
    EXPECT_NE(Shell("dcmftest " + file.string()).find("yes:"), std::string::npos);
    const std::string dump = Shell(std::string("dcmdump ") + c.dumpFlags + " " + file.string());
    EXPECT_NE(dump.find(std::string("# Used TransferSyntax: ") + c.syntax), std::string::npos) << dump;
    // Three conversions show here: the comma in the module's name is a caret in the file, the
    // three blob bytes gain a 00 to reach an even length, and the null description is written as
    // an element without a value.
    for (const std::string& line : {
             std::string("(0010,0010) PN [") + c.dumped + "]",
             std::string("(0008,0020) DA [20261219]"), std::string("(0008,0030) TM [103015]"),
             std::string("(0018,0050) DS [0.1]"), std::string("(0020,0011) IS [7]"),
             std::string("(0028,0010) US 512"), std::string("(0028,1050) DS [40]"),
             std::string("(0070,0052) SL 1\\1\\512"), std::string("(0070,0014) FL 1.5\\2.25"),
             std::string("(0018,9087) FD 12.5"), std::string("(0018,1622) US 65535"),
             std::string("(0042,0011) OB 01\\02\\03\\00"), std::string("(0008,1030) LO (no value available)"),
             std::string("(0008,1160) IS [5\\2]")}) {
      EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
    }
    EXPECT_EQ(Shell("gdcminfo " + file.string()).find("Could not read"), std::string::npos);

    // Back into a module: the same values.
    STestModule back;
    // Options 0 are passed for both files, although one is little and the other big endian, so the
    // import has to find the encoding in the file itself.
    ASSERT_TRUE(back.ImportFromFile(file.wstring(), 0));
    EXPECT_EQ(back.GetCharacterSet(), c.charset);
    EXPECT_EQ(back.patientName.Value(), c.name);
    EXPECT_DOUBLE_EQ(back.thickness.Value(), 0.1);
    EXPECT_EQ(back.rows.Value(), 512);
    EXPECT_EQ(back.shutterValue.Value(), 65535);
    EXPECT_EQ(back.displayedArea.Value(), (std::vector<std::int64_t>{1, 1, 512}));
    EXPECT_DOUBLE_EQ(back.anchor.Value().y, 2.25);
    EXPECT_EQ(back.points.Value().size(), 2u);
    EXPECT_DOUBLE_EQ(back.fontSize.Value(), 12.5);
    // The padding byte cannot be told from data, so a blob of odd length comes back one byte
    // longer than it was set.
    EXPECT_EQ(back.blob.Value(), (std::vector<std::uint8_t>{1, 2, 3, 0}));
    EXPECT_TRUE(back.date.Equals(m.date));
    EXPECT_TRUE(back.time.Equals(m.time));
    ASSERT_EQ(back.series.GetItemCount(), 2u);
    ASSERT_EQ(back.series.GetItem(1)->images.GetItemCount(), 2u);
    EXPECT_EQ(back.series.GetItem(1)->images.GetItem(0)->uid.Value(), L"1.2.3.2.1");
    EXPECT_EQ(back.series.GetItem(1)->images.GetItem(0)->frames.Value(), (std::vector<std::int64_t>{5, 2}));
    ASSERT_NE(back.refs.FindItem(L"9.8.7"), nullptr);
    // The element was in the file with zero length, and that reads back as null, not as an empty
    // value.
    EXPECT_TRUE(back.description.IsNull());
  }
}

TEST_F(DicomModules, Dump2dcmObjectsImportWithTheirUnknownElements) {
  const fs::path text = dir / "in.txt";
  // The temporary stream closes at the end of the statement, so the text is complete on disk
  // before dump2dcm reads it.
  std::ofstream(text) << "(0008,0005) CS [ISO_IR 100]\n"
                         "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.11.1]\n"
                         "(0008,0018) UI [1.2.3.9]\n"
                         "(0010,0010) PN [Doe^Jane]\n"
                         "(0018,0050) DS [2.5]\n"
                         "(0028,0010) US 256\n"
                         "(0008,1090) LO [Model X]\n"
                         "(0029,0010) LO [PRIVATE CREATOR]\n"
                         "(0029,1020) OB 0a\\0b\n";
  const fs::path file = dir / "in.dcm";
  // +te writes explicit VRs. An implicit file would lose the OB of the private element
  // (0029,1020), which the end of the test relies on.
  Shell("dump2dcm +te " + text.string() + " " + file.string());
  ASSERT_TRUE(fs::exists(file));
  STestModule m;
  ASSERT_TRUE(m.ImportFromFile(file.wstring(), 0));
  EXPECT_EQ(m.patientName.Value(), L"Doe,Jane");
  EXPECT_DOUBLE_EQ(m.thickness.Value(), 2.5);
  EXPECT_EQ(m.rows.Value(), 256);
  EXPECT_EQ(m.GetCharacterSet(), L"ISO_IR 100");

  // Undeclared attributes become properties of their kinds, once.
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign((std::istreambuf_iterator<char>(in)), {});
  }
  // Declares the patient name alone, so the other elements of the file count as unknown. The extra
  // import runs inside Import, where the CTN object is open.
  struct SProbe : CDicomModule {
    SProbe() : CDicomModule(L"SProbe"), name(T(0x0010, 0x0010), this) {}
    bool Import(CtnObject* object, unsigned long options) override {
      CDicomModule::Import(object, options);
      added = ImportUnknownElements(object, options, 0xFFFF);
      // The second pass finds each tag already present and must answer false. Both flags start
      // with the opposite of the expected value, so the checks also prove that Import ran.
      again = ImportUnknownElements(object, options, 0xFFFF);
      return true;
    }
    TDicomString name;
    bool added = false, again = true;
  } probe;
  ASSERT_TRUE(probe.ImportFromMemory(bytes.data(), bytes.size(), 0));
  EXPECT_TRUE(probe.added);
  EXPECT_FALSE(probe.again);
  // The cast checks the property's class as well as its presence: LO must become a string, OB a
  // binary and US an integer property.
  const auto* model = dynamic_cast<const TDicomString*>(probe.FindProperty(T(0x0008, 0x1090)));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Value(), L"Model X");
  const auto* blob = dynamic_cast<const TDicomBinary*>(probe.FindProperty(T(0x0029, 0x1020)));
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->Value(), (std::vector<std::uint8_t>{0x0a, 0x0b}));
  EXPECT_NE(dynamic_cast<const TDicomInt*>(probe.FindProperty(T(0x0028, 0x0010))), nullptr);
}

TEST(DicomProperties, ComparisonsAndNullStates) {
  TDicomString a(T(0x0010, 0x0010)), b(T(0x0010, 0x0010)), c(T(0x0010, 0x0020));
  EXPECT_TRUE(a.IsEqualTo(b));  // "" and ""
  EXPECT_FALSE(a.IsLessThan(b));
  EXPECT_TRUE(a.IsLessThan(c));  // by tag
  TDicomFloat f1(T(0x0018, 0x0050)), f2(T(0x0018, 0x0050));
  f2.Set(1.0);
  // Same tag and kind, but f1 is null and f2 holds 1.0: null does not equal a value.
  EXPECT_FALSE(f1.IsEqualTo(f2));
  TDicomInt other(T(0x0018, 0x0050));
  EXPECT_FALSE(f1.IsEqualTo(other));  // another kind
  // Two kinds under one tag are unequal, so an ordering must still place one before the other; the
  // float comes first.
  EXPECT_TRUE(f1.IsLessThan(other));
  TDicomBinary x(T(0x0029, 0x1010)), y(T(0x0029, 0x1010));
  EXPECT_TRUE(x.IsEqualTo(y));  // both null
  x.Set({1});
  y.Set({1});
  EXPECT_FALSE(x.IsEqualTo(y));  // never equal with values
  TDicomDate d1(T(0x0008, 0x0020)), d2(T(0x0008, 0x0020));
  d1.Set({45000.0, SDateTime::VALID});
  // 4e-6 of a day is 0.3456 s.
  d2.Set({45000.0 + 4e-6, SDateTime::VALID});
  EXPECT_TRUE(d1.IsEqualTo(d2));  // within half a second
  EXPECT_EQ(f1.ToString(), L"<null>");
  EXPECT_EQ(x.ToString(), L"1");
  struct Fmt {
    std::wstring got, want;
  } texts[] = {{f2.ToString(), L"1.000000"}, {TDicomDateTime(1).ToString(), L"<null>"}};
  for (const auto& t : texts) EXPECT_EQ(t.got, t.want);

  // Date and time texts.
  EXPECT_EQ(ParseDateText(L"2026.12.19").status, SDateTime::VALID);
  EXPECT_EQ(FormatDateText(ParseDateText(L"19000301")), L"19000301");
  // The digits are well formed, but February has no 30th day, so the calendar is checked too.
  EXPECT_EQ(ParseDateText(L"20260230").status, SDateTime::INVALID);
  EXPECT_EQ(ParseTimeText(L"10:30").status, SDateTime::INVALID);  // five characters or fewer
  EXPECT_EQ(FormatTimeText(ParseTimeText(L"23:59:59")), L"235959");
}

TEST(DicomProperties, ControlFilesTravelInBinaryAttributes) {
  CBasicConfigFileLoader source;
  ASSERT_TRUE(source.LoadControlStream(L"[Cell#1]\nZoom=2.5\nLabel=M\u00fcller\n", false));
  TDicomBinary blob(T(0x0075, 0x10B3));
  ASSERT_TRUE(blob.StoreControlFileInBinary(&source));
  // The u umlaut is stored as the UTF-8 pair C3 BC, whatever character set the object around it
  // has.
  EXPECT_NE(std::string(blob.Value().begin(), blob.Value().end()).find("M\xc3\xbcller"), std::string::npos);
  std::unique_ptr<CControlFileModel> copy = blob.CreateControlFile();
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->FindSection(L"Cell#1"), nullptr);
  EXPECT_EQ(copy->SaveToText(), source.SaveToText());
  CBasicConfigFileLoader empty;
  // A null source answers false and also clears the value held before, as the next two checks
  // show.
  EXPECT_FALSE(blob.StoreControlFileInBinary(nullptr));
  EXPECT_TRUE(blob.IsNull());
  EXPECT_EQ(blob.CreateControlFile(), nullptr);
  blob.Set({0xff, 0xfe, 0x41});  // not UTF-8
  EXPECT_FALSE(blob.LoadControlFileFromBinary(&empty));
}

TEST(DicomModulesBasics, PropertyListsCharacterSetsAndOrder) {
  // A property that has properties of its own. The base gets no parent; the block adds itself in
  // the constructor body, by which time manufacturer has been built and belongs to the block.
  struct SBlock : CDicomModuleProperty {
    explicit SBlock(CDicomModule* parent)
        : CDicomModuleProperty(L"SCreatorModule", T(0x0003, 0xFFF0), nullptr),
          manufacturer(T(0x0008, 0x0070), this) {
      if (parent) parent->AddProperty(this, false);
    }
    TDicomString manufacturer;
  };
  struct SModule : CDicomModule {
    SModule()
        : CDicomModule(L"SModule"), charset(T(0x0008, 0x0005), this), name(T(0x0010, 0x0010), this),
          other(T(0x0010, 0x0020), this), block(this) {}
    TDicomString charset, name, other;
    SBlock block;
  };
  SModule m;
  TDicomString duplicate(T(0x0010, 0x0010));
  // The tag (0010,0010) is taken, so the second property is refused. The count of 4 is charset,
  // name, other and block; manufacturer sits inside the block and is not counted, though
  // FindProperty reaches it.
  EXPECT_FALSE(m.AddProperty(&duplicate, false));
  EXPECT_EQ(m.GetPropertyCount(), 4u);
  EXPECT_TRUE(m.IsNull());
  EXPECT_TRUE(m.IsValid());
  EXPECT_EQ(m.FindProperty(T(0x0008, 0x0070)), &m.block.manufacturer);
  // Set before the module's own character set, to show that the module passes its set on only to
  // properties without one. It also updates the (0008,0005) attribute and reaches into the nested
  // block.
  m.other.SetCharacterSet(L"ISO_IR 192");
  m.SetCharacterSet(L"ISO_IR 100");
  EXPECT_EQ(m.charset.Value(), L"ISO_IR 100");
  EXPECT_EQ(m.name.GetCharacterSet(), L"ISO_IR 100");
  EXPECT_EQ(m.other.GetCharacterSet(), L"ISO_IR 192");
  EXPECT_EQ(m.block.manufacturer.GetCharacterSet(), L"ISO_IR 100");

  // Equality and a strict weak order over modules.
  SModule a, b, c;
  a.name.Set(L"A");
  b.name.Set(L"A");
  c.name.Set(L"B");
  EXPECT_TRUE(a.IsEqual(b));
  EXPECT_TRUE(a.IsLess(c));
  EXPECT_FALSE(c.IsLess(a));
  // Equal modules must not come before each other in either direction, or sorted containers would
  // treat them as different keys.
  EXPECT_FALSE(a.IsLess(b) || b.IsLess(a));
  EXPECT_TRUE(a.IsNotEqual(c));
}

TEST_F(DicomModules, KeyedSequencesMergeRepeatedKeys) {
  // An object with the same referenced SOP instance twice.
  DcmObjectCleanup object(CreateDcmObject(0));
  ASSERT_NE(object.Get(), nullptr);
  // The plain vector has no keys, so it can write the two items with UID 1.1 that a map would not
  // hold.
  TSequenceVector<SRefItem> raw(T(0x0008, 0x1199));
  for (const wchar_t* comment : {L"first", L"second"}) {
    auto* item = new SRefItem;
    item->sopInstance.Set(L"1.1");
    item->comment.Set(comment);
    raw.AddItem(item);
  }
  ASSERT_TRUE(raw.Export(object.Address(), 0));
  // Capturing has to start before the import, which is what writes the warning.
  plat::test::DebugCapture trace;
  TSequenceMap<std::wstring, SRefItem> map(T(0x0008, 0x1199));
  EXPECT_TRUE(map.Import(object.Address(), 0));
  ASSERT_EQ(map.GetItemCount(), 1u);
  // The later item's comment replaces the earlier one.
  EXPECT_EQ(map.FindItem(L"1.1")->comment.Value(), L"second");
  const std::wstring text = trace.Text();
  // Equal first and last positions mean at most one occurrence; the check after it excludes none
  // at all.
  EXPECT_EQ(text.find(L"WARNING: Merged mapped sequence values (Quintor)\n"),
            text.rfind(L"WARNING: Merged mapped sequence values (Quintor)\n"));
  EXPECT_NE(text.find(L"WARNING: Merged"), std::wstring::npos);

  // A key offered twice: the second item is taken and destroyed.
  auto* again = new SRefItem;
  again->sopInstance.Set(L"1.1");
  // The map has taken the pointer even though it answers false, so the test must neither use nor
  // delete it again.
  EXPECT_FALSE(map.AddItem(again));
  // Moving into a map that shares the key keeps the target's item.
  TSequenceMap<std::wstring, SRefItem> target(T(0x0008, 0x1199));
  auto* mine = new SRefItem;
  mine->sopInstance.Set(L"1.1");
  mine->comment.Set(L"target");
  target.AddItem(mine);
  map.MoveItemsTo(target);
  EXPECT_EQ(target.FindItem(L"1.1")->comment.Value(), L"target");
  // The source is emptied although the target kept its own item for the shared key.
  EXPECT_EQ(map.GetItemCount(), 0u);

  // Empty sequences write nothing; an absent sequence keeps the items held.
  DcmObjectCleanup empty(CreateDcmObject(0));
  TSequenceVector<SRefItem> none(T(0x0008, 0x1140));
  EXPECT_TRUE(none.Export(empty.Address(), 0));
  EXPECT_FALSE(HasSequenceElement(empty.Address(), T(0x0008, 0x1140)));
  EXPECT_TRUE(target.Import(empty.Address(), 0));
  EXPECT_EQ(target.GetItemCount(), 1u);
  SRefItem* kept = new SRefItem;
  none.AddItem(kept);
  // With false the item is taken out but not destroyed, so the test deletes it.
  EXPECT_TRUE(none.RemoveItem(kept, false));
  delete kept;
}

TEST_F(DicomModules, DuplicatesDifferOnlyInTheirUids) {
  STestModule m;
  Fill(m, L"ISO_IR 100", L"Doe,John");
  std::wstring newUid;
  // The copy is returned as a raw pointer that the caller owns; the new SOP instance UID comes
  // back through the last argument.
  std::unique_ptr<CDicomModule> copy(DuplicateWithNewUids(&m, L"5.6.7", L"5.6.7.1", &newUid));
  ASSERT_NE(copy, nullptr);
  ASSERT_FALSE(newUid.empty());
  auto* dup = dynamic_cast<STestModule*>(copy.get());
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->sopInstance.Value(), newUid);
  const fs::path a = Export(m, 0x84, "a.dcm"), b = Export(*dup, 0x84, "b.dcm");
  // Leaves out group 0002, where the file header repeats the SOP instance UID and would add a
  // difference, together with comment and blank lines.
  auto lines = [](const std::string& dump) {
    std::vector<std::string> out;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("(0002", 0) != 0 && line.rfind("#", 0) != 0 && !line.empty()) out.push_back(line);
    return out;
  };
  const auto la = lines(Shell("dcmdump " + a.string())), lb = lines(Shell("dcmdump " + b.string()));
  ASSERT_EQ(la.size(), lb.size());
  int differing = 0;
  for (std::size_t i = 0; i < la.size(); ++i) {
    if (la[i] == lb[i]) continue;
    ++differing;
    // Eleven characters are one "(gggg,eeee)". dcmdump indents elements inside items, so a changed
    // UID in a nested item would fail this comparison.
    const std::string tag = la[i].substr(0, 11);
    EXPECT_TRUE(tag == "(0008,0018)" || tag == "(0020,000d)" || tag == "(0020,000e)") << la[i];
  }
  EXPECT_EQ(differing, 3);
}

TEST_F(DicomModules, ThreadsExportAtOnce) {
  std::vector<std::thread> threads;
  // Each thread writes its own element. These are separate bool objects, unlike the packed bits of
  // a vector<bool>, so no lock is needed; they are read after the joins.
  std::array<bool, 8> ok{};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      bool all = true;
      for (int i = 0; i < 10; ++i) {
        STestModule m;
        Fill(m, L"ISO_IR 100", L"Doe,John");
        std::vector<std::uint8_t> bytes;
        if (!m.ExportToMemory(&bytes, 0x84)) all = false;
        STestModule back;
        if (!back.ImportFromMemory(bytes.data(), bytes.size(), 0x84) ||
            back.patientName.Value() != L"Doe,John")
          all = false;
      }
      ok[static_cast<std::size_t>(t)] = all;
    });
  }
  for (auto& th : threads) th.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

}  // namespace
