/*
 * Builds one DICOM file for export from a stored header and separate pixel bytes. The header is
 * imported into a CTN object, its values are replaced, the transfer syntax is settled, and pixel
 * data, model attributes and the meta group are added before the object is exported to memory and
 * written to disk. The order matters: the syntax decides how pixels are stored and which export
 * options apply, and the meta group copies UIDs from the data set, so it comes last. Uncompressed
 * explicit output can pass through an external converter by way of a working file, while
 * compressed or implicit output goes straight to the target.
 */
#include "viewer/dicom/export_dicom_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/strings.h"
#include "viewer/core/trans_engine.h"
#include "viewer/dicom/ctn.h"
#include "viewer/dicom/dicom_module.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/identity_replacement.h"
#include "viewer/dicom/text_charsets.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

DCM_OBJECT** Obj(CtnObject* object) { return reinterpret_cast<DCM_OBJECT**>(object); }

constexpr unsigned int IDS_COMPRESSION_FAILED = 143;
constexpr unsigned int IDS_UTILITY_NOT_FOUND = 31011;
constexpr unsigned long kExplicitOptions = 0x4084;  // Part 10, explicit VR little endian
constexpr unsigned long kImplicitOptions = 0x4082;  // Part 10, implicit VR little endian
constexpr char kImplicit[] = "1.2.840.10008.1.2";
constexpr char kExplicit[] = "1.2.840.10008.1.2.1";

std::wstring Text(unsigned int id) { return CTransEngine::GetInstance()->LoadString(id); }

