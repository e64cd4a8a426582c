/*
 * Parses one DICOM object and offers its parts to the filter graph as separate virtual files:
 * metadata, pixel data, overlays, header and lookup tables. Initialize stores the ident, keys and
 * path. InnerExecute borrows a pooled parser whose callbacks fill the element map and the overlay
 * group list, ReadDescription condenses the map into m_desc, and Deliver cuts windows out of the
 * object file according to both. Files and outcomes leave as events through Notify, which drops
 * them in parse-only mode. Parsed state stays in the object until OnReset, which has to run before
 * another object is parsed.
 */
#include "tessal/server/parsing_object.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string_view>

#include "platform/base/clock.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/dicomparser/parser_pool.h"
#include "tessal/engine/engine_string.h"
#include "tessal/engine/file_link.h"
#include "tessal/engine/file_zavazuor.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/perf_logger.h"
#include "tessal/engine/virtual_file.h"
#include "tessal/server/load_token.h"
#include "tessal/server/lut_file.h"
#include "tessal/server/metadata_config.h"
#include "tessal/server/metadata_file.h"
#include "tessal/server/offset_table_file.h"
#include "tessal/server/overlay_file.h"
#include "tessal/server/pipeline_codes.h"
#include "tessal/server/tessal_config.h"
#include "tessal/server/token_text.h"

namespace tsl {

namespace {

constexpr wchar_t kCouldNotCreate[] = L"Could not create parser object\n";
constexpr wchar_t kImplicitLittleEndian[] = L"1.2.840.10008.1.2";
// Deeper nesting than any parser reports (sequences and items both count).
constexpr int kMaxElementDepth = 512;

// Process-wide counters.
std::atomic<std::int32_t> g_nParseFailCalls{0};
std::atomic<std::int32_t> g_nInitializeCalls{0};
std::atomic<std::int32_t> g_nParsed{0};
// Tick and count at the last progress report; CountParse measures the next batch from them.
std::atomic<std::uint32_t> g_nRememberedTick{0};
std::atomic<std::int32_t> g_nRememberedCount{0};


// ---- Numbers of the element map

std::int64_t ReadInt64(const std::wstring& text) {
  // Reading stops at the first character that is not a digit, and text without a number gives 0.
  return std::wcstoll(text.c_str(), nullptr, 10);
}

// An absent tag leaves the field untouched, so callers set the default first. DeliverOverlays
// relies on this for an origin and a frame count of 1.
void Read32(const ElementMap& elements, std::uint32_t tag, std::int32_t& field) {
  if (const std::wstring* v = FindElementValue(elements, tag)) field = token_text::ReadInt(*v);
}

void Read64(const ElementMap& elements, std::uint32_t tag, std::int64_t& field) {
  if (const std::wstring* v = FindElementValue(elements, tag)) field = ReadInt64(*v);
}

// Any representation other than OB counts as 16-bit words. The answer decides whether big-endian
// data must be swapped.
bool IsWordSized(const std::wstring& vr) {
  return !token_text::EqualNoCase(vr, L"OB");
}

std::uint32_t Tag(std::uint32_t group, std::uint16_t element) {
  return (group << 16) | element;
}

// ---- Element texts

// Reads the nested element text form. The next position of each control character is kept
// until the read passes it, so a long text is scanned once.
class CElementTextReader {
 public:
  // Slot i follows character U+0002 + i, so Next(0) looks for U+0002, Next(1) for U+0003 and
  // Next(3) for U+0005.
  explicit CElementTextReader(const wchar_t* text) : m_text(text) {
    for (int i = 0; i < 4; ++i) m_next[i] = m_text.find(static_cast<wchar_t>(2 + i));
  }

  // Reads elements until the level closes or the text ends; both give S_OK. A plain element is
  // tag, U+0002, value, U+0005. One with children has U+0003 after its value, then the child
  // elements, then U+0004 U+0005 to close the level.
  HRESULT ReadLevel(ElementMap& elements, int depth) {
    for (;;) {
      if (m_p >= m_text.size()) return S_OK;
      const std::size_t a = Next(0), b = Next(1), d = Next(3);
      // At a closing pair the next U+0005 comes before any further U+0002, so this test fails and
      // the check for the pair below gets its turn. An empty tag fails as well.
      if (a != npos && d != npos && m_p < a && a < d) {
        const std::uint32_t tag = HexTag(m_text.substr(m_p, a - m_p));
        // A U+0003 beyond the next U+0005 belongs to a later element, so this one has no children.
        if (b != npos && a < b && b < d) {
          std::wstring value(m_text.substr(a + 1, b - a - 1));
          m_p = b + 1;
          // Each level of nesting is one recursive call, so the limit bounds the stack that a text
          // can use.
          if (depth >= kMaxElementDepth) return E_FAIL;
          auto nested = std::make_unique<ElementMap>();
          const HRESULT hr = ReadLevel(*nested, depth + 1);
          // The children read so far are stored before the result is looked at, so a malformed
          // text keeps everything up to the break. When a tag repeats within a level, emplace
          // keeps the first one; the flat form keeps the last.
          elements.emplace(tag, SElementRecord{std::move(value), std::move(nested)});
          if (hr != S_OK) return hr;
        } else {
          elements.emplace(tag, SElementRecord{std::wstring(m_text.substr(a + 1, d - a - 1)), {}});
          m_p = d + 1;
        }
        continue;
      }
      if (m_text[m_p] == L'\x0004' && m_p + 1 < m_text.size() && m_text[m_p + 1] == L'\x0005') {
        m_p += 2;
        return S_OK;
      }
      return E_FAIL;
    }
  }

 private:
  static constexpr std::size_t npos = std::wstring_view::npos;

