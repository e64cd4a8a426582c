/*
 * Answers the viewer's HTTP requests from an archive, in-memory state and optional stores. Handle
 * breaks the target and cookie into a Parsed record, and Route checks the servlet name,
 * authenticates, creates a session where one is due and calls the method for the servlet. Reading
 * state and the armed test fault are shared between requests, each under its own mutex. Errors
 * leave as plain HTTP statuses or, through AppError, as status 200 with error headers. Each reply
 * may carry a note, which is meant for the log and not for the client.
 */
#include "standin/service.h"

#include "standin/history.h"
#include "standin/priors.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

namespace standin {
namespace {

// Being listed here makes a servlet known, so it gets past the 404. Route may still answer some of
// these names when the matching option is configured, and falls back to an empty reply otherwise.
// The comparison is case-sensitive.
const char* const kEmptyServlets[] = {
    // Read by the viewer as "nothing" when empty; not served by this first cut.
    "getresource",        "gettest",   "getpipe",        "putpipe",
    "getpriors", "patienthistory", "kemoecglist", "retrievedocument",
    "imageStatusUpdate",  "getconfig", "dicomprint",     "dictateinfo", "getdomains",
};

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces; 4 marks a byte that cannot
    // start a character, such as a stray 0x80.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    // A character cut off by the end of the text is invalid too: a lone 0xC3 at the end needs one
    // more byte.
    if (n == 4 || i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

// Writes one to three bytes, enough for code points up to 0xFFFF; the caller here passes none
// above that. 0xE9 becomes 0xC3 0xA9, and 0x20AC becomes 0xE2 0x82 0xAC.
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

// Only the bytes 0x80 to 0x9F need the table; the others equal their code point. Any input gives
// valid UTF-8, which makes this usable as the fallback of DecodeQueryValue.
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

// Returns -1 for a character that is not a hex digit, which callers test before using the value.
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
  // Without a note of its own, the message sent to the client is also what gets logged.
  r.note = note.empty() ? message : std::move(note);
  return r;
}

// Forms a UID under "2.25." from 128 random bits written as one decimal number. The result is
// empty if OpenSSL fails to deliver random bytes or to allocate.
std::string NewUidPrefix() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (!bn) return {};
  char* dec = BN_bn2dec(bn);
  std::string out = dec ? std::string("2.25.") + dec : std::string();
  // Both buffers belong to the caller; OPENSSL_free accepts the null left by a failed conversion.
  OPENSSL_free(dec);
  BN_free(bn);
  return out;
}

// Splits at blanks and commas and drops empty pieces, so "12, 7" gives "12" and "7".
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

// Undoes percent escapes, then makes sure the result is UTF-8: "%C3%A9" is kept as it is, while
// "%E9" is not valid and is converted from Windows-1252 to the same two bytes. A plus sign stays a
// plus sign.
std::string DecodeQueryValue(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or malformed escape such as "%4" or "%zz" is copied literally.
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  // Checked only after the whole value is decoded, because one character may be spread over
  // several escapes.
  return ValidUtf8(out) ? out : FromWindows1252(out);
}

// What one request is known to be: Handle fills the fields read from the target and cookie,
// Authenticate adds user and session, Route marks a new session.
struct Service::Parsed {
  std::string servlet;
  std::map<std::string, std::string> query;
  std::string jsessionid;
  std::string cookieSession;
  bool hasCredentials = false;
  // Stays empty when a request logs in with a password on a servlet that creates no session.
  Session session;
  bool newSession = false;
  // Points into config_.users, which owns the entry; set once Authenticate has succeeded.
  const User* user = nullptr;

