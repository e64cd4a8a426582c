/*
 * Checks the fixed tables that choose filters: the index and value of each filter class, the
 * renderer and extra source of a mode, and the chain of filters for a mode from 1 to 9 and a code
 * from 1 to 16. A pipeline is an array of class id pointers that ends with a null pointer.
 * Pipelines are told apart by address, not by content, and each one can be turned into a number
 * and found again through it. The expected values are written out here, so a change to the tables
 * needs the same change in these tests.
 */
#include "tessal/engine/pipeline_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "tessal/engine/class_factory.h"

namespace {

using namespace tsl;

// A null pipeline and an empty one both give an empty list, so tests for a missing pipeline
// compare with nullptr instead. The list holds the addresses of the class id constants, and
// comparisons are by address.
std::vector<const GUID*> Filters(TPipeline p) {
  std::vector<const GUID*> out;
  for (; p && *p; ++p) out.push_back(*p);
  return out;
}

// One expected row: the constant, the text it must parse to and the result of GetClassValue. The
// index is not stored but follows from the row's position.
struct SClass {
  const GUID* clsid;
  const char* text;
  std::int32_t value;
};
// The filter classes in table order with their identifiers and class values.
const SClass kClasses[] = {
    {&CLSID_J2KSourceFilter, "{51CE8D7D-B5A9-4A1A-8AE9-62E05DD78EEB}", 4},
    {&CLSID_J2KDecompressFilter, "{1E01CE82-EA3A-4FB1-8A4C-B9B780DE0A37}", 3},
    {&CLSID_RQSRenderer, "{A7AE60D5-03C2-40DF-9C41-6B4C2B83B461}", 3},
    {&CLSID_RLEDecompressTransformFilter, "{9A3EBB20-C22A-4014-BAAF-58EF87EDEEDC}", 1},
    {&CLSID_JPEGBaselineDecompressFilter, "{A1354FD1-3E67-4DEF-A8E0-81579A58F224}", 1},
    {&CLSID_JPEGBaselineExDecompressFilter, "{7587B22C-EF7D-40B3-9723-7662D9738848}", 1},
    {&CLSID_JPEGLosslessDecompressFilter, "{A9763046-F029-4738-8EC9-27B5D42E21CC}", 1},
    {&CLSID_FileLinkSourceFilter, "{03BB24F8-9AA8-47EB-9A09-6204CCA16264}", 1},
    {&CLSID_IncrementalFileLinkSourceFilter, "{4A5FFB3C-7972-4C00-AACD-16B086A697B5}", 1},
    {&CLSID_ChunkifierTransformFilter, "{D207EED7-4C33-4C9C-AC22-27305F583C4E}", 1},
    {&CLSID_NetworkRenderer, "{14885230-D522-4E73-B536-A27D465D0732}", 3},
    {&CLSID_NetworkSourceFilter, "{C6A5A807-E54F-47E2-AD33-23F5C25031E5}", 5},
    {&CLSID_DumbJ2kDecompressFilter, "{2D5A84A4-0C36-4775-8F7C-F66CA3CE7198}", 1},
    {&CLSID_CvxIncrementalFLSourceFilter, "{81A6C502-4C30-4681-9771-17E5F55DE3DD}", 1},
    {&CLSID_CvxDecompressFilter, "{4CEF6DEB-FDC7-4B46-B80A-D9C14705820C}", 1},
    {&CLSID_XalCompressTransformFilter, "{DAFF6C12-335F-493B-8206-D93D0305F7CE}", 1},
};

class PipelineRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rules = new CPipelineRules();
    rules->GetNonDelegatingUnknown()->AddRef();
  }
  // Pairs with the AddRef in SetUp and also runs after a failed ASSERT.
  void TearDown() override { rules->GetNonDelegatingUnknown()->Release(); }
  CPipelineRules* rules = nullptr;
};

