/*
 * Holds a DICOM module as a tag-ordered map of properties and carries them between CTN objects,
 * memory streams and files. File imports lead to ImportFromMemory, which checks the stream's
 * structure, lets CTN parse it and passes the object to Import. Exports run the other way through
 * ExportToMemory, whose stream goes through the dcmconv tool before it is returned. In both
 * directions the character set is settled before the properties move. Properties may belong to the
 * module or merely be registered with it, and only owned ones are deleted.
 */
#include "viewer/dicom/dicom_module.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/ipc/process.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/strings.h"
#include "viewer/core/trans_engine.h"
#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/stream_parser.h"
#include "viewer/dicom/ctn.h"
#include "viewer/dicom/dicom_sequence.h"

namespace {

constexpr std::uint32_t kSpecificCharacterSet = DcmTag(0x0008, 0x0005);
constexpr unsigned long kCtnNormal = 0x10091;  // DCM_NORMAL
constexpr unsigned int IDS_UTILITY_NOT_FOUND = 31011;

DCM_OBJECT** Obj(CtnObject* object) { return reinterpret_cast<DCM_OBJECT**>(object); }

// Not owned: whoever sets the generator must keep it alive while UIDs are still asked for. Until
// one is set, NewUid gives an empty text.
std::atomic<CGuidManager*> g_uidGenerator{nullptr};

// CTN calls this for each piece of the stream during DCM_ExportStream. ctx is the output vector,
// so the pieces are joined in order, and DCM_NORMAL lets the export go on.
CONDITION Collect(void* buf, U32 bytes, int, void* ctx) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
  const auto* p = static_cast<const std::uint8_t*>(buf);
  out->insert(out->end(), p, p + bytes);
  return DCM_NORMAL;
}

// A private temporary file name (the folder is the user's, 0700).
std::filesystem::path TempName(const char* prefix) {
  const std::filesystem::path dir = plat::CacheDir() / "tmp";
  // An empty path means the folder could not be made; ConvertWithOutsideTool checks for it and
  // gives up.
  if (!plat::EnsurePrivateDir(dir)) return {};
  static std::mt19937_64 rng{std::random_device{}()};
  return dir / (std::string(prefix) + std::to_string(rng()) + ".dcm");
}

}  // namespace

// --- stream checks --------------------------------------------------------------------------

namespace {

// Size in bytes of one value by the stream's own coding. The result 1 lets every length pass the
// check.
int UnitOf(dicomparser::Vr vr) {
  namespace d = dicomparser::vr;
  if (vr == d::US || vr == d::SS || vr == d::OW) return 2;
  if (vr == d::UL || vr == d::SL || vr == d::FL || vr == d::AT || vr == d::OF || vr == d::OL) return 4;
  if (vr == d::FD || vr == d::OD) return 8;
  return 1;
}

int UnitOfCtn(int vr) {
  switch (vr) {
    case VR_US: case VR_SS: case VR_OW: return 2;
    case VR_UL: case VR_SL: case VR_FL: case VR_AT: case VR_OF: return 4;
    case VR_FD: return 8;
    default: return 1;
  }
}

// Every element, item and fragment of the stream lies inside it, and every value of a
// fixed-size representation (by the stream's coding and by the library's dictionary, which
// it swaps by) is whole units long.
class CStructureCheck : public dicomparser::Handler {
 public:
  bool OnEvent(const dicomparser::Event& e) override {
    if (e.kind != dicomparser::EventKind::kElement) return true;
    // CTN keeps group lengths as numbers: one that is a sequence or not one 4-byte value
    // corrupts its element lists (a crash when the object is closed).
    if ((e.tag & 0xFFFF) == 0 && (e.length != 4 || e.vr == dicomparser::vr::SQ)) return false;
    // An undefined length gives nothing to measure. This comes after the group length test, so a
    // group length of undefined size is still refused.
    if (e.length == dicomparser::kUndefinedLength) return true;
    if (e.length % UnitOf(e.vr) != 0) return false;
    // The stream may name a looser representation than the dictionary: a value coded UN with 5
    // bytes passes the test above, but if the dictionary says US, 5 is no multiple of 2 and the
    // element is refused. Tags in no dictionary pass.
    const int ctnVr = DictionaryVr(e.tag);
    return ctnVr < 0 || e.length % UnitOfCtn(ctnVr) == 0;
  }
};

}  // namespace