  const std::string* Get(const char* key) const {
    auto it = query.find(key);
    return it == query.end() ? nullptr : &it->second;
  }
  // A missing key and an empty value look the same here; Get tells them apart.
  std::string Value(const char* key) const {
    const std::string* v = Get(key);
    return v ? *v : std::string();
  }
};

// sessions_ is built from config_ and not from the parameter, which has been moved from, so
// config_ has to be declared ahead of it. The two optional stores stay null without a configured
// path, and Route tests for that.
Service::Service(Config config, std::shared_ptr<const Archive> archive)
    : config_(std::move(config)),
      archive_(std::move(archive)),
      sessions_(
          std::chrono::milliseconds(static_cast<long long>(config_.sessionTimeoutSeconds * 1000))) {
  if (!config_.resources.empty()) resources_ = std::make_unique<ResourceStore>(config_.resources);
  if (!config_.history.empty()) history_ = std::make_unique<HistoryStore>(config_.history);
}

Service::~Service() = default;

// The resource servlets: "gettest" takes the request lines in its body, "getresource" (the
// form of servers below version 3) in its query.
HttpReply Service::Resource(const HttpRequest& req, Parsed& p) {
  std::string request = req.body;
  if (p.servlet == "getresource" && request.empty()) {
    // Rebuilds the header lines that a body would hold. "exid" is left out because it is the
    // session key, not a part of the resource request. The map yields the keys in sorted order,
    // which does not matter to a reader that looks them up by name.
    for (const auto& [key, value] : p.query) {
      if (key != "exid") request += key + "=" + value + "\n";
    }
  }
  HttpReply r;
  // The user decides which private folder is used. A password login has no session here, so the
  // authenticated user's name stands in.
  r.body = resources_->Handle(
      request, p.session.user.empty() && p.user ? p.user->name : p.session.user, r.note);
  return r;
}

// Parses the target by hand: "/v/sessioninfo;jsessionid=AB?exid=1" gives the servlet
// "sessioninfo", the path session "AB" and the query value exid = "1". Nothing is authenticated
// yet; that is left to Route.
HttpReply Service::Handle(const HttpRequest& req) {
  Parsed p;
  const size_t q = req.target.find('?');
  // Without a "?" q is npos, and the whole target is the path.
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
      // The parameter name is matched without case; its 11 characters include the "=".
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
      // The query is split before it is decoded, so an escaped "&" or "=" stays part of its value.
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
    // Browsers put a blank after each semicolon, which would hide the name from the comparison
    // below.
    kv.erase(0, kv.find_first_not_of(' '));
    if (kv.rfind("JSESSIONID=", 0) == 0) p.cookieSession = kv.substr(11);
    pos = end + 1;
  }
  // Either field alone makes this a login attempt, so a wrong or partial login fails instead of
  // falling back to a session.
  p.hasCredentials = p.query.count("password") || p.query.count("login");
  if (req.method != "GET" && req.method != "POST") return Status(405, "method not allowed");
  return Route(req, p);
}

// Credentials take precedence over a session. On success p.user is set; on failure fail holds the
// complete reply and the caller must return it.
bool Service::Authenticate(const HttpRequest& req, Parsed& p, HttpReply& fail) {
  if (p.hasCredentials) {
    // Tested before the password is verified, so the answer on plain HTTP does not tell whether
    // the login was right.
    if (!req.secure && !config_.allowPasswordOverHttp) {
      fail = Status(403, "password over plain HTTP refused");
      return false;
    }
    const std::string login = p.Value("login");
    auto it = config_.users.find(login);
    // An unknown user and a wrong password get the same reply.
    if (it == config_.users.end() || !VerifyPassword(p.Value("password"), it->second.password)) {
      fail = Status(401, "login failed for user \"" + login + "\"");
      return false;
    }
    p.user = &it->second;
    return true;
  }
  // A session id in the path is preferred to the one in the cookie.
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
  // A session whose user is not configured is answered like an unknown one.
  if (it == config_.users.end()) {
    fail = AppError(12, "Session not found");
    return false;
  }
  p.user = &it->second;
  return true;
}