// UIDs are padded to even length, so the 17 characters of "1.2.840.10008.1.2" arrive as 18 bytes.
// With the padding left on, the comparisons with kImplicit and kExplicit would fail.
std::string Trimmed(const char* bytes, std::size_t length) {
  std::string s(bytes, length);
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

// Walks the meta group of a Part 10 stream (explicit VR little endian from byte 132): calls
// visit with each element's number, value offset and length; false when an element runs past
// the buffer. *end is the offset after the group.
template <typename Visit>
bool WalkMetaGroup(const std::uint8_t* bytes, std::size_t length, std::size_t* end, Visit visit) {
  // 128 preamble bytes and the four of "DICM" come before the first element.
  std::size_t at = 132;
  while (at + 8 <= length) {
    const std::uint16_t group = bytes[at] | (bytes[at + 1] << 8);
    const std::uint16_t element = bytes[at + 2] | (bytes[at + 3] << 8);
    // The first element of another group ends the walk successfully, which leaves at on the start
    // of the data set. Fewer than 8 remaining bytes end it the same way.
    if (group != 2) break;
    const char vr[2] = {static_cast<char>(bytes[at + 4]), static_cast<char>(bytes[at + 5])};
    std::size_t header = 8, size = bytes[at + 6] | (bytes[at + 7] << 8);
    const bool longForm = (vr[0] == 'O' || vr[0] == 'U' || vr[0] == 'S') &&
                          (vr[1] == 'B' || vr[1] == 'N' || vr[1] == 'W' || vr[1] == 'T' ||
                           vr[1] == 'Q' || vr[1] == 'C' || vr[1] == 'R');
    // The long form has two reserved bytes after the VR and a 32-bit length at offset 8, so its
    // value starts at 12 instead of 8.
    if (longForm) {
      if (at + 12 > length) return false;
      header = 12;
      size = static_cast<std::size_t>(bytes[at + 8]) | (static_cast<std::size_t>(bytes[at + 9]) << 8) |
             (static_cast<std::size_t>(bytes[at + 10]) << 16) |
             (static_cast<std::size_t>(bytes[at + 11]) << 24);
    }
    // Both header checks have shown that at + header lies within length, so the subtraction cannot
    // wrap, whereas adding a huge size to at could. With length 200, at 180 and header 8, 12 bytes
    // remain and a size of 14 is refused. An undefined length of 0xFFFFFFFF fails here too.
    if (size > length - at - header) return false;
    visit(element, at + header, size);
    at += header + size;
  }
  if (end) *end = at;
  return true;
}

// (0002,0010) of a Part 10 stream's meta group.
bool MetaTransferSyntax(const std::uint8_t* bytes, std::size_t length, std::string* uid) {
  bool found = false;
  const bool ok = WalkMetaGroup(bytes, length, nullptr, [&](std::uint16_t element, std::size_t at,
                                                            std::size_t size) {
    // The first occurrence wins; later duplicates are ignored.
    if (element != 0x0010 || found) return;
    *uid = Trimmed(reinterpret_cast<const char*>(bytes + at), size);
    found = true;
  });
  // A UID found before a damaged element does not count: the whole group must walk cleanly. *uid
  // may already be filled when this returns false.
  return ok && found;
}

// CTN leaves out (0002,0000) of a group it read from a Part 10 stream: it is put in front of
// the meta group.
bool EnsureMetaGroupLength(std::vector<std::uint8_t>* bytes) {
  // 140 is the 132 bytes up to the first element plus one 8-byte element header.
  if (bytes->size() < 140 || std::memcmp(bytes->data() + 128, "DICM", 4) != 0) return false;
  bool hasLength = false;
  std::size_t end = 0;
  if (!WalkMetaGroup(bytes->data(), bytes->size(), &end,
                     [&](std::uint16_t element, std::size_t, std::size_t) {
                       if (element == 0) hasLength = true;
                     }))
    return false;
  if (hasLength) return true;
  // The group length counts the bytes after its own element, and end was measured before the
  // insertion, so the 12 new bytes are rightly left out. A group ending at offset 330 gives 198,
  // stored as C6 00 00 00.
  const auto n = static_cast<std::uint32_t>(end - 132);
  const std::uint8_t element[12] = {2, 0, 0, 0, 'U', 'L', 4, 0,
                                    static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  bytes->insert(bytes->begin() + 132, element, element + 12);
  return true;
}

// The caller must hold the CTN lock and owns the object returned. An object left behind by a
// failed import is closed here, so null means there is nothing to release.
CtnObject Import(unsigned char* data, std::size_t length, unsigned long options) {
  DCM_OBJECT* object = nullptr;
  if (DCM_ImportStream(data, static_cast<unsigned long>(length), options, &object) != DCM_NORMAL) {
    COND_PopCondition(TRUE);
    if (object) DCM_CloseObject(&object);
    return nullptr;
  }
  return object;
}

void RemovePartial(const std::wstring& path) {
  std::error_code ec;
  std::filesystem::remove(plat::NativePath(path), ec);
}

// The converter re-encodes the working file as target; false when it cannot run, fails or
// writes nothing.
bool RunConverter(const SExportDicomOptions& options, const std::wstring& working,
                  const std::wstring& target) {
  plat::ProcessStart start;
  start.program = options.converter;
  start.args = {L"+te", working, target};
  plat::Process process;
  if (process.Start(start) != ERROR_SUCCESS) return false;
  // After a timeout the process is ended and waited for again, so it no longer has the files open
  // when the caller removes them.
  if (process.Wait(options.converterWaitMs) != WAIT_OBJECT_0) {
    process.Terminate(1);
    process.Wait(INFINITE);
    return false;
  }
  // Starting at 1 makes an exit code that could not be read count as failure.
  DWORD code = 1;
  process.GetExitCode(&code);
  std::error_code ec;
  // On error file_size returns the largest value of its type, which passes the > 0 test, so ec
  // must be checked after it.
  return code == 0 && std::filesystem::file_size(plat::NativePath(target), ec) > 0 && !ec;
}

// The elements of a signed image that describe unsigned ranges.
void RemoveUnsignedRanges(CtnObject* object) {
  for (std::uint16_t e : {0x0104, 0x0105, 0x0106, 0x0107, 0x0108, 0x0109, 0x0110, 0x0111, 0x0120,
                          0x0121})
    DicomRemoveElement(object, (0x0028u << 16) | e);
}

// Needs the final SOP Class and Instance UIDs in the data set, as it copies them. A group length
// from the imported header would no longer fit and is removed; EnsureMetaGroupLength supplies one
// after the export.
void SetMetaGroup(CtnObject* object, const std::string& transferSyntax) {
  DicomRemoveElement(object, 0x00020000);
  // The length is given explicitly because the value begins with a zero byte.
  DicomSetRaw(object, 0x00020001, "\x00\x01", 2, VR_OB);
  DicomSetText(object, 0x00020002, DicomGetText(object, 0x00080016), L"", VR_UI);
  DicomSetText(object, 0x00020003, DicomGetText(object, 0x00080018), L"", VR_UI);
  DicomSetText(object, 0x00020010, plat::Utf8ToWide(transferSyntax), L"", VR_UI);
  DicomSetText(object, 0x00020012, L"1.2.276.0.723342523.0.3.5.4", L"", VR_UI);
  DicomSetText(object, 0x00020013, L"VELTRANA_PACS_YQ", L"", VR_SH);
}

// CTN calls this for each filled chunk; context is the vector handed to DCM_ExportStream, and
// appending keeps the stream order.
CONDITION Collect(void* buffer, U32 length, int, void* context) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), bytes, bytes + length);
  return DCM_NORMAL;
}

