// Rewriting the identifiers in an image's DICOM bytes before they are stored as a new object,
// through the CTN library under the DICOM module's lock.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/base/files.h"
#include "viewer/dicom/dicom_elements.h"
#include "viewer/dicom/dicom_module.h"
#include "viewer/model/image_envelope.h"

extern "C" {
#include <ctn/dicom.h>
#include <ctn/condition.h>
#include <ctn/lst.h>
#include <ctn/dicom_objects.h>
}

namespace {

constexpr std::uint32_t kStudyUid = DcmTag(0x0020, 0x000D);
constexpr std::uint32_t kSeriesUid = DcmTag(0x0020, 0x000E);
constexpr std::uint32_t kSopUid = DcmTag(0x0008, 0x0018);
constexpr std::uint32_t kModality = DcmTag(0x0008, 0x0060);
constexpr std::uint32_t kSeriesDescription = DcmTag(0x0008, 0x103E);
constexpr std::uint32_t kCharacterSet = DcmTag(0x0008, 0x0005);

DCM_OBJECT** Obj(CtnObject* object) { return reinterpret_cast<DCM_OBJECT**>(object); }

CONDITION Collect(void* buffer, U32 bytes, int, void* context) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), p, p + bytes);
  return DCM_NORMAL;
}

// The element's representation; false when the object lacks it.
bool ElementVr(CtnObject* object, std::uint32_t tag, int& vr) {
  DCM_ELEMENT e{};
  if (DCM_GetElement(Obj(object), tag, &e) != DCM_NORMAL) {
    COND_PopCondition(TRUE);
    return false;
  }
  vr = e.representation;
  return true;
}

void RemoveIfPresent(CtnObject* object, std::uint32_t tag) {
  int vr = 0;
  if (ElementVr(object, tag, vr)) DCM_RemoveElement(Obj(object), tag);
  COND_PopCondition(TRUE);
}

// Remove, then add with the representation.
bool Replace(CtnObject* object, std::uint32_t tag, const std::wstring& text, int vr,
             const std::wstring& characterSet) {
  RemoveIfPresent(object, tag);
  return AddStringElement(object, tag, text, characterSet, vr);
}

// Reads the whole file; false when it cannot be opened or read, or is longer than 32 bits.
bool ReadWholeFile(const std::wstring& path, std::string& out) {
  std::FILE* file = plat::OpenFile(path, L"rb");
  if (!file) return false;
  std::string bytes;
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    bytes.append(buffer, n);
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
      ok = false;
      break;
    }
    if (n < sizeof buffer) {
      ok = !std::ferror(file);
      break;
    }
  }
  std::fclose(file);
  if (ok) out = std::move(bytes);
  return ok;
}

// The transfer syntax UID of a Part 10 stream's meta header (explicit VR little endian from
// offset 132); empty when it is not there.
std::string MetaTransferSyntax(const std::uint8_t* data, std::size_t length) {
  std::size_t at = 132;
  while (at + 8 <= length) {
    const unsigned group = data[at] | (data[at + 1] << 8);
    const unsigned element = data[at + 2] | (data[at + 3] << 8);
    if (group != 2) break;
    const char vr[2] = {static_cast<char>(data[at + 4]), static_cast<char>(data[at + 5])};
    const bool longForm = (vr[0] == 'O' && (vr[1] == 'B' || vr[1] == 'W')) || (vr[0] == 'S' && vr[1] == 'Q') ||
                          (vr[0] == 'U' && (vr[1] == 'N' || vr[1] == 'T'));
    std::size_t valueAt = at + 8;
    std::uint64_t size = data[at + 6] | (data[at + 7] << 8);
    if (longForm) {
      if (at + 12 > length) break;
      size = data[at + 8] | (data[at + 9] << 8) | (data[at + 10] << 16) | (std::uint64_t(data[at + 11]) << 24);
      valueAt = at + 12;
    }
    if (size > length - valueAt) break;
    if (element == 0x0010) {
      std::string uid(reinterpret_cast<const char*>(data + valueAt), static_cast<std::size_t>(size));
      while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
      return uid;
    }
    at = valueAt + static_cast<std::size_t>(size);
  }
  return {};
}

}  // namespace

bool CImageEnvelope::RewriteDicom(const std::wstring& path, const SDicomIdentifiers& ids) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  return RewriteDicomBytes(std::move(bytes), ids);
}

