/*
 * Turns a map of parsed elements into one of two binary streams. The viewer path first collects a
 * tree of SMetaElement from the configured tag lists, adds the overlay elements and then
 * serialises the tree depth first. The server path builds no such tree: it appends records to byte
 * buffers and parses sequences out of flat text. Both put the overlay planes last and share the
 * helpers for lookup, UTF-8 conversion and little-endian output. Nothing is remembered between
 * calls.
 */
#include "tessal/server/metadata_stream.h"

#include <set>

#include "platform/base/text.h"
#include "tessal/base/text_helpers.h"
#include "tessal/server/metadata_config.h"
#include "tessal/server/tessal_config.h"
#include "tessal/server/token_text.h"

namespace tsl {

const std::wstring* FindElementValue(const ElementMap& elements, std::uint32_t tag) {
  auto it = elements.find(tag);
  return it == elements.end() ? nullptr : &it->second.value;
}

// The result refers to the string inside the map or to a static empty one, so it stays valid after
// the call, but only while the map entry does.
const std::wstring& ElementValue(const ElementMap& elements, std::uint32_t tag) {
  static const std::wstring empty;
  const std::wstring* value = FindElementValue(elements, tag);
  return value ? *value : empty;
}

namespace {

constexpr std::uint32_t kModalityTag = 0x00080060;
constexpr std::uint32_t kOverlayListTag = 0x33330003;
constexpr std::uint32_t kEmbeddedOverlayTag = 0x33010160;
// Items of a server sequence are numbered upwards from this base: the first gets the tag
// 0xFFFF0001, the second 0xFFFF0002.
constexpr std::uint32_t kItemTagBase = 0xFFFF0000;
// Overlay elements copied when not empty, in the order they are described.
constexpr std::uint16_t kOverlayTextElements[] = {0x1500, 0x0022, 0x0040, 0x0045,
                                                  0x1301, 0x1302, 0x1303};

// A failed conversion gives an empty string. Callers take their lengths from this result, so the
// length in a header still agrees with the bytes that follow it.
std::string Utf8(const std::wstring& value) {
  std::string out;
  if (!plat::TryWideToUtf8(value, out)) out.clear();
  return out;
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

std::int32_t NumberOf(const ElementMap& elements, std::uint32_t tag) {
  return token_text::ReadInt(ElementValue(elements, tag));
}

std::uint32_t Tag(std::uint32_t group, std::uint16_t element) {
  return (group << 16) | element;
}

SMetaElement Element(std::uint32_t tag, std::wstring value) {
  SMetaElement e;
  e.tag = tag;
  // The size must be read before the move on the next line takes the string away. It counts wide
  // characters; WriteMetaElement later replaces it with the UTF-8 byte count.
  e.length = static_cast<std::uint32_t>(value.size());
  e.value = std::move(value);
  return e;
}

// Step 4 of the build: the elements of a tag set found in a map, sequences with their items.
void AppendFromSet(const std::set<std::uint32_t>& tags, const ElementMap& elements,
                   const CMetadataConf& conf, std::vector<SMetaElement>& out) {
  for (std::uint32_t tag : tags) {
    auto it = elements.find(tag);
    if (it == elements.end()) continue;
    SMetaElement e = Element(tag, it->second.value);
    if (it->second.nested && !it->second.nested->empty()) {
      // Three levels are walked here: the sequence, its items and the elements of each item. The
      // tags wanted inside the items are looked up by the sequence's tag; without an entry there,
      // the items are still written, but with no elements below them. The recursive call treats a
      // sequence inside an item in the same way.
      std::set<std::uint32_t> itemTags;
      auto items = conf.m_mapSequenceItems.find(tag);
      if (items != conf.m_mapSequenceItems.end())
        itemTags.insert(items->second.begin(), items->second.end());
      for (const auto& [itemTag, item] : *it->second.nested) {
        SMetaElement child = Element(itemTag, item.value);
        if (item.nested) AppendFromSet(itemTags, *item.nested, conf, child.children);
        e.children.push_back(std::move(child));
      }
    }
    out.push_back(std::move(e));
  }
}

void DescribeOverlays(const ElementMap& elements, const std::vector<std::uint32_t>& groups,
                      std::vector<SMetaElement>& out) {
  std::wstring described;
  bool embedded = false;
  for (std::uint32_t g : groups) {
    const std::int32_t bitsAllocated = NumberOf(elements, Tag(g, 0x0100));
    if (bitsAllocated == 0) continue;
    const std::int32_t bitPosition = NumberOf(elements, Tag(g, 0x0102));
    out.push_back(Element(Tag(g, 0x0100), std::to_wstring(bitsAllocated)));
    out.push_back(Element(Tag(g, 0x0102), std::to_wstring(bitPosition)));
    if (bitsAllocated > 1 || bitPosition > 0) embedded = true;
    out.push_back(Element(Tag(g, 0x0010), std::to_wstring(NumberOf(elements, Tag(g, 0x0010)))));
    out.push_back(Element(Tag(g, 0x0011), std::to_wstring(NumberOf(elements, Tag(g, 0x0011)))));
    std::vector<std::wstring> origin;
    // The two numbers are written in reverse order and joined by a comma: 5\9 becomes 9,5. With
    // any other number of parts the element is left out.
    tsl_parse_string2vector(ElementValue(elements, Tag(g, 0x0050)).c_str(), L"\\", origin);
    if (origin.size() == 2) {
      out.push_back(Element(Tag(g, 0x0050), std::to_wstring(token_text::ReadInt(origin[1])) + L"," +
                                                std::to_wstring(token_text::ReadInt(origin[0]))));
    }
    for (std::uint16_t element : kOverlayTextElements) {
      const std::wstring& value = ElementValue(elements, Tag(g, element));
      if (!value.empty()) out.push_back(Element(Tag(g, element), value));
    }
    for (std::uint16_t element : {std::uint16_t{0x3001}, std::uint16_t{0x3002}}) {
      const std::int32_t value = NumberOf(elements, Tag(g, element));
      if (value != 0) out.push_back(Element(Tag(g, element), std::to_wstring(value)));
    }
    for (std::uint16_t element : {std::uint16_t{0x0051}, std::uint16_t{0x0015}}) {
      const std::wstring* value = FindElementValue(elements, Tag(g, element));
      out.push_back(
          Element(Tag(g, element), std::to_wstring(value ? token_text::ReadInt(*value) : 1)));
    }
    // Group numbers are listed in decimal, so the groups 0x6000 and 0x6002 give 24576;24578; as
    // text. An empty list also tells the code after the loop that no group was described.
    described += std::to_wstring(static_cast<std::int32_t>(g)) + L";";
  }
  if (described.empty()) return;
  out.push_back(Element(kOverlayListTag, described));
  if (embedded) out.push_back(Element(kEmbeddedOverlayTag, L"1"));
}

// One server record: the header, the payload (listed tags or nested records), the value.
void AppendRecord(std::vector<std::uint8_t>& out, std::uint32_t tag, std::size_t listed,
                  std::size_t nested, const std::vector<std::uint8_t>& payload,
                  const std::wstring& value) {
  // The text is converted first because the length field counts bytes, payload and text together.
  // The two counts are stored without a check against the payload, so the caller must pass numbers
  // that match the records or tags it put there.
  const std::string text = Utf8(value);
  Put32(out, tag);
  Put16(out, static_cast<std::uint32_t>(listed & 0xFFFF));
  Put16(out, static_cast<std::uint32_t>(nested & 0xFFFF));
  Put32(out, static_cast<std::uint32_t>(payload.size() + text.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), text.begin(), text.end());
}

void AppendPlainRecord(std::vector<std::uint8_t>& out, std::uint32_t tag,
                       const std::wstring& value) {
  AppendRecord(out, tag, 0, 0, {}, value);
}

// A sequence's items as records, then the sequence's record listing them.
void AppendServerSequence(std::vector<std::uint8_t>& out, std::uint32_t tag,
                          const std::wstring& value) {
  std::vector<std::wstring> items;
  tsl_parse_string2vector(value.c_str(), L"@", items);
  if (items.empty()) return;
  std::vector<std::uint8_t> itemTags;
  // Numbering starts again for each sequence, so item tags repeat within the stream and belong to
  // the sequence record that follows them.
  std::uint32_t k = 0;
  for (const std::wstring& item : items) {
    ++k;
    std::vector<std::wstring> texts;
    tsl_parse_string2vector(item.c_str(), L"\\", texts);
    std::vector<std::uint8_t> records;
    std::size_t count = 0;
    for (const std::wstring& text : texts) {
      // The text (0008,0100,ABC) splits into 0008, 0100 and ABC, which gives the tag 0x00080100
      // with the value ABC. A text without an opening bracket or with fewer than three pieces is
      // skipped and not counted.
      const std::size_t open = text.rfind(L'(');
      if (open == std::wstring::npos) continue;
      std::vector<std::wstring> pieces;
      tsl_parse_string2vector(text.c_str() + open + 1, L",);", pieces);
      if (pieces.size() < 3) continue;
      const auto element = static_cast<std::uint32_t>(htoi(L"0x" + pieces[0] + pieces[1]));
      AppendPlainRecord(records, element, pieces[2]);
      ++count;
    }
    // An item without a single usable element still gets a record, with a count of 0, so that
    // itemTags holds one tag for each entry counted by items.size() below.
    AppendRecord(out, kItemTagBase + k, 0, count, records, std::wstring());
    Put32(itemTags, kItemTagBase + k);
  }
  AppendRecord(out, tag, items.size(), 0, itemTags, std::wstring());
}

// Differs from DescribeOverlays in more than layout: the bit position is not written, only more
// than one allocated bit sets the embedded mark, the origin is split at a comma, and an empty text
// for 0x0051 or 0x0015 counts as missing and gives 1. The elements of a group are nested in one
// record for that group.
void DescribeServerOverlays(const ElementMap& elements, const std::vector<std::uint32_t>& groups,
                            std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> described;
  std::size_t describedCount = 0;
  bool embedded = false;
  for (std::uint32_t g : groups) {
    const std::int32_t bitsAllocated = NumberOf(elements, Tag(g, 0x0100));
    if (bitsAllocated > 1) embedded = true;
    if (bitsAllocated == 0) continue;
    std::vector<std::uint8_t> records;
    std::size_t count = 0;
    auto add = [&](std::uint16_t element, const std::wstring& value) {
      AppendPlainRecord(records, Tag(g, element), value);
      ++count;
    };
    add(0x0100, std::to_wstring(bitsAllocated));
    add(0x0010, std::to_wstring(NumberOf(elements, Tag(g, 0x0010))));
    add(0x0011, std::to_wstring(NumberOf(elements, Tag(g, 0x0011))));
    std::vector<std::wstring> origin;
    tsl_parse_string2vector(ElementValue(elements, Tag(g, 0x0050)).c_str(), L",", origin);
    if (origin.size() == 2) {
      add(0x0050, std::to_wstring(token_text::ReadInt(origin[1])) + L"," +
                      std::to_wstring(token_text::ReadInt(origin[0])));
    }
    for (std::uint16_t element : kOverlayTextElements) {
      const std::wstring& value = ElementValue(elements, Tag(g, element));
      if (!value.empty()) add(element, value);
    }
    for (std::uint16_t element : {std::uint16_t{0x3001}, std::uint16_t{0x3002}}) {
      const std::int32_t value = NumberOf(elements, Tag(g, element));
      if (value != 0) add(element, std::to_wstring(value));
    }
    for (std::uint16_t element : {std::uint16_t{0x0051}, std::uint16_t{0x0015}}) {
      const std::wstring& value = ElementValue(elements, Tag(g, element));
      add(element, std::to_wstring(value.empty() ? 1 : token_text::ReadInt(value)));
    }
    // The record's tag is the bare group number, such as 0x00006000, not shifted as in Tag. The
    // same number goes into the list, which ties the two together.
    AppendRecord(out, g, 0, count, records, std::wstring());
    Put32(described, g);
    ++describedCount;
  }
  if (describedCount == 0) return;
  AppendRecord(out, kOverlayListTag, describedCount, 0, described, std::wstring());
  if (embedded) AppendPlainRecord(out, kEmbeddedOverlayTag, L"1");
}

}  // namespace

// Children go into a separate buffer first, because the header in front of them carries their
// total length. A header takes 10 bytes, so a child with the value AB takes 12, and a parent with
// an empty value and just that child has a payload length of 12. The element is not const because
// its length is updated here.
void WriteMetaElement(SMetaElement& element, std::vector<std::uint8_t>& output) {
  const std::string value = Utf8(element.value);
  element.length = static_cast<std::uint32_t>(value.size());
  std::vector<std::uint8_t> payload;
  for (SMetaElement& child : element.children) WriteMetaElement(child, payload);
  payload.insert(payload.end(), value.begin(), value.end());
  Put32(output, element.tag);
  Put16(output, static_cast<std::uint32_t>(element.children.size() & 0xFFFF));
  Put32(output, static_cast<std::uint32_t>(payload.size()));
  output.insert(output.end(), payload.begin(), payload.end());
}

std::vector<std::uint8_t> BuildMetadataStream(const ElementMap& elements,
                                              const std::vector<std::uint32_t>& overlayGroups,
                                              const CMetadataConf& conf) {
  const std::wstring& modality = ElementValue(elements, kModalityTag);
  std::vector<SMetaElement> top;
  // The set removes repeats within one list and sorts its tags. Each matching list has its own
  // set, so a tag asked for by both the general and the modality list is written twice.
  for (const auto& [name, requests] : conf.m_mapTagRequests) {
    if (name != CMetadataConf::kGeneralTags && name != modality) continue;
    std::set<std::uint32_t> tags;
    for (const CMetadataConf::STagRequest& r : requests) tags.insert(r.tag);
    AppendFromSet(tags, elements, conf, top);
  }
  DescribeOverlays(elements, overlayGroups, top);
  std::vector<std::uint8_t> out;
  for (SMetaElement& e : top) WriteMetaElement(e, out);
  return out;
}

std::vector<std::uint8_t> BuildMetadataStream(const ElementMap& elements,
                                              const std::vector<std::uint32_t>& overlayGroups) {
  return BuildMetadataStream(elements, overlayGroups, Conf::Metadata);
}

std::vector<std::uint8_t> BuildServerMetadataStream(const ElementMap& elements,
                                                    const std::vector<std::uint32_t>& overlayGroups,
                                                    const CMetadataConf& conf) {
  std::vector<std::uint8_t> out;
  auto general = conf.m_mapTagRequests.find(CMetadataConf::kGeneralTags);
  if (general != conf.m_mapTagRequests.end()) {
    // Requests are followed in the list's own order, with no removal of repeats here. An empty
    // value leaves no record, whereas the viewer stream keeps an element that is present but
    // empty.
    for (const CMetadataConf::STagRequest& r : general->second) {
      const std::wstring& value = ElementValue(elements, r.tag);
      if (value.empty()) continue;
      if (r.kind == CMetadataConf::TAG_SEQUENCE)
        AppendServerSequence(out, r.tag, value);
      else
        AppendPlainRecord(out, r.tag, value);
    }
  }
  DescribeServerOverlays(elements, overlayGroups, out);
  return out;
}

std::wstring MetadataRequestText(const CMetadataConf& conf) {
  return conf.GetRequestText();
}

}  // namespace tsl