TEST_F(PipelineRulesTest, ClassTable) {
  // Indexes start at 1, so the sixteen rows have 1 to 16. Moving a row changes the expected index
  // of every row it passes.
  std::int32_t index = 1;
  for (const SClass& c : kClasses) {
    GUID parsed;
    ASSERT_TRUE(GUID::Parse(std::string_view(c.text), parsed));
    EXPECT_EQ(*c.clsid, parsed) << c.text;
    EXPECT_EQ(rules->GetClassValue(c.clsid), c.value) << c.text;
    EXPECT_EQ(ClassIdToIndex(c.clsid), index) << c.text;
    EXPECT_EQ(rules->ClassIdToIndex(c.clsid), index) << c.text;
    ++index;
  }
  GUID parsed;
  ASSERT_TRUE(GUID::Parse(std::string_view("{BDD39DDD-68CD-4438-924D-520887330524}"), parsed));
  EXPECT_EQ(CLSID_PipelineRules, parsed);
  // An unknown or null class has the value 0 but the index -1. The rules class itself counts as
  // unknown, since the table holds filters.
  EXPECT_EQ(rules->GetClassValue(nullptr), 0);
  EXPECT_EQ(rules->GetClassValue(&CLSID_PipelineRules), 0);
  EXPECT_EQ(ClassIdToIndex(&CLSID_PipelineRules), -1);
  EXPECT_EQ(ClassIdToIndex(nullptr), -1);
  EXPECT_EQ(rules->GetClassIndex(), -1);
  const GUID* id = nullptr;
  EXPECT_EQ(rules->GetClassID(&id), S_OK);
  // The address of the constant itself comes back, not a copy.
  EXPECT_EQ(id, &CLSID_PipelineRules);
  EXPECT_EQ(rules->GetClassID(nullptr), E_POINTER);
}

TEST_F(PipelineRulesTest, RenderersAndExtraSources) {
  EXPECT_EQ(rules->GetRenderer(0), nullptr);
  EXPECT_EQ(rules->GetRenderer(10), nullptr);
  // Modes 1 to 5 share one renderer and 6 to 9 the other; 0 and 10 lie just outside. Just modes 4
  // and 9 have an extra source.
  for (std::int32_t mode = 1; mode <= 9; ++mode) {
    EXPECT_EQ(rules->GetRenderer(mode), mode <= 5 ? &CLSID_RQSRenderer : &CLSID_NetworkRenderer);
    EXPECT_EQ(rules->GetExtraSource(mode),
              mode == 4 || mode == 9 ? &CLSID_NetworkSourceFilter : nullptr);
  }
  EXPECT_EQ(rules->GetExtraSource(0), nullptr);
}

// The arguments are mode and code, and a chain starts with its source. The same code can give a
// longer chain in another mode: code 1 has two filters in mode 2, and mode 3 appends three more to
// them.
TEST_F(PipelineRulesTest, ChosenPipelines) {
  const GUID* FL = &CLSID_FileLinkSourceFilter;
  const GUID* NS = &CLSID_NetworkSourceFilter;
  using V = std::vector<const GUID*>;
  EXPECT_EQ(Filters(rules->GetPipeline(1, 6)), V{FL});
  EXPECT_EQ(Filters(rules->GetPipeline(3, 7)),
            (V{&CLSID_IncrementalFileLinkSourceFilter, &CLSID_ChunkifierTransformFilter,
               &CLSID_DumbJ2kDecompressFilter}));
  EXPECT_EQ(Filters(rules->GetPipeline(7, 12)), V{&CLSID_CvxIncrementalFLSourceFilter});
  EXPECT_EQ(Filters(rules->GetPipeline(2, 1)), (V{FL, &CLSID_RLEDecompressTransformFilter}));
  EXPECT_EQ(Filters(rules->GetPipeline(3, 1)),
            (V{FL, &CLSID_RLEDecompressTransformFilter, &CLSID_XalCompressTransformFilter,
               &CLSID_ChunkifierTransformFilter, &CLSID_DumbJ2kDecompressFilter}));
  EXPECT_EQ(Filters(rules->GetPipeline(4, 10)), (V{NS, &CLSID_J2KDecompressFilter}));
  EXPECT_EQ(Filters(rules->GetPipeline(8, 15)),
            (V{FL, &CLSID_JPEGLosslessDecompressFilter, &CLSID_XalCompressTransformFilter,
               &CLSID_ChunkifierTransformFilter}));
  EXPECT_EQ(Filters(rules->GetPipeline(6, 10)), V{&CLSID_J2KSourceFilter});
  EXPECT_EQ(rules->GetPipeline(4, 2), nullptr);  // listed without a pipeline
  EXPECT_EQ(rules->GetPipeline(1, 8), nullptr);  // not listed
  EXPECT_EQ(Filters(rules->GetPipeline(4, 8)), (V{NS, &CLSID_DumbJ2kDecompressFilter}));
  for (std::int32_t code = 1; code <= 16; ++code)
    EXPECT_EQ(Filters(rules->GetPipeline(9, code)), V{NS}) << code;
  EXPECT_EQ(rules->GetPipeline(0, 1), nullptr);
  EXPECT_EQ(rules->GetPipeline(10, 1), nullptr);
  EXPECT_EQ(rules->GetPipeline(1, 0), nullptr);
  EXPECT_EQ(rules->GetPipeline(1, 17), nullptr);
}

