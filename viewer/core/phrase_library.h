// The phrase library: a tree of report phrases grouped by modality and folder, and the
// visitors that carry out every operation on it.
//
// Nesting: the lexicon holds modalities; modalities and folders hold folders and phrases;
// phrases hold nothing. A node owns its children; a tree is deleted with a DeleteVisitor.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Lexicon {

class Visitor;

class Node {
 public:
  using Attribute = std::pair<std::wstring, std::wstring>;

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  virtual void Accept(Visitor& visitor) = 0;
  // Detaches the node from its parent; the children are not deleted (DeleteVisitor does that).
  virtual ~Node();

  // The first attribute of that name, empty when there is none.
  std::wstring GetAttribute(const std::wstring& name) const;
  // A non-empty value replaces or appends; an empty value removes the attribute.
  void SetAttribute(const std::wstring& name, const std::wstring& value);
  // Takes the node from its current parent and appends it here.
  void AddChild(Node* node);
  void Detach();
  void MoveUp();
  void MoveDown();
  bool IsSelfOrAncestorOf(const Node* node) const;

  Node* GetParent() const { return m_parent; }
  const std::vector<Node*>& GetChildren() const { return m_children; }
  const std::vector<Attribute>& GetAttributes() const { return m_attributes; }

 private:
  Node* m_parent = nullptr;
  std::vector<Node*> m_children;
  std::vector<Attribute> m_attributes;
};

class Lexicon : public Node {
 public:
  void Accept(Visitor& visitor) override;
};

class Modality : public Node {
 public:
  void Accept(Visitor& visitor) override;
};

class Folder : public Node {
 public:
  void Accept(Visitor& visitor) override;
};

class Phrase : public Node {
 public:
  void Accept(Visitor& visitor) override;
  const std::wstring& GetText() const { return m_text; }
  void SetText(const std::wstring& text) { m_text = text; }

 private:
  std::wstring m_text;
};

class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void VisitLexicon(Lexicon& node) { VisitNode(node); }
  virtual void VisitModality(Modality& node) { VisitNode(node); }
  virtual void VisitFolder(Folder& node) { VisitNode(node); }
  virtual void VisitPhrase(Phrase& node) { VisitNode(node); }
  // Visits the children in order (the list as it was when the visit began).
  virtual void VisitNode(Node& node);
};

// ---- visitors

// The tree control the phrase pane shows the library in.
class TreeControl {
 public:
  using Item = std::uintptr_t;  // 0: no item (the root)
  virtual ~TreeControl() = default;
  virtual Item InsertItem(const std::wstring& text, int image, Item parent, Node* data) = 0;
};

class BuildVisitor : public Visitor {
 public:
  BuildVisitor(TreeControl& tree, TreeControl::Item parent) : m_tree(tree), m_stack{parent} {}
  void VisitModality(Modality& node) override { Add(node, 0); }
  void VisitFolder(Folder& node) override { Add(node, 2); }
  void VisitPhrase(Phrase& node) override { Add(node, 4); }
  // The last item added; the first one (the item of the visited node); the last one added
  // directly under the starting item.
  TreeControl::Item GetLast() const { return m_last; }
  TreeControl::Item GetFirst() const { return m_first; }
  TreeControl::Item GetLastTop() const { return m_lastTop; }

 private:
  void Add(Node& node, int image);
  TreeControl& m_tree;
  std::vector<TreeControl::Item> m_stack;
  TreeControl::Item m_last = 0;
  TreeControl::Item m_first = 0;
  TreeControl::Item m_lastTop = 0;
};

class CopyVisitor : public Visitor {
 public:
  explicit CopyVisitor(Node* parent) : m_stack{parent} {}
  void VisitModality(Modality& node) override;
  void VisitFolder(Folder& node) override;
  void VisitPhrase(Phrase& node) override;
  Node* GetCopy() const { return m_copy; }

