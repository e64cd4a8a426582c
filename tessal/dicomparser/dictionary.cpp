/*
 * Classifies DICOM value representations and finds the one that an implicit-VR element has by its
 * tag. A VR is its two letters packed into one number, first letter in the high byte. Tags are
 * resolved by rule where a rule exists and otherwise by binary search in the dictionary tables,
 * with UN for what is not found.
 */
#include "tessal/dicomparser/dictionary.h"

#include <algorithm>

#include "tessal/dicomparser/dictionary_table.h"

namespace dicomparser {

bool IsKnownVr(Vr v) {
  switch (v) {
    case vr::AE:
    case vr::AS:
    case vr::AT:
    case vr::CS:
    case vr::DA:
    case vr::DS:
    case vr::DT:
    case vr::FD:
    case vr::FL:
    case vr::IS:
    case vr::LO:
    case vr::LT:
    case vr::OB:
    case vr::OD:
    case vr::OF:
    case vr::OL:
    case vr::OV:
    case vr::OW:
    case vr::PN:
    case vr::SH:
    case vr::SL:
    case vr::SQ:
    case vr::SS:
    case vr::ST:
    case vr::SV:
    case vr::TM:
    case vr::UC:
    case vr::UI:
    case vr::UL:
    case vr::UN:
    case vr::UR:
    case vr::US:
    case vr::UT:
    case vr::UV:
      return true;
    default:
      return false;
  }
}

bool HasLongLength(Vr v) {
  switch (v) {
    case vr::OB:
    case vr::OD:
    case vr::OF:
    case vr::OL:
    case vr::OV:
    case vr::OW:
    case vr::SQ:
    case vr::UC:
    case vr::UN:
    case vr::UR:
    case vr::UT:
    case vr::SV:
    case vr::UV:
      return true;
    default:
      // An unknown VR is taken to have the long length form, like UN.
      return !IsKnownVr(v);
  }
}

bool IsBulkVr(Vr v) {
  switch (v) {
    case vr::OB:
    case vr::OD:
    case vr::OF:
    case vr::OL:
    case vr::OV:
    case vr::OW:
    case vr::UN:
      return true;
    default:
      return !IsKnownVr(v);
  }
}

// The view points into the caller's buffer, which must outlive it.
std::string_view VrName(Vr v, char (&buffer)[3]) {
  if (v == 0) return {};
  buffer[0] = static_cast<char>(v >> 8);
  buffer[1] = static_cast<char>(v & 0xFF);
  buffer[2] = 0;
  return std::string_view(buffer, 2);
}

namespace {

// The table must be sorted by ascending tag.
const DictEntry* Find(const DictEntry* table, unsigned size, std::uint32_t key) {
  const DictEntry* end = table + size;
  const DictEntry* it = std::lower_bound(
      table, end, key, [](const DictEntry& e, std::uint32_t k) { return e.tag < k; });
  return it != end && it->tag == key ? it : nullptr;
}

}  // namespace

Vr ImplicitVr(std::uint32_t tag) {
  const std::uint32_t group = tag >> 16;
  const std::uint32_t element = tag & 0xFFFF;
  // Element 0 is the group length, in odd groups too, so this test comes first.
  if (element == 0) return vr::UL;
  // Odd groups are private; elements 10 to FF hex name their creators.
  if (group & 1) return element >= 0x10 && element <= 0xFF ? vr::LO : vr::UN;
  if ((group & 0xFF00) == 0x6000 && group <= 0x601E) {
    // Overlay groups repeat, so their table is keyed by element alone: 60020010 looks up 0010.
    const DictEntry* e = Find(kOverlayDictionary, kOverlayDictionarySize, element);
    return e ? e->vr : vr::UN;
  }
  const DictEntry* e = Find(kDictionary, kDictionarySize, tag);
  return e ? e->vr : vr::UN;
}

}  // namespace dicomparser