bool IsWellFormedStream(const std::uint8_t* bytes, std::size_t length) {
  dicomparser::MemorySource source(bytes, length);
  CStructureCheck check;
  dicomparser::ParseOptions options;
  options.valueLimit = 0;
  return SUCCEEDED(dicomparser::ParseDicom(source, check, options, nullptr));
}

// --- CDicomModule ---------------------------------------------------------------------------

CDicomModule::CDicomModule(const std::wstring& name) : m_name(name) {}

// Properties registered without ownership are not in m_owned at all. An entry whose flag
// RemoveProperty has cleared belongs to the caller again and is left alone.
CDicomModule::~CDicomModule() {
  for (auto& [owned, p] : m_owned)
    if (owned) delete p;
}

// One property per tag. When the tag is taken, nothing is stored and ownership does not pass, so
// the caller still has to delete an object it meant to hand over.
bool CDicomModule::AddProperty(IDicomProperty* property, bool owned) {
  if (!property) return false;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_properties.emplace(property->GetTag(), property).second) return false;
  if (owned) m_owned.emplace_back(true, property);
  return true;
}

bool CDicomModule::RemoveProperty(IDicomProperty* property) {
  if (!property) return false;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  auto it = m_properties.find(property->GetTag());
  // The tag alone is not enough: a different property may be registered under it, and that one
  // must stay.
  if (it == m_properties.end() || it->second != property) return false;
  m_properties.erase(it);
  for (auto& entry : m_owned)
    if (entry.second == property) entry.first = false;  // the caller has it back
  return true;
}

void CDicomModule::ClearProperties() {
  std::vector<std::pair<bool, IDicomProperty*>> owned;
  {
    // The map is emptied under the lock and the objects are deleted after this block, so their
    // destructors run when the module no longer refers to them.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_properties.clear();
    owned.swap(m_owned);
  }
  for (auto& [own, p] : owned)
    if (own) delete p;
}

std::vector<IDicomProperty*> CDicomModule::Properties() const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::vector<IDicomProperty*> out;
  for (const auto& [tag, p] : m_properties) out.push_back(p);
  return out;
}

IDicomProperty* CDicomModule::FindProperty(std::uint32_t tag) {
  return const_cast<IDicomProperty*>(static_cast<const CDicomModule*>(this)->FindProperty(tag));
}

const IDicomProperty* CDicomModule::FindProperty(std::uint32_t tag) const {
  // The module's own tags win. Only then are the nested containers asked, in tag order, and the
  // first match is returned.
  auto it = m_properties.find(tag);
  if (it != m_properties.end()) return it->second;
  for (const auto& [t, p] : m_properties) {
    if (const auto* c = dynamic_cast<const IVirtualPropertyContainer*>(p)) {
      if (const IDicomProperty* found = c->FindProperty(tag)) return found;
    }
  }
  return nullptr;
}

std::wstring CDicomModule::GetCharacterSet() const {
  // A set given explicitly wins over the value of the (0008,0005) property. An empty result makes
  // the text helpers use the ANSI code page.
  if (!m_characterSet.empty()) return m_characterSet;
  auto it = m_properties.find(kSpecificCharacterSet);
  if (it != m_properties.end()) {
    if (const auto* s = dynamic_cast<const TDicomString*>(it->second)) return s->Value();
  }
  return L"";
}

void CDicomModule::SetCharacterSet(const std::wstring& characterSet) {
  m_characterSet = characterSet;
  if (characterSet.empty()) return;
  // Only properties without a set of their own receive it. The (0008,0005) property is left for
  // the end, because there the name is also the value to be written.
  for (const auto& [tag, p] : m_properties) {
    if (tag == kSpecificCharacterSet) continue;
    if (p->GetCharacterSet().empty()) p->SetCharacterSet(characterSet);
  }
  auto it = m_properties.find(kSpecificCharacterSet);
  if (it != m_properties.end()) {
    if (auto* s = dynamic_cast<TDicomString*>(it->second)) {
      s->SetCharacterSet(characterSet);
      s->Set(characterSet);
    }
  }
}

