// Small filters for the graph tests, one of each kind the builder knows:
//   kind 1  TestFileSource (a file-link source whose pin is a work item producing numbered
//           samples) and TestTransform (passes every sample on unchanged);
//   kind 2  TestSharedTransform (one input and output pin pair per identity, added by AddPins);
//   kind 3  TestRenderer (one input pin per connection; records what arrives);
//   kind 4  TestMultiSource (output pins added on demand, each with its own identity).
// What the filters see is recorded in a Journal that the test installs.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tessal/engine/base_filter.h"
#include "tessal/engine/base_pin.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/engine_string.h"
#include "tessal/engine/image_ident.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/source_filter.h"
#include "tessal/engine/virtual_file.h"

namespace graphtest {

using Identity = std::pair<int, int>;

// Shared between the test thread and the graph's threads: maps, vectors and duplicates are changed
// under lock, the atomics without it. perIdentity and touchData are plain values, to be set before
// samples flow.
struct Journal {
  std::mutex lock;
  std::map<Identity, std::vector<std::uint32_t>> received;  // sequence numbers per identity
  // Kept beside received because a repeated number is found by a failed insert; received keeps
  // arrival order, repeats included.
  std::map<Identity, std::set<std::uint32_t>> seen;
  int duplicates = 0;
  std::uint32_t perIdentity = 0;  // samples after which the renderer reports an identity done
  std::atomic<int> finished{0};
  std::vector<Identity> cancels;
  std::vector<std::pair<Identity, std::wstring>> errors;
  std::atomic<int> failSource{0};  // a source pin fails its first step with this code
  std::atomic<std::int64_t> lastSourceSize{-2};
  // Push-to-delivery times: the source stamps each sample (user data) just before Deliver.
  std::atomic<std::uint64_t> latencyNs{0};
  std::atomic<std::uint64_t> latencyCount{0};
  bool touchData = true;  // false: samples travel without being written or read  // size of the zavazuor a source was given

  // Numbers 0, 1, 1 for one identity leave three entries in received and raise duplicates by one.
  void Receive(Identity id, std::uint32_t seq) {
    std::lock_guard<std::mutex> g(lock);
    received[id].push_back(seq);
    if (!seen[id].insert(seq).second) ++duplicates;
  }
  // Takes the lock itself, and the mutex is not recursive, so a caller must not hold it. Asking
  // for an unknown identity creates an empty entry and returns 0.
  std::size_t Count(Identity id) {
    std::lock_guard<std::mutex> g(lock);
    return received[id].size();
  }
};

// Null when no test has installed a journal; the filters check it before each use and then simply
// record nothing.
inline Journal* g_journal = nullptr;

inline Identity IdentOf(IUnknown* object) {
  // The pair stays (-1, -1) if the call stores no identity.
  std::int32_t a = -1, b = -1;
  tsl::ReadImageIdentity(object, &a, &b);
  return {a, b};
}

// A pin of a test filter: answers its filter and resets itself through ResetPin.
template <class Base>
class TPin : public Base {
 public:
  // Arguments after the filter go unchanged to the base pin's constructor.
  template <class... A>
  TPin(tsl::IBaseFilter* filter, A... args) : Base(args...), m_pFilter(filter) {}
  HRESULT GetFilter(tsl::IBaseFilter** filter) override {
    if (!filter) return E_POINTER;
    *filter = m_pFilter;
    // The caller gets a reference of its own and must release it.
    if (m_pFilter) m_pFilter->AddRef();
    return S_OK;
  }
  void Detach() { m_pFilter = nullptr; }

 protected:
  void OnReset() override { this->ResetPin(); }

