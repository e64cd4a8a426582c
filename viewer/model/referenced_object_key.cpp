/*
 * Builds the four-part key under which referenced DICOM headers are kept, orders such keys and
 * merges one header map into another. FromHeader reads each part through Text, and the map finds
 * its entries with operator<, so keys that differ in case alone are one entry.
 */
#include "viewer/model/referenced_object_key.h"

#include "platform/base/text.h"
#include "viewer/model/dicom_file.h"

namespace {

std::wstring Text(CDicomFile& header, std::uint32_t tag) {
  CDicomElement* element = header.FindElement(tag);
  if (!element) return {};
  const std::vector<std::wstring> values = element->GetValues(nullptr);
  if (values.empty()) return {};
  // DICOM pads values to an even length with a space or a null, which the loop below cuts.
  std::wstring text = values.front();
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\0')) text.pop_back();
  return text;
}

}  // namespace

ReferencedObjectKey ReferencedObjectKey::FromHeader(CDicomFile& header) {
  ReferencedObjectKey key(Text(header, 0x00080060), Text(header, 0x0020000E), Text(header, 0x00080016),
                          Text(header, 0x00080018));
  return key.IsComplete() ? key : ReferencedObjectKey();
}

bool ReferencedObjectKey::operator<(const ReferencedObjectKey& other) const {
  for (const auto& [a, b] : {std::pair{&seriesUid, &other.seriesUid}, std::pair{&modality, &other.modality},
                             std::pair{&sopClassUid, &other.sopClassUid},
                             std::pair{&sopInstanceUid, &other.sopInstanceUid}}) {
    const int order = plat::CompareNoCase(*a, *b);
    if (order != 0) return order < 0;
  }
  return false;
}

int CopyHeaderMap(ReferencedHeaderMap& target, const ReferencedHeaderMap& source) {
  int added = 0;
  for (const auto& [key, blob] : source) {
    SHeaderBlob copy;
    copy.bytes = blob.bytes;
    copy.ownsBuffer = !copy.bytes.empty();
    const std::size_t before = target.size();
    // emplace_hint leaves an existing key alone, so only a growth in size counts as added.
    target.emplace_hint(target.end(), key, std::move(copy));
    added += target.size() != before;
  }
  return added;
}