HttpReply Service::Route(const HttpRequest& req, Parsed& p) {
  const std::string& s = p.servlet;
  // Answered before authentication, so a health probe needs no login.
  if (s == "health") return Text("OK\n");
  // Unknown names get their 404 before any login check. A new servlet must be added here as well
  // as to the chain below, or it is never reached. "testfault" exists only with the test hooks
  // switched on.
  const bool known = s == "sessioninfo" || s == "viewerstartup" || s == "shpservlet" ||
                     s == "getimage" || s == "process_command" || s == "modifystudy" ||
                     s == "getuniqid" || s == "studylist" || s == "studypart" ||
                     s == "modifystudycontent" || (s == "testfault" && config_.partTestHooks) ||
                     std::find(std::begin(kEmptyServlets), std::end(kEmptyServlets), s) !=
                         std::end(kEmptyServlets);
  if (!known) return Status(404, "unknown route");
  HttpReply fail;
  if (!Authenticate(req, p, fail)) return fail;
  const bool createsSession = s == "sessioninfo" || s == "viewerstartup";
  // Only these two servlets turn a login into a session; elsewhere credentials count for the
  // single request.
  if (p.hasCredentials && createsSession) {
    p.session = sessions_.Create(p.user->name);
    p.newSession = true;
  }
  HttpReply r;
  // Comes after authentication, so a refused request does not use up the armed fault.
  if ((s == "studypart" || s == "modifystudycontent") && TakeFault(r)) return r;
  // The history store is asked first and may answer any known servlet; the chain below runs only
  // when it returns nothing.
  std::optional<HttpReply> history =
      history_ ? history_->Handle(s, p.query, req.body, p.user->name) : std::nullopt;
  if (history)
    r = std::move(*history);
  else if (s == "sessioninfo")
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
  else if (s == "testfault")
    r = ArmFault(req, p);
  else if (s == "studypart")
    r = StudyPart(req, p);
  else if (s == "modifystudycontent")
    r = ModifyStudyContent(req, p);
  else if (s == "dictateinfo" && !config_.dictationServer.empty())
    r = Text(config_.dictationServer + "\r\n");
  else if (s == "getpriors") {
    std::string note;
    r = Text(PriorsReply(*archive_, p.query, note));
    r.note = note;
  } else if (s == "getconfig" && p.Value("Command") == "GetDocTypes")
    // The document types: "[GENERAL]", then each name followed by ";".
    r = Text("[GENERAL]\nScanned Document;Referral;Consent Form;\n");
  else if ((s == "gettest" || s == "getresource") && resources_)
    r = Resource(req, p);
  else if (s == "dicomprint" && !config_.dicomPrintConfig.empty())
    r = DicomPrintRoute(config_, p.query, req);
  else
    r = Empty("not served: empty reply");
  // Done after the chain because each branch replaces r as a whole and would lose the header. The
  // "Secure" attribute is added only on HTTPS, since a client would not send such a cookie back
  // over plain HTTP.
  if (p.newSession) {
    r.headers.emplace_back("Set-Cookie", "JSESSIONID=" + p.session.webSessionId +
                                             "; Path=/; HttpOnly" + (req.secure ? "; Secure" : ""));
    if (r.note.empty()) r.note = "new session for user \"" + p.user->name + "\"";
  }
  return r;
}

// Returns a copy taken under the lock, so the caller can format it while other requests change the
// entry. A study without an entry has the default state.
ReadingState Service::Reading(const std::string& studyId) {
  std::lock_guard<std::mutex> lock(readingMutex_);
  auto it = reading_.find(studyId);
  return it == reading_.end() ? ReadingState{} : it->second;
}

HttpReply Service::StartupReply(Parsed& p) {
  const StudyRecord* study = archive_->FindStudy(p.Value("study"));
  if (!study) return AppError(8, "Object not found", "unknown study \"" + p.Value("study") + "\"");
  return Text(
      StartupReplyText(*study, p.newSession ? &p.session : nullptr, *p.user, Reading(study->id),
                       StudyPartSectionsText(parts_.List(study->id))));
}