 private:
  // Not counted: the filter holds references to its pins, and a counted pointer back would keep
  // both alive forever.
  tsl::IBaseFilter* m_pFilter;
};

// The IClass face and the pin list shared by the test filters.
template <class Base, const CLSID* Cls, int Kind>
class TTestFilter : public Base, public tsl::IClass {
 public:
  explicit TTestFilter(const wchar_t* name) : Base(name, nullptr, nullptr) {}
  // Leaves the graph first, then breaks connections while the pins still exist, and only then
  // gives up the references taken by Keep.
  ~TTestFilter() override {
    this->LeaveGraph();
    this->DisconnectAllPins();
    for (auto* p : m_inputs) Drop(p);
    for (auto* p : m_outputs) Drop(p);
  }
  // Derived classes that add further interfaces repeat this override, so that whichever base is
  // asked the answer is the CZorUnknown owner.
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == tsl::IID_IClass) return ZorGetInterface(static_cast<tsl::IClass*>(this), out);
    return Base::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT GetClassID(const GUID** out) override {
    if (!out) return E_POINTER;
    *out = Cls;
    return S_OK;
  }
  std::int32_t GetClassIndex() override { return tsl::ClassIdToIndex(Cls); }
  std::int32_t GetFilterKind() override { return Kind; }

  HRESULT GetPinCount(std::int32_t dir, std::int32_t* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_pinsLock);
    *count = static_cast<std::int32_t>(dir == 0 ? m_inputs.size() : m_outputs.size());
    return S_OK;
  }
  // Stores null before checking the index, so a failed call never leaves an old pointer behind.
  // The reference is added under the lock and belongs to the caller.
  HRESULT GetPin(std::int32_t index, std::int32_t dir, tsl::IPin** pin) override {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    std::lock_guard<std::recursive_mutex> g(m_pinsLock);
    auto& list = dir == 0 ? m_inputs : m_outputs;
    if (index < 0 || index >= static_cast<std::int32_t>(list.size()))
      return ERROR_INVALID_PARAMETER;
    *pin = list[index];
    (*pin)->AddRef();
    return S_OK;
  }
  // Only records the request; tests read it from cancels.
  HRESULT CancelByIdentity(std::int32_t id, std::int32_t id2) override {
    if (g_journal) {
      std::lock_guard<std::mutex> g(g_journal->lock);
      g_journal->cancels.push_back({id, id2});
    }
    return S_OK;
  }

 protected:
  // Copies the lists under the lock and resets the pins outside it, so pin code that takes other
  // locks never runs with this one held. The copies need no references, because pins stay in the
  // lists until the destructor.
  void OnReset() override {
    std::vector<tsl::IPin*> pins;
    {
      std::lock_guard<std::recursive_mutex> g(m_pinsLock);
      pins.insert(pins.end(), m_inputs.begin(), m_inputs.end());
      pins.insert(pins.end(), m_outputs.begin(), m_outputs.end());
    }
    for (tsl::IPin* p : pins) {
      void* r = nullptr;
      if (p->QueryInterface(tsl::IID_IResettable, &r) == S_OK) {
        static_cast<tsl::IResettable*>(r)->Reset();
        static_cast<tsl::IResettable*>(r)->Release();
      }
    }
  }
  // Takes the list's reference before the pin becomes visible in the list. The returned pointer is
  // not counted and is good for as long as the filter lives.
  template <class P>
  P* Keep(P* pin, std::vector<tsl::IPin*>& list) {
    pin->NonDelegatingAddRef();
    std::lock_guard<std::recursive_mutex> g(m_pinsLock);
    list.push_back(pin);
    return pin;
  }
  static void Drop(tsl::IPin* pin) {
    // Has to be the non-delegating release, to match the non-delegating reference taken in Keep;
    // the cast gets from the pin interface to the object that has it.
    if (auto* base = dynamic_cast<CZorUnknown*>(pin)) base->NonDelegatingRelease();
  }

  std::recursive_mutex m_pinsLock;
  std::vector<tsl::IPin*> m_inputs;
  std::vector<tsl::IPin*> m_outputs;
};

// ---- kind 1: source

