/*
 * Exercises the phrase tree's node operations, its visitors, subtree copying and the filling of a
 * tree control, against one small library that the fixture rebuilds before each test. TearDown
 * releases the library through the root alone, so a test that unlinks a node has to delete that
 * node itself, while a moved node stays reachable through its new parent. Item building runs
 * against an in-memory control that records what was inserted, so ids, images and parents can be
 * compared without a window.
 */
#include "viewer/core/phrase_library.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace Lexicon;

// CT > Chest > {Stable, Sub > Deep}; CT > Free; MR
class PhraseLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = new ::Lexicon::Lexicon;
    ct = Add(new Modality, root, L"CT");
    chest = Add(new Folder, ct, L"Chest");
    // Add returns the same pointer it was given, typed as Node*, so this cast back to Phrase is
    // valid; SetText and GetText need the derived type.
    stable = static_cast<Phrase*>(Add(new Phrase, chest, L"Stable"));
    stable->SetText(L"No change.");
    sub = Add(new Folder, chest, L"Sub");
    deep = Add(new Phrase, sub, L"Deep");
    loose = Add(new Phrase, ct, L"Free");
    mr = Add(new Modality, root, L"MR");
  }
  void TearDown() override { Delete(root); }
  static Node* Add(Node* node, Node* parent, const wchar_t* name) {
    node->SetAttribute(L"name", name);
    parent->AddChild(node);
    return node;
  }

  Node* root;
  Node* ct;
  Node* chest;
  Phrase* stable;
  Node* sub;
  Node* deep;
  Node* loose;
  Node* mr;
};

TEST_F(PhraseLibraryTest, Attributes) {
  Phrase p;
  p.SetAttribute(L"name", L"a");
  p.SetAttribute(L"extra", L"");  // ignored
  p.SetAttribute(L"id", L"7");
  p.SetAttribute(L"name", L"b");  // replaced in place
  // Four calls leave two entries: the empty "extra" adds nothing, and the second "name" overwrites
  // slot 0 instead of appending after "id".
  ASSERT_EQ(2u, p.GetAttributes().size());
  EXPECT_EQ(L"name", p.GetAttributes()[0].first);
  EXPECT_EQ(L"b", p.GetAttribute(L"name"));
  // Names are case-sensitive, and a missing attribute reads as empty text, the same answer as for
  // a removed one.
  EXPECT_EQ(L"", p.GetAttribute(L"Name"));
  p.SetAttribute(L"name", L"");  // removed
  ASSERT_EQ(1u, p.GetAttributes().size());
  EXPECT_EQ(L"", p.GetAttribute(L"name"));
}

TEST_F(PhraseLibraryTest, AddChildMovesAndMoveUpDownStopAtTheEnds) {
  // The phrase still hangs under CT here and is not detached first; AddChild has to unlink it,
  // which takes CT from two children to one.
  mr->AddChild(loose);
  EXPECT_EQ(mr, loose->GetParent());
  EXPECT_EQ(1u, ct->GetChildren().size());

  chest->GetChildren().front()->MoveUp();  // first: nothing
  EXPECT_EQ(stable, chest->GetChildren()[0]);
  sub->MoveDown();  // last: nothing
  EXPECT_EQ(sub, chest->GetChildren()[1]);
  sub->MoveUp();
  EXPECT_EQ((std::vector<Node*>{sub, stable}), chest->GetChildren());
  sub->MoveDown();
  EXPECT_EQ((std::vector<Node*>{stable, sub}), chest->GetChildren());
  root->MoveUp();  // no parent: nothing

  deep->Detach();
  EXPECT_EQ(nullptr, deep->GetParent());
  EXPECT_TRUE(sub->GetChildren().empty());
  // Once detached, this node is out of reach of the root that TearDown deletes.
  Delete(deep);
}

