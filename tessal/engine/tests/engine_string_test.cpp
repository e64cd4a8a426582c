/*
 * Exercises the string object through its interface and as a concrete class: replacing and
 * emptying the text, a refused null initial text, and interface lookup. A new object starts with
 * no counted reference, so the heap tests add one before anything else and expect the final
 * Release to return 0.
 */
#include "tessal/engine/engine_string.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineString, TextIsSetReplacedAndEmptied) {
  auto* s = new tsl::CTslString(L"first");
  tsl::IString* itf = s;
  itf->AddRef();
  EXPECT_EQ(itf->GetLength(), 5u);
  EXPECT_STREQ(itf->GetText(), L"first");

  EXPECT_EQ(itf->SetText(L"longer text"), S_OK);
  EXPECT_EQ(itf->GetLength(), 11u);
  EXPECT_STREQ(itf->GetText(), L"longer text");

  EXPECT_EQ(itf->SetText(L""), S_OK);
  EXPECT_EQ(itf->GetLength(), 0u);
  // An emptied string still gives out a terminated empty text, so callers can read the pointer
  // without a null check.
  ASSERT_NE(itf->GetText(), nullptr);
  EXPECT_STREQ(itf->GetText(), L"");

  itf->SetText(L"again");
  EXPECT_EQ(itf->SetText(nullptr), S_OK);
  EXPECT_EQ(itf->GetLength(), 0u);

  itf->SetText(L"x");
  EXPECT_EQ(itf->Empty(), S_OK);
  EXPECT_STREQ(itf->GetText(), L"");
  EXPECT_EQ(itf->Release(), 0u);
}

TEST(EngineString, NullInitialTextIsRefused) {
  HRESULT hr = S_OK;
  // The constructor reports failure through hr, preset to S_OK so that a result left unwritten
  // would show.
  tsl::CTslString s(nullptr, nullptr, &hr);
  EXPECT_EQ(hr, E_POINTER);
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_STREQ(s.GetText(), L"");
}

TEST(EngineString, AnswersItsInterfaceAndClassName) {
  auto* s = new tsl::CTslString(L"a");
  IUnknown* nd = s->GetNonDelegatingUnknown();
  nd->AddRef();
  tsl::IString* itf = nullptr;
  ASSERT_EQ(nd->QueryInterface(tsl::IID_IString, reinterpret_cast<void**>(&itf)), S_OK);
  EXPECT_EQ(itf, static_cast<tsl::IString*>(s));
  EXPECT_STREQ(s->GetClassNameW(), L"CTslString");
  itf->Release();
  EXPECT_EQ(nd->Release(), 0u);
}

}  // namespace