bool CDicomModule::ImportCharacterSet(CtnObject* object, unsigned long) {
  // Read without decoding, since no character set is known before this attribute has been read.
  SetCharacterSet(ReadElementText(object, kSpecificCharacterSet));
  return true;
}

bool CDicomModule::Import(CtnObject* object, unsigned long options) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // A set chosen earlier is kept; otherwise the object's own is taken. It must be known before the
  // loop, because the properties are given it for their import. Unlike SetCharacterSet, the loop
  // overwrites a set that a property already has.
  if (m_characterSet.empty()) ImportCharacterSet(object, options);
  const std::wstring characterSet = GetCharacterSet();
  for (const auto& [tag, p] : m_properties) {
    p->SetCharacterSet(characterSet);
    p->Import(object, options);
  }
  return true;
}

bool CDicomModule::Export(CtnObject* object, unsigned long options) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const std::wstring characterSet = GetCharacterSet();
  // Hands the set to properties without one and writes its name into the (0008,0005) property, if
  // there is one, so that the exported object states it.
  if (!characterSet.empty()) SetCharacterSet(characterSet);
  for (const auto& [tag, p] : m_properties) p->Export(object, options);
  return true;
}

void CDicomModule::Dump(int level) const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const std::wstring indent(static_cast<std::size_t>(std::max(level, 0)) * 2, L' ');
  DebugTrace(L"%s%s\n", indent.c_str(), m_name.c_str());
  for (const auto& [tag, p] : m_properties) {
    if (p->IsNull()) continue;
    if (dynamic_cast<const CDicomModule*>(p)) {
      p->Dump(level + 1);
    } else {
      DebugTrace(L"%s  (%04x,%04x) %s\n", indent.c_str(), tag >> 16, tag & 0xFFFF,
                 p->ToString().c_str());
    }
  }
}

bool CDicomModule::IsNull() const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const auto& [tag, p] : m_properties)
    if (!p->IsNull()) return false;
  return true;
}

void CDicomModule::SetNull(bool) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const auto& [tag, p] : m_properties) p->SetNull(true);
}

bool CDicomModule::IsEqual(const CDicomModule& other) const {
  if (GetPropertyCount() != other.GetPropertyCount()) return false;
  auto a = m_properties.begin();
  auto b = other.m_properties.begin();
  for (; a != m_properties.end(); ++a, ++b) {
    const auto* ma = dynamic_cast<const CDicomModule*>(a->second);
    const auto* mb = dynamic_cast<const CDicomModule*>(b->second);
    // A nested module can equal only another nested module under the same tag; against a plain
    // property the result is false.
    if (ma || mb) {
      if (!ma || !mb || a->first != b->first || !ma->IsEqual(*mb)) return false;
    } else if (!a->second->IsEqualTo(*b->second)) {
      return false;
    }
  }
  return true;
}

bool CDicomModule::IsLess(const CDicomModule& other) const {
  if (GetPropertyCount() != other.GetPropertyCount())
    return GetPropertyCount() < other.GetPropertyCount();
  // Lexicographic over the tag-ordered lists: the first pair that is not equal decides.
  auto a = m_properties.begin();
  auto b = other.m_properties.begin();
  for (; a != m_properties.end(); ++a, ++b) {
    if (a->first != b->first) return a->first < b->first;
    const auto* ma = dynamic_cast<const CDicomModule*>(a->second);
    const auto* mb = dynamic_cast<const CDicomModule*>(b->second);
    if (ma && mb) {
      if (ma->IsLess(*mb)) return true;
      if (mb->IsLess(*ma)) return false;
      continue;
    }
    // Both directions are asked: when neither side is less, the pair counts as equal and the next
    // one decides. Two equal modules therefore give false either way round, as a sort order needs.
    if (a->second->IsLessThan(*b->second)) return true;
    if (b->second->IsLessThan(*a->second)) return false;
  }
  return false;
}

