// Field texts of images written by DCMTK: CT, MR, XA (a dynamic multi-frame run and a static
// one), MG, US and PT files made with dump2dcm from tests/data, read through the streaming
// DICOM reader, and a table per image of the text each field gives. The header values the
// fields read are checked against dcmdump's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/metadata.h"
#include "viewer/model/metadata_reader.h"
#include "viewer/model/modality.h"
#include "viewer/model/number_text.h"
#include "viewer/model/study_records.h"

namespace fs = std::filesystem;

namespace {

// The header's value names and the tags a server fills them from.
const std::map<std::wstring, std::uint32_t> kHeaderTags = {
    {L"Repetition Time", 0x00180080},
    {L"Echo Time", 0x00180081},
    {L"Inversion Time", 0x00180082},
    {L"Flip Angle", 0x00181314},
    {L"Number of Averages", 0x00180083},
    {L"Echo Number", 0x00180086},
    {L"Slice Spacing", 0x00180088},
    {L"Scanning Sequence", 0x00180020},
    {L"Aquisition Matrix", 0x00181310},
    {L"KVP", 0x00180060},
    {L"X-ray Tube Current", 0x00181151},
    {L"Exposure Time", 0x00181150},
    {L"Exposure", 0x00181152},
    {L"Reconstruction Diameter", 0x00181100},
    {L"Table Angle", 0x00181138},
    {L"Institution Name", 0x00080080},
    {L"Operator's Name", 0x00081070},
    {L"Image Comments", 0x00204000},
    {L"Heart Rate", 0x00181088},
    {L"Positioner Motion", 0x00181500},
    {L"Positioner Primary Angle", 0x00181510},
    {L"Positioner Secondary Angle", 0x00181511},
    {L"Positioner Primary Angle Increment", 0x00181520},
    {L"Positioner Secondary Angle Increment", 0x00181521},
    {L"Stage Name", 0x00082120},
    {L"View Name", 0x00082127},
    {L"Manufacturers Model Name", 0x00081090}};

// The tags of the records (texts as the study file writes them).
const std::map<std::wstring, std::uint32_t> kPatientTags = {
    {L"Patient Name", 0x00100010}, {L"Patient ID", 0x00100020}, {L"Patient Sex", 0x00100040}};
// The keys go into the section exactly as spelled here, so correcting a spelling changes the key
// under which a value is stored. Study date and time are not in this table because they are
// converted before they are added.
const std::map<std::wstring, std::uint32_t> kStudyTags = {
    {L"Study Description", 0x00081030},    {L"Referring Physician Name", 0x00080090},
    {L"Zavazuion Number", 0x00080050},     {L"Institution Address", 0x00080081},
    {L"Scanner Manufacturer", 0x00080070}, {L"Scanner Model", 0x00081090},
    {L"Scanner Name", 0x00081010},         {L"Device Serial Number", 0x00181000}};

// "YYYYMMDD" as "MM/DD/YYYY"; "HHMMSS.frac" as "HH:MM:SS".
std::wstring DicomDate(const std::wstring& da) {
  // Text shorter than eight characters, empty text included, gives an empty date; the check also
  // keeps substr from throwing on a start past the end. "20030120" becomes "01/20/2003".
  if (da.size() < 8) return L"";
  return da.substr(4, 2) + L"/" + da.substr(6, 2) + L"/" + da.substr(0, 4);
}
std::wstring DicomTime(const std::wstring& tm) {
  // Six digits are needed, so a time of hours and minutes alone gives an empty text. Anything
  // after the seconds is dropped: "153000.25" becomes "15:30:00".
  if (tm.size() < 6) return L"";
  return tm.substr(0, 2) + L":" + tm.substr(2, 2) + L":" + tm.substr(4, 2);
}

// One frame of a DICOM file as the image face answers it.
class CDicomImage : public IAnnotationImage {
 public:
  // The file must be read first, since Tag looks in m_data and both sections are filled through
  // it. A failed read does not throw or stop the constructor; callers have to check ok() before
  // they rely on any value.
  CDicomImage(const fs::path& file, int frame) : m_frame(frame) {
    std::string message;
    m_ok = SUCCEEDED(ReadMetaDataFile(file.string(), m_data, &message));
    auto* patient = new CControlSection();
    for (const auto& [key, tag] : kPatientTags) patient->AddEntry(key, Tag(tag));
    patient->AddEntry(L"Patient Birthdate", DicomDate(Tag(0x00100030)));
    m_patient.Attach(patient, true);
    auto* study = new CControlSection();
    for (const auto& [key, tag] : kStudyTags) study->AddEntry(key, Tag(tag));
    study->AddEntry(L"Study Date", DicomDate(Tag(0x00080020)));
    study->AddEntry(L"Study Time", DicomTime(Tag(0x00080030)));
    m_study.Attach(study, true);
  }
  bool ok() const { return m_ok; }
  // The result of GetValue is ignored, so a tag for which it writes nothing comes back as empty
  // text. The other getters take empty text to mean that the image has no such value.
  std::wstring Tag(std::uint32_t tag) const {
    std::wstring text;
    m_data.GetValue(tag, text);
    return text;
  }
  // Gives def when the text does not start with a number, which covers empty text too. Only one
  // number is read, so the rest of the text has no effect.
  double Number(std::uint32_t tag, double def = 0) const {
    const std::wstring text = Tag(tag);
    const wchar_t* p = text.c_str();
    double v = 0;
    return ReadDouble(p, v) ? v : def;
  }
  // The flag picks the converter, because dates and times need different rearranging before
  // ParseDateTime sees them. Empty text returns early as no value; text too short for its
  // converter reaches the parser as an empty string.
  std::optional<DateValue> Parsed(std::uint32_t tag, bool date) const {
    const std::wstring text = Tag(tag);
    if (text.empty()) return std::nullopt;
    return ParseDateTime((date ? DicomDate(text) : DicomTime(text)).c_str());
  }

