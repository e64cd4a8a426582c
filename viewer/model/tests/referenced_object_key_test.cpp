// The key of referenced headers: read from a header, ordered without case, maps copied.
#include <gtest/gtest.h>

#include <memory>

#include "viewer/model/dicom_file.h"
#include "viewer/model/referenced_object_key.h"

namespace {

// Builds a string element and hands its ownership to the file, so the caller keeps nothing to
// free.
void AddText(CDicomFile& file, std::uint32_t tag, int vr, const wchar_t* text) {
  auto element = std::make_unique<CDicomElement_String>(tag, L"", vr);
  element->SetText(text);
  file.AddElement(std::move(element));
}

// The header gains its elements one by one, and the key is read both before and after the last of
// the four is added.
TEST(ReferencedObjectKey, ReadFromAHeaderOnlyWhenAllFourAreThere) {
  CDicomFile header;
  AddText(header, 0x00080016, VR_UI, L"1.2.840.10008.5.1.4.1.1.2");
  AddText(header, 0x00080018, VR_UI, L"1.2.3.4");
  AddText(header, 0x0020000E, VR_UI, L"1.2.3");
  EXPECT_FALSE(ReferencedObjectKey::FromHeader(header).IsComplete()) << "no modality";
  // The header does hold a series UID at this point, but a partial key is returned wholly empty,
  // so no half-filled key can get into a map.
  EXPECT_TRUE(ReferencedObjectKey::FromHeader(header).seriesUid.empty());
  AddText(header, 0x00080060, VR_CS, L"CT");
  const ReferencedObjectKey key = ReferencedObjectKey::FromHeader(header);
  ASSERT_TRUE(key.IsComplete());
  EXPECT_EQ(key.modality, L"CT");
  EXPECT_EQ(key.seriesUid, L"1.2.3");
  EXPECT_EQ(key.sopClassUid, L"1.2.840.10008.5.1.4.1.1.2");
  EXPECT_EQ(key.sopInstanceUid, L"1.2.3.4");
  EXPECT_FALSE(ReferencedObjectKey().IsComplete());
}

TEST(ReferencedObjectKey, OrderBySeriesThenModalityClassAndInstanceWithoutCase) {
  // The constructor takes the modality first, while the ordering compares the series first.
  const ReferencedObjectKey a(L"MR", L"1.2.a", L"1.2.9", L"1.1");
  // Each row tells whether a sorts before the other key and whether it sorts after it. In the
  // second row the modality and class of the other key are smaller, yet a is less, since 1.2.a
  // comes before 1.2.b.
  struct Case {
    ReferencedObjectKey other;
    bool less, greater;
  } cases[] = {
      {{L"MR", L"1.2.A", L"1.2.9", L"1.1"}, false, false},  // only case differs: the same key
      {{L"CT", L"1.2.b", L"1.2.0", L"0.0"}, true, false},   // the series decides first
      {{L"CT", L"1.2.a", L"1.2.9", L"1.1"}, false, true},   // then the modality
      {{L"mr", L"1.2.a", L"1.3", L"1.1"}, true, false},     // then the SOP class
      {{L"MR", L"1.2.a", L"1.2.9", L"1.0"}, false, true},   // then the SOP instance
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other.seriesUid + L" " + c.other.modality + L" " + c.other.sopClassUid);
    // Both directions are checked because two keys that are not less than each other count as one
    // key in an ordered map.
    EXPECT_EQ(a < c.other, c.less);
    EXPECT_EQ(c.other < a, c.greater);
  }
}

TEST(ReferencedObjectKey, CopyingAddsOnlyMissingKeysWithOwnBuffers) {
  ReferencedHeaderMap source, target;
  source[{L"CT", L"1", L"2", L"3"}] = {{1, 2, 3}, false};
  source[{L"CT", L"1", L"2", L"4"}] = {{}, false};
  source[{L"CT", L"1", L"2", L"5"}] = {{9}, true};
  // Differs from the third source key only in the case of the modality, so the two collide.
  target[{L"ct", L"1", L"2", L"5"}] = {{7, 7}, true};
  // The result is the number of entries added: 3 and 4 are new, 5 is already held.
  EXPECT_EQ(CopyHeaderMap(target, source), 2);
  ASSERT_EQ(target.size(), 3u);
  const SHeaderBlob& copied = target.at({L"CT", L"1", L"2", L"3"});
  EXPECT_EQ(copied.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // The source entry did not own its bytes, but the copy does, so it does not depend on the
  // source's buffer.
  EXPECT_TRUE(copied.ownsBuffer);
  EXPECT_FALSE(target.at({L"CT", L"1", L"2", L"4"}).ownsBuffer) << "an empty blob copies empty";
  EXPECT_EQ(target.at({L"CT", L"1", L"2", L"5"}).bytes, (std::vector<std::uint8_t>{7, 7}))
      << "a key the target holds keeps its header";
  // Copying again adds nothing, since all three keys are now present.
  EXPECT_EQ(CopyHeaderMap(target, source), 0);
}

}  // namespace