// Produces `count` samples of 8 bytes (sequence number, identity) and delivers them; a
// delivery that is refused is tried again on the next step, so nothing is lost.
class TestSourcePin : public TPin<tsl::CSourceStreamPin> {
 public:
  explicit TestSourcePin(tsl::IBaseFilter* f)
      : TPin<tsl::CSourceStreamPin>(f, 0xFFFFFFFFu, L"TestSourcePin", nullptr, nullptr) {}
  ~TestSourcePin() override {
    if (m_pPending) m_pPending->Release();
  }
  // Together with GetWorkType this places the pin in the bin for ETYP_SOURCE work and no other.
  bool IsReadyFor(EWorkType type) override { return type == ETYP_SOURCE; }
  HRESULT GetWorkType(EWorkType* type) override {
    if (!type) return E_POINTER;
    *type = ETYP_SOURCE;
    return S_OK;
  }
  // One step of work for an executor thread. S_OK asks for another step, S_FALSE says the pin is
  // finished, and another code fails the image.
  HRESULT InnerExecute() override {
    if (g_journal) {
      // Reading and clearing in one atomic operation lets exactly one pin take the failure, even
      // when several run at once.
      const int fail = g_journal->failSource.exchange(0);
      if (fail) return fail;
    }
    // A pin whose count is 0 finishes here without asking for a sample.
    if (m_nProduced >= m_nCount) return S_FALSE;
    // A sample refused in an earlier step is still pending and goes out again as it is, with the
    // same sequence number; a new one is made only when none is waiting.
    if (!m_pPending) {
      tsl::IMediaSample* sample = nullptr;
      if (GetSample(&sample, 64) != S_OK || !sample) return S_OK;  // try again
      std::int32_t id = -1, id2 = -1;
      GetIdentEx(&id, &id2);
      std::uint8_t bytes[8];
      // Lowest byte first: number 258 becomes 2, 1, 0, 0. TestRenderPin puts it together again in
      // the same order.
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(m_nProduced >> (8 * i));
      for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(id >> (8 * i));
      if (!g_journal || g_journal->touchData) {
        sample->ClearData();
        sample->Write(bytes, 8, 0, sample->GetSize());
      }
      m_pPending = sample;
    }
    // Stamped anew on each attempt, so the measured time covers the accepted delivery and not the
    // earlier refusals.
    m_pPending->SetUserData(static_cast<std::uintptr_t>(
        std::chrono::steady_clock::now().time_since_epoch().count()));
    if (Deliver(m_pPending) != S_OK) return S_OK;  // not taken: keep it for the next step
    // The pin's reference is given up and the number moves on only once the sample has been taken;
    // doing either earlier would lose a sample or skip a number.
    m_pPending->Release();
    m_pPending = nullptr;
    ++m_nProduced;
    // The last delivery already reports the end: with a count of 5, the fifth raises m_nProduced
    // to 5 and returns S_FALSE without a further empty step.
    return m_nProduced >= m_nCount ? S_FALSE : S_OK;
  }
  void SetCount(std::uint32_t n) { m_nCount = n; }
  // The base pin is reset first, then the waiting sample is released so that a reset does not keep
  // it from its allocator.
  void ResetPin() override {
    tsl::CSourceStreamPin::ResetPin();
    if (m_pPending) m_pPending->Release();
    m_pPending = nullptr;
  }

 private:
  std::uint32_t m_nCount = 0;
  std::uint32_t m_nProduced = 0;
  // Owns one reference from GetSample until delivery, reset or destruction.
  tsl::IMediaSample* m_pPending = nullptr;
};