bool CImageEnvelope::RewriteDicomBytes(std::string bytes, const SDicomIdentifiers& ids) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  m_encodedObject = std::move(bytes);
  if (ids.studyUid.empty() && ids.modality.empty() && ids.seriesDescription.empty() &&
      ids.seriesUid.empty() && !ids.ensureSopUid)
    return true;
  const auto* data = reinterpret_cast<const std::uint8_t*>(m_encodedObject.data());
  const std::size_t length = m_encodedObject.size();
  // CTN trusts the lengths it reads: a stream whose structure does not hold is refused first.
  if (length == 0 || !IsWellFormedStream(data, length)) return false;
  const bool part10 = length >= 132 && std::memcmp(data + 128, "DICM", 4) == 0;
  // Little-endian data: a bare data set implicit, a file by its transfer syntax (CTN read with
  // another one takes wrong lengths and reads past the buffer).
  unsigned long options = DCM_ORDERLITTLEENDIAN;
  if (!part10 && length >= 8 && std::isupper(data[4]) && std::isupper(data[5])) {
    // A bare data set whose first element carries a representation is explicit.
    options = DCM_EXPLICITLITTLEENDIAN;
  } else if (part10) {
    const std::string syntax = MetaTransferSyntax(data, length);
    if (syntax == "1.2.840.10008.1.2") options = DCM_ORDERLITTLEENDIAN | DCM_PART10FILE;
    else if (syntax == "1.2.840.10008.1.2.1") options = DCM_EXPLICITLITTLEENDIAN | DCM_PART10FILE;
    else return false;
  }

  std::lock_guard<std::recursive_mutex> hold(CtnLock());
  std::vector<unsigned char> input(data, data + length);
  DcmObjectCleanup object;
  // A failed attempt may leave a half-made object behind: it is closed before the next.
  auto import = [&](unsigned long opts) {
    const CONDITION c = DCM_ImportStream(input.data(), static_cast<unsigned long>(input.size()),
                                         opts, Obj(object.Address()));
    if (c == DCM_NORMAL) return true;
    COND_PopCondition(TRUE);
    if (*object.Address()) DCM_CloseObject(Obj(object.Address()));
    *object.Address() = nullptr;
    return false;
  };
  if (!import(options)) return false;
  CtnObject* o = object.Address();
  const std::wstring characterSet = ReadElementText(o, kCharacterSet);
  if (!ids.studyUid.empty()) {
    int vr = 0;
    if (!ElementVr(o, kStudyUid, vr) || vr != VR_UI) return false;
    if (!Replace(o, kStudyUid, ids.studyUid, VR_UI, characterSet)) return false;
  }
  if (!ids.seriesUid.empty() && !Replace(o, kSeriesUid, ids.seriesUid, VR_UI, characterSet)) return false;
  if (ids.ensureSopUid) {
    int vr = 0;
    if (!ids.sopUid.empty()) {
      if (!Replace(o, kSopUid, ids.sopUid, VR_UI, characterSet)) return false;
    } else if (!ElementVr(o, kSopUid, vr)) {
      // The process's UID generator; none fails the rewrite.
      const std::wstring uid = NewUid();
      if (uid.empty()) return false;
      if (!AddStringElement(o, kSopUid, uid, characterSet, VR_UI)) return false;
    }
  }
  if (!ids.modality.empty() && !Replace(o, kModality, ids.modality, VR_CS, characterSet)) return false;
  // The description through the object's character set.
  if (!ids.seriesDescription.empty() &&
      !Replace(o, kSeriesDescription, ids.seriesDescription, VR_LO, characterSet))
    return false;
  unsigned long size = 0;
  if (DCM_ComputeExportLength(Obj(o), options, &size) != DCM_NORMAL || size == 0) {
    COND_PopCondition(TRUE);
    return false;
  }
  std::vector<std::uint8_t> encoded;
  encoded.reserve(size);
  std::vector<unsigned char> buffer(64 * 1024);
  if (DCM_ExportStream(Obj(o), options, buffer.data(), buffer.size(), Collect, &encoded) != DCM_NORMAL) {
    COND_PopCondition(TRUE);
    return false;
  }
  m_encodedObject.assign(encoded.begin(), encoded.end());
  return true;
}