  bool HasSlice() const override { return true; }
  bool IsHeaderComplete() const override { return true; }
  // A name outside the table and a tag with empty text give the same answer: no value.
  bool HasValue(const std::wstring& name) const override {
    auto it = kHeaderTags.find(name);
    return it != kHeaderTags.end() && !Tag(it->second).empty();
  }
  std::wstring GetValueText(const std::wstring& name) const override {
    auto it = kHeaderTags.find(name);
    return it == kHeaderTags.end() ? L"" : Tag(it->second);
  }
  // The default is returned in three cases: an unknown name, an empty tag, and text that does not
  // start with a number. The last one is left to Number, which gets the same default.
  double GetValueNumber(const std::wstring& name, double def) const override {
    auto it = kHeaderTags.find(name);
    return it == kHeaderTags.end() || Tag(it->second).empty() ? def : Number(it->second, def);
  }
  std::vector<std::wstring> GetImageTypeValues() const override {
    std::vector<std::wstring> values;
    const std::wstring text = Tag(0x00080008);
    // Splits at backslashes. The bound is <= so that empty text still gives one empty value and a
    // trailing backslash gives a last empty one. For "DERIVED\SECONDARY", 17 characters long, the
    // first part ends at 7, the second starts at 8 and ends at 17, and start becomes 18, which
    // ends the loop.
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find(L'\\', start);
      if (end == std::wstring::npos) end = text.size();
      values.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return values;
  }
  int GetModalityCode() const override { return StringToModality(Tag(0x00080060).c_str()); }
  // One file stands for the whole study here, so the study has the modality of its image.
  int GetStudyModalityCode() const override { return GetModalityCode(); }
  bool IsMammographyStudy() const override { return GetModalityCode() == MODALITY_MG; }
  // A missing number becomes 0, and a fraction would be cut off by the cast; columns and rows
  // behave the same way.
  int GetImageNumber() const override { return static_cast<int>(Number(0x00200013)); }
  int GetColumns() const override { return static_cast<int>(Number(0x00280011)); }
  int GetRows() const override { return static_cast<int>(Number(0x00280010)); }
  // Index 0 gives the first of the two spacings and any other index the second. A spacing that
  // cannot be read stays 0.
  double GetPixelSpacing(int i) const override {
    double v[2] = {0, 0};
    const std::wstring text = Tag(0x00280030);
    const wchar_t* p = text.c_str();
    // ReadDouble moves p past the number it read, so p then stands on the separator. The second
    // number is tried only if a backslash is there.
    if (ReadDouble(p, v[0]) && *p == L'\\') ++p, ReadDouble(p, v[1]);
    return v[i == 0 ? 0 : 1];
  }
  int GetFrameNumber() const override { return m_frame; }
  std::optional<DateValue> GetImageTime() const override { return Parsed(0x00080033, false); }
  std::optional<DateValue> GetImageDate() const override { return Parsed(0x00080023, true); }
  std::optional<DateValue> GetAcquisitionTime() const override { return Parsed(0x00080032, false); }
  double GetSliceThickness() const override { return Number(0x00180050); }
  std::wstring GetDiffusionBValueText() const override { return Tag(0x00189087); }
  // The laterality of the image comes first, that of the series is the fallback. For mammography
  // only R, L and B pass and other text counts as none; other modalities hand the text on
  // unchanged.
  std::wstring GetLateralityText() const override {
    std::wstring l = Tag(0x00200062);
    if (l.empty()) l = Tag(0x00200060);
    if (GetModalityCode() == MODALITY_MG && l != L"R" && l != L"L" && l != L"B") return L"";
    return l;
  }
  std::wstring GetViewPositionText() const override { return Tag(0x00185101); }
  std::wstring GetSeriesDescription() const override { return Tag(0x0008103E); }
  std::wstring GetStudyInstitution() const override { return Tag(0x00080080); }
  bool HasSeries() const override { return true; }
  // The tag can list several corrections separated by backslashes, so the code is searched for
  // anywhere in the text.
  bool IsAttenuationCorrected() const override {
    return Tag(0x00280051).find(L"ATTN") != std::wstring::npos;
  }
  // The patient and study pointers refer to members, so they are valid only while this image
  // lives.
  const CPatientInfo* GetPatientInfo() const override { return &m_patient; }
  const CStudyInfo* GetStudyInfo() const override { return &m_study; }