// A file source with one fixed output pin made in the constructor. The builder talks to the
// filter, which passes type, sample count and identity on to the pin that does the work.
class TestFileSource
    : public TTestFilter<tsl::CFileSourceFilter, &CLSID_FileLinkSourceFilter, 1>,
      public tsl::IFileLinkSourceFilter,
      public tsl::CImageIdentEx {
 public:
  TestFileSource() : TTestFilter(L"TestFileSource") {
    m_pPin = Keep(new TestSourcePin(this), m_outputs);
  }
  static IZorNonDelegatingUnknown* Create(IUnknown*, HRESULT*) {
    // The cast selects one of several base paths to the unknown interface; the arguments for an
    // outer object and a result code are ignored.
    return static_cast<CZorUnknown*>(new TestFileSource);
  }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == tsl::IID_IFileLinkSourceFilter)
      return ZorGetInterface(static_cast<tsl::IFileLinkSourceFilter*>(this), out);
    // The filter offers the identity interfaces itself, so IdentOf works on the filter as well as
    // on its pin.
    if (iid == tsl::IID_IImageIdentEx)
      return ZorGetInterface(static_cast<tsl::IImageIdentEx*>(this), out);
    if (iid == tsl::IID_IImageIdent)
      return ZorGetInterface(static_cast<tsl::IImageIdent*>(this), out);
    return TTestFilter::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  std::int32_t GetOutputPinCount() override { return 1; }
  // Returns a counted pointer, or null when the index is out of range.
  tsl::IPin* GetOutputPin(std::int32_t index) override {
    tsl::IPin* p = nullptr;
    GetPin(index, 1, &p);
    return p;
  }
  // The last argument becomes the number of samples, which is how the count a test gives to Render
  // reaches the pin. The single type offered here is what the next Connect needs.
  HRESULT SetFileSource(IUnknown* zavazuor, const tsl::SMediaType* mt,
                        std::uint32_t extra) override {
    if (!zavazuor || !mt) return E_POINTER;
    void* z = nullptr;
    // The size is noted only for objects that answer to IID_IFileZavazuor; for others
    // lastSourceSize keeps its old value, which is why it starts at an impossible -2.
    if (g_journal && zavazuor->QueryInterface(tsl::IID_IFileZavazuor, &z) == S_OK) {
      g_journal->lastSourceSize = static_cast<std::int64_t>(
          static_cast<tsl::IFileZavazuor*>(z)->GetSize());
      static_cast<tsl::IFileZavazuor*>(z)->Release();
    }
    m_pPin->SetMediaTypes(mt, 1, nullptr);
    m_pPin->SetCount(extra);
    return S_OK;
  }
  // Identity is stored twice: the pin needs it for its samples and its connection, the filter for
  // anyone asking the filter.
  HRESULT SetIdent(std::int32_t id) override {
    m_pPin->SetIdent(id);
    return CImageIdentEx::SetIdent(id);
  }
  HRESULT SetIdentEx(std::int32_t id, std::int32_t id2) override {
    m_pPin->SetIdentEx(id, id2);
    return CImageIdentEx::SetIdentEx(id, id2);
  }
  TestSourcePin* Pin() { return m_pPin; }

 private:
  TestSourcePin* m_pPin;
};

// ---- kind 1: transform

class TestTransform;

// Input half of a pair. It hands identity, type and samples straight to its output pin, so a chain
// can be connected filter by filter from the source on.
class TestTransformInput : public TPin<tsl::CBaseInputPin> {
 public:
  TestTransformInput(tsl::IBaseFilter* f, tsl::CBaseOutputPin* out)
      : TPin<tsl::CBaseInputPin>(f, 0xFFFFFFFFu, L"TestTransformInput", nullptr, nullptr),
        m_pOut(out) {}
  HRESULT CompleteConnect(tsl::IPin* peer) override {
    // The base must accept the connection first; on failure the output pin is left untouched.
    const HRESULT hr = tsl::CBaseInputPin::CompleteConnect(peer);
    if (hr != S_OK) return hr;
    std::int32_t a = -1, b = -1;
    GetIdentEx(&a, &b);
    m_pOut->SetIdentEx(a, b);
    tsl::SMediaType mt;
    IUnknown* ctx = nullptr;
    // Passes on the peer's first type as the only one, because Connect refuses an output that
    // offers none or several. The context comes with a reference, released below.
    if (peer->EnumMediaTypes(&mt, 0, nullptr, &ctx) == S_OK) m_pOut->SetMediaTypes(&mt, 1, ctx);
    if (ctx) ctx->Release();
    return S_OK;
  }
  // Stops at the first sample the next pin refuses and returns its code. If the third of five is
  // refused, processed is 2. The refusal travels back to the source pin, which keeps the sample
  // and tries again.
  HRESULT ReceiveMultiple(tsl::IMediaSample** samples, std::int32_t count,
                          std::int32_t* processed) override {
    if (processed) *processed = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      const HRESULT hr = m_pOut->Deliver(samples[i]);
      if (hr != S_OK) return hr;
      if (processed) ++*processed;
    }
    return S_OK;
  }

 private:
  // Not counted; the filter's lists keep both pins of a pair alive.
  tsl::CBaseOutputPin* m_pOut;
};

