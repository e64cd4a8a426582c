/*
 * Stores an image's top-level elements in a map by tag and searches nested sequences through their
 * nodes. Lookups share the pointer-returning finders, and the copying variants build on them.
 */
#include "viewer/model/metadata.h"

#include <utility>

bool SMetaDataNode::FindValue(std::uint32_t wanted, std::wstring& out) const {
  if (tag == wanted) {
    out = text;
    return true;
  }
  if (children.empty()) return false;
  // Only the first item is searched, at each level of the recursion; out stays untouched when
  // nothing matches.
  for (const SMetaDataNode& element : children.front().children)
    if (element.FindValue(wanted, out)) return true;
  return false;
}

const SMetaDataNode* SMetaDataNode::FindChildElement(std::uint32_t wanted) const {
  if (tag == wanted || children.empty()) return nullptr;
  for (const SMetaDataNode& element : children.front().children)
    if (element.tag == wanted) return &element;
  return nullptr;
}

bool SMetaDataNode::FindNode(std::uint32_t wanted, SMetaDataNode& node) const {
  const SMetaDataNode* found = FindChildElement(wanted);
  if (!found) return false;
  node = *found;
  return true;
}

const SMetaDataNode* CMetaData::FindElement(std::uint32_t tag) const {
  const auto it = m_elements.find(tag);
  return it == m_elements.end() ? nullptr : &it->second;
}

bool CMetaData::GetValue(std::uint32_t tag, std::wstring& text) const {
  const SMetaDataNode* node = FindElement(tag);
  // An element with empty text fails here, though HasElement reports it and FindValue on its node
  // would succeed.
  if (!node || node->text.empty()) return false;
  text = node->text;
  return true;
}

bool CMetaData::HasElement(std::uint32_t tag) const {
  return FindElement(tag) != nullptr;
}

bool CMetaData::GetNode(std::uint32_t tag, SMetaDataNode& node) const {
  const SMetaDataNode* found = FindElement(tag);
  if (!found) return false;
  node = *found;
  return true;
}

SMetaDataNode& CMetaData::SetElement(SMetaDataNode node) {
  const std::uint32_t tag = node.tag;
  // Creates an empty node for a new tag, then overwrites it. The returned reference survives later
  // insertions of other tags, as std::map does not move its entries.
  SMetaDataNode& stored = m_elements[tag];
  stored = std::move(node);
  return stored;
}
