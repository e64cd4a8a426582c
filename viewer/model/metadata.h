// The DICOM metadata of one image as the attribute mapping reads it: elements by tag, each a
// node with its text and, for a sequence, its items (each item's children are its elements).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SMetaDataNode {
  std::uint32_t tag = 0;
  std::wstring text;
  // A sequence's items, or an item's elements, by position.
  std::vector<SMetaDataNode> children;

  // True with the node's own text when the node has the tag; otherwise the first success of
  // the elements of the first item, in position order, depth first.
  bool FindValue(std::uint32_t tag, std::wstring& text) const;
  // True and a copy of the element with the tag among the elements of the first item (not
  // deeper); false when the node itself has the tag or nothing matches.
  bool FindNode(std::uint32_t tag, SMetaDataNode& node) const;
  // The same element without a copy; null when there is none.
  const SMetaDataNode* FindChildElement(std::uint32_t tag) const;
};

class CMetaData {
 public:
  virtual ~CMetaData() = default;

  // True when the element exists with a non-empty text.
  bool GetValue(std::uint32_t tag, std::wstring& text) const;
  bool HasElement(std::uint32_t tag) const;
  // True and a copy of the element's node when the element exists.
  bool GetNode(std::uint32_t tag, SMetaDataNode& node) const;
  // The element's node without a copy; null when there is none.
  const SMetaDataNode* FindElement(std::uint32_t tag) const;

  // Adds or replaces a top-level element; answers the stored node.
  SMetaDataNode& SetElement(SMetaDataNode node);
  std::size_t GetElementCount() const { return m_elements.size(); }
  const std::map<std::uint32_t, SMetaDataNode>& Elements() const { return m_elements; }

 private:
  std::map<std::uint32_t, SMetaDataNode> m_elements;
};