  std::size_t Next(int which) {
    std::size_t& at = m_next[which];
    // The search is repeated only once m_p has passed the remembered position. This is correct
    // because m_p never moves back, and a character that was not found stays not found.
    if (at != npos && at < m_p) at = m_text.find(static_cast<wchar_t>(2 + which), m_p);
    return at;
  }

  // Hexadecimal digits after an optional "0x"; reading stops at the first other character.
  static std::uint32_t HexTag(std::wstring_view text) {
    if (text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X'))
      text.remove_prefix(2);
    std::uint32_t tag = 0;
    for (wchar_t c : text) {
      unsigned digit;
      if (c >= L'0' && c <= L'9')
        digit = static_cast<unsigned>(c - L'0');
      else if (c >= L'a' && c <= L'f')
        digit = static_cast<unsigned>(c - L'a' + 10);
      else if (c >= L'A' && c <= L'F')
        digit = static_cast<unsigned>(c - L'A' + 10);
      else
        break;
      tag = tag << 4 | digit;
    }
    return tag;
  }

  std::wstring_view m_text;
  std::size_t m_p = 0;
  std::size_t m_next[4];
};

// The flat form of the server build: "(gggg,eeee)" U+0003 value, texts joined by U+0002.
void ReadFlatElements(const wchar_t* text, ElementMap& elements,
                      std::vector<std::uint32_t>& groups) {
  std::vector<std::wstring> texts;
  tsl_parse_string2vector(text, L"\x0002", texts);
  for (const std::wstring& element : texts) {
    std::vector<std::wstring> parts;
    tsl_parse_string2vector(element.c_str(), L"\x0003", parts);
    if (parts.size() != 2) continue;
    // The search starts from the right, so a description in front of the tag may contain brackets
    // itself. From "Rows (0028,0010)" the part "0028,0010)" remains, which is split into the two
    // numbers of tag 0x00280010.
    const std::size_t open = parts[0].rfind(L'(');
    const wchar_t* name =
        open == std::wstring::npos ? parts[0].c_str() : parts[0].c_str() + open + 1;
    std::vector<std::wstring> numbers;
    tsl_parse_string2vector(name, L",)", numbers);
    if (numbers.size() < 2) continue;
    const std::uint32_t group = static_cast<std::uint32_t>(htoi(numbers[0])) & 0xFFFF;
    const std::uint32_t tag = group << 16 | (static_cast<std::uint32_t>(htoi(numbers[1])) & 0xFFFF);
    elements[tag] = SElementRecord{parts[1], {}};
    // Overlay groups run from 0x6000 to 0x6FFF here, the same range that OnElement scans for the
    // nested form. Each group is listed once, in order of appearance.
    if ((group & 0xF000) == 0x6000 &&
        std::find(groups.begin(), groups.end(), group) == groups.end())
      groups.push_back(group);
  }
}

// ---- Objects

template <class T, class... Args>
T* Make(Args&&... args) {
  // The caller owns the one reference taken here and has to release it. Null means that memory ran
  // out, so each call needs a check before the object is used.
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (object) object->NonDelegatingAddRef();
  return object;
}

IFileZavazuor* Window(IFileZavazuor* source, std::int64_t offset, std::int64_t length,
                      const std::uint8_t* swap) {
  return Make<CVirtualFile>(source, static_cast<std::uint64_t>(offset),
                            static_cast<std::uint64_t>(length), swap);
}

std::vector<std::wstring> SplitAt(const std::wstring& text, const wchar_t* delimiters) {
  std::vector<std::wstring> pieces;
  tsl_parse_string2vector(text.c_str(), delimiters, pieces);
  return pieces;
}

// The ranges of one LUT item "n\(gggg,eeee);VR;offset;length\..." with the byte order flag.
void FillLut(CLUTVirtualMultiFileZavazuor* lut, const std::wstring& item, bool bigEndian) {
  const std::vector<std::wstring> pieces = SplitAt(item, L"\\");
  // Piece 0 is the leading number, so the ranges start at 1. For little-endian data
  // "1\(0028,3006);OW;1000;512" adds 512 bytes at offset 1000 under the name "(0028,3006):0".
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::vector<std::wstring> fields = SplitAt(pieces[i], L";");
    if (fields.size() < 4) continue;
    const std::wstring name = dformat(L"%s:%d", fields[0].c_str(), bigEndian ? 1 : 0);
    lut->AddFileRange(static_cast<std::uint64_t>(ReadInt64(fields[2])),
                      static_cast<std::uint64_t>(ReadInt64(fields[3])), name.c_str());
  }
}

}  // namespace


CPrioritizedParsingObject::CPrioritizedParsingObject(IUnknown* outer, long* result)
    : CZorUnknown(L"CPrioritizedParsingObject", outer, result) {}

CPrioritizedParsingObject::~CPrioritizedParsingObject() {
  ReleaseHeld();
}

// Every pointer is cleared after its release, so the destructor can run this again after OnReset
// without releasing anything twice.
void CPrioritizedParsingObject::ReleaseHeld() {
  if (m_pFrameTableFile) static_cast<IFileZavazuor*>(m_pFrameTableFile)->Release();
  m_pFrameTableFile = nullptr;
  if (m_pGraph) m_pGraph->Release();
  m_pGraph = nullptr;
  if (m_pOwner) m_pOwner->Release();
  m_pOwner = nullptr;
}

HRESULT CPrioritizedParsingObject::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // COM identity requires one and the same pointer for IUnknown, so that request skips the other
  // bases and goes straight to CZorUnknown.
  if (iid != IID_IUnknown) {
    if (QueryPrioritizedInterface(iid, out) == S_OK) return S_OK;
    if (QueryIdentInterface(iid, out) == S_OK) return S_OK;
    if (CResettable::NonDelegatingQueryInterface(iid, out) == S_OK) return S_OK;
  }
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CPrioritizedParsingObject::InitializeParseOnly(std::int32_t ident, const wchar_t* path) {
  if (!path) return E_POINTER;
  if (ident == -1) return ERROR_INVALID_PARAMETER;
  // The flag has to be set before Initialize, which then accepts the null owner and keys passed
  // here. Those checks are skipped as a whole, which is why path and ident are tested above.
  m_bParseOnly = true;
  MarkBusy(true);
  return Initialize(nullptr, ident, nullptr, nullptr, path);
}

HRESULT CPrioritizedParsingObject::Initialize(IFilterGraph* owner, std::int32_t ident,
                                              const wchar_t* firstKey, const wchar_t* secondKey,
                                              const wchar_t* path) {
  if (!m_bParseOnly) {
    if (!owner || !firstKey || !secondKey || !path) return E_POINTER;
    if (ident == -1 || !*firstKey || !*secondKey || !*path) return ERROR_INVALID_PARAMETER;
  }
  if (owner != m_pOwner) {
    // The new owner is referenced before the old one is released, and m_pOwner holds that
    // reference until ReleaseHeld or the next change of owner.
    if (owner) owner->AddRef();
    if (m_pOwner) m_pOwner->Release();
    m_pOwner = owner;
  }
  const HRESULT hr = SetIdent(ident);
  if (hr != S_OK) {
    Notify(EC_PARSE_FAILED, hr, 0, L"Error setting image ident", static_cast<IImageIdent*>(this));
    return hr;
  }
  m_sFirstKey = firstKey ? firstKey : L"";
  m_sSecondKey = secondKey ? secondKey : L"";
  m_sPath = path ? path : L"";
  // With any debug failure setting on, every 50th call gets a path with a suffix added, to provoke
  // a failed parse. The counter stands still while the setting is 0.
  if (Conf::Application.m_nDebugRandomFail != 0 && (g_nInitializeCalls.fetch_add(1) + 1) % 50 == 0)
    m_sPath += L".missing";
  return S_OK;
}

HRESULT CPrioritizedParsingObject::Execute(std::int32_t argument, std::wstring* errorText) {
  std::wstring local;
  if (!errorText) errorText = &local;
  const HRESULT hr = InnerExecute(argument, errorText);
  // Success is exactly S_OK or S_FALSE. A sign test would not do, because hr may be an error code
  // reported by the parser, and such codes can be positive.
  const bool ok = hr == S_OK || hr == S_FALSE;
  Notify(EC_PARSE_DONE, ok ? 0 : hr, 0, ok ? nullptr : errorText->c_str(),
         static_cast<IImageIdent*>(this));
  return hr;
}

HRESULT CPrioritizedParsingObject::Execute(EWorkType type) {
  m_nExecuteCount.fetch_add(1);
  std::wstring text;
  // The inner call has already sent EC_PARSE_DONE with the result code. A failure therefore
  // produces two events, the second being EC_PARSE_FAILED with a text that is never empty.
  const HRESULT hr = Execute(static_cast<std::int32_t>(type), &text);
  if (hr != S_OK && hr != S_FALSE) {
    if (text.empty()) text = TslSysError(static_cast<unsigned long>(hr));
    if (text.empty()) text = L"Inner Execute failed";
    Notify(EC_PARSE_FAILED, hr, 0, text.c_str(), static_cast<IImageIdent*>(this));
  }
  return hr;
}

bool CPrioritizedParsingObject::IsReadyFor(EWorkType type) {
  return type == ETYP_DICOM_PARSE && IsActive();
}

HRESULT CPrioritizedParsingObject::GetWorkType(EWorkType* type) {
  if (!type) return E_POINTER;
  *type = ETYP_DICOM_PARSE;
  return S_OK;
}

std::int32_t CPrioritizedParsingObject::ElementCallback(const wchar_t* text,
                                                        const wchar_t* elementText, void* context) {
  if (!context) return ERROR_INVALID_PARAMETER;
  // The parser knows only plain functions, so InnerExecute hands it this object as the context and
  // the static callbacks cast it back.
  return static_cast<CPrioritizedParsingObject*>(context)->OnElement(text, elementText);
}

std::int32_t CPrioritizedParsingObject::ErrorCallback(std::int32_t code, const wchar_t* message,
                                                      void* context) {
  if (!context) return ERROR_INVALID_PARAMETER;
  auto* self = static_cast<CPrioritizedParsingObject*>(context);
  // Messages accumulate over one parse, and InnerExecute clears them at the start of the next run.
  // The joined text becomes the error text of a failed run.
  if (message) self->m_sError += message;
  dprintfW(3, L"Error Parsing file: %d: %s\n", code, self->m_sError.c_str());
  return 0;
}

std::int32_t CPrioritizedParsingObject::OnElement(const wchar_t*, const wchar_t* elementText) {
  const std::uint32_t start = plat::TickCount();
  if (elementText) {
    if (Conf::IsServerBuild()) {
      ReadFlatElements(elementText, m_elements, m_overlayGroups);
    } else {
      CElementTextReader reader(elementText);
      reader.ReadLevel(m_elements, 0);
      // The map is ordered by tag, so the walk touches just the tags from 0x60000000 up to
      // 0x6FFFFFFF. Only top-level elements count; overlay groups inside nested items are not
      // listed.
      for (auto it = m_elements.lower_bound(0x60000000u);
           it != m_elements.end() && it->first < 0x70000000u; ++it) {
        const std::uint32_t group = it->first >> 16;
        if (std::find(m_overlayGroups.begin(), m_overlayGroups.end(), group) ==
            m_overlayGroups.end())
          m_overlayGroups.push_back(group);
      }
    }
  }
  // This is the duration of the latest callback, not a sum over several; CountParse prints it.
  m_nCallbackTime = plat::TickCount() - start;
  return 0;
}

HRESULT CPrioritizedParsingObject::Notify(std::uint32_t event, std::int64_t value1,
                                          std::int64_t value2, const wchar_t* text,
                                          IUnknown* subject) {
  if (m_bParseOnly) return S_OK;
  // S_FALSE means that nobody was there to listen: no owner, or an owner without an event sink.
  // Parse-only runs return S_OK without looking for one.
  if (!m_pOwner) return S_FALSE;
  IMediaEventSink* sink = nullptr;
  if (m_pOwner->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)) != S_OK ||
      !sink)
    return S_FALSE;
  CTslString* string = text && *text ? Make<CTslString>(text) : nullptr;
  const HRESULT hr =
      sink->Notify(event, static_cast<std::int32_t>(value1), static_cast<std::int32_t>(value2), 0,
                   string ? static_cast<IString*>(string) : nullptr, subject);
  // Both local references end here, so a sink that keeps the text beyond the call needs a
  // reference of its own.
  if (string) string->NonDelegatingRelease();
  sink->Release();
  return hr;
}

