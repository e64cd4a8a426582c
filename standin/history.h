// The patient-history routes of the stand-in: priors, notes, orders, canned notes, archive
// states and transfers, the study ids of "getpriors", the remote patient history, the ECG
// list, a retrieved document and the SOP check. Replies come from files of a history folder
// (read on each request); notes, orders and archive states change through the edit commands,
// notes and orders written back atomically. Per-route delays and failures make the tests'
// slow and failing servers.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "standin/service.h"

namespace standin {

class HistoryStore {
 public:
  explicit HistoryStore(std::filesystem::path folder);

  // The reply of a history route, or nothing when the request is not one.
  std::optional<HttpReply> Handle(const std::string& servlet,
                                  const std::map<std::string, std::string>& query,
                                  const std::string& body, const std::string& user);

 private:
  struct ArchiveState {
    int state = 1;
    bool transferring = false;
    std::chrono::steady_clock::time_point since;
  };
  std::optional<HttpReply> Route(const std::string& servlet, const std::string& name,
                                 const std::map<std::string, std::string>& query,
                                 const std::string& body, const std::string& user);
  HttpReply Notes(const std::string& study);
  HttpReply Orders(const std::string& study);
  HttpReply SaveNote(const std::map<std::string, std::string>& query, const std::string& body,
                     const std::string& user);
  HttpReply HideNote(const std::map<std::string, std::string>& query, const std::string& user);
  HttpReply DetachOrder(const std::map<std::string, std::string>& query);
  HttpReply OnlineStatus(const std::string& study);
  HttpReply Transfer(const std::string& study, const std::string& direction);
  HttpReply GetPriors(const std::map<std::string, std::string>& query);
  std::string Option(const std::string& key);
  ArchiveState& StateOf(const std::string& study);
  std::string File(const char* name);

  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, ArchiveState> archive_;
};

}  // namespace standin
