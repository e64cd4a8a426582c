#include "standin/service.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

namespace standin {
namespace {

const char* const kEmptyServlets[] = {
    // Read by the viewer as "nothing" when empty; not served by this first cut.
    "getresource",        "gettest",   "getpipe",        "putpipe",     "studypart",
    "modifystudycontent", "getpriors", "patienthistory", "kemoecglist", "retrievedocument",
    "imageStatusUpdate",  "getconfig", "dicomprint",     "dictateinfo", "getdomains",
};

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    if (n == 4 || i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string FromWindows1252(std::string_view s) {
  static const uint16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    AppendUtf8(out, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
  }
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

HttpReply Empty(std::string note = {}) {
  HttpReply r;
  r.note = std::move(note);
  return r;
}

HttpReply Text(std::string body) {
  HttpReply r;
  r.body = std::move(body);
  return r;
}

HttpReply Status(int status, std::string note) {
  HttpReply r;
  r.status = status;
  r.note = std::move(note);
  return r;
}

// An application error: status 200, empty body, the two error headers.
HttpReply AppError(int code, const std::string& message, std::string note = {}) {
  HttpReply r;
  r.headers.emplace_back("error_code", std::to_string(code));
  r.headers.emplace_back("error_message", message);
  r.note = note.empty() ? message : std::move(note);
  return r;
}

std::string NewUidPrefix() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (!bn) return {};
  char* dec = BN_bn2dec(bn);
  std::string out = dec ? std::string("2.25.") + dec : std::string();
  OPENSSL_free(dec);
  BN_free(bn);
  return out;
}

std::vector<std::string> SplitBlanks(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == ',')) ++pos;
    size_t end = pos;
    while (end < s.size() && s[end] != ' ' && s[end] != ',') ++end;
    if (end > pos) out.push_back(s.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

}  // namespace

std::string DecodeQueryValue(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return ValidUtf8(out) ? out : FromWindows1252(out);
}

struct Service::Parsed {
  std::string servlet;
  std::map<std::string, std::string> query;
  std::string jsessionid;
  std::string cookieSession;
  bool hasCredentials = false;
  Session session;
  bool newSession = false;
  const User* user = nullptr;