void CPrioritizedParsingObject::OnReset() {
  // -1 is the ident that Initialize refuses, so a reset object cannot pass for an initialized one.
  m_nIdent = -1;
  ClearPrioritized();
  // ReadDescription leaves fields without an element alone, so values of the previous object would
  // survive in m_desc if it were not replaced. For the same reason the element map and the group
  // list are emptied below; InnerExecute does not do it.
  m_desc = SImageDescription();
  ReleaseHeld();
  m_sError.clear();
  m_elements.clear();
  m_overlayGroups.clear();
}

void CPrioritizedParsingObject::ReadDescription() {
  const ElementMap& e = m_elements;
  SImageDescription& d = m_desc;
  Read64(e, 0x31130016, d.instanceSize);
  Read64(e, 0x33330005, d.pixelOffset);
  Read64(e, 0x33330006, d.pixelLength);
  // For the pixel data tag the map holds the value representation, not the pixels, so the text can
  // go straight to IsWordSized.
  if (const std::wstring* vr = FindElementValue(e, 0x7FE00010)) d.pixelWordSized = IsWordSized(*vr);
  if (const std::wstring* v = FindElementValue(e, 0x33330007)) d.bigEndian = ReadInt64(*v) != 0;
  Read32(e, 0x33330008, d.frameCount);
  Read32(e, 0x33330009, d.fragmentCount);
  Read64(e, 0x3333000A, d.frameOffset);
  Read64(e, 0x3333000B, d.frameLength);
  Read32(e, 0x00280010, d.rows);
  Read32(e, 0x00280011, d.columns);
  Read32(e, 0x00280100, d.bitsAllocated);
  Read32(e, 0x00280101, d.bitsStored);
  Read32(e, 0x60010102, d.extraBitDepth);
  Read32(e, 0x00280102, d.highBit);
  Read32(e, 0x00280002, d.samplesPerPixel);
  Read32(e, 0x00280103, d.pixelRepresentation);
  Read32(e, 0x00280008, d.numberOfFrames);
  if (const std::wstring* v = FindElementValue(e, 0x00020010)) d.transferSyntax = *v;
  if (const std::wstring* v = FindElementValue(e, 0x00280004)) d.photometric = *v;
  if (const std::wstring* v = FindElementValue(e, 0x7FD11010))
    d.compressionKind = static_cast<std::uint8_t>(token_text::ReadInt(*v));
  std::int32_t table = 0;
  if (FindElementValue(e, 0x3333000C)) {
    Read32(e, 0x3333000C, table);
    d.frameTableOffset = table;
  }
  // The presence test is needed because table still holds the offset read above. Without it, an
  // object lacking the length element would get the offset as its length.
  if (FindElementValue(e, 0x3333000D)) {
    Read32(e, 0x3333000D, table);
    d.frameTableLength = table;
  }
}