template <const CLSID* Cls, int Kind>
class TTransform : public TTestFilter<tsl::CBaseFilter, Cls, Kind> {
 public:
  using Base = TTestFilter<tsl::CBaseFilter, Cls, Kind>;
  TTransform() : Base(L"TestTransform") {}
  // Adds one input and output pair; returns the input index.
  std::int32_t AddPair() {
    // The output comes first because the input's constructor needs it. Both lists grow together,
    // so input i always belongs to output i.
    auto* out = this->Keep(new TPin<tsl::CBaseOutputPin>(this, 0xFFFFFFFFu, L"TestTransformOutput",
                                                         nullptr, nullptr),
                           this->m_outputs);
    this->Keep(new TestTransformInput(this, out), this->m_inputs);
    return static_cast<std::int32_t>(this->m_inputs.size()) - 1;
  }
};

class TestTransform : public TTransform<&CLSID_RLEDecompressTransformFilter, 1> {
 public:
  // The pair exists from the start, so this filter can be connected without a call to AddPins.
  TestTransform() { AddPair(); }
  static IZorNonDelegatingUnknown* Create(IUnknown*, HRESULT*) {
    return static_cast<CZorUnknown*>(new TestTransform);
  }
};

// The same transform under another class of the rules.
template <const CLSID* Cls>
class TestTransformAs : public TTransform<Cls, 1> {
 public:
  TestTransformAs() { this->AddPair(); }
  static IZorNonDelegatingUnknown* Create(IUnknown*, HRESULT*) {
    return static_cast<CZorUnknown*>(new TestTransformAs);
  }
};

// ---- kind 2: shared transform, a pin pair per identity

class TestSharedTransform : public TTransform<&CLSID_J2KDecompressFilter, 2> {
 public:
  static IZorNonDelegatingUnknown* Create(IUnknown*, HRESULT*) {
    return static_cast<CZorUnknown*>(new TestSharedTransform);
  }
  // Accepts just one input per call. The same number is returned twice, since the new input and
  // its output share an index: the third pair gives 2 and 2.
  HRESULT AddPins(std::int32_t dir, std::int32_t count, std::int32_t* value,
                  std::int32_t* indices) override {
    if (dir != 0 || count != 1 || !value || !indices) return E_FAIL;
    *value = AddPair();
    indices[0] = *value;
    return S_OK;
  }
};

// ---- kind 3: renderer

