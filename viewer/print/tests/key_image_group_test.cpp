// The key-image group: note order, placeholders replaced when their image arrives, removal
// and the study's key-image marks.
#include "viewer/print/key_image_group.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A note with fixed answers. With valid false the date is still returned, so the group has to ask
// HasValidCreationDate before it uses the date.
struct Note : IKeyImageNote {
  Note(bool storedOnServer, int category, bool dated, double date)
      : stored(storedOnServer), kind(category), valid(dated), when(date) {}
  bool IsStoredOnServer() const override { return stored; }
  int GetCategory() const override { return kind; }
  bool HasValidCreationDate() const override { return valid; }
  double GetCreationDate() const override { return when; }
  bool stored;
  int kind;
  bool valid;
  double when;
};

// Keeps the last value set for each image. Reading an image that was never marked gives 0, which
// differs from both values the tests expect, 1 and 2.
struct Marks : IKeyImageStudy {
  void MarkImage(const std::wstring& imageId, int value) override { marks[imageId] = value; }
  std::map<std::wstring, int> marks;
};

struct Listener : IKeyImageGroupListener {
  void BeginChange() override { ++begins; }
  void EndChange() override { ++ends; }
  void ImageListChanged() override { ++changes; }
  int begins = 0, ends = 0, changes = 0;
};

// Records the positions passed to this reference, so a test sees both whether it was told and how
// often.
struct Reference : SKeyImageReference {
  void OnNewNoteImage(CKeyImageEnvelope&, int index) override { told.push_back(index); }
  std::vector<int> told;
};

// Each call makes a separate note and reference, so one image can be added under several notes.
// Only the order of the dates matters, not the day they fall on.
std::shared_ptr<Reference> Ref(bool stored, int day, bool dated = true) {
  auto r = std::make_shared<Reference>();
  r->note = std::make_shared<Note>(stored, 0, dated, 46000.0 + day);
  return r;
}

SKeyImageSource Image(const std::wstring& id) { return SKeyImageSource{id, L"S1", 0, false}; }

std::vector<std::wstring> Order(const CKeyImageGroup& g) {
  std::vector<std::wstring> ids;
  for (int i = 0; i < g.GetImageCount(); ++i) ids.push_back(g.GetAt(i)->Source().imageId);
  return ids;
}

}  // namespace

TEST(KeyImageGroup, NoteDateOrderNewNotesFirstUndatedLast) {
  Marks study;
  Listener listener;
  CKeyImageGroup group(&study, &listener);
  const SKeyImageSource may3 = Image(L"may3"), may1 = Image(L"may1"), may2 = Image(L"may2"),
                        undated = Image(L"undated"), fresh = Image(L"new");
  // Added out of date order, so the expected list cannot result from appending.
  ASSERT_NE(group.AddImage(&may3, Ref(true, 3), 0), nullptr);
  // Day 0 would come before may1 if its date were used; the last place shows that an undated
  // note's date is ignored.
  group.AddImage(&undated, Ref(true, 0, false), 0);
  group.AddImage(&may1, Ref(true, 1), 0);
  group.AddImage(&may2, Ref(true, 2), 0);
  // Day 9 is the latest date of all, yet the image comes first: not being stored on the server
  // outranks the date.
  group.AddImage(&fresh, Ref(false, 9), 0);
  EXPECT_EQ(Order(group), (std::vector<std::wstring>{L"new", L"may1", L"may2", L"may3", L"undated"}));
  EXPECT_EQ(group.GetAt(0)->displayFirst, 594);
  EXPECT_EQ(group.GetAt(0)->displaySecond, 575);
  EXPECT_EQ(study.marks[L"may2"], 1);
  // Five additions give five begin and end pairs and five change notices, one of each per image.
  EXPECT_EQ(listener.begins, 5);
  EXPECT_EQ(listener.ends, 5);
  EXPECT_EQ(listener.changes, 5);
  EXPECT_TRUE(group.HasNewNotes());
  // A null source adds nothing and answers null.
  EXPECT_EQ(group.AddImage(nullptr, Ref(true, 1), 0), nullptr);

  // Only new notes' images are handed to their references.
  auto reference = std::dynamic_pointer_cast<Reference>(group.GetAt(0)->reference);
  group.NotifyNewNotes();
  // The number is the image's position in the group, 0 because the new note sorts first.
  EXPECT_EQ(reference->told, std::vector<int>{0});
  EXPECT_TRUE(group.ContainsReference(reference.get()));
  // The search covers images of notes not yet stored, so null does not mean that the image is not
  // in the group.
  EXPECT_NE(group.FindEnvelope(fresh), nullptr);
  EXPECT_EQ(group.FindEnvelope(may1), nullptr);  // its note is stored
}

