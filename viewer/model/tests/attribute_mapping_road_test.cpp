// The attribute mapping and the SUV factors of DICOM objects made by dump2dcm, against the
// values a Python script works out from dcm2json's output of the same objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "tessal/base/tests/scratch_dir.h"
#include "viewer/model/attribute_mapping.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/metadata_reader.h"
#include "viewer/model/suv_measurement.h"
#include "viewer/model/suv_measurement_inputs.h"

namespace {

// ZOR_TEST_DATA has to be a string literal set by the build. The folder holds the dumps and the
// Python script that works out the expected values.
const std::string kData = std::string(ZOR_TEST_DATA) + "/mapping/";

// Gives back the status of std::system, where 0 means success. Error output is dropped, so a
// failing tool shows up only through the status its caller checks.
int Shell(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str());
}

// A file that can't be opened gives an empty list rather than a failure, so the callers also check
// how many values they compared.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

struct SExpected {
  std::uint32_t key = 0;
  std::optional<int> frame;
  std::wstring text;
};

// Two configured entries in two spellings of a key, one with prefix and blank and one with plain
// digits; both must reach the mapping as tags.
class CTestSection : public IMappingSection {
 public:
  int GetCount() const override { return 2; }
  std::wstring GetKeyText(int i) const override { return i == 0 ? L"0x0008 0008" : L"00541001"; }
  std::optional<std::wstring> GetFunctionName(int i) const override {
    return i == 0 ? L"map_isDocument" : L"map_getSUVbw";
  }
};

// Each dump becomes a DICOM object that is read twice: by the Python script through JSON, and by
// the viewer's own reader. The two sets of mapped texts and SUV factors must then agree.
TEST(ModelAttributeMappingRoad, ObjectsMadeByDump2dcm) {
  tsl_test::ScratchFolder dir("mapping-road");
  CMappingManager* mapping = CMappingManager::GetInstance();
  // The registry is shared by the whole process, so the test sets its own configuration before it
  // maps anything.
  mapping->Initialize(CTestSection());
  int objects = 0, checks = 0, factors = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kData)) {
    if (entry.path().extension() != ".dump") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    const std::string dcm = dir.File(name + ".dcm"), json = dir.File(name + ".json"),
                      expected = dir.File(name + ".txt");
    ASSERT_EQ(Shell("dump2dcm -q " + entry.path().string() + " " + dcm), 0);
    ASSERT_EQ(Shell("dcm2json " + dcm + " > " + json), 0);
    ASSERT_EQ(Shell("python3 " + kData + "mapping_expected.py " + json + " > " + expected), 0);
    ++objects;

    CMetaData metadata;
    std::string message;
    ASSERT_EQ(ReadMetaDataFile(dcm, metadata, &message), S_OK) << message;
    EXPECT_TRUE(metadata.HasElement(0x00020010u));  // the meta group is read too

    std::map<std::string, double> suv;
    for (const std::string& line : Lines(expected)) {
      // A line is key, frame and text, split by tabs. Without a tab, a is npos and a + 1 wraps to
      // 0, so the second search fails too; checking b therefore covers both.
      const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
      ASSERT_NE(b, std::string::npos) << line;
      const std::string key = line.substr(0, a), frame = line.substr(a + 1, b - a - 1);
      const std::string text = line.substr(b + 1);
      // Factor lines carry a kind name instead of a tag. They are put aside here, because the
      // factors are computed further down from the filled attribute sections.
      if (key.rfind("SUV", 0) == 0) {
        suv[key] = std::stod(text);
        continue;
      }
      const std::uint32_t tag = static_cast<std::uint32_t>(std::stoul(key, nullptr, 16));
      // A dash stands for no frame. The 0 is then only a filler, as a null pointer is passed in
      // its place.
      const int number = frame == "-" ? 0 : std::stoi(frame);
      const std::wstring mapped =
          mapping->GetMappedValue(&metadata, tag, frame == "-" ? nullptr : &number);
      EXPECT_EQ(plat::WideToUtf8(mapped), text) << key << " frame " << frame;
      ++checks;
    }

    CControlSection patient(L"PATIENT_DATA"), series(L"SERIES");
    SuvInputs::FillSuvAttributes(metadata, patient, series);
    CSUVMeasurement measurement;
    measurement.ReadInputs(&patient, &series);
    for (int kind : {SUV_BW, SUV_BSA, SUV_LBM}) {
      const std::string kindName = plat::WideToUtf8(SuvKindName(kind));
      const auto it = suv.find(kindName);
      // A factor the script leaves out must be unavailable here as well, so a factor computed from
      // incomplete inputs fails the test.
      if (it == suv.end()) {
        EXPECT_FALSE(measurement.IsAvailable(kind)) << kindName;
        continue;
      }
      ASSERT_TRUE(measurement.IsAvailable(kind)) << kindName;
      // The quotient is compared with 1 so that the tolerance is relative, whatever the size of
      // the factor.
      EXPECT_NEAR(measurement.GetFactor(kind) / it->second, 1, 1e-9) << kindName;
      ++factors;
    }
  }
  // These lower limits keep the test from passing on an empty folder or on empty script output,
  // where the loops above would compare nothing.
  EXPECT_GE(objects, 10);
  EXPECT_GT(checks, 200);
  EXPECT_GE(factors, 6);
  mapping->Initialize(CTestSection());
}

}  // namespace

