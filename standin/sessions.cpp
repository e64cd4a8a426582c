/*
 * Keeps login sessions in memory under one mutex, in two maps: session id to entry, and web
 * session id to session id, so either id leads to the same entry. Helpers ending in Locked count
 * on the caller holding that mutex. A session leaves only through ExpireLocked, whether idle too
 * long or pushed out by a new one, and its ids are remembered so that Find can tell an expired
 * login from an unknown one.
 */
#include "standin/sessions.h"

#include "standin/config.h"

namespace standin {

SessionStore::SessionStore(std::chrono::milliseconds idle, size_t maxSessions)
    : idle_(idle), max_(maxSessions), lastPurge_(Clock::now()) {}

Session SessionStore::Create(const std::string& user) {
  Session s{RandomHex(16), RandomHex(16), user};
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = Clock::now();
  PurgeLocked(now);
  if (bySession_.size() >= max_) {
    // Drop the least recently used session to stay bounded.
    auto oldest = bySession_.begin();
    for (auto it = bySession_.begin(); it != bySession_.end(); ++it)
      if (it->second.lastUsed < oldest->second.lastUsed) oldest = it;
    ExpireLocked(std::string(oldest->first));
  }
  byWeb_[s.webSessionId] = s.sessionId;
  bySession_[s.sessionId] = Entry{s, now};
  return s;
}

SessionStore::Lookup SessionStore::Find(std::string_view sessionId, std::string_view webSessionId,
                                        Session* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = Clock::now();
  std::string key(sessionId);
  if (key.empty()) {
    auto w = byWeb_.find(std::string(webSessionId));
    if (w == byWeb_.end())
      return !webSessionId.empty() && expired_.count(std::string(webSessionId)) ? Lookup::Expired
                                                                                : Lookup::Unknown;
    key = w->second;
  }
  auto it = bySession_.find(key);
  if (it == bySession_.end()) return expired_.count(key) ? Lookup::Expired : Lookup::Unknown;
  // PurgeLocked runs only from Create and at most every ten seconds, so a session past its limit
  // can still be in the map here.
  if (now - it->second.lastUsed > idle_) {
    ExpireLocked(key);
    return Lookup::Expired;
  }
  it->second.lastUsed = now;
  if (out) *out = it->second.session;
  return Lookup::Ok;
}

size_t SessionStore::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bySession_.size();
}

void SessionStore::ExpireLocked(const std::string& sessionId) {
  auto it = bySession_.find(sessionId);
  if (it == bySession_.end()) return;
  for (const std::string* id : {&it->second.session.sessionId, &it->second.session.webSessionId}) {
    if (expired_.insert(*id).second) expiredOrder_.push_back(*id);
  }
  byWeb_.erase(it->second.session.webSessionId);
  bySession_.erase(it);
  // Each session leaves two ids, so about max_ expired sessions are remembered: with max_ at 3,
  // the oldest ids go once more than 6 are held.
  while (expiredOrder_.size() > 2 * max_) {
    expired_.erase(expiredOrder_.front());
    expiredOrder_.pop_front();
  }
}

void SessionStore::PurgeLocked(Clock::time_point now) {
  if (now - lastPurge_ < std::chrono::seconds(10)) return;
  lastPurge_ = now;
  // Ids are collected first because ExpireLocked erases from the map, which would invalidate the
  // loop's iterator.
  std::vector<std::string> stale;
  for (const auto& [id, e] : bySession_)
    if (now - e.lastUsed > idle_) stale.push_back(id);
  for (const auto& id : stale) ExpireLocked(id);
}

}  // namespace standin