HttpReply Service::ImageReply(Parsed& p) {
  HttpReply r;
  // The frame is read straight into the reply body. The error paths build a fresh reply, so no
  // partly read bytes are sent.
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

// Checks studies out to the user or back in. A study held by someone else is skipped without an
// error: if B holds study 1 and A checks out "1 2", A gets study 2, and the reply names B for
// study 1.
HttpReply Service::ProcessCommand(Parsed& p) {
  const std::string action = p.Value("action");
  const bool out = action == "CheckOut" || action == "KeepCheckOut";
  const bool in = action == "CheckIn" || action == "UndoCheckOut";
  if (!out && !in) return Empty("process_command action \"" + action + "\" not served");
  std::vector<const StudyRecord*> studies;
  // All ids are resolved before any state changes, so one unknown id refuses the whole command.
  for (const std::string& id : SplitBlanks(p.Value("list"))) {
    const StudyRecord* st = archive_->FindStudy(id);
    if (!st) return AppError(8, "Object not found", "unknown study \"" + id + "\"");
    studies.push_back(st);
  }
  if (studies.empty()) return AppError(8, "Object not found", "empty study list");
  // Held until the reply text is built, so it shows the state this command left behind.
  std::lock_guard<std::mutex> lock(readingMutex_);
  for (const StudyRecord* st : studies) {
    ReadingState& r = reading_[st->id];
    // The holder may check out again, which renews the date and time; "KeepCheckOut" works the
    // same way.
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
  // Tested before the study, so an action that is not served gets an empty reply even for an
  // unknown id.
  if (action != "markDictated" && action != "markQC" && action != "markReviewed")
    return Empty("modifystudy action \"" + action + "\" not served");
  if (!st) return AppError(8, "Object not found", "unknown study \"" + p.Value("id") + "\"");
  std::lock_guard<std::mutex> lock(readingMutex_);
  // Creates the entry on first use. The three marks are independent, and each keeps only its
  // latest user and date.
  ReadingState& r = reading_[st->id];
  if (action == "markDictated")
    r.dictatedUser = p.user->name, r.dictatedDate = NowDate();
  else if (action == "markReviewed")
    r.reviewedUser = p.user->name, r.reviewedDate = NowDate();
  else
    r.qcUser = p.user->name, r.qcDate = NowDate();
  return Empty();
}

// "studypart": action=save keeps the body (a UTF-8 control file, or for type RPPS a zip of
// DICOM streams) and answers its new object id; load answers the stored body; hide (on=true or
// false) and delete answer nothing. Parts live in memory, by the study's archive id.
HttpReply Service::StudyPart(const HttpRequest& req, Parsed& p) {
  const std::string action = p.Value("action");
  const std::string type = p.Value("type");
  std::string named = p.Value("ncdStudy");
  // The archive id is preferred, and the UID is used when it is missing or empty.
  if (named.empty()) named = p.Value("uidStudy");
  const StudyRecord* st = archive_->FindStudy(named);
  if (action != "save" && action != "load" && action != "hide" && action != "delete")
    return Status(400, "studypart action \"" + action + "\" not served");
  if (!st) return AppError(8, "Object not found", "unknown study \"" + named + "\"");
  if (action == "save") {
    const bool zipped = Lower(type) == "rpps";
    // A zip is binary and exempt from the check; other types are refused here, before anything is
    // stored.
    if (!zipped && !ValidUtf8(req.body)) return Status(400, "study part body is not UTF-8");
    const std::optional<std::string> id = parts_.Save(st->id, type, p.user->name, req.body);
    if (!id) return AppError(1, "Part store full", "study part refused: store full");
    HttpReply r = Text(*id + "\r\n");
    r.note = "study part " + *id + " saved (" + std::to_string(req.body.size()) + " bytes)";
    return r;
  }
  const std::string id = p.Value("objectid");
  if (action == "load") {
    std::optional<PartStore::Part> part = parts_.Find(st->id, id);
    if (!part) return AppError(8, "Object not found", "unknown study part \"" + id + "\"");
    HttpReply r = Text(std::move(part->body));
    // The type recorded at the save decides the content type, not the type named in the load
    // request.
    if (Lower(part->type) == "rpps") r.contentType = "application/zip";
    return r;
  }
  const bool done = action == "delete" ? parts_.Delete(st->id, id)
                                       : parts_.Hide(st->id, id, Lower(p.Value("on")) == "true");
  if (!done) return AppError(8, "Object not found", "unknown study part \"" + id + "\"");
  return Empty();
}

// "modifystudycontent" (saveQuentaSeries, saveScannedDoc): records of a 4-byte little-endian
// length and a DICOM file stream, added to the study "id" (or "uid"). A record that runs past
// the body, or a stream without the "DICM" preamble, refuses the whole request.
HttpReply Service::ModifyStudyContent(const HttpRequest& req, Parsed& p) {
  const std::string action = p.Value("action");
  if (action != "saveQuentaSeries" && action != "saveScannedDoc")
    return Empty("modifystudycontent action \"" + action + "\" not served");
  std::string named = p.Value("id");
  if (named.empty()) named = p.Value("uid");
  const StudyRecord* st = archive_->FindStudy(named);
  if (!st) return AppError(8, "Object not found", "unknown study \"" + named + "\"");
  std::vector<std::string> objects;
  const std::string& b = req.body;
  size_t at = 0;
  // A record starting with C8 00 00 00 has length 200: at moves to 4, "DICM" must stand at body
  // bytes 132 to 135, and the next record begins at 204. An empty body yields no records.
  while (at < b.size()) {
    if (b.size() - at < 4) return Status(400, "truncated record length");
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the higher
    // bits.
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
    at += 4;
    // Compares with the bytes that remain instead of adding to at, so a huge length cannot
    // overflow the sum.
    if (n > b.size() - at) return Status(400, "truncated record");
    // A DICOM file has 128 free bytes before "DICM". Testing for 132 bytes first keeps the
    // comparison inside this record.
    if (n < 132 || b.compare(at + 128, 4, "DICM") != 0) return Status(400, "record is not a DICOM file");
    objects.emplace_back(b, at, n);
    at += n;
  }
  // Counted before the move below, which leaves the vector unspecified.
  const size_t count = objects.size();
  if (!parts_.AddObjects(st->id, std::move(objects)))
    return AppError(1, "Part store full", "upload refused: store full");
  HttpReply r = Text("stored " + std::to_string(count) + "\r\n");
  r.note = std::to_string(count) + " objects added to study \"" + st->id + "\"";
  return r;
}

// Test hook: "testfault?fault=500|header|blank|drop" answers the next "studypart" or
// "modifystudycontent" request with a 500, the error headers, a blank body or a reply cut off
// after its head.
HttpReply Service::ArmFault(const HttpRequest&, Parsed& p) {
  const std::string fault = p.Value("fault");
  if (fault != "500" && fault != "header" && fault != "blank" && fault != "drop")
    return Status(400, "unknown fault");
  // There is one slot for the whole service, so arming again replaces a fault not yet taken.
  std::lock_guard<std::mutex> lock(faultMutex_);
  fault_ = fault;
  return Empty("fault \"" + fault + "\" armed");
}

bool Service::TakeFault(HttpReply& r) {
  std::string fault;
  {
    std::lock_guard<std::mutex> lock(faultMutex_);
    // Taking and clearing in one step under the lock gives the fault to one request only, even
    // when two arrive together.
    fault.swap(fault_);
  }
  if (fault.empty()) return false;
  if (fault == "500") {
    r = Status(500, "injected failure");
    r.body = "internal failure";
  } else if (fault == "header") {
    r = AppError(17, "injected failure");
  } else if (fault == "blank") {
    r = Text("  \r\n ");
    // The body is not empty but holds only white space, a case a client has to recognise by
    // looking at the content.
    r.note = "injected blank reply";
  } else {
    r = Empty("injected dropped connection");
    // Tells the connection to send a reply head and then close without the promised body.
    r.drop = true;
  }
  return true;
}

HttpReply Service::StudyList(Parsed& p) {
  const std::string command = p.Value("Command");
  if (command != "GetMaxSeriesNumber")
    return Empty("studylist command \"" + command + "\" not served");
  const StudyRecord* st = archive_->FindStudy(p.Value("ncdstudy"));
  if (!st) return AppError(8, "Object not found", "unknown study \"" + p.Value("ncdstudy") + "\"");
  // Starting from 0 makes the answer "0" for a study without series, and negative series numbers
  // do not lower it.
  int max = 0;
  for (const auto& s : st->series) max = std::max(max, s.number);
  return Text(std::to_string(max));
}

}  // namespace standin