bool CDicomModule::ImportUnknownElements(CtnObject* object, unsigned long options,
                                         std::uint16_t group) {
  const std::size_t before = m_owned.size();
  struct SAttr {
    std::uint32_t tag;
    int vr;
  };
  std::vector<SAttr> attributes;
  {
    // Tags are gathered first and properties created afterwards, so that CreatePropertyForElement,
    // which gets the same object, does not run in the middle of CTN's element walk.
    std::lock_guard<std::recursive_mutex> g(CtnLock());
    DCM_ELEMENT* e = nullptr;
    for (CONDITION c = DCM_GetFirstElement(Obj(object), &e); c == DCM_NORMAL && e;
         c = DCM_GetNextElement(Obj(object), &e)) {
      // 0xFFFF stands for all groups. Below, sequences count as having a value whatever their
      // length, while other empty attributes are skipped.
      if (group != 0xFFFF && (e->tag >> 16) != group) continue;
      const bool hasValue = e->representation == DCM_SQ ? true : e->length > 0;
      if (hasValue) attributes.push_back({e->tag, e->representation});
    }
    COND_PopCondition(TRUE);
  }
  for (const SAttr& a : attributes) {
    // FindProperty looks into nested containers too, so an attribute that one of them already
    // covers is not added again.
    if (FindProperty(a.tag)) continue;
    CreatePropertyForElement(this, object, a.tag, a.vr, options);
  }
  return m_owned.size() > before;
}

unsigned long CDicomModule::GetFileOptions(const std::wstring& path) const {
  return DetectFileOptions(path);
}

// --- streams and files ----------------------------------------------------------------------

bool CDicomModule::ExportToMemory(std::vector<std::uint8_t>* bytes, unsigned long options) {
  if (!bytes) return false;
  DcmObjectCleanup object(CreateDcmObject(options));
  if (!object.Get()) return false;
  if (!Export(object.Address(), options)) return false;
  const unsigned long order = options & 0x7F;
  // These go in after Export, so they replace what the module wrote under the same tags. The
  // transfer syntax is set for the two explicit orders only, for example 0x84 gives order 4 and
  // little endian; for other orders it stays as exported.
  if (options & kDcmPart10) {
    if (order == 4) AddStringElement(object.Address(), DcmTag(2, 0x10), L"1.2.840.10008.1.2.1", L"");
    if (order == 5) AddStringElement(object.Address(), DcmTag(2, 0x10), L"1.2.840.10008.1.2.2", L"");
    AddStringElement(object.Address(), DcmTag(2, 0x12), L"1.2.276.0.723342523.0.3.5.4", L"");
    AddStringElement(object.Address(), DcmTag(2, 0x13), L"VELTRANA_PACS_YQ", L"");
  }
  std::vector<std::uint8_t> stream;
  {
    std::lock_guard<std::recursive_mutex> g(CtnLock());
    unsigned long length = 0;
    CONDITION c = DCM_ComputeExportLength(Obj(object.Address()), options, &length);
    if (c != kCtnNormal || length == 0) {
      DebugTrace(L"DICOM EXPORT ERROR: (%d) %s\n", static_cast<int>(c), ConditionText().c_str());
      return false;
    }
    stream.reserve(length);
    std::vector<unsigned char> buffer(64 * 1024);
    c = DCM_ExportStream(Obj(object.Address()), options, buffer.data(), buffer.size(), Collect,
                         &stream);
    if (c != kCtnNormal) {
      DebugTrace(L"DICOM EXPORT ERROR: (%d) %s\n", static_cast<int>(c), ConditionText().c_str());
      return false;
    }
    // The stream must have just the length CTN computed, so a short export does not pass as
    // complete.
    if (stream.size() != length) return false;
  }
  // Runs after the CTN lock is released, so other threads can use the library while the tool
  // works. +tb asks for explicit big endian and +te, used for every order but 5, for explicit
  // little endian. If the tool cannot run, the export fails and the caller's vector is unchanged.
  if (!ConvertWithOutsideTool(stream, order == 5 ? L"+tb" : L"+te")) return false;
  *bytes = std::move(stream);
  return true;
}