namespace {

TEST(ModelAttributeMappingRoad, MapattrPrintsTheMappedKeysAndFactors) {
  tsl_test::ScratchFolder dir("mapattr-tool");
  const std::string dcm = dir.File("pet.dcm"), json = dir.File("pet.json");
  const std::string expected = dir.File("expected.txt"), printed = dir.File("printed.txt");
  ASSERT_EQ(Shell("dump2dcm -q " + kData + "tomosynthesis.dump " + dir.File("tomo.dcm")), 0);
  ASSERT_EQ(Shell("dump2dcm -q " + kData + "pet.dump " + dcm), 0);
  ASSERT_EQ(Shell("dcm2json " + dcm + " > " + json), 0);
  ASSERT_EQ(Shell("python3 " + kData + "mapping_expected.py " + json + " > " + expected), 0);
  // The two --map options configure the same functions as CTestSection, so the tool's output can
  // be held against the same script.
  ASSERT_EQ(Shell(std::string(MAPATTR_PROGRAM) + " " + dcm +
                  " --map 00080008=map_isDocument --map 00541001=map_getSUVbw > " + printed),
            0);
  std::map<std::string, std::string> tool;
  for (const std::string& line : Lines(printed)) {
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    // Only the first tab splits the line; the rest is the mapped text as printed.
    tool[line.substr(0, tab)] = line.substr(tab + 1);
  }
  EXPECT_GE(tool.size(), 30u);  // the built-in keys and the two configured ones
  int compared = 0;
  for (const std::string& line : Lines(expected)) {
    const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
    const std::string key = line.substr(0, a), frame = line.substr(a + 1, b - a - 1);
    const std::string text = line.substr(b + 1);
    // The tool ran without a frame number, so only the lines for the whole object can be compared.
    if (frame != "-") continue;
    if (key.rfind("SUV", 0) == 0) {
      ASSERT_TRUE(tool.count(key)) << key;
      EXPECT_NEAR(std::stod(tool[key]) / std::stod(text), 1, 1e-9) << key;
      ++compared;
      continue;
    }
    // The script writes a tag as eight digits and the tool in brackets: 00280030 becomes
    // (0028,0030).
    const std::string tag = "(" + key.substr(0, 4) + "," + key.substr(4) + ")";
    if (!tool.count(tag)) continue;  // a key without function
    EXPECT_EQ(tool[tag], text) << tag;
    ++compared;
  }
  // Keys missing from the tool's output are skipped above, so this limit makes sure that enough of
  // them were really compared.
  EXPECT_GE(compared, 20);
  // The frame number reaches the pixel spacing of a tomosynthesis object.
  ASSERT_EQ(Shell(std::string(MAPATTR_PROGRAM) + " " + dir.File("tomo.dcm") + " 1 > " + printed),
            0);
  bool found = false;
  // The comparison binds tighter than the assignment, so found stays true once one line has
  // matched.
  for (const std::string& line : Lines(printed)) found |= line == "(0028,0030)\t0.1\\0.1";
  EXPECT_TRUE(found);
  EXPECT_NE(Shell(std::string(MAPATTR_PROGRAM) + " " + dir.File("missing.dcm")), 0);
}

}  // namespace

namespace {

TEST(ModelMetaDataReader, TruncatedObjectsKeepWhatWasRead) {
  tsl_test::ScratchFolder dir("metadata-reader");
  const std::string dcm = dir.File("pet.dcm");
  const std::string undefined = dir.File("pet-undefined.dcm");
  ASSERT_EQ(Shell("dump2dcm -q " + kData + "pet.dump " + dcm), 0);
  // Sequences and items of undefined length, so that a cut leaves the sequence open.
  ASSERT_EQ(Shell("dcmconv -e " + dcm + " " + undefined), 0);
  std::ifstream in(undefined, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CMetaData whole;
  // The uncut bytes are read first, which shows that the failure further down comes from the cut
  // alone.
  ASSERT_EQ(ReadMetaDataBytes(bytes.data(), bytes.size(), whole), S_OK);
  const SMetaDataNode* sequence = whole.FindElement(0x00540016u);
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->children.size(), 1u);
  std::wstring text;
  EXPECT_TRUE(sequence->FindValue(0x00181075u, text));
  EXPECT_EQ(text, L"6586.2");
  // Cut inside the radiopharmaceutical sequence: a failure, the elements before it kept and
  // the open sequence closed.
  const std::size_t cut = bytes.find("6586.2");
  ASSERT_NE(cut, std::string::npos);
  CMetaData part;
  std::string message;
  // Two bytes past the start of the value leaves only "65" of "6586.2", so the data ends in the
  // middle of an element.
  EXPECT_TRUE(FAILED(ReadMetaDataBytes(bytes.data(), cut + 2, part, &message)));
  EXPECT_FALSE(message.empty());
  EXPECT_TRUE(part.GetValue(0x00101030u, text));
  EXPECT_EQ(text, L"70");
  EXPECT_TRUE(part.HasElement(0x00540016u));
  // Elements are stored in ascending tag order: the weight (0010,1030) comes before the cut
  // sequence (0054,0016), and the units (0054,1001) come after it and are not reached.
  EXPECT_FALSE(part.HasElement(0x00541001u));
  CMetaData none;
  EXPECT_TRUE(FAILED(ReadMetaDataFile(dir.File("missing.dcm"), none)));
}

}  // namespace