TEST_F(PipelineRulesTest, PipelineNumbers) {
  EXPECT_EQ(rules->GetPipelineId(rules->GetPipeline(1, 1)), 1);
  EXPECT_EQ(rules->GetPipelineId(rules->GetPipeline(2, 2)), 2);
  EXPECT_EQ(rules->GetPipelineId(rules->GetPipeline(2, 1)), 12);
  EXPECT_EQ(rules->GetPipelineId(rules->GetPipeline(4, 8)), 35);
  // Codes can share a pipeline: code 3 gives number 79 here, and asking for 80 below gives the
  // pipeline of code 1.
  EXPECT_EQ(rules->GetPipelineId(rules->GetPipeline(9, 3)), 79);
  EXPECT_EQ(rules->GetPipelineById(2), rules->GetPipeline(1, 1));  // one less than asked
  EXPECT_EQ(rules->GetPipelineById(80), rules->GetPipeline(9, 1));
  // Valid requests run from 2 to 80. 1 would mean number 0, 81 number 80, and 34 means number 33,
  // which has no pipeline.
  for (std::int32_t n : {-1, 0, 1, 34, 81, 1000}) EXPECT_EQ(rules->GetPipelineById(n), nullptr) << n;
  EXPECT_EQ(rules->GetPipelineId(nullptr), 0);
  // Has the same content as the pipeline for mode 1 and code 6 but another address, so it has no
  // number.
  const GUID* const foreign[] = {&CLSID_FileLinkSourceFilter, nullptr};
  EXPECT_EQ(rules->GetPipelineId(foreign), 0);

  // Every number 1-79 but 33 names one pipeline; equal contents keep their own numbers.
  std::set<TPipeline> seen;
  for (std::int32_t n = 1; n <= 79; ++n) {
    const TPipeline p = rules->GetPipelineById(n + 1);
    if (n == 33) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr) << n;
    // The insert fails if the same address has been seen under an earlier number.
    EXPECT_TRUE(seen.insert(p).second) << n;
    EXPECT_EQ(rules->GetPipelineId(p), n);
    EXPECT_FALSE(Filters(p).empty());
  }
  EXPECT_EQ(Filters(rules->GetPipelineById(3)), Filters(rules->GetPipelineById(4)));  // 2 and 3
  EXPECT_NE(rules->GetPipelineById(3), rules->GetPipelineById(4));
}

TEST_F(PipelineRulesTest, CreatedThroughTheClassFactory) {
  IPipelineRules* made = nullptr;
  // The fixture builds its object directly, so the class has to be registered here before the
  // factory can make one.
  TslRegisterPipelineRulesClass();
  ASSERT_EQ(TessalCreateInstance(CLSID_PipelineRules, nullptr, 1, IID_IPipelineRules,
                                 reinterpret_cast<void**>(&made)),
            S_OK);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetRenderer(7), &CLSID_NetworkRenderer);
  IClass* cls = nullptr;
  ASSERT_EQ(made->QueryInterface(IID_IClass, reinterpret_cast<void**>(&cls)), S_OK);
  EXPECT_EQ(cls->GetClassIndex(), -1);
  cls->Release();
  void* none = nullptr;
  EXPECT_EQ(made->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // A class id is not an interface id, so the query is refused even though it names the object's
  // own class.
  EXPECT_EQ(made->QueryInterface(CLSID_PipelineRules, &none), E_NOINTERFACE);
  made->Release();
}

}  // namespace
