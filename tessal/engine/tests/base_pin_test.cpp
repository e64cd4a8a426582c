/*
 * Checks how pins connect, agree on a media type and an allocator, and pass samples, then checks
 * two helpers: the step table lookup and the message sample builder. The connection tests mostly
 * build a Pair, set an identity and media types on the output, call Connect from the output side
 * and read the result back from both ends. The identity has to be set before Connect, because
 * connecting is what copies it to the input. Returned interface pointers carry a reference that
 * the test gives back.
 */
#include "tessal/engine/base_pin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "tessal/engine/base_filter.h"
#include "tessal/engine/tests/graph_test_filters.h"
#include "tessal/engine/tests/test_graph.h"

using namespace graphtest;

namespace {

// Only kind varies, so types made with different kinds stay distinguishable while two calls with
// the same kind compare equal.
tsl::SMediaType SampleType(std::uint32_t kind = 6) {
  tsl::SMediaType mt;
  mt.kind = kind;
  mt.width = 512;
  mt.height = 256;
  mt.bits = 16;
  mt.samples = 1;
  return mt;
}

// Two standalone transforms: a's output feeds b's input.
struct Pair {
  // Takes one reference on each filter, which the destructor returns. In these GetPin calls a
  // second argument of 1 selects the output pin and 0 the input pin.
  Pair() : a(new TestTransform), b(new TestTransform) {
    a->NonDelegatingAddRef();
    b->NonDelegatingAddRef();
    a->GetPin(0, 1, &out);
    b->GetPin(0, 0, &in);
  }
  // The pin pointers are given back while both filters are still referenced, so no pin is released
  // after its filter has gone.
  ~Pair() {
    out->Release();
    in->Release();
    a->NonDelegatingRelease();
    b->NonDelegatingRelease();
  }
  // The cast gives null if the pin is of another class. The tests use the result unchecked, so a
  // must keep offering a CBaseOutputPin and b a CBaseInputPin.
  tsl::CBaseOutputPin* Out() { return dynamic_cast<tsl::CBaseOutputPin*>(out); }
  tsl::CBaseInputPin* In() { return dynamic_cast<tsl::CBaseInputPin*>(in); }
  TestTransform* a;
  TestTransform* b;
  tsl::IPin* out = nullptr;
  tsl::IPin* in = nullptr;
};

// ConnectedTo hands out a reference, which is returned at once. After that only the pointer value
// is compared and the peer is not touched. Starting from null makes a call that writes nothing
// count as unconnected.
bool Connected(tsl::IPin* pin) {
  tsl::IPin* peer = nullptr;
  pin->ConnectedTo(&peer);
  if (peer) peer->Release();
  return peer != nullptr;
}

}  // namespace