 private:
  CMetaData m_data;
  int m_frame;
  bool m_ok = false;
  CPatientInfo m_patient;
  CStudyInfo m_study;
};

// Makes the file of a dump with dump2dcm in a folder of this process.
fs::path MakeFixture(const std::string& name) {
  // The process id in the folder name keeps test processes that run at the same time from writing
  // over each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("zor_ann_dicom_" + std::to_string(plat::ProcessId()));
  fs::create_directories(dir);
  const fs::path out = dir / (name + ".dcm");
  plat::ProcessStart start;
  start.program = "dump2dcm";
  start.args = {L"-q", (fs::path(ZOR_TEST_DATA) / (name + ".dump")).wstring(), out.wstring()};
  plat::Process process;
  // An empty path tells the caller that the tool did not start or did not end within the wait.
  if (process.Start(start) != ERROR_SUCCESS || process.Wait(60000) != WAIT_OBJECT_0) return {};
  return out;
}

// dcmdump's value of a tag ("+P gggg,eeee"), without the brackets.
std::wstring DcmdumpValue(const fs::path& file, std::uint32_t tag) {
  // The key takes nine characters and a terminator: 0x00180060 becomes "0018,0060".
  char key[16];
  std::snprintf(key, sizeof key, "%04x,%04x", tag >> 16, tag & 0xFFFF);
  // The script writes the dump to the file named by its first argument, and RunPython hands that
  // text back.
  const std::string script = "import subprocess,sys\nout=subprocess.run(['dcmdump','+P','" +
                             std::string(key) + "','" + file.string() +
                             "'],capture_output=True,text=True).stdout\n"
                             "open(sys.argv[1],'w').write(out)\n";
  std::string line = annotation_test::RunPython(script, "dcmdump");
  // Text values stand between brackets in the dump. The order check keeps the length passed to
  // substr from wrapping around when a closing bracket comes first.
  const std::size_t open = line.find('['), close = line.find(']');
  if (open != std::string::npos && close != std::string::npos && close > open)
    return plat::Utf8ToWide(line.substr(open + 1, close - open - 1));
  // Binary forms: "FD 1000  # ..." and "US 0\256\192\0  # ...".
  std::istringstream in(line);
  std::string tagText, vr, value;
  in >> tagText >> vr >> value;
  // With no output from dcmdump the value stays empty and then differs from the reader's text,
  // which is not empty when the two are compared.
  return plat::Utf8ToWide(value);
}

// One expectation: a field number, the format passed with it and the text it must give. A null
// text demands that the provider returns nothing, which is not the same as an empty string.
struct SFieldRow {
  int field;
  const wchar_t* format;
  const wchar_t* text;  // null: none
};

// The name is that of the dump without its extension. It may occur in several entries, as
// xa_dynamic does, to check different frames of one file.
struct SFixture {
  const char* name;
  int frame;
  std::vector<SFieldRow> rows;
};

const wchar_t* const kNone = nullptr;

TEST(DicomFixtures, FieldTextsOfEachImage) {
  annotation_test::SetDateFormats(L"");
  // The dynamic run shows angles that depend on the frame: at frames 1, 3 and 5 the primary angle
  // reads 31, 33 and 35, one degree a frame, and the secondary one 8, 4 and 0, two degrees a
  // frame. Zero is labelled CRA, not CAU. Rows with kNone make sure that a missing value gives no
  // text instead of a zero.
  const std::vector<SFixture> fixtures = {
      {"ct",
       0,
       {{2, L"%.1f", L"42"},
        {9, L"", L"Doe^Jane"},
        {10, L"", L"MRN001"},
        {11, L"%.0f", L"RD:250"},
        {12, L"", L"Axial 2.5"},
        {13, L"", L"CT01"},
        {14, L"", L"ACME"},
        {15, L"", L"Scan9"},
        {16, L"%d.%m.%Y", L"29.02.1960"},
        {18, L"%H:%M", L"15:30"},
        {20, L"%.1f", L"ST: 2.5"},
        {25, L"", L"Sample Hospital"},
        {26, L"%.0f", L"KV: 120"},
        {27, L"%.0f", L"MA: 250"},
        {32, L"", L"512x512"},
        {33, L"%H:%M:%S", L"15:35:40"},
        {35, L"%b %d %Y", L"Jan 20 2003"},
        {36, L"", L"1 Main Street"},
        {37, L"", L"Tech: Tech^One"},
        {38, L"", L"SN-42"},
        {39, L"", L"1000"},
        {52, L"", L"ACC:ACC123"},
        {62, L"", L"RefPhy: Who^Dr"},
        {63, L"", L"CT HEAD"},
        {70, L"%d/%m/%Y", L"20/01/2003"},
        {72, L"", L"CMNT:check"},
        {75, L"%H:%M:%S", L"15:35:00"},
        {77, L"%.1f", L"Tilt: -5.0\u00B0"},
        {83, L"", kNone},
        {84, L"%.0f", L"mAs: 250"},
        {3, L"%.1f", kNone},
        {17, L"%.0f", kNone},
        {41, L"%.0f", kNone}}},
      {"mr",
       0,
       {{3, L"%.2f", L"*TR:\t2000.0\nTE:\t80.00\nTI:\t150.00\nFA:\t90.00"},
        {17, L"%.0f", L"Echo # : 1"},
        {21, L"%g", L"TR: 2000"},
        {22, L"%e", L"TE: 8.000000e+01"},
        {28, L"%.0f", L"NEX: 2"},
        {29, L"%.1f", L"sp: 6.0"},
        {59, L"", L"SE"},
        {60, L"", L"0\\256\\192\\0"},
        {90, L"", L"DIBV: 1000"},
        {32, L"", L"256x192"},
        {9, L"", L"Roe^Rich"},
        {26, L"%.0f", kNone}}},
      {"xa_dynamic",
       1,
       {{41, L"%.0f", L"LAO: 31\u00B0"},
        {76, L"%.0f", L"CAU: 8\u00B0"},
        {79, L"", L"72 BPM"},
        {26, L"%.0f", L"KV: 80"}}},
      {"xa_dynamic", 3, {{41, L"%.0f", L"LAO: 33\u00B0"}, {76, L"%.1f", L"CAU: 4.0\u00B0"}}},
      {"xa_dynamic", 5, {{41, L"%.0f", L"LAO: 35\u00B0"}, {76, L"%.0f", L"CRA: 0\u00B0"}}},
      {"xa_static",
       0,
       {{41, L"%.0f", L"RAO: 20\u00B0"}, {76, L"%.0f", L"CRA: 15\u00B0"}, {79, L"", kNone}}},
      {"mg", 0, {{44, L"", L"L"}, {91, L"", L"CC"}, {65, L"", kNone}, {32, L"", L"3328x4096"}}},
      {"us",
       0,
       {{83, L"", L"Derived/Secondary"},
        {80, L"", L"Rest:PLAX"},
        {79, L"", L"60 BPM"},
        {2, L"", L"9"},
        {91, L"", kNone}}},
      {"pt",
       0,
       {{61, L"", L"ACF: YES"}, {7, L"", kNone}, {20, L"%.2f", L"ST: 3.27"}, {2, L"", L"11"}}},
  };
  for (const SFixture& fixture : fixtures) {
    SCOPED_TRACE(std::string(fixture.name) + " frame " + std::to_string(fixture.frame));
    const fs::path file = MakeFixture(fixture.name);
    // An ASSERT leaves the whole test, so the entries after a failed one are not run. Without a
    // file there is nothing to compare.
    ASSERT_FALSE(file.empty()) << "dump2dcm failed";
    CDicomImage image(file, fixture.frame);
    ASSERT_TRUE(image.ok());
    for (const SFieldRow& row : fixture.rows) {
      SCOPED_TRACE(row.field);
      // Each row gets a provider of its own, so nothing one field leaves in it can affect the
      // next.
      CAnnotationDataProvider provider(&image);
      const std::optional<std::wstring> text =
          provider.GetText(row.field, row.format, L"", false, 0, nullptr);
      // The message dereferences text only when the expectation has failed, and then there is a
      // text to show.
      if (!row.text)
        EXPECT_FALSE(text) << plat::WideToUtf8(*text);
      else
        EXPECT_EQ(text.value_or(L"(none)"), row.text);
    }
    // The values the fields read are dcmdump's.
    int compared = 0;
    // Tags without text in this image are skipped; compared counts the ones checked against the
    // dump.
    for (const auto& [name, tag] : kHeaderTags) {
      const std::wstring ours = image.Tag(tag);
      if (ours.empty()) continue;
      ++compared;
      SCOPED_TRACE(plat::WideToUtf8(name));
      const std::wstring theirs = DcmdumpValue(file, tag);
      // ReadDouble moves the pointer it is given, so it works on these copies while the strings
      // stay whole for the text comparison.
      const wchar_t* a = ours.c_str();
      const wchar_t* b = theirs.c_str();
      double x = 0, y = 0;
      // When both texts start with a number the numbers are compared, so "80" and "80.0" agree.
      // Otherwise the texts must be equal.
      if (ReadDouble(a, x) && ReadDouble(b, y))
        EXPECT_DOUBLE_EQ(x, y);
      else
        EXPECT_EQ(ours, theirs);
    }
    // At least one compared value is demanded, so the loop cannot pass by skipping everything. The
    // mg and pt images are exempt from this.
    if (std::string(fixture.name) != "mg" && std::string(fixture.name) != "pt") {
      EXPECT_GT(compared, 0);
    }
  }
}

}  // namespace
