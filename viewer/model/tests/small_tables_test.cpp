/*
 * These tests pin fixed lookup tables and the functions that read them: lossy compression terms
 * and transfer syntaxes, PET/CT view types, and gestational ages by fetal measurement. Each test
 * feeds literal inputs and compares exact results, including inputs that match nothing. No state
 * passes between the tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/model/compression_names.h"
#include "viewer/model/gestational_age.h"
#include "viewer/model/petct_view_types.h"

namespace {

// Terms match case-sensitively: "ISO_10918_1" gives 1, while "iso_10918_1" gives 0 like the empty
// term.
TEST(ModelCompressionNames, MethodsAndTransferSyntaxes) {
  const struct {
    const wchar_t* term;
    int code;
    const wchar_t* name;
  } methods[] = {
      {L"ISO_10918_1", 1, L"JPEG-Lossy"},        {L"ISO_14495_1", 2, L"JPEG-LS Near Lossless"},
      {L"ISO_15444_1", 3, L"JP2K-Irreversable"}, {L"ISO_13818_2", 4, L"MPEG2"},
      {L"iso_10918_1", 0, L"Unknown Compr"},     {L"", 0, L"Unknown Compr"}};
  for (const auto& m : methods) {
    EXPECT_EQ(LossyMethodFromTerm(m.term), m.code) << m.term;
    EXPECT_EQ(LossyMethodName(LossyMethodFromTerm(m.term)), m.name) << m.term;
  }
  // A code past the last method shares the text of code 0.
  EXPECT_EQ(LossyMethodName(5), L"Unknown Compr");
  const struct {
    const wchar_t *uid, *name;
  } syntaxes[] = {{L"1.2.4.50", L"JPEG-Lossy"},
                  {L"1.2.4.51", L"JPEG-Lossy"},
                  {L"1.2.4.91", L"JP2K-Irreversable"},
                  {L"1.2.4.90", L"Unknown"},
                  {L"", L"Unknown"}};
  for (const auto& s : syntaxes) EXPECT_EQ(LossyMethodNameOfTransferSyntax(s.uid), s.name) << s.uid;
}

TEST(ModelPetCtViewTypes, NamesAndViews) {
  // Types 0 to 9 survive the trip to a name and back. 10 and 11 share the name "Undefined", which
  // maps back to 11, so 10 is lost on such a trip.
  for (int type = 0; type <= 9; ++type) EXPECT_EQ(GetPetCtViewType(PetCtViewTypeName(type)), type);
  EXPECT_STREQ(PetCtViewTypeName(10), L"Undefined");
  EXPECT_STREQ(PetCtViewTypeName(11), L"Undefined");
  EXPECT_STREQ(PetCtViewTypeName(-1), L"Undefined");
  EXPECT_EQ(GetPetCtViewType(L"Undefined"), 11);
  // Unlike the compression terms, view names ignore case, but the whole name must match.
  EXPECT_EQ(GetPetCtViewType(L"fused axial"), 8);
  EXPECT_EQ(GetPetCtViewType(L"fused axia"), 11);
  // Each row holds the three arguments, the last one turned into a bool, and then the expected
  // type. A combination without a view gives 11.
  const int cases[][4] = {{1, 3, 0, 9}, {6, 0, 1, 7}, {2, 0, 0, 11}, {1, 0, 0, 1},
                          {1, 1, 0, 0}, {1, 2, 0, 2}, {6, 0, 0, 4},  {6, 1, 0, 3},
                          {6, 2, 0, 5}, {0, 1, 1, 6}, {0, 2, 1, 8},  {1, 7, 0, 11}};
  for (const auto& c : cases)
    EXPECT_EQ(PetCtViewTypeOf(c[0], c[1], c[2] != 0), c[3]) << c[0] << " " << c[1] << " " << c[2];
}

TEST(ModelGestationalAge, TablesAndLookups) {
  ASSERT_EQ(FemurLengthTable().size(), 77u);
  ASSERT_EQ(AbdominalCircumferenceTable().size(), 317u);
  ASSERT_EQ(HeadCircumferenceTable().size(), 319u);
  for (const auto* table :
       {&FemurLengthTable(), &HeadCircumferenceTable(), &AbdominalCircumferenceTable()})
    for (std::size_t i = 1; i < table->size(); ++i) {
      // Keys must rise strictly, so no key occurs twice, while neighbouring rows may share an age.
      EXPECT_GT((*table)[i].first, (*table)[i - 1].first);
      EXPECT_GE((*table)[i].second, (*table)[i - 1].second);  // ages rise with the key
    }
  EXPECT_EQ(GestationalAgeFromFemurLength(20.05), 16.0);
  EXPECT_EQ(GestationalAgeFromFemurLength(20.2), 16.3);
  // Below the first key the lookup answers with the lowest age, but past the last one it answers
  // 0.
  EXPECT_EQ(GestationalAgeFromFemurLength(3), 11.9);
  EXPECT_EQ(GestationalAgeFromFemurLength(80), 40.1);
  EXPECT_EQ(GestationalAgeFromFemurLength(81), 0);
  EXPECT_EQ(GestationalAgeFromHeadCircumference(40), 0);
  EXPECT_EQ(GestationalAgeFromAbdominalCircumference(37), 0);
  EXPECT_EQ(GestationalAgeFromHeadCircumference(1), 11.9);
  EXPECT_EQ(GestationalAgeFromAbdominalCircumference(1), 11.9);
  // The published rows.
  const double head[][2] = {{5.5, 11.9},  {10.0, 14.7}, {15.0, 18.2}, {20.0, 22.2},
                            {25.0, 27.3}, {30.0, 33.2}, {35.0, 38.2}, {37.3, 40.5}};
  // The 319 rows fit keys 0.1 apart from 5.5 to 37.3. Adding 0.05 probes between two keys, where
  // the lower row must answer, and keeps rounding of the key out of the comparison.
  for (const auto& r : head)
    EXPECT_EQ(GestationalAgeFromHeadCircumference(r[0] + 0.05), r[1]) << r[0];
  const double abdomen[][2] = {{4.9, 11.9},  {10.0, 16.1}, {15.0, 20.2}, {20.0, 24.7},
                               {25.0, 29.2}, {30.0, 34.1}, {35.0, 38.9}, {36.5, 40.4}};
  for (const auto& r : abdomen)
    EXPECT_EQ(GestationalAgeFromAbdominalCircumference(r[0] + 0.05), r[1]) << r[0];
  // Ages are stored with one decimal, so rounding to tenths must give back the identical double.
  for (const auto& [key, age] : HeadCircumferenceTable()) EXPECT_EQ(std::round(age * 10) / 10, age);
}

}  // namespace