void CPrioritizedParsingObject::CountParse(std::uint32_t startTick) {
  const std::int32_t count = g_nParsed.fetch_add(1) + 1;
  const std::uint32_t now = plat::TickCount();
  // The very first parse is reported alone and opens the first batch. The report at 100 therefore
  // covers 99 objects, and later ones cover 100 each.
  if (count % 100 != 0 && count == 1) {
    CTslConsole::SetTextColor(L"b0");
    dprintfW(2, L"Total objects parsed: %d (%d ms, cb %d)\n", count,
             static_cast<std::int32_t>(now - startTick),
             static_cast<std::int32_t>(m_nCallbackTime));
    CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
    g_nRememberedTick.store(now);
    g_nRememberedCount.store(count);
  } else if (count % 100 == 0 && count != g_nRememberedCount.load()) {
    // The time is the wall clock between reports divided by the objects, idle time included. With
    // 99 objects in 4950 ms, each is 50 ms and the rate 20 per second. An average below 1 ms
    // rounds down to 0 and is shown as infinity. The unsigned difference stays right when the tick
    // counter wraps.
    const std::int32_t n = count - g_nRememberedCount.load();
    const std::int32_t each = n > 0 ? static_cast<std::int32_t>((now - g_nRememberedTick.load()) /
                                                                static_cast<std::uint32_t>(n))
                                    : 0;
    const float rate = each > 0 ? 1.0f / (static_cast<float>(each) / 1000.0f)
                                : std::numeric_limits<float>::infinity();
    CTslConsole::SetTextColor(L"b0");
    dprintfW(2, L"Total objects parsed: %d/%d (%d ms each, %.2f items per second)\n", n, count,
             each, static_cast<double>(rate));
    CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
    g_nRememberedTick.store(now);
    g_nRememberedCount.store(count);
  }
}

