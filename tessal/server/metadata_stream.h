// The metadata stream delivered with every parsed object (object type EOT_META): the
// attributes the metadata configuration asks for, with the items of their sequences, then a
// description of the object's overlay planes. Built in memory from the parsing work item's
// element map and handed on as a metadata memory file.
//
// Viewer stream: the top-level elements one after the other, each (little-endian, no padding)
//   uint32 tag, uint16 child count, uint32 payload length, the children in this same layout,
//   then the value in UTF-8 (no terminator); payload = children bytes + value bytes.
// Server stream: records, each
//   uint32 tag, uint16 listed-tag count, uint16 nested-record count, uint32 payload length,
//   the listed tags (4 bytes each) or the nested records, then the value in UTF-8.
// Counts are taken modulo 65536; a value that cannot be converted to UTF-8 is written empty.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CMetadataConf;

namespace tsl {

struct SElementRecord;
// Parsed elements by tag (group x 65536 + element).
using ElementMap = std::map<std::uint32_t, SElementRecord>;

struct SElementRecord {
  std::wstring value;
  // The items of a sequence, the elements of an item; null for a plain element.
  std::unique_ptr<ElementMap> nested;
};

struct SMetaElement {
  std::uint32_t tag = 0;
  // Characters of the value while the tree is built; its UTF-8 bytes once written.
  std::uint32_t length = 0;
  std::wstring value;
  std::vector<SMetaElement> children;
};

// The value of the element `tag`, or null when the map holds none.
const std::wstring* FindElementValue(const ElementMap& elements, std::uint32_t tag);
// The value of the element `tag`; empty when the map holds none.
const std::wstring& ElementValue(const ElementMap& elements, std::uint32_t tag);

// Appends one element (children first, recursively) in the viewer stream layout.
void WriteMetaElement(SMetaElement& element, std::vector<std::uint8_t>& output);

// The viewer stream: the configured attributes for "GENERAL_TAGS" and for the object's
// modality (0008,0060), then the overlay description of the groups (60xx, in their order).
std::vector<std::uint8_t> BuildMetadataStream(const ElementMap& elements,
                                              const std::vector<std::uint32_t>& overlayGroups,
                                              const CMetadataConf& conf);
// The same with the process-wide metadata configuration (Conf::Metadata).
std::vector<std::uint8_t> BuildMetadataStream(const ElementMap& elements,
                                              const std::vector<std::uint32_t>& overlayGroups);

// The server stream from a flat element map (tag to the parser's text; a sequence's value is
// its items joined by "@", each item's elements as "(gggg,eeee,value)" joined by "\"), from
// the configuration's "GENERAL_TAGS" list alone.
std::vector<std::uint8_t> BuildServerMetadataStream(const ElementMap& elements,
                                                    const std::vector<std::uint32_t>& overlayGroups,
                                                    const CMetadataConf& conf);

// The attribute request handed to the DICOM parser: the general, then the sequence text.
std::wstring MetadataRequestText(const CMetadataConf& conf);

}  // namespace tsl
