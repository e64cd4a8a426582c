/*
 * Answers which filter classes make up a graph, by table lookup alone. A mode and code pass
 * through kRules to a row number, and SPipelines turns that number into a null-terminated array of
 * class identifiers. The arrays sit in one function-local static, so their addresses stay valid
 * once built and also serve as the keys by which Numbering finds a pipeline's number. Numbering
 * and ClassIndex are shared by all CPipelineRules objects, fill themselves on first use and are
 * used under their own locks; CPipelineRules adds no data members of its own.
 */
#include "tessal/engine/pipeline_rules.h"

#include <array>
#include <map>
#include <new>

#include "tessal/base/zor_lock.h"
#include "tessal/engine/class_factory.h"

namespace tsl {

const IID IID_IPipelineRules = {
    0x4F5D2760, 0x3326, 0x47BC, {0xAE, 0xDD, 0xB2, 0xE5, 0x16, 0xF7, 0xA2, 0x94}};
const IID IID_IClass = {
    0x18484974, 0xE21F, 0x45A3, {0x85, 0x1B, 0x3A, 0x31, 0xEB, 0x1E, 0xB3, 0xDB}};

namespace {

// Keeps the identifier's address, not a copy, so building the table does not read the GUIDs.
// Lookups must compare the pointed-to values, because a caller may pass its own copy of a GUID.
struct SClassEntry {
  const GUID* clsid;
  std::int32_t value;
};

// The filter classes in table order (index = position from 1).
const SClassEntry kClasses[] = {
    {&CLSID_J2KSourceFilter, 4},
    {&CLSID_J2KDecompressFilter, 3},
    {&CLSID_RQSRenderer, 3},
    {&CLSID_RLEDecompressTransformFilter, 1},
    {&CLSID_JPEGBaselineDecompressFilter, 1},
    {&CLSID_JPEGBaselineExDecompressFilter, 1},
    {&CLSID_JPEGLosslessDecompressFilter, 1},
    {&CLSID_FileLinkSourceFilter, 1},
    {&CLSID_IncrementalFileLinkSourceFilter, 1},
    {&CLSID_ChunkifierTransformFilter, 1},
    {&CLSID_NetworkRenderer, 3},
    {&CLSID_NetworkSourceFilter, 5},
    {&CLSID_DumbJ2kDecompressFilter, 1},
    {&CLSID_CvxIncrementalFLSourceFilter, 1},
    {&CLSID_CvxDecompressFilter, 1},
    {&CLSID_XalCompressTransformFilter, 1},
};

constexpr int kModes = 9;
constexpr int kCodes = 16;
constexpr int kNone = 33;        // an entry listed without a pipeline
constexpr int kMaxNumber = 79;
// Length of the longest chain, for example row 22 with FL, RLE, XAL, CH and DJ. Each row has one
// slot more for the closing null. The constructor does not check lengths, so a longer chain needs
// this raised first.
constexpr std::size_t kMaxFilters = 5;

// The pipeline number per pipeline code (rows 1-16) and graph mode (columns 1-9); 0: the
// mode does not list the code.
constexpr int kRules[kCodes][kModes] = {
    {1, 12, 22, 32, 43, 2, 59, 69, 79},     // 1
    {2, 2, 2, 33, 2, 2, 2, 2, 79},          // 2
    {2, 2, 2, 33, 2, 2, 2, 2, 79},          // 3
    {2, 2, 2, 33, 2, 2, 2, 2, 79},          // 4
    {2, 2, 2, 34, 2, 2, 2, 2, 79},          // 5
    {3, 13, 23, 34, 44, 50, 60, 70, 79},    // 6
    {4, 14, 24, 35, 2, 51, 61, 71, 79},     // 7
    {0, 0, 0, 35, 0, 0, 0, 0, 79},          // 8
    {5, 15, 25, 36, 2, 52, 62, 72, 79},     // 9
    {6, 16, 26, 37, 45, 53, 63, 73, 79},    // 10
    {7, 17, 27, 38, 46, 54, 64, 74, 79},    // 11
    {8, 18, 28, 39, 47, 55, 65, 75, 79},    // 12
    {9, 19, 29, 40, 48, 56, 66, 76, 79},    // 13
    {10, 20, 30, 41, 49, 57, 67, 77, 79},   // 14
    {11, 21, 31, 42, 2, 58, 68, 78, 79},    // 15
    {2, 2, 2, 34, 2, 2, 2, 2, 79},          // 16
};

// The codes of a mode in its list order: modes 4 and 9 list code 8 after code 10.
constexpr int kListOrder[kCodes] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 8, 11, 12, 13, 14, 15, 16};

struct SContent {
  std::initializer_list<const GUID*> filters;
  std::initializer_list<int> numbers;
};

struct SPipelines {
  // rows[n] is pipeline n, null-terminated; rows 0 and 33 stay empty.
  std::array<std::array<const GUID*, kMaxFilters + 1>, kMaxNumber + 1> rows{};