HRESULT CPrioritizedParsingObject::InnerExecute(std::int32_t, std::wstring* errorText) {
  std::wstring local;
  if (!errorText) errorText = &local;
  m_sError.clear();
  // Separate from the path trick in Initialize: this needs the RANDOM_FAIL_PARSE bit and fails
  // every 200th run before a parser is taken.
  if ((Conf::Application.m_nDebugRandomFail & Conf::RANDOM_FAIL_PARSE) != 0 &&
      (g_nParseFailCalls.fetch_add(1) + 1) % 200 == 0) {
    *errorText = L"Fake parse error";
    return E_FAIL;
  }
  std::int32_t tokenId = -1;
  if (GetIdent(&tokenId) != S_OK) tokenId = -1;

  CCachedAllocator<CReusableParser>& pool = GetParserPool();
  CReusableParser* parser = nullptr;
  long created = S_OK;
  pool.Acquire(&parser, nullptr, &created);
  if (!parser) {
    dprintfW(1, kCouldNotCreate);
    *errorText = kCouldNotCreate;
    return E_FAIL;
  }
  // Every exit after a successful Acquire must pass through here once, or the parser is lost to
  // the pool. Release clears the pointer when the pool keeps the parser; otherwise the remaining
  // reference is dropped.
  auto giveBack = [&pool](CReusableParser*& p) {
    pool.Release(&p);
    if (p) p->NonDelegatingRelease();  // not kept by the pool
    p = nullptr;
  };
  if (!parser->Component() || created != S_OK) {
    dprintfW(1, kCouldNotCreate);
    *errorText = kCouldNotCreate;
    giveBack(parser);
    return created != S_OK ? static_cast<HRESULT>(created) : E_FAIL;
  }

  const std::wstring request = MetadataRequestText(Conf::Metadata);
  const std::uint32_t start = plat::TickCount();
  std::int32_t objectCount = 0;
  std::int32_t errorCode = 0;
  // The callbacks run on this object during the call, so m_elements, m_overlayGroups and m_sError
  // are filled by the time the result is examined.
  HRESULT hr = parser->Component()->Parse(m_sPath.c_str(), request.c_str(), &ElementCallback, 0,
                                          &objectCount, this, &ErrorCallback, &errorCode);
  const bool server = Conf::IsServerBuild();
  if (!server && TslGetDebugLevel() == 3) {
    dprintfW(3,
             L"CPrioritizedParsingObject::_InnerExecute(), Tags retrieved from file: %s, Token "
             L"Id: %d, Time Taken: %d ms\n",
             m_sPath.c_str(), tokenId, static_cast<std::int32_t>(plat::TickCount() - start));
  }
  // A parse can fail in three ways: by its own result, by a code reported on the side, or by
  // finding no object. The last sets no text, and Execute(EWorkType) then supplies one from the
  // code.
  if (hr != S_OK) {
    *errorText = !m_sError.empty() ? m_sError : TslSysError(static_cast<unsigned long>(hr));
  } else if (errorCode != 0) {
    *errorText = m_sError;
    hr = errorCode;
  } else if (objectCount == 0) {
    hr = E_FAIL;
  }
  if (hr != S_OK) {
    CTslConsole::SetTextColor(L"a0");
    dprintfW(1, L"Parse failed: %s\n", m_sPath.c_str());
    CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
  } else {
    ReadDescription();
    SImageDescription& d = m_desc;
    if (d.numberOfFrames == 0) d.numberOfFrames = 1;
    // The server build looks up the pipeline for kind 19 as if it were 0. Only the lookup is
    // affected: m_desc keeps 19, and Deliver passes that on to PixelMediaType.
    const std::int32_t kind = server && d.compressionKind == 19 ? 0 : d.compressionKind;
    d.pipelineCode = PipelineCodeFromTransferSyntax(
        d.transferSyntax.empty() ? nullptr : d.transferSyntax.c_str(), kind);
    // An empty photometric text is accepted and leaves the pixel format at its default; a text
    // that cannot be mapped fails the object. The instance size must not be 0 because
    // DeliverHeader computes its ranges from it.
    if (!d.photometric.empty() &&
        !PixelFormatFromPhotometric(d.photometric.c_str(), d.pipelineCode, &d.pixelFormat)) {
      hr = E_FAIL;
    } else if (d.instanceSize == 0) {
      dprintfW(1, L"Parse returned ZERO instance size\n");
      hr = E_FAIL;
    } else {
      CountParse(start);
    }
  }
  if (hr == S_OK && m_pOwner && !m_pGraph) {
    IGraphBuilder* graph = nullptr;
    // The reference from QueryInterface moves into m_pGraph and is released in ReleaseHeld. An
    // owner without a graph is no error here; Deliver then ends with S_FALSE.
    if (m_pOwner->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph)) == S_OK)
      m_pGraph = graph;
  }
  if (hr == S_OK && m_pGraph) m_sDeliveryPath = m_sPath;
  giveBack(parser);

  // A parse-only run delivers nothing; what it read stays in m_elements and m_desc until OnReset.
  if (m_bParseOnly) return S_FALSE;
  if (hr != S_OK) return hr;
  return Deliver();
}

// ---- Deliveries

HRESULT CPrioritizedParsingObject::DeliverFile(IFileZavazuor* file, std::int32_t frameIndex,
                                               std::uint32_t frameCount, std::uint32_t multiFrame,
                                               const SMediaType& mediaType,
                                               std::uint32_t objectType, bool onlyWhenDescribed) {
  CRenderFileInfo* info = Make<CRenderFileInfo>();
  if (!info) return E_OUTOFMEMORY;
  const HRESULT hr =
      info->SetFileInfo(file, -1, m_sFirstKey.c_str(), m_sSecondKey.c_str(), frameIndex, frameCount,
                        multiFrame, &mediaType, objectType, nullptr);
  // Pixel data passes onlyWhenDescribed, so no event goes out when SetFileInfo fails. The other
  // kinds are announced regardless. The return value reports a lack of memory only.
  if (hr == S_OK || !onlyWhenDescribed)
    Notify(EC_FILE_READY, 0, 0, nullptr, static_cast<IRenderFileInfo*>(info));
  info->NonDelegatingRelease();
  return S_OK;
}

