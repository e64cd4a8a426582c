// Login sessions: two random ids per session (the session id sent as "exid" and the web session
// id sent as "jsessionid" and cookie), idle expiry, a bounded number of live and expired entries.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace standin {

struct Session {
  std::string sessionId;
  std::string webSessionId;
  std::string user;
};

class SessionStore {
 public:
  enum class Lookup { Ok, Unknown, Expired };

  explicit SessionStore(std::chrono::milliseconds idle, size_t maxSessions = 10000);

  Session Create(const std::string& user);
  // Finds a session by its session id, or else by its web session id; refreshes its idle time.
  Lookup Find(std::string_view sessionId, std::string_view webSessionId, Session* out);
  size_t Count() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Session session;
    Clock::time_point lastUsed;
  };
  void ExpireLocked(const std::string& sessionId);
  void PurgeLocked(Clock::time_point now);

  const std::chrono::milliseconds idle_;
  const size_t max_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> bySession_;
  std::unordered_map<std::string, std::string> byWeb_;  // web session id -> session id
  std::unordered_set<std::string> expired_;             // both ids of expired sessions
  std::deque<std::string> expiredOrder_;
  Clock::time_point lastPurge_;
};

}  // namespace standin
