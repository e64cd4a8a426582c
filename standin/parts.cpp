/*
 * Keeps uploaded study parts and DICOM objects in memory behind one mutex. Both kinds draw on one
 * byte budget: held_ grows with each accepted body or object and never passes capacity_, and only
 * Delete gives bytes back. Parts are looked up by id together with their study, so an id used with
 * another study is answered like an unknown one.
 */
#include "standin/parts.h"

#include <algorithm>
#include <cstdlib>

#include "standin/reply.h"

namespace standin {

std::optional<std::string> PartStore::Save(const std::string& study, const std::string& type,
                                           const std::string& owner, std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Subtracting on this side cannot wrap, as held_ never exceeds capacity_. With capacity 100 and
  // 90 held, a body of 10 fits and one of 11 is refused, without using up an id.
  if (body.size() > capacity_ - held_) return std::nullopt;
  const std::string id = std::to_string(nextId_++);
  held_ += body.size();
  parts_[id] = Part{study, type, owner, std::move(body), false, NowDateTime()};
  return id;
}

std::optional<PartStore::Part> PartStore::Find(const std::string& study,
                                               const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = parts_.find(id);
  if (it == parts_.end() || it->second.study != study) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, PartStore::Part>> PartStore::List(const std::string& study) const {
  std::vector<std::pair<std::string, Part>> out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, part] : parts_) {
    if (part.study != study) continue;
    Part listed = part;
    listed.body.clear();
    out.emplace_back(id, std::move(listed));
  }
  // Ids are decimal numbers given out in order; the map sorts them as text.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // Text order would put "10" before "9"; comparing the numbers restores the order of saving.
    return std::strtoull(a.first.c_str(), nullptr, 10) < std::strtoull(b.first.c_str(), nullptr, 10);
  });
  return out;
}

std::optional<std::string> PartStore::Load(const std::string& study, const std::string& id) const {
  // Find takes the mutex itself and the mutex is not recursive, so it must not be locked here. The
  // result is a private copy, whose body can be moved out without touching the store.
  std::optional<Part> p = Find(study, id);
  if (!p) return std::nullopt;
  return std::move(p->body);
}

bool PartStore::Hide(const std::string& study, const std::string& id, bool hidden) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = parts_.find(id);
  if (it == parts_.end() || it->second.study != study) return false;
  it->second.hidden = hidden;
  return true;
}

bool PartStore::Delete(const std::string& study, const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = parts_.find(id);
  if (it == parts_.end() || it->second.study != study) return false;
  held_ -= it->second.body.size();
  parts_.erase(it);
  return true;
}

bool PartStore::AddObjects(const std::string& study, std::vector<std::string> objects) {
  std::size_t size = 0;
  for (const std::string& o : objects) size += o.size();
  std::lock_guard<std::mutex> lock(mutex_);
  // One check for the whole batch, made before the first move, keeps it all or nothing.
  if (size > capacity_ - held_) return false;
  held_ += size;
  auto& kept = objects_[study];
  for (std::string& o : objects) kept.push_back(std::move(o));
  return true;
}

std::vector<std::string> PartStore::Objects(const std::string& study) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = objects_.find(study);
  return it == objects_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace standin