// Prefers the owner's link manager and falls back to a link of its own. The caller owns the
// returned file. Null with *failure unchanged means the file could not be opened, which Deliver
// turns into S_FALSE; a lack of memory is written to *failure.
IFileZavazuor* CPrioritizedParsingObject::OpenObjectFile(const SObjectPath& path,
                                                         HRESULT* failure) {
  IFileLink* link = nullptr;
  IFileLinkManager* opener = nullptr;
  if (m_pOwner && m_pOwner->GetFileLinkManager(&opener) == S_OK && opener) {
    if (opener->GetLink(path.name.c_str(), &link) != S_OK) link = nullptr;
    opener->Release();
  }
  if (!link) {
    CFileLink* made = Make<CFileLink>(path.name.c_str());
    if (!made) {
      *failure = E_OUTOFMEMORY;
      return nullptr;
    }
    link = made;
  }
  IFileZavazuor* data = nullptr;
  if (link->GetZavazuor(&data) != S_OK) data = nullptr;
  link->Release();
  if (!data || !path.hasRange) return data;
  IFileZavazuor* window = Make<CVirtualFile>(data, path.offset, path.length, nullptr);
  // The window has to hold its own reference to the data, because the local one ends here whether
  // or not the window was made.
  data->Release();
  if (!window) *failure = E_OUTOFMEMORY;
  return window;
}

HRESULT CPrioritizedParsingObject::Deliver() {
  const SImageDescription& d = m_desc;
  if (!m_pGraph) return S_FALSE;  // files go only to a graph
  SObjectPath path;
  if (!SplitObjectPath(m_sDeliveryPath, &path)) return E_FAIL;
  const bool server = Conf::IsServerBuild();
  // Only compressed data can be multi-frame in this sense: several frames, or one frame split into
  // several fragments. Native data with several frames stays false and is served as one window
  // over all the pixels.
  const bool multiFrame = d.pipelineCode != PIPELINE_NATIVE &&
                          (d.frameCount > 1 || (d.frameCount == 1 && d.fragmentCount > 1));
  // Byte order concerns only uncompressed 16-bit words; a compressed stream is a byte sequence and
  // must not be swapped.
  const std::uint8_t swap =
      d.pipelineCode == PIPELINE_NATIVE && d.bigEndian && d.pixelWordSized ? 1 : 0;

  // A failed part does not stop the later ones. The failure variable keeps the latest error, and a
  // run without one returns S_FALSE, which Execute counts as success.
  HRESULT failure = S_OK;
  IFileZavazuor* object = OpenObjectFile(path, &failure);
  if (!object) return failure != S_OK ? failure : S_FALSE;

  IFileZavazuor* pixel = nullptr;
  if (d.frameCount > 1 || multiFrame) {
    if (d.pipelineCode == PIPELINE_LOSSLESS || d.pipelineCode == PIPELINE_CLARVEX) {
      if (m_pFrameTableFile) static_cast<IFileZavazuor*>(m_pFrameTableFile)->Release();
      m_pFrameTableFile =
          Make<CQPACSMultiFrameFile>(object, static_cast<std::uint32_t>(d.frameCount));
      if (!m_pFrameTableFile) {
        failure = E_OUTOFMEMORY;
      } else {
        const std::uint8_t bigEndian = d.bigEndian ? 1 : 0;
        // The frame table range has to come first and the pixel data second. Only the table gets
        // the byte order flag, since its entries are numbers while the frames are compressed
        // bytes.
        HRESULT added =
            m_pFrameTableFile->AddRange(static_cast<std::uint64_t>(d.frameTableOffset),
                                        static_cast<std::uint64_t>(d.frameTableLength), &bigEndian);
        if (added == S_OK)
          added = m_pFrameTableFile->AddRange(static_cast<std::uint64_t>(d.pixelOffset),
                                              static_cast<std::uint64_t>(d.pixelLength));
        if (added != S_OK) failure = added;
        // The member keeps its own reference until ReleaseHeld or the next such delivery, and
        // pixel takes a second one for the Release further down. It is set even when a range
        // failed: metadata still goes out, while the image is held back by the failure test.
        pixel = m_pFrameTableFile;
        pixel->AddRef();
      }
    } else {
      pixel = Window(object, d.pixelOffset, d.pixelLength, &swap);
      if (!pixel) failure = E_OUTOFMEMORY;
    }
  } else if (d.frameOffset != 0 && d.frameLength != 0) {
    pixel = Window(object, d.frameOffset, d.frameLength, &swap);
    if (!pixel) failure = E_OUTOFMEMORY;
  } else if (!server) {
    // Without a frame the whole object becomes the file, starting at byte 0. The server build
    // leaves pixel null instead, which also suppresses the metadata.
    pixel = Window(object, 0, d.instanceSize, nullptr);
  } else {
    CTslConsole::SetTextColor(L"a0");
    dprintfW(1, L"Parsed non-image object (superfluous)\n");
    CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
  }

  const std::vector<std::uint8_t> stream =
      server ? BuildServerMetadataStream(m_elements, m_overlayGroups, Conf::Metadata)
             : BuildMetadataStream(m_elements, m_overlayGroups);
  if (pixel && !stream.empty() && (!server || d.frameCount > 0)) {
    CVirtualMetaFile* meta = Make<CVirtualMetaFile>(nullptr, 0, 0, stream.size(), stream.data());
    if (!meta) {
      failure = E_OUTOFMEMORY;
    } else {
      // Metadata is announced before the image it describes. The server build sends it only for
      // objects with at least one frame.
      DeliverFile(meta, -1, static_cast<std::uint32_t>(d.numberOfFrames), 0,
                  DeliveryMediaType(EDeliveryKind::Metadata), EOT_META, false);
      meta->NonDelegatingRelease();
    }
  }

  if (failure == S_OK && pixel) {
    const SMediaType type =
        PixelMediaType(d.pipelineCode, d.compressionKind, d.columns, d.rows, d.pixelFormat,
                       MediaBitDepth(d.extraBitDepth, d.bitsAllocated, d.bitsStored),
                       d.pixelRepresentation != 0, d.samplesPerPixel);
    DeliverFile(pixel, -1, static_cast<std::uint32_t>(d.numberOfFrames), multiFrame ? 1 : 0, type,
                EOT_IMAGE, true);
  }
  if (pixel) pixel->Release();

  DeliverOverlays(object, &failure);
  DeliverHeader(object, &failure);
  DeliverLuts(object, &failure);
  object->Release();
  return failure == S_OK ? S_FALSE : failure;
}

