/*
 * Checks which element class, display name and VR a tag gets from CreateDicomElement. The flag
 * picks between two registries: Rows is found only with false and (0004,1430) only with true, the
 * other choice giving null.
 */
#include <gtest/gtest.h>

#include "viewer/model/dicom_element.h"
#include "viewer/model/element_prototypes.h"

TEST(ElementPrototypes, RegistriesByTagAndKind) {
  auto rows = CreateDicomElement(0x0028, 0x0010, false);
  ASSERT_NE(dynamic_cast<CDicomElement_Int16*>(rows.get()), nullptr);
  EXPECT_EQ(rows->displayName, L"Rows");
  EXPECT_EQ(rows->vr, VR_US);
  EXPECT_EQ(CreateDicomElement(0x0028, 0x0010, true), nullptr);
  auto fileSet = CreateDicomElement(0x0004, 0x1430, true);
  ASSERT_NE(dynamic_cast<CDicomElement_String*>(fileSet.get()), nullptr);
  EXPECT_TRUE(fileSet->displayName.empty());
  EXPECT_EQ(CreateDicomElement(0x0004, 0x1430, false), nullptr);
  EXPECT_NE(dynamic_cast<CDicomElement_Name*>(CreateDicomElement(0x0010, 0x0010, true).get()), nullptr);
  EXPECT_NE(dynamic_cast<CDicomElement_ImageOrientation*>(CreateDicomElement(0x0020, 0x0037, false).get()), nullptr);
  EXPECT_NE(dynamic_cast<CDicomElement_Boolean*>(CreateDicomElement(0x0028, 0x0103, false).get()), nullptr);
  // A tag that is not registered gives null rather than a generic element, so callers must check
  // the result.
  EXPECT_EQ(CreateDicomElement(0x0028, 0x0012, false), nullptr);
  // A DS value read into the slope's element writes its text line.
  auto slope = CreateDicomElement(0x0028, 0x1053, false);
  slope->value = "2.5";
  std::wstring text;
  ASSERT_TRUE(slope->WriteText(text, nullptr));
  EXPECT_EQ(text, L"Rescale Slope=2.5\r\n");
  // Each call makes a new element.
  EXPECT_NE(CreateDicomElement(0x0028, 0x1053, false).get(), slope.get());
}
