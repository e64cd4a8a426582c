/*
 * Keeps the phrase tree's parent and child links in step and runs the operations on it as
 * visitors. A node's Accept calls the visit method for its kind, and the base visitor forwards
 * that to VisitNode, which goes on into the children. Building and copying keep a stack whose back
 * is the parent for the next node, while deleting works from the leaves up. The free functions at
 * the end wrap one visitor run each and accept a null node.
 */
#include "viewer/core/phrase_library.h"

#include <algorithm>

namespace Lexicon {

// ---- Node

Node::~Node() {
  Detach();
  // Clears the children's back pointers, so that a child outliving this node does not reach into a
  // destroyed list when it is detached later.
  for (Node* child : m_children) child->m_parent = nullptr;
}

std::wstring Node::GetAttribute(const std::wstring& name) const {
  for (const Attribute& attribute : m_attributes)
    if (attribute.first == name) return attribute.second;
  return std::wstring();
}

void Node::SetAttribute(const std::wstring& name, const std::wstring& value) {
  auto it = std::find_if(m_attributes.begin(), m_attributes.end(),
                         [&](const Attribute& a) { return a.first == name; });
  if (it != m_attributes.end()) {
    if (value.empty())
      m_attributes.erase(it);
    else
      it->second = value;
  } else if (!value.empty()) {
    m_attributes.emplace_back(name, value);
  }
}

void Node::AddChild(Node* node) {
  if (!node) return;
  node->Detach();
  node->m_parent = this;
  m_children.push_back(node);
}

void Node::Detach() {
  if (!m_parent) return;
  auto& siblings = m_parent->m_children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  m_parent = nullptr;
}

void Node::MoveUp() {
  if (!m_parent) return;
  auto& siblings = m_parent->m_children;
  auto it = std::find(siblings.begin(), siblings.end(), this);
  if (it == siblings.end() || it == siblings.begin()) return;
  std::iter_swap(it, it - 1);
}

void Node::MoveDown() {
  if (!m_parent) return;
  auto& siblings = m_parent->m_children;
  auto it = std::find(siblings.begin(), siblings.end(), this);
  if (it == siblings.end() || it + 1 == siblings.end()) return;
  std::iter_swap(it, it + 1);
}

bool Node::IsSelfOrAncestorOf(const Node* node) const {
  for (; node; node = node->m_parent)
    if (node == this) return true;
  return false;
}

void Lexicon::Accept(Visitor& visitor) {
  visitor.VisitLexicon(*this);
}
void Modality::Accept(Visitor& visitor) {
  visitor.VisitModality(*this);
}
void Folder::Accept(Visitor& visitor) {
  visitor.VisitFolder(*this);
}
void Phrase::Accept(Visitor& visitor) {
  visitor.VisitPhrase(*this);
}

void Visitor::VisitNode(Node& node) {
  // Works on a copy of the list, because a visitor may delete the children and each deleted child
  // erases itself from the node's own list.
  const std::vector<Node*> children = node.GetChildren();
  for (Node* child : children) child->Accept(*this);
}

// ---- visitors

void BuildVisitor::Add(Node& node, int image) {
  const TreeControl::Item item = m_tree.InsertItem(node.GetAttribute(L"name"), image,
                                                   m_stack.back(), &node);
  m_last = item;
  if (!m_first) m_first = item;
  // A stack of one holds just the starting item. With CT holding a folder, followed by MR, CT and
  // MR are recorded here but the folder, added at depth two, is not.
  if (m_stack.size() == 1) m_lastTop = item;
  m_stack.push_back(item);
  VisitNode(node);
  m_stack.pop_back();
}

void CopyVisitor::Copy(Node& source, Node* copy) {
  for (const Node::Attribute& attribute : source.GetAttributes())
    copy->SetAttribute(attribute.first, attribute.second);
  // Taken before the copy is attached: if the copy goes under the source itself, it must not turn
  // up among the children to be copied.
  const std::vector<Node*> children = source.GetChildren();
  if (m_stack.back()) m_stack.back()->AddChild(copy);
  if (!m_copy) m_copy = copy;
  m_stack.push_back(copy);
  for (Node* child : children) child->Accept(*this);
  m_stack.pop_back();
}

void CopyVisitor::VisitModality(Modality& node) {
  Copy(node, new Modality);
}

void CopyVisitor::VisitFolder(Folder& node) {
  Copy(node, new Folder);
}

void CopyVisitor::VisitPhrase(Phrase& node) {
  Phrase* copy = new Phrase;
  copy->SetText(node.GetText());
  Copy(node, copy);
}

void DeleteVisitor::VisitNode(Node& node) {
  // Children go first, since the node's list is needed to reach them. The qualified call runs the
  // base walk instead of this override.
  Visitor::VisitNode(node);
  delete &node;
}

bool DragVisitor::TargetTakes() const {
  if (!m_target) return false;
  DragFolderVisitor folder;
  m_target->Accept(folder);
  if (folder.GetResult()) return true;
  DragModalityVisitor modality;
  m_target->Accept(modality);
  return modality.GetResult();
}

// ---- tree operations

TreeControl::Item BuildItems(Node* node, TreeControl& tree, TreeControl::Item parent) {
  if (!node) return 0;
  BuildVisitor visitor(tree, parent);
  node->Accept(visitor);
  // The root has no item of its own: the answer is the item of its last child.
  if (dynamic_cast<Lexicon*>(node)) return visitor.GetLastTop();
  return visitor.GetFirst();
}

Node* CopyUnder(Node* node, Node* newParent) {
  if (!node) return nullptr;
  // Copied apart and attached at the end, so that a copy into the node's own subtree ends.
  CopyVisitor visitor(nullptr);
  node->Accept(visitor);
  Node* copy = visitor.GetCopy();
  if (copy && newParent) newParent->AddChild(copy);
  return copy;
}

bool CanDrop(Node* dragged, Node* target, bool copy) {
  // A node cannot go onto itself or below itself. Moving it to the parent it already has is
  // refused as pointless, but copying it there is allowed. A null target ends up refused in
  // TargetTakes.
  if (!dragged || dragged == target) return false;
  if (dragged->IsSelfOrAncestorOf(target)) return false;
  if (!copy && dragged->GetParent() == target) return false;
  DragVisitor visitor(target);
  dragged->Accept(visitor);
  return visitor.GetResult();
}

std::wstring GetText(Node* node) {
  if (!node) return std::wstring();
  TextVisitor visitor;
  node->Accept(visitor);
  return visitor.GetText();
}

std::wstring GetElementName(Node* node) {
  if (!node) return std::wstring();
  TagVisitor visitor;
  node->Accept(visitor);
  return visitor.GetTag();
}

void Delete(Node* node) {
  if (!node) return;
  DeleteVisitor visitor;
  node->Accept(visitor);
}

}  // namespace Lexicon
