// The stand-in's store of configuration resources (layouts, presets, preferences): one folder
// per resource type and profile (System, Group, Private/<user>), files written atomically.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace standin {

class ResourceStore {
 public:
  explicit ResourceStore(std::filesystem::path root) : root_(std::move(root)) {}

  // A request of the resource servlet: header lines ("ResourceType=", "Action=",
  // "ProfileType=", "ResourceName=") and, for a save, the content after the "endHeaderMark"
  // line. Answers the reply body: "ResultCode=0\n" and the files joined by "EndOfFileMark\n"
  // for a load (empty when no name is found), "ResultCode=0\n" for a save or a delete,
  // "ResultCode=0\nendHeaderMark\n" and one "name=attribute,..." line per stored file for
  // "LoadList" (every profile without "ProfileType", the values of "ListAttributes"),
  // "GetRecommended" (the resources whose "StudyModality" is empty or the query's, one
  // "name=profile" line each after "endHeaderMark"),
  // "ResultCode=1\n" for a malformed request or a failed write.
  std::string Handle(const std::string& request, const std::string& user, std::string& note);

 private:
  // The file of a resource in a profile folder; empty for a name that could leave the store.
  std::filesystem::path FileOf(const std::string& type, const std::string& profile,
                               const std::string& user, const std::string& name) const;

  const std::filesystem::path root_;
  std::mutex mutex_;
};

}  // namespace standin
