/*
 * Checks which 12-byte resume records are accepted and handed back, and how ResetAll treats a map
 * of reference-counted objects. Setting a record returns S_OK even when the record is unusable;
 * the verdict comes from GetResumeRecord, which then returns S_FALSE. The map test shares two
 * counters with its objects, so a missed reset, a leaked reference or an object destroyed too
 * early shows up as a wrong number.
 */
#include "tessal/engine/resumable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tessal/engine/meter.h"

namespace {

class Resumable : public tsl::CResumable {
 public:
  IUnknown* GetOwner() override { return nullptr; }
  HRESULT ResumePin(const std::uint8_t*, IUnknown*) override { return S_OK; }
  HRESULT FillResumeRecord(tsl::SMediaType*, IUnknown*) override { return S_OK; }
};

TEST(ResumeRecord, ValidOnlyWithTheMarkersAndAPosition) {
  // The cases place the first position in bytes 4 to 7 and the second in bytes 8 to 11, low byte
  // first: a 1 in byte 7 is 0x01000000, a 2 in byte 9 is 0x200. One non-zero position, or byte 2,
  // is enough.
  struct Case {
    std::uint8_t record[12];
    bool valid;
  } cases[] = {
      {{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},  // no position
      {{1, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},   // byte 2
      {{1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, true},   // first position (top byte)
      {{1, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}, true},   // second position
      {{0, 1, 5, 0, 7, 0, 0, 0, 7, 0, 0, 0}, false},  // byte 0 zero
      {{1, 0, 5, 0, 7, 0, 0, 0, 7, 0, 0, 0}, false},  // byte 1 zero
      {{1, 1, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}, false},  // byte 3 is not examined
  };
  for (const Case& c : cases) {
    Resumable r;
    EXPECT_EQ(r.SetResumeRecord(c.record), S_OK);
    std::uint8_t out[12] = {};
    EXPECT_EQ(r.GetResumeRecord(out), c.valid ? S_OK : S_FALSE);
    if (c.valid) {
      // The strings are built from pointer ranges, so zero bytes do not end the comparison early.
      EXPECT_EQ(std::string(out, out + 12), std::string(c.record, c.record + 12));
    }
  }
  Resumable r;
  const std::uint8_t good[12] = {1, 1, 1};
  r.SetResumeRecord(good);
  // A null output buffer only asks whether the record is valid.
  EXPECT_EQ(r.GetResumeRecord(nullptr), S_OK);
  // A null record clears the good one set before.
  r.SetResumeRecord(nullptr);
  EXPECT_EQ(r.GetResumeRecord(nullptr), S_FALSE);
  EXPECT_EQ(r.QueryResumableInterface(tsl::IID_IResettable, nullptr), E_POINTER);
}

// A resettable object that counts its resets and its life.
class Counted : public CZorUnknown, public tsl::CResettable {
 public:
  explicit Counted(int* resets, int* alive)
      : CZorUnknown(L"Counted", nullptr), m_resets(resets), m_alive(alive) {
    ++*m_alive;
  }
  ~Counted() override { --*m_alive; }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // A null out skips the comparison and is left to the base to answer.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == tsl::IID_IResettable)
      return ZorGetInterface(static_cast<tsl::IResettable*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }

 protected:
  void OnReset() override { ++*m_resets; }

 private:
  int* m_resets;
  int* m_alive;
};

class Plain : public CZorUnknown {
 public:
  explicit Plain(int* alive) : CZorUnknown(L"Plain", nullptr), m_alive(alive) { ++*m_alive; }
  ~Plain() override { --*m_alive; }

 private:
  int* m_alive;
};

TEST(ResetAll, ResetsTheResettableAndEmptiesTheMap) {
  int resets = 0, alive = 0;
  std::map<int, IUnknown*> objects;
  Counted* kept = new Counted(&resets, &alive);
  // This reference outlives ResetAll, so kept can still be asked for IsActive afterwards.
  kept->GetNonDelegatingUnknown()->AddRef();  // held by the test as well
  for (int i = 0; i < 3; ++i) {
    IUnknown* object = i == 1 ? (new Plain(&alive))->GetNonDelegatingUnknown()
                              : (new Counted(&resets, &alive))->GetNonDelegatingUnknown();
    // Each map entry owns one reference, which ResetAll gives back.
    object->AddRef();
    objects[i] = object;
  }
  kept->GetNonDelegatingUnknown()->AddRef();
  objects[3] = kept->GetNonDelegatingUnknown();
  objects[4] = nullptr;
  tsl::ResetAll(objects);
  EXPECT_TRUE(objects.empty());
  // Entries 0, 2 and 3 are reset. Plain at 1 does not answer IID_IResettable, and the null at 4 is
  // passed over.
  EXPECT_EQ(resets, 3);
  EXPECT_EQ(alive, 1);  // only the test's own
  EXPECT_FALSE(kept->IsActive());
  kept->GetNonDelegatingUnknown()->Release();
  EXPECT_EQ(alive, 0);
}

}  // namespace