// Collects the planes of all overlay groups by image frame, so that groups covering the same frame
// share one file, then delivers the files in frame order.
void CPrioritizedParsingObject::DeliverOverlays(IFileZavazuor* object, HRESULT* failure) {
  const ElementMap& e = m_elements;
  std::map<std::int64_t, COverlayVirtualMultiFileZavazuor*> files;
  for (std::uint32_t g : m_overlayGroups) {
    std::int32_t bitsAllocated = 0, rows = 0, columns = 0, bitPosition = 0;
    // Groups without a frame origin or frame count describe one plane that belongs to frame 1.
    std::int32_t dataOffset = 0, dataLength = 0, origin = 1, frames = 1;
    Read32(e, Tag(g, 0x0100), bitsAllocated);
    Read32(e, Tag(g, 0x0010), rows);
    Read32(e, Tag(g, 0x0011), columns);
    Read32(e, Tag(g, 0x0102), bitPosition);
    Read32(e, Tag(g, 0x3001), dataOffset);
    Read32(e, Tag(g, 0x3002), dataLength);
    Read32(e, Tag(g, 0x0051), origin);
    Read32(e, Tag(g, 0x0015), frames);
    const std::wstring* vr = FindElementValue(e, Tag(g, 0x3003));
    const bool wordSized = vr && IsWordSized(*vr);
    // Only overlays with their own packed one-bit data are handled. Those stored in spare bits of
    // the pixel data have another bit allocation or position and are passed over.
    if (bitsAllocated != 1 || bitPosition != 0) continue;
    // Widening before the multiplication keeps large row and column counts from overflowing 32
    // bits.
    const std::int64_t planeBits = std::int64_t{rows} * columns;
    if (planeBits <= 0 || dataOffset < 0 || dataLength <= 0) continue;
    const bool swap = m_desc.bigEndian && wordSized;
    for (std::int32_t n = 0; n < frames; ++n) {
      SOverlayPlaneWindow window;
      // Planes follow each other without padding. With 10 x 10 planes, plane 0 ends in the middle
      // of byte 12 and plane 1 begins there, so their windows overlap by that byte.
      if (!OverlayPlaneWindow(static_cast<std::uint64_t>(planeBits), static_cast<std::uint32_t>(n),
                              static_cast<std::uint64_t>(dataLength), swap, g, window))
        break;  // the planes after it lie beyond the data as well
      const std::int64_t frame = std::int64_t{origin} + n;
      COverlayVirtualMultiFileZavazuor*& file = files[frame];
      if (!file) file = Make<COverlayVirtualMultiFileZavazuor>(object);
      if (!file) {
        // The lookup has already created an empty entry. It must go, because the delivery loop
        // below uses every file in the map without a null check.
        files.erase(frame);
        *failure = E_OUTOFMEMORY;
        continue;
      }
      // The window counts from the start of the overlay value, so the value's place in the object
      // is added.
      const HRESULT hr = file->AddFileRange(static_cast<std::uint64_t>(dataOffset) + window.nOffset,
                                            window.nSize, &window.descriptor);
      if (hr != S_OK) *failure = hr;
    }
  }
  const std::int32_t frameCount = m_desc.frameCount;
  for (auto& [frame, file] : files) {
    // Frames count from 1 in the overlay and from 0 in the delivery: origin 3 with two planes
    // gives indexes 2 and 3. Objects with fewer than two frames use -1.
    const std::int32_t index = frameCount < 2 ? -1 : static_cast<std::int32_t>(frame - 1);
    DeliverFile(file, index, static_cast<std::uint32_t>(frameCount), 0,
                DeliveryMediaType(EDeliveryKind::OverlayOrLut), EOT_OVERLAY, false);
    file->NonDelegatingRelease();
  }
}