  SPipelines() {
    const GUID* FL = &CLSID_FileLinkSourceFilter;
    const GUID* IFL = &CLSID_IncrementalFileLinkSourceFilter;
    const GUID* CVI = &CLSID_CvxIncrementalFLSourceFilter;
    const GUID* J2S = &CLSID_J2KSourceFilter;
    const GUID* NS = &CLSID_NetworkSourceFilter;
    const GUID* RLE = &CLSID_RLEDecompressTransformFilter;
    const GUID* DJ = &CLSID_DumbJ2kDecompressFilter;
    const GUID* J2D = &CLSID_J2KDecompressFilter;
    const GUID* CVD = &CLSID_CvxDecompressFilter;
    const GUID* JB = &CLSID_JPEGBaselineDecompressFilter;
    const GUID* JBX = &CLSID_JPEGBaselineExDecompressFilter;
    const GUID* JL = &CLSID_JPEGLosslessDecompressFilter;
    const GUID* XAL = &CLSID_XalCompressTransformFilter;
    const GUID* CH = &CLSID_ChunkifierTransformFilter;
    // One chain may serve several numbers: FL with RLE fills rows 1, 12 and 43. These stay three
    // separate arrays with equal contents, which lets each keep its own number in the maps.
    const SContent contents[] = {
        {{FL, RLE}, {1, 12, 43}},
        {{FL}, {2, 3, 13, 23, 44, 50, 51, 52, 54, 55, 56, 57, 58, 66, 67, 68, 76, 77}},
        {{FL, DJ}, {4, 14}},
        {{J2S, J2D}, {5, 6, 15, 16, 25, 26, 45}},
        {{FL, CVD}, {7, 8, 46, 47}},
        {{FL, JB}, {9, 19, 48}},
        {{FL, JBX}, {10, 20, 49}},
        {{FL, JL}, {11, 21}},
        {{CVI, CVD}, {17, 18}},
        {{FL, RLE, XAL, CH, DJ}, {22}},
        {{IFL, CH, DJ}, {24}},
        {{FL, CVD, XAL, CH, DJ}, {27, 28}},
        {{FL, JB, XAL}, {29}},
        {{FL, JBX, XAL, CH, DJ}, {30}},
        {{FL, JL, XAL, CH, DJ}, {31}},
        {{NS, RLE}, {32}},
        {{NS}, {34, 79}},
        {{NS, DJ}, {35, 36}},
        {{NS, J2D}, {37}},
        {{NS, CVD}, {38, 39}},
        {{NS, JB}, {40}},
        {{NS, JBX}, {41}},
        {{NS, JL}, {42}},
        {{J2S}, {53, 63, 72, 73}},
        {{FL, RLE, XAL}, {59}},
        {{FL, XAL}, {60}},
        {{IFL}, {61}},
        {{FL, CH}, {62}},
        {{FL, CVD, XAL}, {64}},
        {{CVI}, {65, 75}},
        {{FL, RLE, XAL, CH}, {69}},
        {{FL, XAL, CH}, {70}},
        {{IFL, CH}, {71}},
        {{FL, CVD, XAL, CH}, {74}},
        {{FL, JL, XAL, CH}, {78}},
    };
    for (const SContent& c : contents) {
      for (int n : c.numbers) {
        // The slot index restarts for each row, and the slots after the last filter keep the null
        // from the value-initialised array. Row 2 thus holds FL followed by five nulls.
        std::size_t i = 0;
        for (const GUID* f : c.filters) rows[static_cast<std::size_t>(n)][i++] = f;
      }
    }
  }