// The chunk size does not limit the object: 150000 bytes arrive in at least three calls of up to
// 65536. After a failure *out may hold part of a stream and must not be used.
bool Export(CtnObject* object, unsigned long options, std::vector<std::uint8_t>* out) {
  Lock g(CtnLock());
  std::vector<unsigned char> chunk(1 << 16);
  const CONDITION c = DCM_ExportStream(Obj(object), options, chunk.data(),
                                       static_cast<unsigned long>(chunk.size()), Collect, out);
  if (c != DCM_NORMAL) {
    DebugTrace(L"DICOM EXPORT ERROR: (%d) %s\n", static_cast<int>(c), DicomLastConditionText().c_str());
    return false;
  }
  return true;
}

// A new file (whatever stood under the name goes first, a link itself, never its target),
// owner read and write only before any byte is written.
bool WriteOwnerOnly(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  std::filesystem::remove(plat::NativePath(path), ec);
  // The "x" makes the open fail if the name exists again after the removal, instead of truncating
  // what is there.
  std::FILE* file = plat::OpenFile(path, L"wbx");
  if (!file) return false;
  std::filesystem::permissions(plat::NativePath(path),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  // ec now holds the result of setting the permissions, as that call overwrote the one from the
  // removal. The close is checked because buffered bytes may only fail to reach the disk then.
  return !ec && written && closed;
}

// Closes the object on each return path of the export. get() gives the address of the handle,
// which is what the element functions take.
class ObjectGuard {
 public:
  explicit ObjectGuard(CtnObject object) : m_object(object) {}
  ~ObjectGuard() { DicomCloseObject(&m_object); }
  CtnObject* get() { return &m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  CtnObject m_object;
};

}  // namespace

// Returns an object the caller must close, or null. *transferSyntax is written only on success.
CtnObject DicomImportHeader(const std::uint8_t* bytes, std::size_t length,
                            std::string* transferSyntax) {
  if (!bytes || length == 0 || length > 0xFFFFFFFEu || !IsWellFormedStream(bytes, length))
    return nullptr;
  // CTN's import takes a writable buffer, so it works on a copy of the caller's const bytes.
  std::vector<unsigned char> copy(bytes, bytes + length);
  const bool part10 = length > 132 && std::memcmp(bytes + 128, "DICM", 4) == 0;
  Lock g(CtnLock());
  if (part10) {
    std::string uid;
    if (!MetaTransferSyntax(bytes, length, &uid)) return nullptr;
    if (uid != kImplicit && uid != kExplicit) return nullptr;  // headers come uncompressed
    CtnObject object = Import(copy.data(), copy.size(), uid == kImplicit ? 0x4082 : 0x4084);
    if (object && transferSyntax) *transferSyntax = uid;
    return object;
  }
  // Without a "DICM" prefix nothing names the syntax, so implicit VR is tried first and explicit
  // VR only if that import fails. These options are the Part 10 ones without 0x80.
  CtnObject object = Import(copy.data(), copy.size(), 0x4002);
  if (object) {
    if (transferSyntax) *transferSyntax = kImplicit;
    return object;
  }
  object = Import(copy.data(), copy.size(), 0x4004);
  if (object && transferSyntax) *transferSyntax = kExplicit;
  return object;
}

// Of the failures, only a failed compression and a failed conversion set *error; the others return
// false and leave it as it was.
bool CreateExportDicomFile(const SExportDicomImage& image, const SExportDicomOptions& options,
                           const std::wstring& target, SExportDicomResult* result,
                           std::wstring* error) {
  std::wstring scratch;
  if (!error) error = &scratch;
  // With conversion, a target "a.dcm" gets the working file "a.dcm_" beside it.
  const std::wstring working = options.convert ? target + L"_" : target;
  std::string headerSyntax;
  ObjectGuard object(DicomImportHeader(image.header.data(), image.header.size(), &headerSyntax));
  if (!object) {
    DebugTrace(L"DICOM PARSE ERROR: (%d) %s\n", 0, DicomLastConditionText().c_str());
    return false;
  }
  PrepareDicomObject(image.values, object.get(), 130, false);
  bool found = false;
  std::string charset;
  DicomGetValueText(object.get(), 0x00080005, &charset, &found);
  if (found) DicomStripEscapesForIr165(object.get(), charset);

  // The transfer syntax: an implicit header with private elements stays implicit.
  bool compress = options.compress;
  std::string syntax = kExplicit;
  std::unique_ptr<IMediaCompression> compression;
  // An implicit stream carries no VRs and the standard dictionary does not know private tags, so
  // explicit output would have to guess theirs. Compressed syntaxes are explicit VR, hence no
  // compression either.
  if (headerSyntax == kImplicit && DicomHasPrivateElements(object.get())) {
    compress = false;
    syntax = kImplicit;
  } else if (compress) {
    // A missing or unsuitable compressor is no error: the image is then written uncompressed as
    // explicit VR. Once a syntax is chosen, a failing Compress does end the export.
    compression = options.createCompression ? options.createCompression() : nullptr;
    std::string uid;
    if (compression && compression->CanCompress(&image.facts) &&
        compression->ChooseForImage(&image.facts) && compression->GetTransferSyntax(&uid))
      syntax = uid;
    else
      compress = false;
  }
  // Filled before the pixel check, so a caller can see the syntax and class even when the export
  // fails later.
  if (result) {
    result->transferSyntax = syntax;
    result->sopClassUid = DicomGetText(object.get(), 0x00080016);
  }

  if (!image.pixels || image.pixelSize == 0) return false;
  // DicomSetPixelDataBuffer removes an old element itself, but the compressed branch relies on
  // this removal.
  DicomRemoveElement(object.get(), 0x7FE00010);
  if (compress) {
    SCompressionInput input;
    input.pixels = image.pixels;
    input.size = image.pixelSize;
    input.frameCount = image.frameCount;
    input.description = image.facts.description;
    // The bit depths in the object win over those in the image facts, which serve only as defaults
    // for absent elements.
    input.description.bitsAllocated =
        static_cast<int>(DicomGetInteger(object.get(), 0x00280100, input.description.bitsAllocated));
    input.description.bitsStored =
        static_cast<int>(DicomGetInteger(object.get(), 0x00280101, input.description.bitsStored));
    input.type = compression->GetType();
    if (!compression->Compress(input, object.get())) {
      *error = Text(IDS_COMPRESSION_FAILED);
      return false;
    }
    compression->FinishObject(object.get());
  } else {
    // 16 bits allocated give OW; 8 and 24 give OB.
    const int vr = image.bitsAllocated >= 16 && image.bitsAllocated < 24 ? VR_OW : VR_OB;
    if (!DicomSetPixelDataBuffer(object.get(), image.pixels, image.pixelSize, vr)) return false;
  }
  if (options.writeModelAttributes) {
    if (image.writeModelAttributes) image.writeModelAttributes(object.get());
    // Runs after the model attributes so that private elements among them go too. The syntax is
    // already settled, so an implicit file stays implicit even if its private elements are removed
    // here.
    if (options.removePrivate) DicomRemovePrivateElements(object.get());
  }
  if (DicomGetInteger(object.get(), 0x00280103, 0) == 1) RemoveUnsignedRanges(object.get());
  SetMetaGroup(object.get(), syntax);

  std::vector<std::uint8_t> bytes;
  // A compressed syntax also uses the explicit options; its own UID stands only in the meta group.
  if (!Export(object.get(), syntax == kImplicit ? kImplicitOptions : kExplicitOptions, &bytes))
    return false;
  if (!EnsureMetaGroupLength(&bytes)) return false;
  // This is the size before any conversion, including an inserted group length.
  if (result) result->exportSize = bytes.size();
  // The converter would rewrite the file as explicit VR, so compressed and implicit output bypass
  // it even when conversion is requested.
  const bool direct = compress || syntax == kImplicit || !options.convert;
  const std::wstring first = direct ? target : working;
  if (!WriteOwnerOnly(first, bytes)) {
    RemovePartial(first);
    return false;
  }
  std::error_code ec;
  const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  if (direct) {
    // A file that was there before keeps its mode through the truncation: it is set again.
    std::filesystem::permissions(plat::NativePath(target), ownerOnly,
                                 std::filesystem::perm_options::replace, ec);
    return true;
  }
  const bool converted = RunConverter(options, working, target);
  // The working file goes whether or not the conversion succeeded.
  RemovePartial(working);
  if (!converted) {
    // A failed or stopped converter may have left part of the target behind.
    RemovePartial(target);
    tstring text;
    text.Format(Text(IDS_UTILITY_NOT_FOUND).c_str(), L"Dcmconv.exe");
    *error = text;
    return false;
  }
  // The converter created this file with its own mode, so the restriction put on the working file
  // has to be applied again.
  std::filesystem::permissions(plat::NativePath(target), ownerOnly,
                               std::filesystem::perm_options::replace, ec);
  return true;
}