class TestRenderPin : public TPin<tsl::CBaseInputPin> {
 public:
  explicit TestRenderPin(tsl::IBaseFilter* f)
      : TPin<tsl::CBaseInputPin>(f, 0xFFFFFFFFu, L"TestRenderPin", nullptr, nullptr) {}
  // Takes each sample it is offered, so refusals in a chain never start here. It records the
  // number, reports a finished identity and hands the sample back.
  HRESULT ReceiveMultiple(tsl::IMediaSample** samples, std::int32_t count,
                          std::int32_t* processed) override {
    if (processed) *processed = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      tsl::IMediaSample* s = samples[i];
      if (g_journal && s->GetUserData()) {
        const auto now = static_cast<std::uintptr_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        g_journal->latencyNs.fetch_add(now - s->GetUserData());
        g_journal->latencyCount.fetch_add(1);
      }
      const bool touch = !g_journal || g_journal->touchData;
      // Without reading the data, the arrival count serves as the number. When the data should be
      // read but cannot be, 0xFFFFFFFF stays and shows up as a wrong number in the order check.
      std::uint32_t seq = touch ? 0xFFFFFFFFu : m_nCount;
      ++m_nCount;
      void* l = nullptr;
      if (touch && s->QueryInterface(IID_ILockable, &l) == S_OK) {
        auto* lockable = static_cast<ILockable*>(l);
        // The data pointer is used only between Lock and Unlock.
        lockable->Lock();
        std::uint8_t* data = nullptr;
        // The source writes eight bytes, so a shorter sample is not decoded. The top byte is
        // widened before its shift, as a value of 128 or more would otherwise run into the sign of
        // an int.
        if (s->GetPointer(&data) == S_OK && data && s->GetActualDataLength() >= 8)
          seq = data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t{data[3]} << 24);
        lockable->Unlock();
        s->Release();
      }
      const Identity id = IdentOf(static_cast<tsl::IPin*>(this));
      if (g_journal) {
        g_journal->Receive(id, seq);
        // Equality rather than at least, so an identity is reported once even if more samples
        // follow. A perIdentity of 0 turns the report off. Count locks for itself, after Receive
        // has let go of the lock.
        if (g_journal->perIdentity && g_journal->Count(id) == g_journal->perIdentity) {
          g_journal->finished.fetch_add(1);
          tsl::IBaseFilter* filter = nullptr;
          GetFilter(&filter);
          // The event goes through the filter to the graph and names this pin, whose identity
          // tells which object is done.
          if (auto* f = dynamic_cast<tsl::CBaseFilter*>(filter))
            f->NotifyEvent(tsl::EC_OBJECT_FINISHED, 0, 0, 0, nullptr,
                           static_cast<tsl::IPin*>(this));
          if (filter) filter->Release();
        }
      }
      if (tsl::IMediaSampleAllocator* a = GetAgreedAllocator()) {
        // After this the sample belongs to the allocator again and must not be touched; the
        // journal already holds what the test needs.
        a->ReturnSample(s);
        a->Release();
      }
      if (processed) ++*processed;
    }
    return S_OK;
  }

 private:
  std::uint32_t m_nCount = 0;  // the sequence number when the data is not read
};

template <const CLSID* Cls>
class TestRenderer : public TTestFilter<tsl::CBaseFilter, Cls, 3>, public tsl::IRenderFilter {
 public:
  using Base = TTestFilter<tsl::CBaseFilter, Cls, 3>;
  TestRenderer() : Base(L"TestRenderer") {}
  static IZorNonDelegatingUnknown* Create(IUnknown*, HRESULT*) {
    return static_cast<CZorUnknown*>(new TestRenderer);
  }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == tsl::IID_IRenderFilter)
      return ZorGetInterface(static_cast<tsl::IRenderFilter*>(this), out);
    return Base::NonDelegatingQueryInterface(iid, out);
  }
  // Each connection gets a new input, whose index goes into value. The -1 in indices says that no
  // output belongs to it, as the chain ends here; unlike in TestSharedTransform, indices may be
  // null.
  HRESULT AddPins(std::int32_t dir, std::int32_t count, std::int32_t* value,
                  std::int32_t* indices) override {
    if (dir != 0 || count != 1 || !value) return E_FAIL;
    this->Keep(new TestRenderPin(this), this->m_inputs);
    *value = static_cast<std::int32_t>(this->m_inputs.size()) - 1;
    if (indices) indices[0] = -1;
    return S_OK;
  }
  HRESULT SetCallback(IUnknown*) override { return S_OK; }
  HRESULT RemoveCallback(IUnknown*) override { return S_OK; }
  HRESULT RenderError(std::int32_t id, std::int32_t id2, std::int32_t,
                      const wchar_t* message) override {
    if (g_journal) {
      std::lock_guard<std::mutex> g(g_journal->lock);
      // A null message is stored as an empty string, since std::wstring cannot be built from a
      // null pointer.
      g_journal->errors.push_back({{id, id2}, message ? message : L""});
    }
    return S_OK;
  }
};