  TPipeline Get(int number) const {
    // Number 0 (code not listed) and 33 (listed without a pipeline) both end as null here, so a
    // caller of GetPipeline cannot tell them apart.
    if (number <= 0 || number > kMaxNumber || number == kNone) return nullptr;
    return rows[static_cast<std::size_t>(number)].data();
  }
};

const SPipelines& Pipelines() {
  static const SPipelines pipelines;
  return pipelines;
}

// The pipeline number of an entry, 0 when the mode does not list the code.
int RuleNumber(std::int32_t mode, std::int32_t code) {
  // Codes and modes count from 1 and the array from 0, so this check must come before the
  // indexing. Mode 4 with code 8 reads kRules[7][3], which is 35, the chain NS, DJ; mode 1 with
  // code 8 reads 0.
  if (mode < 1 || mode > kModes || code < 1 || code > kCodes) return 0;
  return kRules[code - 1][mode - 1];
}

// Numbering maps, built on first use by walking the rule table.
struct SNumbering {
  CZorSpinLock lock;
  bool built = false;
  std::map<TPipeline, int> byPipeline;
  std::map<int, TPipeline> byNumber;
  int noneNumber = 0;

  // Numbers the pipelines in the order the walk first meets them, which reproduces the row
  // numbers: mode 1 gives 1 to 11, mode 2 gives 12 to 21, and mode 9 adds just 79. The caller must
  // hold the lock, since the flag and both maps are changed without further protection.
  void Build() {
    if (built) return;
    int next = 1;
    for (int mode = 1; mode <= kModes; ++mode) {
      for (int code : kListOrder) {
        const int entry = RuleNumber(mode, code);
        if (entry == 0) continue;
        const TPipeline p = Pipelines().Get(entry);
        if (!p) {
          // The first entry without a pipeline uses up a number and later ones do not. Mode 4
          // gives 32 to code 1, sets 33 aside at code 2, skips codes 3 and 4, and gives 34 to code
          // 5. Without this step every later pipeline would be numbered one too low.
          if (noneNumber == 0) noneNumber = next++;
          continue;
        }
        // The key is the array's address, so a row met again, such as row 2 under many codes,
        // fails to insert and leaves the counter alone. The counter moves only when both maps
        // receive the pair, which keeps them inverse to each other.
        if (byPipeline.emplace(p, next).second) byNumber.emplace(next++, p);
      }
    }
    built = true;
  }
};

SNumbering& Numbering() {
  static SNumbering numbering;
  return numbering;
}

struct SClassIndex {
  CZorSpinLock lock;
  bool built = false;
  std::map<GUID, std::int32_t> byClass;
  std::map<std::int32_t, GUID> byIndex;
};

SClassIndex& ClassIndex() {
  static SClassIndex index;
  return index;
}

}  // namespace

