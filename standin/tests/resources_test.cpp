// The resource store: saves, loads with the profile fallback, several names, deletes, and
// names that could leave the store.
#include "standin/resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Profiles are layered here: copies of a.lay are added under system, group and private in turn,
// and a load without a profile must switch to the nearest copy each time. Deleting the private
// copy must bring the group's back, so the steps depend on their order.
TEST(StandinResources, SaveLoadFallbackAndDelete) {
  const fs::path root = fs::temp_directory_path() / ("standin_res_" + std::to_string(::getpid()));
  fs::remove_all(root);
  standin::ResourceStore store(root);
  std::string note;
  // The request is a header of key=value lines. The endHeaderMark line and the empty line after it
  // part the header from the body, so a body may itself hold lines that look like keys.
  auto save = [&](const std::string& profile, const std::string& name, const std::string& body) {
    return store.Handle("ResourceType=lay\nAction=SaveByName\nProfileType=" + profile +
                            "\nResourceName=" + name + "\nendHeaderMark\n\n" + body,
                        "reader", note);
  };
  // An empty profile leaves the ProfileType line out altogether instead of sending it with no
  // value; that absence is what asks for the fallback search. names may be a comma-separated list.
  auto load = [&](const std::string& profile, const std::string& names) {
    return store.Handle("ResourceType=lay\nAction=LoadByName\n" +
                            (profile.empty() ? std::string() : "ProfileType=" + profile + "\n") +
                            "ResourceName=" + names + "\n\n\n",
                        "reader", note);
  };
  EXPECT_EQ(save("0", "a.lay", "system\n"), "ResultCode=0\n");
  EXPECT_EQ(save("2", "a.lay", "group\n"), "ResultCode=0\n");
  // The profile is given by word instead of number; the three-name load below has no profile and
  // must still find b.lay.
  EXPECT_EQ(save("System", "b.lay", "b\n"), "ResultCode=0\n");
  // Without a profile: private, then group, then system.
  EXPECT_EQ(load("", "a.lay"), "ResultCode=0\ngroup\n");
  EXPECT_EQ(save("1", "a.lay", "mine\n"), "ResultCode=0\n");
  EXPECT_EQ(load("", "a.lay"), "ResultCode=0\nmine\n");
  EXPECT_EQ(load("0", "a.lay"), "ResultCode=0\nsystem\n");
  // In a list, a missing name is skipped without a trace, and one EndOfFileMark line stands
  // between the two bodies found. When nothing at all is found the reply is empty, without even a
  // ResultCode line.
  EXPECT_EQ(load("", "a.lay,missing.lay,b.lay"), "ResultCode=0\nmine\nEndOfFileMark\nb\n");
  EXPECT_EQ(load("", "missing.lay"), "");
  EXPECT_EQ(store.Handle("ResourceType=lay\nAction=Delete\nProfileType=1\nResourceName=a.lay\n",
                         "reader", note),
            "ResultCode=0\n");
  EXPECT_EQ(load("", "a.lay"), "ResultCode=0\ngroup\n");
  // Names and types that are not single path components are refused.
  EXPECT_EQ(save("0", "../escape.lay", "x\n"), "ResultCode=1\n");
  EXPECT_EQ(save("0", "sub/x.lay", "x\n"), "ResultCode=1\n");
  // The resource type is held to the same rule as the name, so ".." is refused there too.
  EXPECT_EQ(store.Handle("ResourceType=..\nAction=SaveByName\nProfileType=0\nResourceName=x\n"
                         "endHeaderMark\n\nx\n",
                         "reader", note),
            "ResultCode=1\n");
  EXPECT_FALSE(fs::exists(root.parent_path() / "escape.lay"));
  // A save without its header mark writes nothing.
  EXPECT_EQ(
      store.Handle("ResourceType=lay\nAction=SaveByName\nResourceName=c.lay\n", "reader", note),
      "ResultCode=1\n");
  fs::remove_all(root);
}

TEST(StandinResources, FileRequestsOfOldServersFindTheStoredFile) {
  const fs::path root = fs::temp_directory_path() / ("standin_file_" + std::to_string(::getpid()));
  fs::remove_all(root);
  standin::ResourceStore store(root);
  std::string note;
  // ASSERT_EQ needs a function returning void and leaves only this lambda on failure; the test
  // body would go on to the rows.
  auto put = [&](const std::string& type, const std::string& profile, const std::string& name,
                 const std::string& body) {
    ASSERT_EQ(store.Handle("ResourceType=" + type + "\nAction=SaveByName\nProfileType=" +
                               profile + "\nResourceName=" + name + "\nendHeaderMark\n\n" + body,
                           "reader", note),
              "ResultCode=0\n");
  };
  put("an_template", "0", "CT", "system ct\n");
  put("lay", "0", "a.lay", "system a\n");
  put("lay", "1", "a.lay", "mine a\n");
  put("hang_prtcl", "0", "Chest.hang_prtcl", "chest\n");
  // bytes is compared only in rows with found set, so the empty strings in the other rows are
  // fillers.
  struct Row {
    const char* type;
    const char* name;
    bool found;
    const char* bytes;
  };
  const Row rows[] = {
      {"", "CT", true, "system ct\n"},            // every type's folders searched
      {"lay", "a.lay", true, "mine a\n"},         // the user's own first
      {"", "Chest", true, "chest\n"},             // the type as the extension
      {"an_template", "a.lay", false, ""},        // only the given type
      {"", "missing", false, ""},
      {"", "../lay", false, ""},                  // never outside the store
      {"..", "CT", false, ""},
      {"", "", false, ""},
  };
  for (const Row& r : rows) {
    // The preset text shows that a successful load replaces the buffer: appending would give
    // "stalesystem ct" for the first row.
    std::string bytes = "stale";
    EXPECT_EQ(store.LoadFile(r.type, r.name, "reader", bytes, note), r.found) << r.name;
    if (r.found) {
      EXPECT_EQ(bytes, r.bytes) << r.name;
    }
  }
  fs::remove_all(root);
}

}  // namespace
