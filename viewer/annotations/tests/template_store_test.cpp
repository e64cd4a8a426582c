// The list replies of the resource servlet and the request texts of the server store.
#include "viewer/annotations/template_store.h"

#include <gtest/gtest.h>

namespace {

TEST(TemplateStore, ListReplies) {
  std::vector<SResData> out;
  // ResultCode=0 stands before the marker and is not an entry; the empty line between A and B is
  // skipped. That leaves two entries, which is the return value.
  EXPECT_EQ(ParseResourceList(L"ResultCode=0\nendHeaderMark\nA=1,2\n\nB\n", 3, 28, 5, out), 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, L"A");
  EXPECT_EQ(out[0].values, (std::vector<std::wstring>{L"1", L"2"}));
  EXPECT_EQ(out[0].scope, 5);
  EXPECT_EQ(out[0].resourceType, 28);
  EXPECT_EQ(out[1].name, L"B");
  EXPECT_TRUE(out[1].values.empty());
  out.clear();
  // Only the first equals sign splits a line, so x gets the value "a=b". Blanks and carriage
  // returns around names and values are trimmed, a blank value between commas stays as an empty
  // string, and %003D in a name is decoded to an equals sign while escapedName keeps the raw form.
  EXPECT_EQ(ParseResourceList(L"endHeaderMark\r\nx=a=b,c\r\n y%003D1 = CT;MR; , ,System \r\n", 2,
                              28, 0, out),
            2);
  EXPECT_EQ(out[0].name, L"x");
  EXPECT_EQ(out[0].values, (std::vector<std::wstring>{L"a=b", L"c"}));
  EXPECT_EQ(out[1].escapedName, L"y%003D1");
  EXPECT_EQ(out[1].name, L"y=1");
  EXPECT_EQ(out[1].values, (std::vector<std::wstring>{L"CT;MR;", L"", L"System"}));
  out.clear();
  // Without the marker nothing, except over the servlet commands (kind 6).
  EXPECT_EQ(ParseResourceList(L"A=1\nB=2\n", 3, 28, 5, out), 0);
  EXPECT_EQ(ParseResourceList(L"A=1\nB=2\n", 6, 28, 5, out), 2);
  EXPECT_EQ(ParseResourceList(L"", 6, 28, 5, out), 0);
  EXPECT_EQ(ParseResourceList(L"endHeaderMark", 3, 28, 5, out), 0);
  EXPECT_EQ(out.size(), 2u);  // appended to what was there
}

TEST(TemplateStore, RequestTexts) {
  // Scope 5 leaves ProfileType empty, whereas scope 0 in the delete below is written as System.
  EXPECT_EQ(ListRequestText(28, L"Name,Modality,ProfileType", 5),
            L"ResourceType=an_template\nAction=LoadList\nProfileType=\n"
            L"ListAttributes=Name,Modality,ProfileType\n");
  EXPECT_EQ(DeleteRequestText(L"A B", 28, 0),
            L"ResourceType=an_template\nAction=Delete\nProfileType=System\nResourceName=A B\n");
}

}  // namespace
