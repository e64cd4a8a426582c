// The archive's study parts (key images, presentation states, print pages, layouts): kept in
// memory per study, each under an object id the store gives out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

class PartStore {
 public:
  // At most this many bytes held over all parts; a save past it is refused.
  explicit PartStore(std::size_t capacity = std::size_t{256} << 20) : capacity_(capacity) {}

  // Keeps the body and answers its new object id (decimal digits); nothing when full.
  std::optional<std::string> Save(const std::string& study, const std::string& type,
                                  const std::string& owner, std::string body);
  // The stored body of the study's part with that id.
  std::optional<std::string> Load(const std::string& study, const std::string& id) const;
  bool Hide(const std::string& study, const std::string& id, bool hidden);
  bool Delete(const std::string& study, const std::string& id);

  struct Part {
    std::string study;
    std::string type;
    std::string owner;
    std::string body;
    bool hidden = false;
    std::string created;  // MM/DD/YYYY HH:MM:SS of the save
  };
  std::optional<Part> Find(const std::string& study, const std::string& id) const;
  // The study's parts in the order they were saved, each with its object id (bodies left out).
  std::vector<std::pair<std::string, Part>> List(const std::string& study) const;

  // Uploaded DICOM objects (a series or scanned documents) added to a study, in order; false
  // (nothing kept) when they do not fit.
  bool AddObjects(const std::string& study, std::vector<std::string> objects);
  std::vector<std::string> Objects(const std::string& study) const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::uint64_t nextId_ = 1;
  std::size_t held_ = 0;
  std::map<std::string, Part> parts_;  // by object id
  std::map<std::string, std::vector<std::string>> objects_;  // by study
};

}  // namespace standin
