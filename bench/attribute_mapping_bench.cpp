// The attribute mapping: GetMappedValue over the attribute list of 1,000 enhanced-MR headers,
// on 1 and 8 threads (the mapping runs under one mutex), beside a plain element-text lookup of
// the same keys in the same headers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewer/model/attribute_mapping.h"
#include "viewer/model/metadata.h"

namespace {

// Synthetic headers are built in memory once and then read by all benchmark threads without being
// changed. Two loops walk the same headers and the same key list: one asks the mapping singleton,
// which thread 0 sets up beforehand, for a value in a given frame, and the other reads the element
// directly from the header. Both count one item per header and key, so their item rates compare
// directly.
SMetaDataNode Element(std::uint32_t tag, std::wstring text) {
  return {tag, std::move(text), {}};
}

// Each inner vector becomes one item node, tagged FFFE,E000 as DICOM does, with the elements as
// its children. The parameter is taken by value so that the elements can be moved out of it.
SMetaDataNode Sequence(std::uint32_t tag, std::vector<std::vector<SMetaDataNode>> items) {
  SMetaDataNode sequence{tag, L"", {}};
  for (auto& elements : items) sequence.children.push_back({0xFFFEE000u, L"", std::move(elements)});
  return sequence;
}

// An enhanced MR header (its top-level elements and functional groups of 20 frames).
CMetaData EnhancedMr(int n) {
  CMetaData m;
  const std::wstring i = std::to_wstring(n);
  // The elements of an initializer list are const, so the loop variable is a copy, which can then
  // be moved into the header.
  for (SMetaDataNode e : {Element(0x00020010u, L"1.2.840.10008.1.2.1"),
                          Element(0x00080008u, L"ORIGINAL\\PRIMARY\\M\\NONE"),
                          Element(0x00080016u, L"1.2.840.10008.5.1.4.1.1.4.1"),
                          Element(0x00080018u, L"1.2.3." + i),
                          Element(0x00080020u, L"20231105"),
                          Element(0x00080021u, L"20231105"),
                          Element(0x00080023u, L"20231105"),
                          Element(0x00080030u, L"071500"),
                          Element(0x00080031u, L"072000"),
                          Element(0x00080033u, L"072512.5"),
                          Element(0x00080060u, L"MR"),
                          Element(0x00080070u, L"ACME"),
                          Element(0x00081030u, L"BRAIN"),
                          Element(0x0008103Eu, L"T1 MPRAGE"),
                          Element(0x00100010u, L"Doe^Jane"),
                          Element(0x00100020u, L"ID" + i),
                          Element(0x00100030u, L"19700101"),
                          Element(0x00100040u, L"F"),
                          Element(0x00101030u, L"62"),
                          Element(0x00180010u, L"Gadovist"),
                          Element(0x00180087u, L"3"),
                          Element(0x00200011u, L"4"),
                          Element(0x00200013u, i),
                          Element(0x00200020u, L"A\\F"),
                          Element(0x00200062u, L"R"),
                          Element(0x00280004u, L"MONOCHROME2"),
                          Element(0x00280008u, L"20"),
                          Element(0x00280010u, L"256"),
                          Element(0x00280011u, L"256"),
                          Element(0x00281050u, L"500"),
                          Element(0x00281051u, L"1000")})
    m.SetElement(std::move(e));
  // One item holds four nested sequences. The window elements here carry 321 and 642 while the top
  // level has 500 and 1000, so a nested value and a top-level one can be told apart.
  m.SetElement(Sequence(
      0x52009229u,
      {{Sequence(0x00209071u, {{Element(0x00209072u, L"L")}}),
        Sequence(0x00209116u, {{Element(0x00200037u, L"1\\0\\0\\0\\1\\0")}}),
        Sequence(0x00289110u, {{Element(0x00180050u, L"1"), Element(0x00280030u, L"0.9\\0.9")}}),
        Sequence(0x00289132u, {{Element(0x00281050u, L"321"), Element(0x00281051u, L"642")}})}}));
  std::vector<std::vector<SMetaDataNode>> frames;
  // Each frame gets one item, in order, with its index as the third coordinate: frame 3 is at
  // -120, -110, 3.
  for (int f = 0; f < 20; ++f)
    frames.push_back(
        {Sequence(0x00209113u, {{Element(0x00200032u, L"-120\\-110\\" + std::to_wstring(f))}})});
  m.SetElement(Sequence(0x52009230u, std::move(frames)));
  return m;
}

// The keys of an attribute list: plain elements and the built-in mapped ones.
const std::uint32_t kAttributeList[] = {
    0x00080008u, 0x00080016u, 0x00080018u, 0x00080020u, 0x00080021u, 0x00080023u, 0x00080030u,
    0x00080031u, 0x00080033u, 0x00080060u, 0x00080070u, 0x00081030u, 0x0008103Eu, 0x00100010u,
    0x00100020u, 0x00100030u, 0x00100040u, 0x00101030u, 0x00180010u, 0x3333001Du, 0x00180087u,
    0x00200011u, 0x00200013u, 0x00200020u, 0x00200037u, 0x00200062u, 0x00280004u, 0x00280008u,
    0x00280009u, 0x00280010u, 0x00280011u, 0x00280030u, 0x00280051u, 0x00281050u, 0x00281051u,
    0x00281056u, 0x00282110u, 0x00540220u, 0x00541001u, 0x00541002u};

// The static is initialised exactly once even when eight threads arrive together, since the
// language makes the others wait. Afterwards it is const, so the threads share it without a lock.
const std::vector<CMetaData>& Headers() {
  static const std::vector<CMetaData> headers = [] {
    std::vector<CMetaData> h;
    h.reserve(1000);
    for (int i = 0; i < 1000; ++i) h.push_back(EnhancedMr(i));
    return h;
  }();
  return headers;
}

class CSection : public IMappingSection {
 public:
  // Index 0 pairs 00080008 with map_isDocument and index 1 pairs 00541001 with map_getSUVbw. Both
  // keys are in the attribute list, so the loop asks for them.
  int GetCount() const override { return 2; }
  std::wstring GetKeyText(int i) const override { return i ? L"00541001" : L"00080008"; }
  std::optional<std::wstring> GetFunctionName(int i) const override {
    return i ? L"map_getSUVbw" : L"map_isDocument";
  }
};

void BM_GetMappedValue(benchmark::State& state) {
  const std::vector<CMetaData>& headers = Headers();
  CMappingManager* mapping = CMappingManager::GetInstance();
  // One thread sets up the shared singleton. The others can't overtake it, because the library
  // holds all threads at the start of the timed loop until each has arrived.
  if (state.thread_index() == 0) mapping->Initialize(CSection());
  // The frame is passed by address and has to lie within the 20 that the headers contain.
  const int frame = 3;
  std::size_t items = 0;
  for (auto _ : state) {
    for (const CMetaData& header : headers)
      for (std::uint32_t key : kAttributeList) {
        std::wstring text = mapping->GetMappedValue(&header, key, &frame);
        benchmark::DoNotOptimize(text);
      }
    // One iteration adds 1000 * 40 = 40,000 items per thread, and the library sums the threads'
    // counts for the rate.
    items += headers.size() * std::size(kAttributeList);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
}

void BM_PlainElementText(benchmark::State& state) {
  const std::vector<CMetaData>& headers = Headers();
  std::size_t items = 0;
  for (auto _ : state) {
    for (const CMetaData& header : headers)
      for (std::uint32_t key : kAttributeList) {
        std::wstring text;
        // The result isn't checked: keys such as 3333001D are not in the headers, and a miss is
        // timed like a hit.
        header.GetValue(key, text);
        benchmark::DoNotOptimize(text);
      }
    items += headers.size() * std::size(kAttributeList);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
}

}  // namespace

// Wall time is used because a thread waiting for the mutex uses no CPU time, so a CPU-based rate
// would hide the contention.
BENCHMARK(BM_GetMappedValue)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainElementText)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
