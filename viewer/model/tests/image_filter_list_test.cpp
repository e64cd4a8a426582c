// The user's filter list through a loader that keeps "GlobalFilters" as text in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "viewer/imaging/image_filters.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/image_filter_list.h"

namespace {

// Plays the part of the file on disk. It belongs to the test and outlives the loaders, so text
// saved through one loader can be read through another.
struct Store {
  bool present = false;
  bool writable = true;
  std::wstring text;
  std::wstring loadedName, savedName;
};

// Keeps the real parsing and writing of sections and replaces only the file access, so the tests
// run on the actual text format. The using declarations keep the base class overloads visible,
// which the overrides would otherwise hide.
class MemoryLoader : public CConfigFileLoader {
 public:
  explicit MemoryLoader(Store& store) : m_store(store) {}
  bool LoadControlFile(const std::wstring& name, bool ignoreComments, bool) override {
    m_store.loadedName = name;
    if (!m_store.present) return false;
    return LoadControlMessage(m_store.text, ignoreComments);
  }
  using CConfigFileLoader::LoadControlFile;
  bool Save(const std::wstring& name, bool) override {
    m_store.savedName = name;
    // A refused save records the name but leaves the earlier text and the present flag alone.
    if (!m_store.writable) return false;
    m_store.text = SaveToText();
    m_store.present = true;
    return true;
  }
  using CConfigFileLoader::Save;

 private:
  Store& m_store;
};

class MemoryFilterList : public CImageFilterList {
 public:
  explicit MemoryFilterList(Store& store) : m_store(store) {}

 protected:
  // The caller owns the loader it gets, and each call makes a new one on the same store, so no
  // state passes between loading and saving except through the text.
  std::unique_ptr<CConfigFileLoader> CreateLoader(bool) override {
    return std::make_unique<MemoryLoader>(m_store);
  }

 private:
  Store& m_store;
};

TEST(ModelImageFilterList, AFirstStartGivesTheThreeDefaults) {
  Store store;
  MemoryFilterList list(store);
  ASSERT_EQ(list.Load(), 3);
  EXPECT_NE(store.loadedName.find(L"GlobalFilters"), std::wstring::npos);
  // The defaults do not count as a change, even though no file holds them yet.
  EXPECT_FALSE(list.IsModified());
  EXPECT_EQ(list.GetAt(0).m_name, L"First filter");
  EXPECT_EQ(list.GetAt(1).m_name, L"One more");
  EXPECT_EQ(list.GetAt(2).m_name, L"Median");
  EXPECT_TRUE(list.GetAt(0).m_filter->IsEqual(CFilterSlidingAverage(3)));
  EXPECT_TRUE(list.GetAt(1).m_filter->IsEqual(CFilterSharpen(1, 10, 1.0)));
  EXPECT_TRUE(list.GetAt(2).m_filter->IsEqual(CFilterMedian(3)));
  EXPECT_FALSE(store.present);  // not written back until saved
}

TEST(ModelImageFilterList, SavedAndLoadedAgainEqualWithSectionsRenumbered) {
  Store store;
  MemoryFilterList list(store);
  list.Load();
  list.Add(CImageFilter(L"Edges", CreateFilter(11)));
  list.Add(CImageFilter(L"", CreateFilter(4)));        // no name: not written
  list.Add(CImageFilter(L"Nothing", nullptr));         // no filter: not written
  list.Add(CImageFilter(L"Arcbeam", CreateFilter(15)));
  // Takes out the default named One more, so the entries behind it move up by one before the
  // sections are numbered.
  list.Remove(1);
  EXPECT_TRUE(list.IsModified());
  ASSERT_TRUE(list.Save());
  EXPECT_FALSE(list.IsModified());
  // Entries 0 to 5 now: First filter, Median, Edges, (no name), Nothing, Arcbeam.
  for (const wchar_t* section : {L"[FILTER#0]", L"[FILTER#1]", L"[FILTER#2]", L"[FILTER#5]"})
    EXPECT_NE(store.text.find(section), std::wstring::npos) << std::wstring(section).size();
  // A section carries the entry's position in the list, so the two skipped entries leave gaps at 3
  // and 4 instead of shifting Arcbeam down.
  EXPECT_EQ(store.text.find(L"[FILTER#3]"), std::wstring::npos);
  EXPECT_EQ(store.text.find(L"[FILTER#4]"), std::wstring::npos);
  EXPECT_NE(store.text.find(L"Parameters=15"), std::wstring::npos);

  MemoryFilterList again(store);
  ASSERT_EQ(again.Load(), 4);
  const wchar_t* names[] = {L"First filter", L"Median", L"Edges", L"Arcbeam"};
  // Loading closes the gaps: the entry saved as number 5 comes back at position 3, and this table
  // maps the new positions to the old ones.
  const std::size_t from[] = {0, 1, 2, 5};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(again.GetAt(i).m_name, names[i]);
    EXPECT_TRUE(again.GetAt(i).m_filter->IsEqual(*list.GetAt(from[i]).m_filter)) << i;
    EXPECT_EQ(again.GetAt(i).m_filter->GetType(), list.GetAt(from[i]).m_filter->GetType());
  }
}

// Each refused section breaks one rule: wrong section prefix, no name, unknown type, or parameters
// that the filter rejects. One bad section does not stop the ones after it from loading. Type 9 is
// kept although its parameter text is arbitrary.
TEST(ModelImageFilterList, RefusedSectionsAreDropped) {
  Store store;
  store.present = true;
  store.text =
      L"[FILTER#0]\nName=Kept\nType=3\nParameters=5\n"
      L"[XFILTER#1]\nName=Wrong section\nType=3\nParameters=3\n"
      L"[FILTER#2]\nType=3\nParameters=3\n"
      L"[FILTER#3]\nName=Unknown type\nType=40\nParameters=3\n"
      L"[FILTER#4]\nName=Refused\nType=1\nParameters=x\n"
      L"[FILTER#5]\nName=Kernel\nType=9\nParameters=anything\n";
  MemoryFilterList list(store);
  ASSERT_EQ(list.Load(), 2);
  EXPECT_EQ(list.GetAt(0).m_name, L"Kept");
  EXPECT_TRUE(list.GetAt(0).m_filter->IsEqual(CFilterMedian(5)));
  EXPECT_EQ(list.GetAt(1).m_name, L"Kernel");
  EXPECT_EQ(list.GetAt(1).m_filter->GetType(), 9);
}

TEST(ModelImageFilterList, AFailedSaveKeepsTheMarks) {
  Store store;
  store.writable = false;
  MemoryFilterList list(store);
  list.Load();
  list.Add(CImageFilter(L"More", CreateFilter(6)));
  EXPECT_FALSE(list.Save());
  EXPECT_TRUE(list.IsModified());
  // The three defaults take positions 0 to 2, so the added filter is at 3. Copying an entry clones
  // its filter: the pointers differ while the filters compare equal, so changing the copy cannot
  // affect the list.
  CImageFilter copy = list.GetAt(3);
  EXPECT_TRUE(copy.m_changed);
  EXPECT_NE(copy.m_filter.get(), list.GetAt(3).m_filter.get());
  EXPECT_TRUE(copy.m_filter->IsEqual(CFilterMinimum(3)));
}

}  // namespace
