/*
 * Turns a CTN object into a tree of display nodes. The entry function takes the CTN lock, repairs
 * the object's character set data and then lets Walk go through the elements, calling itself for
 * the items of sequences. Value picks the source of each text: the model, the decoded raw bytes or
 * CTN's own text. The repairs must come before the walk, because the walk decodes with the
 * character set they leave behind.
 */
#include "viewer/dicom/header_tree.h"

#include "platform/base/text.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/text_charsets.h"

namespace {

// Indexed by the record's numeric VR code, so the order must match CTN's codes; Walk's limit of 32
// is the number of entries here and has to change with it.
const wchar_t* const kVrNames[] = {L"AE", L"AS", L"AT", L"CS", L"DA", L"DD", L"DS", L"FD", L"FL", L"IS", L"LO",
                                   L"LT", L"OT", L"OF", L"SH", L"SL", L"SQ", L"SS", L"ST", L"TM", L"UI", L"UL",
                                   L"UN", L"US", L"RT", L"CT", L"PN", L"OB", L"OW", L"DT", L"DL", L"UT"};

struct SContext {
  std::wstring characterSet;
  // Borrowed from the caller, and left null when the object names no character set.
  const std::map<std::uint32_t, std::wstring>* modelTexts = nullptr;
  unsigned long options = 0;
};

bool IsTextVr(int vr) {
  return vr == VR_LO || vr == VR_LT || vr == VR_SH || vr == VR_ST || vr == VR_PN || vr == VR_UT;
}

std::wstring CtnText(CtnObject* object, const SDicomElementRecord& r) {
  std::string text;
  if (!DicomGetValueText(object, r.tag, &text, nullptr)) return L"";
  // CTN gives this placeholder for a value it does not format; the raw bytes are shown instead,
  // cut to the element's length.
  if (text == "<Unimplemented>") {
    SDicomRawValue raw;
    bool complete = false;
    DicomGetRaw(&raw, object, r.tag, &complete);
    text.assign(raw.bytes.begin(), raw.bytes.end());
    if (text.size() > r.length) text.resize(r.length);
  }
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  std::wstring wide;
  // UTF-8 is tried first because its check can fail, whereas the ANSI conversion is the last
  // resort.
  if (!plat::TryUtf8ToWide(text, wide)) wide = plat::AnsiToWide(text);
  while (!wide.empty() && (wide.back() == L' ' || wide.back() == L'\n')) wide.pop_back();
  return wide;
}

std::wstring Value(CtnObject* object, const SDicomElementRecord& r, const SContext& c) {
  if (!c.characterSet.empty() && r.length > 0 && IsTextVr(r.vr)) {
    if (c.modelTexts) {
      const auto it = c.modelTexts->find(r.tag);
      if (it != c.modelTexts->end()) return it->second;
    }
    // A failure while reading or decoding must not lose the whole tree, so the element falls back
    // to CTN's text.
    try {
      SDicomRawValue raw;
      bool complete = false;
      DicomGetRaw(&raw, object, r.tag, &complete);
      std::string bytes(raw.bytes.begin(), raw.bytes.end());
      while (!bytes.empty() && (bytes.back() == 0 || bytes.back() == ' ')) bytes.pop_back();
      CDicomCharset charset(plat::WideToUtf8(c.characterSet));
      return DicomDecodeText(charset, bytes, r.vr);
    } catch (...) {
      return CtnText(object, r);
    }
  }
  if (r.vr == VR_FD || r.vr == VR_FL) {
    // This one tag has a fixed order argument; the other floating point elements use the caller's
    // options.
    const unsigned long order = r.tag == DcmTag(0x0018, 0x9087) ? 6 : c.options;
    std::wstring out;
    for (double d : DicomGetDoubles(object, r.tag, order)) {
      wchar_t piece[64];
      // Values are joined with a backslash, DICOM's separator, and %g keeps six significant
      // digits: 1.5 and 2 give "1.5\2", while 1234567 gives "1.23457e+06".
      std::swprintf(piece, 64, L"%g", d);
      out += (out.empty() ? L"" : L"\\") + std::wstring(piece);
    }
    return out;
  }
  return CtnText(object, r);
}

// Adds the nodes of the object's elements below the parent; false when none was added.
bool Walk(CtnObject* object, SHeaderTreeNode& parent, const SContext& c) {
  bool added = false;
  for (const SDicomElementRecord& r : DicomListElements(object)) {
    const std::uint16_t group = static_cast<std::uint16_t>(r.tag >> 16);
    if (group == 0x0002 || (r.tag & 0xFFFF) == 0 || group == 0x7FE0) continue;
    auto node = std::make_unique<SHeaderTreeNode>();
    node->tag = r.tag;
    node->vr = r.vr >= 0 && r.vr < 32 ? kVrNames[r.vr] : L"";
    if (group & 1) {
      node->description = L"Private Tag";
    } else {
      node->description = GetTagDescription(r.tag);
      if (node->description.empty()) node->description = L"Unknown Tag";
    }
    // The raw parent pointer stays good because nodes live on the heap: moving the unique_ptr or
    // growing the children vector does not move the node itself.
    node->parent = &parent;
    if (r.vr == VR_SQ) {
      for (CtnObject* item : SequenceItems(object, r.tag)) {
        if (DicomListElements(item).empty()) break;  // an empty item ends the sequence's walk
        auto itemNode = std::make_unique<SHeaderTreeNode>();
        itemNode->tag = 0xFFFEE000u;
        itemNode->vr = L"SI";
        itemNode->description = L"Item";
        itemNode->parent = node.get();
        // An item with nothing but skipped elements, such as a group length, gets no node; the
        // sequence's own node is added even when it has no children.
        if (Walk(item, *itemNode, c)) node->children.push_back(std::move(itemNode));
      }
    } else {
      node->value = Value(object, r, c);
    }
    parent.children.push_back(std::move(node));
    added = true;
  }
  return added;
}

}  // namespace

std::unique_ptr<SHeaderTreeNode> BuildHeaderTreeFromObject(
    CtnObject* object, unsigned long options, const std::map<std::uint32_t, std::wstring>* modelTexts) {
  if (!object || !*object) return nullptr;
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  DicomFixMultiByteCharacterSets(object);
  SContext c;
  c.options = options;
  c.characterSet = DicomGetSpecificCharacterSet(object);
  // "ISO_IR 149" contains 149 without the ISO 2022 form and is repaired here, whereas "ISO 2022 IR
  // 149" is left alone. The set is read again since the repair may have changed it.
  if (c.characterSet.find(L"149") != std::wstring::npos &&
      c.characterSet.find(L"ISO 2022 IR 149") == std::wstring::npos) {
    DicomFixKoreanCharacterSet(object);
    c.characterSet = DicomGetSpecificCharacterSet(object);
  }
  if (c.characterSet.find(L"165") != std::wstring::npos)
    DicomStripEscapesForIr165(object, plat::WideToAnsi(c.characterSet));
  if (!c.characterSet.empty()) c.modelTexts = modelTexts;
  auto root = std::make_unique<SHeaderTreeNode>();
  // The result is not needed: an object without elements to show still yields a root, so null
  // means only that there was no object.
  Walk(object, *root, c);
  return root;
}
