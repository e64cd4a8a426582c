// A style description read as a tree: nested tags without attributes, one value per leaf.
// The text is parsed with Xerces-C without DTDs or external entities, within bounded size and
// depth; a text that does not parse gives no description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CStyleDescription {
 public:
  struct Node {
    std::string name;
    std::wstring text;  // trimmed text of a leaf
    std::vector<std::unique_ptr<Node>> children;
    const Node* Child(const std::string& n) const;
  };

  static constexpr std::size_t kMaxBytes = 4u << 20;
  static constexpr int kMaxDepth = 32;

  // False (and an empty description) when the bytes do not parse, are too large or nest too
  // deep.
  bool Parse(const std::uint8_t* bytes, std::size_t size);
  const Node* Root() const { return m_root.get(); }
  // The node at a path of tag names separated by "/" from the root element's children.
  const Node* Find(const std::string& path) const;
  // The leaf's text; false when absent.
  bool Value(const std::string& path, std::wstring& out) const;
  // Every leaf path with its text, in document order.
  void Leaves(std::vector<std::pair<std::string, std::wstring>>& out) const;

 private:
  std::unique_ptr<Node> m_root;
};