TEST_F(PhraseLibraryTest, CanDrop) {
  // Dropping onto the present parent is the one pairing tried both ways: Chest onto CT is refused
  // as a move but accepted as a copy.
  struct Case {
    const char* what;
    Node* dragged;
    Node* target;
    bool copy;
    bool expected;
  } cases[] = {
      {"folder onto its own child folder", chest, sub, false, false},
      {"folder onto itself", chest, chest, true, false},
      {"folder onto its parent, move", chest, ct, false, false},
      {"folder onto its parent, copy", chest, ct, true, true},
      {"folder onto another modality", chest, mr, false, true},
      {"phrase onto a folder", loose, sub, false, true},
      {"phrase onto a phrase", loose, stable, true, false},
      {"phrase onto the root", loose, root, true, false},
      {"modality onto a modality", ct, mr, true, false},
      {"nothing", nullptr, mr, true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, CanDrop(c.dragged, c.target, c.copy)) << c.what;
}

TEST_F(PhraseLibraryTest, KindVisitors) {
  struct Case {
    Node* node;
    const wchar_t* tag;
    int menu;
    bool removable;
  } cases[] = {
      {ct, L"modality", 2, false},
      {chest, L"folder", 1, true},
      {stable, L"phrase", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tag, GetElementName(c.node));
    MenuVisitor menu;
    c.node->Accept(menu);
    EXPECT_EQ(c.menu, menu.GetMenu()) << c.tag;
    RemoveVisitor remove;
    c.node->Accept(remove);
    EXPECT_EQ(c.removable, remove.GetResult()) << c.tag;
  }
  EXPECT_EQ(L"lexicon", GetElementName(root));
  EXPECT_EQ(L"No change.", GetText(stable));
  EXPECT_EQ(L"", GetText(chest));  // not descended into
  EditVisitor edit(L"edited");
  // The visitor changes just the node that accepts it, so the phrase two levels below CT keeps its
  // text until it is visited directly.
  ct->Accept(edit);
  EXPECT_EQ(L"No change.", stable->GetText());
  stable->Accept(edit);
  EXPECT_EQ(L"edited", stable->GetText());
}

TEST_F(PhraseLibraryTest, CopyUnderCopiesTheSubtree) {
  // A second attribute makes the later comparison cover the whole list and not the name alone.
  stable->SetAttribute(L"id", L"1");
  Node* copy = CopyUnder(chest, mr);
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(chest, copy);
  EXPECT_EQ(mr, copy->GetParent());
  EXPECT_EQ(L"Chest", copy->GetAttribute(L"name"));
  ASSERT_EQ(2u, copy->GetChildren().size());
  Node* phrase = copy->GetChildren()[0];
  EXPECT_EQ(L"phrase", GetElementName(phrase));
  EXPECT_EQ(stable->GetAttributes(), phrase->GetAttributes());
  EXPECT_EQ(L"No change.", GetText(phrase));
  ASSERT_EQ(1u, copy->GetChildren()[1]->GetChildren().size());
  EXPECT_EQ(L"Deep", copy->GetChildren()[1]->GetChildren()[0]->GetAttribute(L"name"));

  // A copy into its own subtree terminates: the children are those of before the copy.
  Node* self = CopyUnder(chest, chest);
  // Two means Stable and Sub: the new copy does not contain itself.
  EXPECT_EQ(2u, self->GetChildren().size());
  Node* intoChild = CopyUnder(chest, sub);
  EXPECT_EQ(sub, intoChild->GetParent());
  EXPECT_EQ(nullptr, CopyUnder(nullptr, mr));
}

// Hands out ids counting up from 101, so a test can predict them from the insertion order, and 0
// stays free to mean no item.
class FakeTree : public TreeControl {
 public:
  Item InsertItem(const std::wstring& text, int image, Item parent, Node* data) override {
    const Item item = ++next;
    items[item] = {text, image, parent, data};
    return item;
  }
  struct Entry {
    std::wstring text;
    int image;
    Item parent;
    Node* data;
  };
  Item next = 100;
  std::map<Item, Entry> items;
};

TEST_F(PhraseLibraryTest, BuildItemsAddsOneItemPerNode) {
  FakeTree tree;
  const TreeControl::Item last = BuildItems(root, tree, 0);
  ASSERT_EQ(7u, tree.items.size());  // no item for the root
  const auto& ctItem = tree.items.at(101);
  EXPECT_EQ(L"CT", ctItem.text);
  EXPECT_EQ(0, ctItem.image);
  EXPECT_EQ(0u, ctItem.parent);
  EXPECT_EQ(ct, ctItem.data);
  EXPECT_EQ(2, tree.items.at(102).image);
  EXPECT_EQ(101u, tree.items.at(102).parent);
  EXPECT_EQ(4, tree.items.at(103).image);
  EXPECT_EQ(L"MR", tree.items.at(last).text);  // the root answers its last child's item

  FakeTree again;
  // Started at a node other than the root, the build makes an item for that node too, under the
  // given parent 55, and returns it; the root above got none.
  EXPECT_EQ(101u, BuildItems(chest, again, 55));
  EXPECT_EQ(55u, again.items.at(101).parent);
  EXPECT_EQ(0u, BuildItems(nullptr, again, 0));
}

}  // namespace