  const std::string* Get(const char* key) const {
    auto it = query.find(key);
    return it == query.end() ? nullptr : &it->second;
  }
  std::string Value(const char* key) const {
    const std::string* v = Get(key);
    return v ? *v : std::string();
  }
};

Service::Service(Config config, std::shared_ptr<const Archive> archive)
    : config_(std::move(config)),
      archive_(std::move(archive)),
      sessions_(
          std::chrono::milliseconds(static_cast<long long>(config_.sessionTimeoutSeconds * 1000))) {
  if (!config_.resources.empty()) resources_ = std::make_unique<ResourceStore>(config_.resources);
}

// The resource servlets: "gettest" takes the request lines in its body, "getresource" (the
// form of servers below version 3) in its query.
HttpReply Service::Resource(const HttpRequest& req, Parsed& p) {
  std::string request = req.body;
  if (p.servlet == "getresource" && request.empty()) {
    for (const auto& [key, value] : p.query) {
      if (key != "exid") request += key + "=" + value + "\n";
    }
  }
  HttpReply r;
  r.body = resources_->Handle(
      request, p.session.user.empty() && p.user ? p.user->name : p.session.user, r.note);
  return r;
}

HttpReply Service::Handle(const HttpRequest& req) {
  Parsed p;
  const size_t q = req.target.find('?');
  std::string path = req.target.substr(0, q);
  const size_t semi = path.find(';');
  if (semi != std::string::npos) {
    const std::string params = path.substr(semi + 1);
    path.resize(semi);
    size_t pos = 0;
    while (pos <= params.size()) {
      size_t end = params.find(';', pos);
      if (end == std::string::npos) end = params.size();
      const std::string kv = params.substr(pos, end - pos);
      if (Lower(kv.substr(0, 11)) == "jsessionid=") p.jsessionid = kv.substr(11);
      pos = end + 1;
    }
  }
  const size_t slash = path.rfind('/');
  p.servlet = slash == std::string::npos ? path : path.substr(slash + 1);
  if (q != std::string::npos) {
    const std::string_view query = std::string_view(req.target).substr(q + 1);
    size_t pos = 0;
    while (pos <= query.size()) {
      size_t end = query.find('&', pos);
      if (end == std::string_view::npos) end = query.size();
      const std::string_view kv = query.substr(pos, end - pos);
      pos = end + 1;
      if (kv.empty()) continue;
      const size_t eq = kv.find('=');
      const std::string key = DecodeQueryValue(kv.substr(0, eq));
      const std::string value =
          eq == std::string_view::npos ? std::string() : DecodeQueryValue(kv.substr(eq + 1));
      p.query.emplace(key, value);  // the first occurrence wins
    }
  }
  // Cookie: JSESSIONID=...
  const std::string& c = req.cookie;
  size_t pos = 0;
  while (pos < c.size()) {
    size_t end = c.find(';', pos);
    if (end == std::string::npos) end = c.size();
    std::string kv = c.substr(pos, end - pos);
    kv.erase(0, kv.find_first_not_of(' '));
    if (kv.rfind("JSESSIONID=", 0) == 0) p.cookieSession = kv.substr(11);
    pos = end + 1;
  }
  p.hasCredentials = p.query.count("password") || p.query.count("login");
  if (req.method != "GET" && req.method != "POST") return Status(405, "method not allowed");
  return Route(req, p);
}

bool Service::Authenticate(const HttpRequest& req, Parsed& p, HttpReply& fail) {
  if (p.hasCredentials) {
    if (!req.secure && !config_.allowPasswordOverHttp) {
      fail = Status(403, "password over plain HTTP refused");
      return false;
    }
    const std::string login = p.Value("login");
    auto it = config_.users.find(login);
    if (it == config_.users.end() || !VerifyPassword(p.Value("password"), it->second.password)) {
      fail = Status(401, "login failed for user \"" + login + "\"");
      return false;
    }
    p.user = &it->second;
    return true;
  }
  const SessionStore::Lookup l = sessions_.Find(
      p.Value("exid"), p.jsessionid.empty() ? p.cookieSession : p.jsessionid, &p.session);
  if (l == SessionStore::Lookup::Expired) {
    fail = AppError(13, "Session expired");
    return false;
  }
  if (l == SessionStore::Lookup::Unknown) {
    fail = AppError(12, "Session not found");
    return false;
  }
  auto it = config_.users.find(p.session.user);
  if (it == config_.users.end()) {
    fail = AppError(12, "Session not found");
    return false;
  }
  p.user = &it->second;
  return true;
}

HttpReply Service::Route(const HttpRequest& req, Parsed& p) {
  const std::string& s = p.servlet;
  if (s == "health") return Text("OK\n");
  const bool known = s == "sessioninfo" || s == "viewerstartup" || s == "shpservlet" ||
                     s == "getimage" || s == "process_command" || s == "modifystudy" ||
                     s == "getuniqid" || s == "studylist" ||
                     std::find(std::begin(kEmptyServlets), std::end(kEmptyServlets), s) !=
                         std::end(kEmptyServlets);
  if (!known) return Status(404, "unknown route");
  HttpReply fail;
  if (!Authenticate(req, p, fail)) return fail;
  const bool createsSession = s == "sessioninfo" || s == "viewerstartup";
  if (p.hasCredentials && createsSession) {
    p.session = sessions_.Create(p.user->name);
    p.newSession = true;
  }
  HttpReply r;
  if (s == "sessioninfo")
    r = Text(SessionInfoText(p.session, *p.user));
  else if (s == "viewerstartup")
    r = StartupReply(p);
  else if (s == "shpservlet")
    r = p.Value("action") == "viewerstartup"
            ? Text(ShpReplyText())
            : Empty("shpservlet action \"" + p.Value("action") + "\" not served");
  else if (s == "getimage")
    r = ImageReply(p);
  else if (s == "process_command")
    r = ProcessCommand(p);
  else if (s == "modifystudy")
    r = ModifyStudy(p);
  else if (s == "getuniqid")
    r = Text(NewUidPrefix());
  else if (s == "studylist")
    r = StudyList(p);
  else if (s == "dictateinfo" && !config_.dictationServer.empty())
    r = Text(config_.dictationServer + "\r\n");
  else if ((s == "gettest" || s == "getresource") && resources_)
    r = Resource(req, p);
  else
    r = Empty("not served: empty reply");
  if (p.newSession) {
    r.headers.emplace_back("Set-Cookie", "JSESSIONID=" + p.session.webSessionId +
                                             "; Path=/; HttpOnly" + (req.secure ? "; Secure" : ""));
    if (r.note.empty()) r.note = "new session for user \"" + p.user->name + "\"";
  }
  return r;
}

ReadingState Service::Reading(const std::string& studyId) {
  std::lock_guard<std::mutex> lock(readingMutex_);
  auto it = reading_.find(studyId);
  return it == reading_.end() ? ReadingState{} : it->second;
}

HttpReply Service::StartupReply(Parsed& p) {
  const StudyRecord* study = archive_->FindStudy(p.Value("study"));
  if (!study) return AppError(8, "Object not found", "unknown study \"" + p.Value("study") + "\"");
  return Text(
      StartupReplyText(*study, p.newSession ? &p.session : nullptr, *p.user, Reading(study->id)));
}

HttpReply Service::ImageReply(Parsed& p) {
  HttpReply r;
  const Archive::Status st = archive_->ReadFrame(p.Value("url"), r.body);
  switch (st) {
    case Archive::Status::Ok:
      r.contentType = "application/raw";
      return r;
    case Archive::Status::Refused:
      return Status(403, "refused: the file name leaves the archive");
    case Archive::Status::NotFound:
    case Archive::Status::BadFrame:
      return AppError(8, "Object not found", "no such image");
    case Archive::Status::Failed:
      break;
  }
  return AppError(1, "Cannot read the image");
}

HttpReply Service::ProcessCommand(Parsed& p) {
  const std::string action = p.Value("action");
  const bool out = action == "CheckOut" || action == "KeepCheckOut";
  const bool in = action == "CheckIn" || action == "UndoCheckOut";
  if (!out && !in) return Empty("process_command action \"" + action + "\" not served");
  std::vector<const StudyRecord*> studies;
  for (const std::string& id : SplitBlanks(p.Value("list"))) {
    const StudyRecord* st = archive_->FindStudy(id);
    if (!st) return AppError(8, "Object not found", "unknown study \"" + id + "\"");
    studies.push_back(st);
  }
  if (studies.empty()) return AppError(8, "Object not found", "empty study list");
  std::lock_guard<std::mutex> lock(readingMutex_);
  for (const StudyRecord* st : studies) {
    ReadingState& r = reading_[st->id];
    if (out && (r.checkOutUser.empty() || r.checkOutUser == p.user->name)) {
      r.checkOutUser = p.user->name;
      r.checkOutDate = NowDate();
      r.checkOutDateTime = NowDateTime();
    } else if (in && r.checkOutUser == p.user->name) {
      r.checkOutUser.clear();
      r.checkOutDate.clear();
      r.checkOutDateTime.clear();
    }
  }
  if (in) return Empty();
  // The reply names whoever holds the first study (another reader keeps a check-out).
  return Text(CheckOutText(*studies.front(), reading_[studies.front()->id]));
}

HttpReply Service::ModifyStudy(Parsed& p) {
  const std::string action = p.Value("action");
  const StudyRecord* st = archive_->FindStudy(p.Value("id"));
  if (action != "markDictated" && action != "markQC" && action != "markReviewed")
    return Empty("modifystudy action \"" + action + "\" not served");
  if (!st) return AppError(8, "Object not found", "unknown study \"" + p.Value("id") + "\"");
  std::lock_guard<std::mutex> lock(readingMutex_);
  ReadingState& r = reading_[st->id];
  if (action == "markDictated")
    r.dictatedUser = p.user->name, r.dictatedDate = NowDate();
  else if (action == "markReviewed")
    r.reviewedUser = p.user->name, r.reviewedDate = NowDate();
  else
    r.qcUser = p.user->name, r.qcDate = NowDate();
  return Empty();
}

HttpReply Service::StudyList(Parsed& p) {
  const std::string command = p.Value("Command");
  if (command != "GetMaxSeriesNumber")
    return Empty("studylist command \"" + command + "\" not served");
  const StudyRecord* st = archive_->FindStudy(p.Value("ncdstudy"));
  if (!st) return AppError(8, "Object not found", "unknown study \"" + p.Value("ncdstudy") + "\"");
  int max = 0;
  for (const auto& s : st->series) max = std::max(max, s.number);
  return Text(std::to_string(max));
}

}  // namespace standin
