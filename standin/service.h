// The stand-in's routes: requests in, replies out, independent of the transport.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "standin/archive.h"
#include "standin/config.h"
#include "standin/parts.h"
#include "standin/reply.h"
#include "standin/resources.h"
#include "standin/sessions.h"

namespace standin {

class HistoryStore;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: /servlet;jsessionid=...?key=value&...
  std::string body;
  std::string cookie;  // the Cookie header
  bool secure = false;
};

struct HttpReply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string note;  // for the request log; never holds a secret
  bool drop = false;  // send only the head of a reply, then close (a test fault)
};

class Service {
 public:
  Service(Config config, std::shared_ptr<const Archive> archive);
  ~Service();

  HttpReply Handle(const HttpRequest& request);

  const Archive& GetArchive() const { return *archive_; }
  SessionStore& Sessions() { return sessions_; }
  PartStore& Parts() { return parts_; }

 private:
  struct Parsed;
  HttpReply Route(const HttpRequest& req, Parsed& p);
  bool Authenticate(const HttpRequest& req, Parsed& p, HttpReply& fail);
  HttpReply StartupReply(Parsed& p);
  HttpReply ImageReply(Parsed& p);
  HttpReply ProcessCommand(Parsed& p);
  HttpReply ModifyStudy(Parsed& p);
  HttpReply StudyList(Parsed& p);
  HttpReply StudyPart(const HttpRequest& req, Parsed& p);
  HttpReply ModifyStudyContent(const HttpRequest& req, Parsed& p);
  HttpReply ArmFault(const HttpRequest& req, Parsed& p);
  bool TakeFault(HttpReply& r);
  HttpReply Resource(const HttpRequest& req, Parsed& p);
  ReadingState Reading(const std::string& studyId);

  const Config config_;
  const std::shared_ptr<const Archive> archive_;
  SessionStore sessions_;
  std::unique_ptr<ResourceStore> resources_;
  std::mutex readingMutex_;
  std::map<std::string, ReadingState> reading_;
  PartStore parts_;
  std::mutex faultMutex_;
  std::string fault_;  // armed by "testfault": the next study-part or upload request gets it
  std::unique_ptr<HistoryStore> history_;  // the patient-history routes (with a history folder)
};

// "dicomprint" (standin/dicomprint.cpp): action=list answers the printers of the configured
// print SCP, action=print prints the body's pages on the named one.
HttpReply DicomPrintRoute(const Config& config, const std::map<std::string, std::string>& query,
                          const HttpRequest& request);

// Query values as the viewer sends them: percent-escaped, in UTF-8 or else in Windows-1252.
std::string DecodeQueryValue(std::string_view escaped);

}  // namespace standin