 private:
  void Copy(Node& source, Node* copy);
  std::vector<Node*> m_stack;
  Node* m_copy = nullptr;
};

class DeleteVisitor : public Visitor {
 public:
  void VisitNode(Node& node) override;
};

class TagVisitor : public Visitor {
 public:
  void VisitLexicon(Lexicon&) override { m_tag = L"lexicon"; }
  void VisitModality(Modality&) override { m_tag = L"modality"; }
  void VisitFolder(Folder&) override { m_tag = L"folder"; }
  void VisitPhrase(Phrase&) override { m_tag = L"phrase"; }
  const std::wstring& GetTag() const { return m_tag; }

 private:
  std::wstring m_tag;
};

class TextVisitor : public Visitor {
 public:
  void VisitModality(Modality&) override {}
  void VisitFolder(Folder&) override {}
  void VisitPhrase(Phrase& node) override { m_text = node.GetText(); }
  const std::wstring& GetText() const { return m_text; }

 private:
  std::wstring m_text;
};

class EditVisitor : public Visitor {
 public:
  explicit EditVisitor(const std::wstring& text) : m_text(text) {}
  void VisitModality(Modality&) override {}
  void VisitFolder(Folder&) override {}
  void VisitPhrase(Phrase& node) override { node.SetText(m_text); }

 private:
  std::wstring m_text;
};

class MenuVisitor : public Visitor {
 public:
  void VisitModality(Modality&) override { m_menu = 2; }
  void VisitFolder(Folder&) override { m_menu = 1; }
  void VisitPhrase(Phrase&) override { m_menu = 0; }
  int GetMenu() const { return m_menu; }

 private:
  int m_menu = -1;
};

// Only folders and phrases can be removed, renamed, moved and copied.
class RemoveVisitor : public Visitor {
 public:
  void VisitModality(Modality&) override {}
  void VisitFolder(Folder&) override { m_result = true; }
  void VisitPhrase(Phrase&) override { m_result = true; }
  bool GetResult() const { return m_result; }

 private:
  bool m_result = false;
};

// The root is not a folder or a modality: neither visitor descends into it.
class DragFolderVisitor : public Visitor {
 public:
  void VisitLexicon(Lexicon&) override {}
  void VisitModality(Modality&) override {}
  void VisitFolder(Folder&) override { m_result = true; }
  void VisitPhrase(Phrase&) override {}
  bool GetResult() const { return m_result; }

 private:
  bool m_result = false;
};

class DragModalityVisitor : public Visitor {
 public:
  void VisitLexicon(Lexicon&) override {}
  void VisitModality(Modality&) override { m_result = true; }
  void VisitFolder(Folder&) override {}
  void VisitPhrase(Phrase&) override {}
  bool GetResult() const { return m_result; }

 private:
  bool m_result = false;
};

// Whether the target it carries can take the visited node.
class DragVisitor : public Visitor {
 public:
  explicit DragVisitor(Node* target) : m_target(target) {}
  void VisitModality(Modality&) override {}
  void VisitFolder(Folder&) override { m_result = TargetTakes(); }
  void VisitPhrase(Phrase&) override { m_result = TargetTakes(); }
  void VisitLexicon(Lexicon&) override {}
  bool GetResult() const { return m_result; }

 private:
  bool TargetTakes() const;
  Node* m_target;
  bool m_result = false;
};

// ---- tree operations

// The item made for the node (for the root: that of its last child); 0 when none was made.
TreeControl::Item BuildItems(Node* node, TreeControl& tree, TreeControl::Item parent);
// A deep copy appended to the new parent; null for a null node.
Node* CopyUnder(Node* node, Node* newParent);
bool CanDrop(Node* dragged, Node* target, bool copy);
std::wstring GetText(Node* node);
std::wstring GetElementName(Node* node);
// Deletes the node and everything under it.
void Delete(Node* node);

}  // namespace Lexicon