TEST(KeyImageGroup, PlaceholdersAreReplacedWhenTheirImageArrives) {
  Marks study;
  CKeyImageGroup group(&study);
  const SKeyImageSource missing = Image(L"IM7");
  auto ref = Ref(true, 1);
  CKeyImageEnvelope* placeholder = group.AddPlaceholder(L"Image not available", ref, missing);
  ASSERT_NE(placeholder, nullptr);
  // Set here to see whether the entry survives the replacement; it is read back through GetAt(0),
  // not through this pointer.
  placeholder->storedEntry = L"entry";
  group.AddPlaceholder(L"Image not available", Ref(true, 2), missing);
  group.AddPlaceholder(L"Image not available", Ref(true, 3), Image(L"IM8"));
  EXPECT_EQ(group.GetPlaceholderCount(), 3);
  EXPECT_TRUE(group.HasPlaceholders());

  // No placeholder waits for IM9, so the answer is false.
  EXPECT_FALSE(group.ReplacePlaceholders(Image(L"IM9"), L"IM9"));
  // One call replaces both placeholders of IM7, leaving 3 - 2 = 1. The id given as the second
  // argument differs from theirs in case and still works.
  ASSERT_TRUE(group.ReplacePlaceholders(Image(L"IM7"), L"im7"));
  EXPECT_EQ(group.GetPlaceholderCount(), 1);
  EXPECT_FALSE(group.GetAt(0)->IsEmptyPlaceholder());
  // The new envelope takes over the placeholder's own reference, not a copy, and its stored entry.
  EXPECT_EQ(group.GetAt(0)->reference, ref);
  EXPECT_EQ(group.GetAt(0)->storedEntry, L"entry");
  EXPECT_EQ(study.marks[L"IM7"], 1);
  EXPECT_TRUE(group.GetAt(2)->IsEmptyPlaceholder());

  // An index equal to the size does nothing.
  group.SetImageAt(std::make_unique<CKeyImageEnvelope>(Image(L"X")), group.GetImageCount());
  // Three envelopes have the indices 0 to 2, so 3 is one past the end: the new envelope is neither
  // appended nor put in place of another.
  EXPECT_EQ(group.GetImageCount(), 3);
}

TEST(KeyImageGroup, RemovingEnvelopesAndTheStudysMarks) {
  Marks study;
  CKeyImageGroup group(&study);
  const SKeyImageSource shared = Image(L"IM1"), single = Image(L"IM2");
  group.AddImage(&shared, Ref(false, 1), 0);
  // The same image under another note gets an envelope of its own; the group does not merge the
  // two.
  group.AddImage(&shared, Ref(false, 2), 0);
  group.AddImage(&single, Ref(false, 3), 0);

  // It has the same source as two envelopes of the group but is not one of them: Remove goes by
  // the envelope itself, not by its image.
  CKeyImageEnvelope outsider(shared);
  EXPECT_FALSE(group.Remove(&outsider));
  EXPECT_FALSE(group.Remove(nullptr));
  EXPECT_EQ(group.GetImageCount(), 3);

  // An image shown twice: one envelope goes, the mark stays.
  EXPECT_TRUE(group.RemoveImage(shared));
  EXPECT_EQ(group.GetImageCount(), 2);
  EXPECT_EQ(study.marks[L"IM1"], 1);
  // Still false with one envelope left; it turns true once none remains. Ask it after a removal,
  // not before.
  EXPECT_FALSE(group.IsLastOfImage(shared));
  EXPECT_TRUE(group.RemoveImage(shared));
  // The mark goes from 1 to 2 when the image's last envelope leaves the group.
  EXPECT_EQ(study.marks[L"IM1"], 2);
  EXPECT_TRUE(group.IsLastOfImage(shared));
  EXPECT_FALSE(group.RemoveImage(shared));
  EXPECT_TRUE(group.RemoveImage(single));
  EXPECT_EQ(study.marks[L"IM2"], 2);
  EXPECT_EQ(group.GetImageCount(), 0);
}