TEST(BasePinTest, ConnectFromOutputLinksBothSidesCopiesIdentityAndAgreesOnAllocator) {
  Pair p;
  const tsl::SMediaType mt = SampleType();
  p.Out()->SetIdentEx(7, 2);
  p.Out()->SetMediaTypes(&mt, 1, nullptr);
  ASSERT_EQ(p.out->Connect(p.in, &mt, nullptr), S_OK);

  tsl::IPin* peer = nullptr;
  ASSERT_EQ(p.out->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, p.in);
  peer->Release();
  ASSERT_EQ(p.in->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, p.out);
  peer->Release();
  EXPECT_EQ(p.out->IsConnectedTo(p.in), S_OK);
  EXPECT_EQ(p.in->IsConnectedTo(p.out), S_OK);
  // A pin that is connected, but to something else, answers S_FALSE rather than an error code.
  EXPECT_EQ(p.in->IsConnectedTo(p.in), S_FALSE);

  tsl::SMediaType onOut, onIn;
  EXPECT_EQ(p.out->ConnectionMediaType(&onOut, nullptr), S_OK);
  EXPECT_EQ(p.in->ConnectionMediaType(&onIn, nullptr), S_OK);
  EXPECT_EQ(onOut, mt);
  EXPECT_EQ(onIn, mt);
  EXPECT_EQ(IdentOf(p.in), Identity(7, 2));

  // Outside a graph the output pin makes an allocator and tells the input about it.
  tsl::IMediaSampleAllocator* agreed = p.In()->GetAgreedAllocator();
  // The getter returns a reference of its own, so the check is followed by a Release. ASSERT stops
  // the test before a null pointer could be used.
  ASSERT_NE(agreed, nullptr);
  agreed->Release();

  // A second connection is refused without touching the receiver.
  Pair other;
  // The refusal comes from the connecting side, which is why the fresh input of the second pair
  // must still be unconnected afterwards.
  EXPECT_EQ(p.out->Connect(other.in, &mt, nullptr), tsl::VFW_E_ALREADY_CONNECTED);
  EXPECT_FALSE(Connected(other.in));

  // Tearing the filter's pins down leaves both ends unconnected.
  p.a->DisconnectAllPins();
  // Only a's filter was told to disconnect, yet b's input must be cleared too: the output side
  // takes its peer down with it.
  EXPECT_FALSE(Connected(p.out));
  EXPECT_FALSE(Connected(p.in));
  // The result is the plain Win32 code, not one wrapped by HRESULT_FROM_WIN32. It is positive, so
  // a sign test such as SUCCEEDED would take it for success; compare with the exact value or with
  // S_OK.
  EXPECT_EQ(p.in->ConnectionMediaType(&onIn, nullptr), static_cast<HRESULT>(ERROR_INVALID_STATE));
}