std::int32_t ClassIdToIndex(const GUID* classId) {
  if (!classId) return -1;
  SClassIndex& index = ClassIndex();
  // Held until return, so the one-time fill and the lookup form one step and no other caller sees
  // a half-filled map.
  CZorUntimedLock guard(index.lock);
  if (!index.built) {
    // Positions start at 1, so CLSID_J2KSourceFilter gets 1 and CLSID_XalCompressTransformFilter,
    // the last entry, gets 16.
    std::int32_t position = 1;
    for (const SClassEntry& e : kClasses) {
      index.byClass.emplace(*e.clsid, position);
      index.byIndex.emplace(position++, *e.clsid);
    }
    index.built = true;
  }
  auto it = index.byClass.find(*classId);
  return it == index.byClass.end() ? -1 : it->second;
}

CPipelineRules::CPipelineRules(IUnknown* outer) : CZorUnknown(L"CPipelineRules", outer) {}

IZorNonDelegatingUnknown* CPipelineRules::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* object = new (std::nothrow) CPipelineRules(outer);
  // The result is written only on failure; on success it keeps whatever the caller put there.
  if (!object && result) *result = E_OUTOFMEMORY;
  return object;
}

HRESULT CPipelineRules::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // The cast picks the base whose method table the caller expects; the class has several interface
  // bases, so a plain this would not be the right pointer for each of them.
  if (iid == IID_IPipelineRules) return ZorGetInterface(static_cast<IPipelineRules*>(this), out);
  if (iid == IID_IClass) return ZorGetInterface(static_cast<IClass*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

std::int32_t CPipelineRules::GetClassValue(const GUID* classId) {
  if (!classId) return 0;
  for (const SClassEntry& e : kClasses)
    if (*e.clsid == *classId) return e.value;
  return 0;
}

const GUID* CPipelineRules::GetRenderer(std::int32_t mode) {
  if (mode >= 1 && mode <= 5) return &CLSID_RQSRenderer;
  if (mode >= 6 && mode <= 9) return &CLSID_NetworkRenderer;
  return nullptr;
}

const GUID* CPipelineRules::GetExtraSource(std::int32_t mode) {
  return mode == 4 || mode == 9 ? &CLSID_NetworkSourceFilter : nullptr;
}

TPipeline CPipelineRules::GetPipeline(std::int32_t mode, std::int32_t code) {
  return Pipelines().Get(RuleNumber(mode, code));
}

std::int32_t CPipelineRules::ClassIdToIndex(const GUID* classId) {
  return tsl::ClassIdToIndex(classId);
}

// The argument is one higher than the number GetPipelineId returns: 2 gives pipeline 1 and 80
// gives pipeline 79. To turn a result of GetPipelineId back into its pipeline, add one to it. 34
// passes the range check but finds no entry, because 33 was set aside.
TPipeline CPipelineRules::GetPipelineById(std::int32_t number) {
  if (number < 2 || number > kMaxNumber + 1) return nullptr;
  SNumbering& numbering = Numbering();
  CZorUntimedLock guard(numbering.lock);
  numbering.Build();
  auto it = numbering.byNumber.find(number - 1);
  return it == numbering.byNumber.end() ? nullptr : it->second;
}

// Matches by address, not by contents: only a pointer obtained from these tables is found, and a
// caller's own array with the same filters gives 0.
std::int32_t CPipelineRules::GetPipelineId(TPipeline pipeline) {
  if (!pipeline) return 0;
  SNumbering& numbering = Numbering();
  CZorUntimedLock guard(numbering.lock);
  numbering.Build();
  auto it = numbering.byPipeline.find(pipeline);
  return it == numbering.byPipeline.end() ? 0 : it->second;
}

HRESULT CPipelineRules::GetClassID(const GUID** out) {
  if (!out) return E_POINTER;
  *out = &CLSID_PipelineRules;
  return S_OK;
}

// The filter table does not list this class, so the lookup ends in -1.
std::int32_t CPipelineRules::GetClassIndex() { return tsl::ClassIdToIndex(&CLSID_PipelineRules); }

void TslRegisterPipelineRulesClass() {
  TessalRegisterClass(CLSID_PipelineRules, &CPipelineRules::CreateInstance);
}

}  // namespace tsl