// ---- kind 4: source with output pins per identity

template <const CLSID* Cls>
class TestMultiSource : public TTestFilter<tsl::CSource, Cls, 4>,
                        public tsl::IFileLinkSourceFilter,
                        public tsl::CImageIdentEx {
 public:
  using Base = TTestFilter<tsl::CSource, Cls, 4>;
  // Starts without pins; they come from Announce, so the builder has nothing to connect when the
  // source is added.
  TestMultiSource() : Base(L"TestMultiSource") {}
  static IZorNonDelegatingUnknown* Create(IUnknown*, HRESULT*) {
    return static_cast<CZorUnknown*>(new TestMultiSource);
  }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == tsl::IID_IFileLinkSourceFilter)
      return ZorGetInterface(static_cast<tsl::IFileLinkSourceFilter*>(this), out);
    if (iid == tsl::IID_IImageIdentEx)
      return ZorGetInterface(static_cast<tsl::IImageIdentEx*>(this), out);
    if (iid == tsl::IID_IImageIdent)
      return ZorGetInterface(static_cast<tsl::IImageIdent*>(this), out);
    return Base::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Reset() override { return tsl::CResettable::Reset(); }
  HRESULT ReleaseReset() override { return tsl::CResettable::ReleaseReset(); }
  bool IsActive() override { return tsl::CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return tsl::CResettable::GetResetLock(); }
  // Checks its arguments and keeps nothing: type and sample count reach the pins through Announce.
  HRESULT SetFileSource(IUnknown* zavazuor, const tsl::SMediaType* mt, std::uint32_t) override {
    return zavazuor && mt ? S_OK : E_POINTER;
  }
  std::int32_t GetOutputPinCount() override {
    std::int32_t n = 0;
    this->GetPinCount(1, &n);
    return n;
  }
  tsl::IPin* GetOutputPin(std::int32_t index) override {
    tsl::IPin* p = nullptr;
    this->GetPin(index, 1, &p);
    return p;
  }
  // Adds one output pin per sub-identity (id, subs[i]) offering `mt`, producing `count`
  // samples each, and announces them.
  void Announce(std::int32_t id, const std::vector<std::int32_t>& subs,
                const tsl::SMediaType& mt, std::uint32_t count) {
    // New pins go after the existing ones, so a second call announces only its own.
    const std::int32_t first = GetOutputPinCount();
    for (std::int32_t sub : subs) {
      auto* pin = this->Keep(new TestSourcePin(this), this->m_outputs);
      // Identity, type and count are set before the event below, because the graph may connect and
      // run the pins as soon as it hears of them.
      pin->SetIdentEx(id, sub);
      pin->SetMediaTypes(&mt, 1, nullptr);
      pin->SetCount(count);
    }
    // Low half is the index of the first new pin, high half their number: three pins from index 0
    // give 0x30000, two more after them 0x20003.
    const std::int32_t range = first | (static_cast<std::int32_t>(subs.size()) << 16);
    this->NotifyEvent(tsl::EC_PINS_ADDED, range, 0, 0, nullptr,
                      static_cast<tsl::IBaseFilter*>(this));
  }
};

// Registers a creation function with the class table for the life of a test.
struct ClassRegistration {
  // Only a reference to cls is kept, so the id must outlive the registration, as the CLSID
  // constants do.
  ClassRegistration(const CLSID& cls, ZorCreateFunction create) : m_cls(cls) {
    TessalRegisterClass(cls, create);
  }
  ~ClassRegistration() { TessalRegisterClass(m_cls, nullptr); }
  const CLSID& m_cls;
};

// A new test object holding one reference for the test.
template <class F>
F* Make() {
  auto* f = new F;
  // To be matched by a NonDelegatingRelease from the caller.
  f->NonDelegatingAddRef();
  return f;
}

}  // namespace graphtest