TEST(BasePinTest, ConnectRefusals) {
  const tsl::SMediaType mt = SampleType();
  {  // the receiver is connected already: 5023, and the connecting pin stays free
    Pair p, q;
    // Both outputs get a complete identity, so a refusal here cannot come from the identity check
    // that the next block exercises.
    p.Out()->SetIdentEx(3, 1);
    q.Out()->SetIdentEx(3, 1);
    ASSERT_EQ(q.out->Connect(p.in, &mt, nullptr), S_OK);
    EXPECT_EQ(p.out->Connect(p.in, &mt, nullptr), static_cast<HRESULT>(ERROR_INVALID_STATE));
    EXPECT_FALSE(Connected(p.out));
    // The link runs between the two pairs, so it is cut before either destructor runs. Otherwise
    // q, destroyed first, would go away while p's input was still connected to it.
    q.a->DisconnectAllPins();
  }
  {  // an identity half of -1 fails the completion and both sides are disconnected
    Pair p;
    p.Out()->SetIdentEx(3, -1);
    EXPECT_EQ(p.out->Connect(p.in, &mt, nullptr), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(Connected(p.out));
    EXPECT_FALSE(Connected(p.in));
  }
  {  // null arguments
    Pair p;
    EXPECT_EQ(p.out->Connect(nullptr, &mt, nullptr), E_POINTER);
    EXPECT_EQ(p.out->Connect(p.in, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(p.in->ReceiveConnection(nullptr, &mt, nullptr), E_POINTER);
  }
}

// The input offers only kSingleSamplePacketType, and Connect needs a common bit in the two masks.
// 0x1F shares none and is refused, while 0x21 passes through its 0x20 bit although 0x01 alone
// would fail.
TEST(BasePinTest, PacketTypesMustShareABit) {
  const tsl::SMediaType mt = SampleType();
  struct Case {
    std::uint32_t outputMask;
    HRESULT expected;
  } cases[] = {{0x01, tsl::VFW_E_NO_ACCEPTABLE_TYPES}, {0x1F, tsl::VFW_E_NO_ACCEPTABLE_TYPES},
               {0x20, S_OK}, {0x21, S_OK}};
  for (const Case& c : cases) {
    auto* out = new TPin<tsl::CBaseOutputPin>(nullptr, c.outputMask, L"Out", nullptr, nullptr);
    // The override is a stub that accepts everything; the test sends no samples, so only the
    // packet types of the base class matter.
    struct In : TPin<tsl::CSingleSampleInputPin> {
      In() : TPin<tsl::CSingleSampleInputPin>(nullptr, L"In", nullptr, nullptr) {}
      HRESULT ReceiveMultiple(tsl::IMediaSample**, std::int32_t, std::int32_t*) override {
        return S_OK;
      }
    };
    auto* in = new In;
    out->NonDelegatingAddRef();
    in->NonDelegatingAddRef();
    out->SetIdentEx(1, 1);
    EXPECT_EQ(in->GetPacketTypes(), tsl::kSingleSamplePacketType);
    // Without a filter no allocator can be chosen, so only the packet test is seen here.
    const HRESULT hr = out->Connect(in, &mt, nullptr);
    // S_OK in the table means that the packet test was passed, not that Connect succeeded. A later
    // step may still fail for want of a filter, so any result except the packet refusal is
    // accepted.
    if (c.expected == S_OK)
      EXPECT_NE(hr, tsl::VFW_E_NO_ACCEPTABLE_TYPES) << c.outputMask;
    else
      EXPECT_EQ(hr, c.expected) << c.outputMask;
    // Both ends are disconnected by hand because no filter owns these pins, and because Connect
    // may have stopped at a different point in each case.
    out->Disconnect();
    in->Disconnect();
    out->NonDelegatingRelease();
    in->NonDelegatingRelease();
  }
}

TEST(BasePinTest, EnumMediaTypesCountsAndRefusesIndexPastTheEnd) {
  Pair p;
  const tsl::SMediaType types[2] = {SampleType(1), SampleType(2)};
  p.Out()->SetMediaTypes(types, 2, nullptr);
  std::uint32_t count = 0;
  tsl::SMediaType mt;
  // The index is zero-based, so 1 selects the second type, the one with kind 2.
  EXPECT_EQ(p.out->EnumMediaTypes(&mt, 1, &count, nullptr), S_OK);
  EXPECT_EQ(mt.kind, 2u);
  // Reset so that the 2 expected below must have been written by the failing call: the count is
  // reported even when the index is refused.
  count = 0;
  EXPECT_EQ(p.out->EnumMediaTypes(&mt, 2, &count, nullptr),
            static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(p.out->EnumMediaTypes(nullptr, 0, nullptr, nullptr),
            static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  // The array is null, so the count has to be checked against the limit before any element is
  // read.
  EXPECT_THROW(p.Out()->SetMediaTypes(nullptr, tsl::CBasePin::kMaxMediaTypes + 1, nullptr),
               std::length_error);
}

TEST(BasePinTest, UnconnectedOutputCannotDeliverOrAllocate) {
  Pair p;
  Allocator alloc;
  tsl::IMediaSample* sample = nullptr;
  // The sample comes from a separate allocator, so Deliver gets a real sample and can fail only
  // for want of a connection.
  ASSERT_EQ(alloc.I()->GetSample(&sample, 16), S_OK);
  EXPECT_EQ(p.Out()->Deliver(sample), tsl::VFW_E_NOT_CONNECTED);
  tsl::IMediaSample* none = nullptr;
  EXPECT_EQ(p.Out()->GetSample(&none, 16), E_NOINTERFACE);
  EXPECT_EQ(p.Out()->ReturnSample(sample), E_NOINTERFACE);
  tsl::IMediaSampleAllocator* a = nullptr;
  EXPECT_EQ(p.In()->GetAllocator(&a), tsl::VFW_E_NO_ALLOCATOR);
  sample->Release();
}

namespace {

// A filter with one single-sample input pin that counts what it receives.
class SingleSink : public TTestFilter<tsl::CBaseFilter, &CLSID_RQSRenderer, 1> {
 public:
  struct Pin : TPin<tsl::CSingleSampleInputPin> {
    explicit Pin(tsl::IBaseFilter* f)
        : TPin<tsl::CSingleSampleInputPin>(f, L"SingleSamplePin", nullptr, nullptr) {}
    // processed is optional and may be null, so it is written only when given.
    HRESULT ReceiveMultiple(tsl::IMediaSample**, std::int32_t count,
                            std::int32_t* processed) override {
      received += count;
      if (processed) *processed = count;
      return S_OK;
    }
    int received = 0;
  };
  // The raw pointer is kept beside m_inputs so that tests can connect to the pin and read its
  // counter directly.
  SingleSink() : TTestFilter(L"SingleSink") { pin = Keep(new Pin(this), m_inputs); }
  Pin* pin;
};

}  // namespace

TEST(BasePinTest, SingleSampleInputLendsOneSampleFromTheGraphAllocator) {
  auto* g = new TestGraph;
  TestGraph& graph = *g;
  Allocator alloc(1024);
  // The allocator is given to the graph before the pins connect, since the connection is where the
  // pins settle on one.
  graph.SetAllocator(alloc.I());
  auto* source = new TestTransform;
  auto* sink = new SingleSink;
  source->NonDelegatingAddRef();
  sink->NonDelegatingAddRef();
  ASSERT_EQ(graph.AddFilter(source, L"source"), S_OK);
  ASSERT_EQ(graph.AddFilter(sink, L"sink"), S_OK);

  tsl::IPin* out = nullptr;
  source->GetPin(0, 1, &out);
  auto* output = dynamic_cast<tsl::CBaseOutputPin*>(out);
  // Zero is a valid identity half; it is -1 that makes a connection fail.
  output->SetIdentEx(9, 0);
  const tsl::SMediaType mt = SampleType();
  ASSERT_EQ(out->Connect(sink->pin, &mt, nullptr), S_OK);

  tsl::IMediaSample* first = nullptr;
  tsl::IMediaSample* second = nullptr;
  ASSERT_EQ(output->GetSample(&first, 100), S_OK);
  EXPECT_EQ(output->Deliver(first), S_OK);
  ASSERT_EQ(output->GetSample(&second, 200), S_OK);
  // The pin lends a single sample again and again, so a second request is served with the same
  // object even though the first reference is still held.
  EXPECT_EQ(first, second);  // the same memory again
  EXPECT_EQ(sink->pin->GetSampleSize(), first->GetSize());
  tsl::IMediaSample* big = nullptr;
  // One byte more than the sample holds is refused with E_FAIL: the lent sample does not grow, and
  // the out pointer stays null.
  EXPECT_EQ(output->GetSample(&big, first->GetSize() + 1), E_FAIL);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(sink->pin->received, 1);
  EXPECT_EQ(sink->pin->GetDefaultSample(&big), static_cast<HRESULT>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(sink->pin->ReturnSample(nullptr), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(output->ReturnSample(first), S_OK);
  // Returning the sample makes the pin let go of it, so the reported size falls to zero.
  EXPECT_EQ(sink->pin->GetSampleSize(), 0u);
  // first and second are the same object, but each successful GetSample added a reference, so both
  // are released.
  first->Release();
  second->Release();
  out->Release();

  // The graph goes first, while the test still holds its filter references and alloc is still in
  // scope.
  graph.Drop();
  source->NonDelegatingRelease();
  sink->NonDelegatingRelease();
}

TEST(StepTableTest, LookupsAboveAndBelow) {
  // Builds a table with an 8-byte header, whose bytes 4 to 7 hold the entry count low byte first,
  // followed by 16-byte entries. Each entry starts with its threshold as a double, also low byte
  // first. Three thresholds take 8 + 16 * 3 = 56 bytes.
  auto table = [](std::initializer_list<double> thresholds) {
    std::vector<std::uint8_t> t(8 + 16 * thresholds.size(), 0);
    const std::uint32_t n = static_cast<std::uint32_t>(thresholds.size());
    for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::size_t k = 0;
    for (double d : thresholds) {
      std::uint64_t bits;
      std::memcpy(&bits, &d, 8);
      for (int i = 0; i < 8; ++i) t[8 + 16 * k + i] = static_cast<std::uint8_t>(bits >> (8 * i));
      t[8 + 16 * k + 8] = static_cast<std::uint8_t>(k + 1);  // payload marks the entry
      ++k;
    }
    return t;
  };
  const std::vector<std::uint8_t> t = table({0.25, 0.5, 0.75});
  // Marks start at 1, so 0 can stand for a null result.
  auto mark = [](const std::uint8_t* e) { return e ? e[8] : 0; };
  struct Case {
    std::uint64_t den, num;
    int below, above;
  } cases[] = {{100, 10, 0, 1}, {100, 25, 1, 1}, {100, 60, 2, 3},
               {100, 75, 3, 3}, {100, 99, 3, 3}, {1, 5, 3, 3}};
  // The value looked up is num / den. 60 / 100 = 0.6 lies between 0.5 and 0.75, giving entries 2
  // and 3. 10 / 100 has nothing below it and gives null there, whereas 99 / 100 and 5 / 1 lie
  // above all thresholds and get the last entry from both lookups.
  for (const Case& c : cases) {
    EXPECT_EQ(mark(tsl::FindStepAtOrBelow(t.data(), c.den, c.num)), c.below) << c.num;
    EXPECT_EQ(mark(tsl::FindStepAtOrAbove(t.data(), c.den, c.num)), c.above) << c.num;
  }
  const std::vector<std::uint8_t> empty = table({});
  EXPECT_EQ(tsl::FindStepAtOrBelow(nullptr, 1, 1), nullptr);
  EXPECT_EQ(tsl::FindStepAtOrAbove(empty.data(), 1, 1), nullptr);
  // A zero denominator gives null instead of a division.
  EXPECT_EQ(tsl::FindStepAtOrAbove(t.data(), 0, 1), nullptr);
}

TEST(MessageSampleTest, LayoutByteForByte) {
  Allocator alloc(256);
  tsl::IMediaSample* sample = nullptr;
  tsl::MakeMessageSample(&sample, alloc.I(), 0x11223344u, 0x55667788u, 5, L"abc");
  ASSERT_NE(sample, nullptr);
  // 62 bytes come before the text, then three letters and the closing NUL: 62 + 4 = 66. In the
  // expected bytes the two ids start at offsets 4 and 8, the code 5 at offset 58 and the text at
  // offset 62.
  ASSERT_EQ(sample->GetActualDataLength(), 66u);
  void* l = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_ILockable, &l), S_OK);
  static_cast<ILockable*>(l)->Lock();
  std::uint8_t* d = nullptr;
  ASSERT_EQ(sample->GetPointer(&d), S_OK);
  const std::uint8_t expected[66] = {
      0x43, 0x4A, 0x3A, 0x00, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x02, 0x03,
      0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0x05, 0x00, 0x00, 0x00, 'a',  'b',  'c',  0x00};
  EXPECT_EQ(std::memcmp(d, expected, sizeof expected), 0);
  static_cast<ILockable*>(l)->Unlock();
  sample->Release();  // the lock face
  sample->Release();

  struct Case {
    std::uint32_t first, code;
    const wchar_t* text;
    bool withAllocator;
  } none[] = {{1, 0, L"abc", true}, {1, 5, L"", true}, {1, 5, nullptr, true},
              {0, 5, L"abc", true}, {1, 5, L"abc", false}};
  for (const Case& c : none) {
    // Starts from a non-null value, so the null expected below proves that a refused call clears
    // the out pointer.
    tsl::IMediaSample* s = reinterpret_cast<tsl::IMediaSample*>(1);
    tsl::MakeMessageSample(&s, c.withAllocator ? alloc.I() : nullptr, c.first, 0, c.code, c.text);
    EXPECT_EQ(s, nullptr);
  }
}

TEST(MessageSampleTest, MultiByteTextLengthCountsBytes) {
  Allocator alloc(256);
  tsl::IMediaSample* sample = nullptr;
  tsl::MakeMessageSample(&sample, alloc.I(), 1, 2, 9, L"\u00e9\u20ac");  // 2 + 3 bytes
  ASSERT_NE(sample, nullptr);
  // 63 is the 62 bytes before the text plus the NUL. Counting wide characters instead of UTF-8
  // bytes would give 65 rather than 68.
  EXPECT_EQ(sample->GetActualDataLength(), 63u + 5u);
  sample->Release();
}
