/*
 * Checks how a mammography slice flips itself into a standard position and keeps track of it. The
 * laterality, view and orientation texts give the required flips, which the first render or
 * ApplyMammoOrientation applies once; a state object, null until then, marks that as done. Later
 * flips and turns are judged against the position so reached. Setting an orientation without the
 * required flips clears the mark, so the next render applies them again.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "viewer/model/mammo_slice.h"

namespace {

// Attributes from a map in place of a real image. A tag that was not set gives no value, while an
// empty text counts as present.
class CAttributes : public IImageAttributes {
 public:
  CAttributes(const wchar_t* laterality, const wchar_t* view, const wchar_t* orientation) {
    m_texts[dicom_tag::kImageLaterality] = laterality;
    m_texts[dicom_tag::kViewPosition] = view;
    m_texts[dicom_tag::kPatientOrientation] = orientation;
  }
  std::optional<std::wstring> GetAttributeText(std::uint32_t tag) const override {
    auto it = m_texts.find(tag);
    if (it == m_texts.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::uint32_t, std::wstring> m_texts;
};

// The slice is given the address of the attributes, so each test declares them first and they
// outlive it.
struct SMammo {
  explicit SMammo(const CAttributes& attributes)
      : slice(std::make_unique<CMammoSlice>(SServerZavazuInfo())) {
    slice->SetImageAttributes(&attributes);
  }
  bool H() const { return slice->GetPixelOrientation().flipHorizontal != 0; }
  bool V() const { return slice->GetPixelOrientation().flipVertical != 0; }
  std::unique_ptr<CMammoSlice> slice;
};

TEST(ModelMammoSlice, FirstRenderFlipsAsTheRuleRequires) {
  const struct {
    const wchar_t* laterality;
    const wchar_t* view;
    const wchar_t* orientation;
    // 1 stands for a horizontal flip and 2 for a vertical one, so 3 is both. For a left CC view
    // A\R needs none; P in the first place adds 1 and L in the second adds 2.
    int required;
    bool h, v;
  } cases[] = {{L"L", L"CC", L"A\\R", 0, false, false}, {L"L", L"CC", L"P\\R", 1, true, false},
               {L"L", L"CC", L"A\\L", 2, false, true},  {L"L", L"CC", L"P\\L", 3, true, true},
               {L"R", L"MLO", L"A\\FL", 1, true, false}, {L"X", L"??", L"", 0, false, false}};
  for (const auto& c : cases) {
    CAttributes attributes(c.laterality, c.view, c.orientation);
    SMammo m(attributes);
    // Setting the attributes alone flips nothing.
    EXPECT_EQ(m.slice->GetMammoState(), nullptr);
    m.slice->GetDisplayBitmap();
    ASSERT_NE(m.slice->GetMammoState(), nullptr) << c.orientation;
    EXPECT_EQ(m.slice->GetRequiredFlips(), c.required) << c.orientation;
    EXPECT_EQ(m.H(), c.h) << c.orientation;
    EXPECT_EQ(m.V(), c.v) << c.orientation;
    // Once only.
    m.slice->GetDisplayBitmap();
    EXPECT_EQ(m.H(), c.h);
    EXPECT_EQ(m.V(), c.v);
    // The required flips are the slice's normal position and do not count as a change by the user.
    EXPECT_FALSE(m.slice->IsTransformed()) << c.orientation;
  }
}

TEST(ModelMammoSlice, DirectionFollowsFlipsAndTurns) {
  CAttributes attributes(L"L", L"CC", L"P\\R");
  SMammo m(attributes);
  m.slice->ApplyMammoOrientation();
  // The code is already that of the flipped image. A horizontal flip swaps 1 and 2.
  EXPECT_EQ(m.slice->GetDirectionCode(), 1);
  EXPECT_FALSE(m.slice->IsTransformed());
  m.slice->FlipHorizontally();
  EXPECT_EQ(m.slice->GetDirectionCode(), 2);
  EXPECT_TRUE(m.slice->IsTransformed());
  m.slice->FlipHorizontally();
  EXPECT_EQ(m.slice->GetDirectionCode(), 1);
  EXPECT_FALSE(m.slice->IsTransformed());
  m.slice->FlipVertically();
  EXPECT_EQ(m.slice->GetDirectionCode(), 1);  // vertical flips leave horizontal directions
  EXPECT_TRUE(m.slice->IsTransformed());
  m.slice->FlipVertically();
  // Quarter turns run 1, 3, 2, 4 and back to 1, so four of them restore the start and the fifth
  // counts as a transformation again.
  const int turns[] = {3, 2, 4, 1};
  for (int expected : turns) {
    m.slice->TurnQuarter();
    EXPECT_EQ(m.slice->GetDirectionCode(), expected);
  }
  EXPECT_FALSE(m.slice->IsTransformed());
  m.slice->TurnQuarter();
  EXPECT_TRUE(m.slice->IsTransformed());
}

TEST(ModelMammoSlice, AResetStateAppliesAgainOnTheNextRender) {
  CAttributes attributes(L"L", L"CC", L"P\\L");
  SMammo m(attributes);
  m.slice->GetDisplayBitmap();
  // P\L needs both flips, so either one missing later can be noticed.
  ASSERT_TRUE(m.H() && m.V());
  // Extra or kept flips keep the flag.
  SSliceOrientation both;
  both.flipHorizontal = both.flipVertical = 1;
  m.slice->SetFmrInfo(both);
  EXPECT_NE(m.slice->GetMammoState(), nullptr);
  // A state without the required flips clears it; the next render flips again.
  m.slice->SetFmrInfo(SSliceOrientation());
  EXPECT_EQ(m.slice->GetMammoState(), nullptr);
  EXPECT_FALSE(m.H() || m.V());
  m.slice->GetDisplayBitmap();
  EXPECT_TRUE(m.H() && m.V());
  EXPECT_NE(m.slice->GetMammoState(), nullptr);
  // Unloading clears the codes; the applied flag stays.
  m.slice->Unload();
  EXPECT_EQ(m.slice->GetRequiredFlips(), 0);
  EXPECT_NE(m.slice->GetMammoState(), nullptr);
}

}  // namespace