void CPrioritizedParsingObject::DeliverHeader(IFileZavazuor* object, HRESULT* failure) {
  const SImageDescription& d = m_desc;
  // The pixel offset points at the value, behind the element's own header. Implicit encoding has 4
  // bytes of tag and 4 of length; the explicit form for pixel data adds the representation and two
  // reserved bytes.
  const std::int64_t elementHeader = d.transferSyntax == kImplicitLittleEndian ? 8 : 12;
  std::int64_t headerLength;
  bool pixelData = true;
  if (d.pixelOffset >= d.instanceSize) {
    headerLength = d.pixelOffset;
    pixelData = false;
  } else if (d.pixelOffset < elementHeader) {
    // No pixel data element can start there: the whole object is header.
    headerLength = d.instanceSize;
    pixelData = false;
  } else {
    // With explicit encoding and a pixel offset of 1012, the header part is the first 1000 bytes,
    // so the pixel data element is left out entirely.
    headerLength = d.pixelOffset - elementHeader;
  }
  CVirtualMultiFileZavazuor* header = Make<CVirtualMultiFileZavazuor>(object, 0, 0);
  if (!header) {
    *failure = E_OUTOFMEMORY;
    return;
  }
  HRESULT hr = header->AddRange(0, static_cast<std::uint64_t>(headerLength));
  if (hr == S_OK) {
    const std::int64_t pixelEnd = d.pixelOffset + d.pixelLength;
    const std::int64_t remainder = d.instanceSize - pixelEnd;
    // Elements after the pixel data are joined to the header. With offset 1012, length 500 and
    // instance size 1612, the last 100 bytes are added from 1512 on. After compressed data, a rest
    // of up to 8 bytes is ignored.
    if (pixelData && remainder > (d.pipelineCode == PIPELINE_NATIVE ? 0 : 8))
      hr = header->AddRange(static_cast<std::uint64_t>(pixelEnd),
                            static_cast<std::uint64_t>(remainder));
    // A failed second range is reported, but the header is still delivered with its first part.
    if (hr != S_OK) *failure = hr;
    DeliverFile(header, -1, 0, 0, DeliveryMediaType(EDeliveryKind::DicomHeader), EOT_DICOM_HEADER,
                false);
  } else {
    *failure = hr;
  }
  header->NonDelegatingRelease();
}

void CPrioritizedParsingObject::DeliverLuts(IFileZavazuor* object, HRESULT* failure) {
  const SImageDescription& d = m_desc;
  // VOI and modality tables arrive as items joined by "@". A palette is usable only with exactly
  // three parts; any other number is treated as no palette.
  const std::vector<std::wstring> voi = SplitAt(ElementValue(m_elements, 0x00283010), L"@");
  const std::vector<std::wstring> modality = SplitAt(ElementValue(m_elements, 0x00283000), L"@");
  const std::vector<std::wstring> palette = SplitAt(ElementValue(m_elements, 0x3333001C), L"\\");
  if (voi.empty() && modality.empty() && palette.size() != 3) return;

  // Each frame gets a container of its own with the same tables, so an object with frame count 0
  // gets none.
  for (std::int32_t n = 0; n < d.frameCount; ++n) {
    CVirtualMultiFileZavazuor* container = nullptr;
    auto append = [&](IFileZavazuor* file) {
      // The container is made with the first table, so a frame whose tables all failed to be
      // created delivers nothing. Callers release their table right after append, so the container
      // has to hold its own reference.
      if (!container) container = Make<CVirtualMultiFileZavazuor>(object, 0, 0);
      if (!container) {
        *failure = static_cast<HRESULT>(ERROR_OUTOFMEMORY);
        return;
      }
      container->AddZavazuor(object, file);
    };
    for (const std::wstring& item : voi) {
      auto* lut = Make<CVOILUTVirtualMultiFileZavazuor>(object);
      if (!lut) {
        *failure = static_cast<HRESULT>(ERROR_OUTOFMEMORY);
        continue;
      }
      FillLut(lut, item, d.bigEndian);
      append(lut);
      lut->NonDelegatingRelease();
    }
    for (const std::wstring& item : modality) {
      auto* lut = Make<CModLUTVirtualMultiFileZavazuor>(object);
      if (!lut) {
        *failure = static_cast<HRESULT>(ERROR_OUTOFMEMORY);
        continue;
      }
      FillLut(lut, item, d.bigEndian);
      append(lut);
      lut->NonDelegatingRelease();
    }
    if (palette.size() == 3) {
      auto* colors = Make<CPaletteColorVirtualFileZavazuor>(object);
      if (!colors) {
        *failure = static_cast<HRESULT>(ERROR_OUTOFMEMORY);
      } else {
        for (const std::wstring& item : palette) {
          const std::vector<std::wstring> f = SplitAt(item, L";");
          // The six fields are parser field, entry count, first mapped value, bits per entry,
          // offset and length. A part of another shape is skipped, and the remaining colors are
          // still added.
          if (f.size() != 6) continue;
          SPaletteLUTDescriptor descriptor;
          descriptor.nParserField = token_text::ReadInt(f[0]);
          descriptor.nEntries = static_cast<std::uint16_t>(token_text::ReadInt(f[1]));
          descriptor.nFirstMapped = static_cast<std::uint16_t>(token_text::ReadInt(f[2]));
          std::uint16_t bits = static_cast<std::uint16_t>(token_text::ReadInt(f[3]));
          const auto size = static_cast<std::uint16_t>(ReadInt64(f[5]));
          // Some palettes state 8 bits although each entry takes two bytes. With 256 entries and
          // 512 bytes of data the size gives this away, and the entries are read as 16-bit ones.
          if (bits == 8 && size != descriptor.nEntries &&
              size == static_cast<std::uint16_t>(2 * descriptor.nEntries))
            bits = 16;
          descriptor.nBitsPerEntry = bits;
          // The swap is decided after the correction above, since only two-byte entries have a
          // byte order.
          descriptor.bSwap = bits == 16 && d.bigEndian ? 1 : 0;
          colors->AddFileRange(static_cast<std::uint64_t>(ReadInt64(f[4])),
                               static_cast<std::uint64_t>(ReadInt64(f[5])), &descriptor);
        }
        append(colors);
        colors->NonDelegatingRelease();
      }
    }
    if (container) {
      DeliverFile(container, d.frameCount < 2 ? -1 : n, static_cast<std::uint32_t>(d.frameCount), 0,
                  DeliveryMediaType(EDeliveryKind::OverlayOrLut), EOT_LUT, false);
      container->NonDelegatingRelease();
    }
  }
}

}  // namespace tsl