bool CDicomModule::ExportToCFile(std::FILE* file, unsigned long options) {
  if (!file) return false;
  std::vector<std::uint8_t> bytes;
  if (!ExportToMemory(&bytes, options) || bytes.empty()) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool CDicomModule::ExportToFile(const std::wstring& path, unsigned long options) {
  if (path.empty()) return false;
  std::FILE* file = plat::OpenFile(path, L"wb");
  if (!file) return false;
  const bool ok = ExportToCFile(file, options);
  // fclose comes first so that the file is closed even after a failed export. Its result counts,
  // because buffered data may fail to be written only then.
  return std::fclose(file) == 0 && ok;
}

bool CDicomModule::ImportFromMemory(const std::uint8_t* bytes, std::size_t length,
                                    unsigned long options) {
  if (!bytes || length == 0 || length > 0xFFFFFFFFu) return false;
  // CTN trusts the lengths of what it reads and reads past the buffer for a length that runs
  // beyond it: a stream whose structure does not hold is refused before it gets there.
  if (!IsWellFormedStream(bytes, length)) {
    DebugTrace(L"Error %s: %s\n", L"importing GSPS object", L"malformed DICOM stream");
    return false;
  }
  DcmObjectCleanup object;
  unsigned long used = options;
  {
    std::lock_guard<std::recursive_mutex> g(CtnLock());
    auto* data = const_cast<unsigned char*>(bytes);
    // A failed attempt may leave a half-made object behind: it is closed before the next.
    auto attempt = [&](unsigned long opts) {
      CONDITION c = DCM_ImportStream(data, length, opts, Obj(object.Address()));
      if (c != DCM_NORMAL && *object.Address()) {
        DCM_CloseObject(Obj(object.Address()));
        *object.Address() = nullptr;
      }
      return c;
    };
    // Up to three attempts: the caller's options, then Part 10 options with the byte order from
    // the meta header, and last Part 10 big endian. If no order is found there, the preset 2 stays
    // and the second attempt uses 0x4082.
    CONDITION c = attempt(options);
    if (c != DCM_NORMAL) {
      COND_PopCondition(TRUE);
      int order = 2;
      DetectPart10ByteOrder(bytes, length, &order);
      used = 0x4080 + static_cast<unsigned long>(order);
      c = attempt(used);
      if (c != DCM_NORMAL) {
        COND_PopCondition(TRUE);
        used = 0x4083;
        c = attempt(used);
      }
    }
    if (c != DCM_NORMAL) {
      DebugTrace(L"Error %s: %s\n", L"importing GSPS object", ConditionText().c_str());
      return false;
    }
  }
  // Passes used, not options: the low bits tell ReadNumbers whether to swap floating-point values,
  // so they must match the attempt that succeeded. 0x4083 swaps, 0x4082 does not. The object is
  // closed on return, so properties have to take their values during Import.
  return Import(object.Address(), used);
}

bool CDicomModule::ImportFromCFile(std::FILE* file, unsigned long options) {
  if (!file) return false;
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  // ftell reports failure as -1, which the first test covers. The upper bound matches the largest
  // length ImportFromMemory takes, 0xFFFFFFFF.
  if (size <= 0 || static_cast<unsigned long long>(size) >= (1ull << 32)) return false;
  std::rewind(file);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
  return ImportFromMemory(bytes.data(), bytes.size(), options);
}

bool CDicomModule::ImportFromFile(const std::wstring& path, unsigned long options) {
  if (path.empty()) return false;
  // 0 asks for detection. If that gives 0 as well, the import still goes ahead and relies on the
  // retries in ImportFromMemory.
  if (options == 0) options = GetFileOptions(path);
  std::FILE* file = plat::OpenFile(path, L"rb");
  if (!file) return false;
  const bool ok = ImportFromCFile(file, options);
  std::fclose(file);
  return ok;
}

// --- module-properties ----------------------------------------------------------------------

CDicomModuleProperty::CDicomModuleProperty(const std::wstring& name, std::uint32_t virtualTag,
                                           CDicomModule* parent)
    : CDicomModule(name), m_virtualTag(virtualTag) {
  // Registered without ownership, so the parent never deletes it. The tag is set in the
  // initialiser list because AddProperty already asks for it here.
  if (parent) parent->AddProperty(this, false);
}

bool CDicomModuleProperty::IsEqualModuleProperty(const CDicomModuleProperty& other) const {
  return m_virtualTag == other.m_virtualTag && IsEqual(other);
}

bool CDicomModuleProperty::IsLessModuleProperty(const CDicomModuleProperty& other) const {
  if (m_virtualTag != other.m_virtualTag) return m_virtualTag < other.m_virtualTag;
  return IsLess(other);
}

bool CDicomModuleProperty::IsNotEqualModuleProperty(const CDicomModuleProperty& other) const {
  return m_virtualTag != other.m_virtualTag || IsNotEqual(other);
}

SMetaHeader::SMetaHeader(CDicomModule* parent)
    : CDicomModuleProperty(L"SMetaHeader", DcmTag(0x0003, 0xFFF1), nullptr),
      fileMetaInformationVersion(DcmTag(0x0002, 0x0001), this),
      transferSyntaxUid(DcmTag(0x0002, 0x0010), this) {
  // The base gets no parent, so the header joins it only here, after both fields are registered
  // with the header. Its virtual tag (0003,FFF1) sorts it after group 0002 and before group 0008
  // in the parent's map.
  if (parent) parent->AddProperty(this, false);
}

// --- objects --------------------------------------------------------------------------------

DcmObjectCleanup::~DcmObjectCleanup() {
  // A null handle is normal: creation may have failed, or ImportFromMemory has closed a half-made
  // object and reset the handle, which prevents a second close here.
  if (!m_object) return;
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  DCM_CloseObject(reinterpret_cast<DCM_OBJECT**>(&m_object));
  COND_PopCondition(TRUE);
}

CtnObject CreateDcmObject(unsigned long options) {
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  DCM_OBJECT* object = nullptr;
  if (DCM_CreateObject(&object, options) != DCM_NORMAL) {
    DebugTrace(L"Error %s: %s\n", L"creating DICOM object", ConditionText().c_str());
    return nullptr;
  }
  return object;
}

unsigned long DetectFileOptions(const std::wstring& path) {
  const std::string native = plat::NativePath(path);
  {
    std::string bytes;
    if (plat::ReadFileBytes(path, bytes) != ERROR_SUCCESS || bytes.empty() ||
        !IsWellFormedStream(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
      return 0;
  }
  // CTN leaks when a Part 10 file is opened without the Part 10 option, and such a file never
  // opens that way: its preamble decides which attempt is made.
  bool part10 = false;
  if (std::FILE* f = std::fopen(native.c_str(), "rb")) {
    char head[132] = {0};
    part10 = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head + 128, "DICM", 4) == 0;
    std::fclose(f);
  }
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  for (unsigned long attempt : {1ul, 0x4082ul}) {
    // Lets just one attempt through: with a preamble 1 is skipped, without one 0x4082 is skipped.
    if (part10 == (attempt == 1)) continue;
    DCM_OBJECT* object = nullptr;
    if (DCM_OpenFile(native.c_str(), attempt, &object) != DCM_NORMAL) {
      COND_PopCondition(TRUE);
      if (object) DCM_CloseObject(&object);  // a failed open may leave a half-made object
      continue;
    }
    DcmObjectCleanup cleanup(object);
    bool sopClass = false, sopInstance = false;
    ReadElementText(reinterpret_cast<CtnObject*>(&object), DcmTag(8, 0x16), &sopClass);
    ReadElementText(reinterpret_cast<CtnObject*>(&object), DcmTag(8, 0x18), &sopInstance);
    // Both the SOP class and the SOP instance UID must be present, or the result is 0. Only
    // presence is tested, so empty values pass.
    if (!sopClass || !sopInstance) continue;
    if (attempt == 1) return 1;
    // The low bits follow the transfer syntax the file names: 0x4082 for implicit little endian,
    // 0x4084 for explicit little and 0x4085 for explicit big, whose low bits 5 make the number
    // helpers swap.
    const std::wstring syntax = ReadElementText(reinterpret_cast<CtnObject*>(&object), DcmTag(2, 0x10));
    if (syntax == L"1.2.840.10008.1.2") return 0x4082 | 0x80 | 0x02;
    if (syntax == L"1.2.840.10008.1.2.2") return 0x4080 | 0x05;
    if (syntax == L"1.2.840.10008.1.2.1") return 0x4080 | 0x04;
    return 0x4080 | 0x06;  // encapsulated pixels
  }
  return 0;
}

void SetUidGenerator(CGuidManager* generator) { g_uidGenerator.store(generator); }

std::wstring NewUid() {
  CGuidManager* generator = g_uidGenerator.load();
  std::wstring uid;
  if (!generator || !generator->CreateUid(uid)) return L"";
  return uid;
}

CtnObject CopyObjectWithNewUids(CtnObject* object, const std::wstring& studyUid,
                                const std::wstring& seriesUid, std::wstring* newSopUid) {
  if (newSopUid) newSopUid->clear();
  // newSopUid is required, and it is cleared before this test, so it is empty after every failure.
  if (!object || studyUid.empty() || seriesUid.empty() || !newSopUid) return nullptr;
  const std::wstring uid = NewUid();
  if (uid.empty()) return nullptr;
  DCM_OBJECT* copy = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(CtnLock());
    if (DCM_CopyObject(Obj(object), &copy) != DCM_NORMAL) {
      COND_PopCondition(TRUE);
      DebugTrace(L"Failed to copy DCM object\n");
      return nullptr;
    }
  }
  // The copy belongs to the caller, who has to close it. The three UIDs are replaced in the copy
  // only.
  CtnObject result = copy;
  AddStringElement(&result, DcmTag(0x0020, 0x000D), studyUid, L"");
  AddStringElement(&result, DcmTag(0x0020, 0x000E), seriesUid, L"");
  AddStringElement(&result, DcmTag(0x0008, 0x0018), uid, L"");
  *newSopUid = uid;
  return result;
}

CDicomModule* DuplicateWithNewUids(const CDicomModule* module, const std::wstring& studyUid,
                                   const std::wstring& seriesUid, std::wstring* newSopUid) {
  // Duplicates by a round trip: export to a CTN object, copy that with new UIDs, and import the
  // copy into a fresh instance. Option 4 is used throughout so both sides agree on the byte order.
  // The const_cast is needed because Export may spread the character set over the properties.
  if (!module) return nullptr;
  DcmObjectCleanup object(CreateDcmObject(4));
  if (!object.Get()) return nullptr;
  if (!const_cast<CDicomModule*>(module)->Export(object.Address(), 4)) return nullptr;
  DcmObjectCleanup copy(CopyObjectWithNewUids(object.Address(), studyUid, seriesUid, newSopUid));
  if (!copy.Get()) return nullptr;
  std::unique_ptr<CDicomModule> instance(module->CreateInstance());
  if (!instance || !instance->Import(copy.Address(), 4)) return nullptr;
  return instance.release();
}

// Replaces bytes with what dcmconv makes of them and leaves them as they were on failure. The call
// blocks until the tool ends.
bool ConvertWithOutsideTool(std::vector<std::uint8_t>& bytes, const std::wstring& switches) {
  const std::filesystem::path in = TempName("zor-conv-");
  if (in.empty() || plat::WriteFileBytes(plat::FromNativePath(in.string()),
                                         std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                          bytes.size())) != ERROR_SUCCESS) {
    DebugTrace(L"Failed to create temp file %s for DICOM conversion\n",
               plat::FromNativePath(in.string()).c_str());
    return false;
  }
  const std::filesystem::path out = in.string() + ".1";
  plat::ProcessStart start;
  start.program = "dcmconv";
  const bool part10 = bytes.size() > 132 && std::memcmp(bytes.data() + 128, "DICM", 4) == 0;
  // A bare data set does not name its coding, so the tool is told: -f for no meta header, -ti for
  // implicit little endian.
  if (!part10) {
    start.args.push_back(L"-f");
    start.args.push_back(L"-ti");
  }
  start.args.push_back(switches);
  start.args.push_back(in.wstring());
  start.args.push_back(out.wstring());
  plat::Process process;
  bool ok = false;
  if (process.Start(start) != ERROR_SUCCESS) {
    tstring text;
    text.Format(CTransEngine::GetInstance()->LoadString(IDS_UTILITY_NOT_FOUND).c_str(),
                L"Dcmconv.exe");
    DebugTrace(L"%s\n", text.c_str());
  } else if (process.Wait(INFINITE) == WAIT_OBJECT_0) {
    // Preset to failure, so an exit code that cannot be read does not count as success.
    DWORD code = 1;
    process.GetExitCode(&code);
    std::string result;
    if (code == 0 && plat::ReadFileBytes(plat::FromNativePath(out.string()), result) == ERROR_SUCCESS &&
        !result.empty()) {
      bytes.assign(result.begin(), result.end());
      ok = true;
    }
  }
  // Both files go whether the tool succeeded or not. The error code form keeps a missing output
  // file from throwing.
  std::error_code ec;
  std::filesystem::remove(in, ec);
  std::filesystem::remove(out, ec);
  return ok;
}

