// The resource store's lists: every profile or one, the listed attributes from the files'
// sections and the folder's profile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "standin/resources.h"

namespace {

namespace fs = std::filesystem;

TEST(StandinResources, ListsStoredResourcesWithTheirAttributes) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("standin_list_" + std::to_string(::getpid()));
  fs::remove_all(root);
  standin::ResourceStore store(root);
  std::string note;
  // The stored body begins after endHeaderMark and a blank line.
  auto save = [&](const std::string& profile, const std::string& name, const std::string& body) {
    return store.Handle("ResourceType=an_template\nAction=SaveByName\nProfileType=" + profile +
                            "\nResourceName=" + name + "\nendHeaderMark\n\n" + body,
                        "reader", note);
  };
  auto list = [&](const std::string& profile, const std::string& attributes) {
    return store.Handle("ResourceType=an_template\nAction=LoadList\nProfileType=" + profile +
                            "\nListAttributes=" + attributes + "\n",
                        "reader", note);
  };
  // An empty store is a success with no entries, not an error.
  EXPECT_EQ(list("", "Name"), "ResultCode=0\nendHeaderMark\n");
  // Saved before "a" to show that the list is sorted by name. The Modality in [x] must not replace
  // the one in [GENERAL].
  EXPECT_EQ(save("System", "b", "[GENERAL]\nName=b\nModality=CT;MR;\n[x]\nModality=no\n"),
            "ResultCode=0\n");
  // The lower-case key must still answer for Name.
  EXPECT_EQ(save("System", "a", "[GENERAL]\nname=a\n"), "ResultCode=0\n");
  EXPECT_EQ(save("Private", "p", "[GENERAL]\nName=p\nModality=US;\n"), "ResultCode=0\n");
  // An empty ProfileType lists both profiles. "a" has no Modality, so its field stays empty, and
  // ProfileType comes from the folder, not the file.
  EXPECT_EQ(list("", "Name,Modality,ProfileType"),
            "ResultCode=0\nendHeaderMark\na=a,,System\nb=b,CT;MR;,System\np=p,US;,Private\n");
  // The note describes the latest call alone, with the request's line ends shown as bars.
  EXPECT_EQ(note,
            "resource LoadList an_template \"\" (3 listed) [ResourceType=an_template|Action=LoadList|"
            "ProfileType=|ListAttributes=Name,Modality,ProfileType|]");
  // Profile "1" selects Private.
  EXPECT_EQ(list("1", "ProfileType"), "ResultCode=0\nendHeaderMark\np=Private\n");
  // A type that would climb out of the root is refused.
  EXPECT_EQ(store.Handle("ResourceType=..\nAction=LoadList\nProfileType=\n", "reader", note),
            "ResultCode=1\n");
  fs::remove_all(root);
}

}  // namespace