// --- sequences ------------------------------------------------------------------------------

namespace dicom_detail {

bool ExportItems(CtnObject* object, std::uint32_t tag, const std::vector<CDicomModule*>& items,
                 unsigned long options) {
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  DCM_ELEMENT e{};
  e.tag = tag;
  e.representation = DCM_SQ;
  e.multiplicity = 1;
  e.d.sq = LST_Create();
  if (!e.d.sq) return false;
  // Each item becomes a CTN object of its own. One that cannot be created or exported is left out
  // and the rest go on, so the sequence may hold fewer items than given. An empty list still
  // writes an empty sequence.
  for (CDicomModule* item : items) {
    DCM_OBJECT* itemObject = nullptr;
    if (DCM_CreateObject(&itemObject, options) != DCM_NORMAL) {
      DebugTrace(L"Error %s: %s\n", L"::DCM_CreateObject(&itemObj, dwFlags)", ConditionText().c_str());
      continue;
    }
    if (!item->Export(reinterpret_cast<CtnObject*>(&itemObject), options)) {
      DCM_CloseObject(&itemObject);
      continue;
    }
    auto* node = static_cast<DCM_SEQUENCE_ITEM*>(std::calloc(1, sizeof(DCM_SEQUENCE_ITEM)));
    node->object = itemObject;
    // Once queued, node and object belong to the list. If queuing fails neither has another owner,
    // so both are released here.
    if (LST_Enqueue(&e.d.sq, reinterpret_cast<LST_NODE*>(node)) != LST_NORMAL) {
      DebugTrace(L"Error %s: %s\n", L"::LST_Enqueue(&elem.d.sq, item)", ConditionText().c_str());
      DCM_CloseObject(&itemObject);
      std::free(node);
    }
  }
  // The old sequence is removed only when the new one is ready. Pointers that SequenceItems
  // returned for it must not be used after this.
  DCM_ELEMENT old{};
  if (DCM_GetElement(Obj(object), tag, &old) == DCM_NORMAL) DCM_RemoveElement(Obj(object), tag);
  COND_PopCondition(TRUE);
  if (DCM_AddSequenceElement(Obj(object), &e) != DCM_NORMAL) {
    DebugTrace(L"Error %s: %s\n", L"::DCM_AddSequenceElement(obj, &elem)", ConditionText().c_str());
    return false;
  }
  return true;
}

void TraceMerge(bool ok) {
  DebugTrace(ok ? L"WARNING: Merged mapped sequence values (Quintor)\n"
                : L"Error parsing mapped sequence duplicate key'd item into previous\n");
}

}  // namespace dicom_detail
