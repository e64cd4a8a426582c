/*
 * Answers the patient-history requests from text files in one folder. Handle decides whether a
 * request belongs here, applies the configured delay or failure, then takes the mutex and lets
 * Route pick the answer. Files are read again for each request, so edits show up without a
 * restart, and a missing file counts as empty. Saving or hiding a note and detaching an order
 * rewrite their file, while the archive state of a study lives in memory after its first use. The
 * helpers behind Route do not lock; they rely on the lock Handle holds.
 */
#include "standin/history.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "standin/config.h"

namespace standin {
namespace {

// The files' own small INI form: "[name]" then "key=value" lines, in order.
using Section = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
using Ini = std::vector<Section>;

// Keeps sections in file order and keeps repeated names apart, which the notes need because each
// saved one is a section called "Note". Comment lines, lines without "=" and lines before the
// first section are dropped, so they do not survive a rewrite of the file.
Ini ParseIni(const std::string& text) {
  Ini ini;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without a closing bracket takes the rest of the line as its name. For "[abc]" the
      // bracket is at 4, so 3 characters are taken from position 1.
      ini.emplace_back(line.substr(1, close == std::string::npos ? std::string::npos : close - 1),
                       std::vector<std::pair<std::string, std::string>>{});
      continue;
    }
    if (ini.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the first "=" separates, so "BODY=a=b" has the value "a=b". Blanks around it are kept.
    ini.back().second.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return ini;
}

// Returns the first match. An absent key and an empty value look the same to the caller.
std::string Get(const Section& s, const std::string& key) {
  for (const auto& [k, v] : s.second)
    if (k == key) return v;
  return {};
}

// Changes the first entry with this key in place, so the order of the keys stays; a new key goes
// to the end.
void Set(Section& s, const std::string& key, const std::string& value) {
  for (auto& [k, v] : s.second)
    if (k == key) {
      v = value;
      return;
    }
  s.second.emplace_back(key, value);
}

std::string Value(const std::map<std::string, std::string>& q, const char* key) {
  auto it = q.find(key);
  return it == q.end() ? std::string() : it->second;
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Written beside the file, then renamed over it.
void WriteAtomically(const std::filesystem::path& p, const Ini& ini) {
  std::string text;
  for (const auto& [name, entries] : ini) {
    text += "[" + name + "]\n";
    for (const auto& [k, v] : entries) text += k + "=" + v + "\n";
  }
  // The temporary file sits in the same folder so that the rename stays within one file system.
  // The random ending keeps two writers from sharing it.
  const std::filesystem::path tmp = p.string() + ".tmp" + RandomHex(4);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, p, ec);
  // After a failed rename the old file is still in place, and only the temporary one is removed.
  if (ec) std::filesystem::remove(tmp, ec);
}

// One line of a stored text: line breaks become blanks.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// An unknown word does not refuse the note; it is stored with the type "Unknown".
std::string NoteTypeName(const std::string& word) {
  if (word == "INT_NOTE") return "Internal Note";
  if (word == "NOTE") return "Note";
  if (word == "WET_READ") return "Preliminary Report";
  return "Unknown";
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tm);
  return buf;
}

HttpReply TextReply(std::string body, std::string note) {
  HttpReply r;
  r.body = std::move(body);
  r.note = std::move(note);
  return r;
}

HttpReply Status400(std::string note) {
  HttpReply r;
  r.status = 400;
  r.note = std::move(note);
  return r;
}

// Limits what may become part of a file name. Without dots and slashes the name cannot lead out of
// the folder.
bool PlainName(const std::string& s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
}

// The smallest PDF a reader opens: one empty page.
const char kDocument[] =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

}  // namespace

HistoryStore::HistoryStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::string HistoryStore::File(const char* name) { return Slurp(folder_ / name); }

// Looks only in the first "options" section. The file is read on each call, so a changed option
// applies from the next request on.
std::string HistoryStore::Option(const std::string& key) {
  for (const Section& s : ParseIni(File("options.ini")))
    if (s.first == "options") return Get(s, key);
  return {};
}

// An empty optional means the request is not one of these routes, and the caller may treat it
// otherwise. The name found here selects both the test options and the branch in Route.
std::optional<HttpReply> HistoryStore::Handle(const std::string& servlet,
                                              const std::map<std::string, std::string>& query,
                                              const std::string& body, const std::string& user) {
  std::string name;
  if (servlet == "studylist") {
    static const char* const kCommands[] = {
        "GetPriorsList", "GetAnatomicRelatedPriorsList", "GetNotes", "GetOrders", "GetCanNotes",
        "SaveNote", "HideNote", "DetachOrders", "CheckStudyOnlineStatus", "TransferStudy",
        "ResetArchivonError"};
    name = Value(query, "Command");
    if (std::find(std::begin(kCommands), std::end(kCommands), name) == std::end(kCommands))
      return std::nullopt;
  } else if (servlet == "process_command") {
    if (Value(query, "action") != "checksop") return std::nullopt;
    name = "checksop";
  } else if (servlet == "getpriors" || servlet == "patienthistory" || servlet == "kemoecglist" ||
             servlet == "retrievedocument") {
    name = servlet;
  } else {
    return std::nullopt;
  }
  // The test hooks of this route: a delay, then maybe a failure.
  const long delay = std::atol(Option("delay." + name).c_str());
  // With "delay.GetNotes=500" that command waits half a second; a missing or negative value means
  // no wait, and 30 seconds is the most. The sleep comes before the lock, so a delayed request
  // does not hold up the others.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(delay, 30000L)));
  const std::string fail = Option("fail." + name);
  // This form reports the error in headers and leaves the reply's default status, so a client's
  // header check can be tried apart from its status check.
  if (fail == "header") {
    HttpReply r;
    r.headers.emplace_back("error_code", "17");
    r.headers.emplace_back("error_message", "injected failure");
    r.note = "injected failure of " + name;
    return r;
  }
  if (!fail.empty()) {
    HttpReply r;
    // "503" is used as it is, "700" becomes 599, and text that is not a number reads as 0 and
    // becomes 400.
    r.status = std::clamp(std::atoi(fail.c_str()), 400, 599);
    r.note = "injected failure of " + name;
    return r;
  }
  // Held for the whole of Route, so that two requests cannot both read a file, change it and
  // overwrite each other's change. Locking again in a helper would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  return Route(servlet, name, query, body, user);
}

std::optional<HttpReply> HistoryStore::Route(const std::string& servlet, const std::string& name,
                                             const std::map<std::string, std::string>& q,
                                             const std::string& body, const std::string& user) {
  const std::string study = Value(q, "ncdstudy");
  // The list is the same for every study; the study appears only in the note. The other replies
  // taken straight from a file work this way too.
  if (name == "GetPriorsList") return TextReply(File("priors.ini"), "priors of " + study);
  if (name == "GetAnatomicRelatedPriorsList")
    return TextReply(File("anatomic.ini"), "anatomic-related priors of " + study);
  if (name == "GetNotes") return Notes(study);
  if (name == "GetOrders") return Orders(study);
  if (name == "GetCanNotes") return TextReply(File("canned.ini"), "canned notes");
  if (name == "SaveNote") return SaveNote(q, body, user);
  if (name == "HideNote") return HideNote(q, user);
  if (name == "DetachOrders") return DetachOrder(q);
  if (name == "CheckStudyOnlineStatus") return OnlineStatus(study);
  if (name == "TransferStudy") return Transfer(study, Value(q, "direction"));
  if (name == "ResetArchivonError") {
    ArchiveState& s = StateOf(study);
    // Only state 7 is reset, to the value a "hot2cold" transfer also sets. Any other state stays
    // as it is.
    if (s.state == 7) s.state = 4;
    return TextReply("", "archive error of " + study + " reset");
  }
  if (name == "getpriors") return GetPriors(q);
  if (name == "patienthistory") {
    HttpReply r = TextReply(File("patienthistory.bin"), "patient history of " + study);
    r.contentType = "application/octet-stream";
    return r;
  }
  if (name == "kemoecglist") return TextReply(File("ecg.ini"), "ECG list");
  if (name == "retrievedocument") {
    // The size of the array counts the closing zero byte, which must not become part of the
    // document.
    HttpReply r = TextReply(std::string(kDocument, sizeof kDocument - 1), "document");
    r.contentType = "application/pdf";
    return r;
  }
  if (name == "checksop")
    return TextReply("classes=" + Value(q, "classes") + "\r\nlist=" + Value(q, "list") + "\r\n",
                     "SOP check");
  (void)servlet;
  // Every name Handle accepts has a branch above. A new command has to be added in both places, or
  // it ends here.
  return std::nullopt;
}

HttpReply HistoryStore::Notes(const std::string& study) {
  // Each line of the reply ends with the byte 3 unless the option selects a bar. Orders use a
  // plain line feed instead.
  const std::string end = Option("notes_line_end") == "bar" ? "|" : "\x03";
  std::string text;
  int count = 0;
  for (const Section& s : ParseIni(File("notes.ini"))) {
    // Hidden notes are sent too, with their HIDDEN value, so the client decides what to show.
    // NCDSTUDY serves only to select notes and is left out of the reply.
    if (Get(s, "NCDSTUDY") != study) continue;
    ++count;
    text += "[Note#" + std::to_string(count) + "]" + end;
    for (const auto& [k, v] : s.second)
      if (k != "NCDSTUDY") text += k + "=" + v + end;
  }
  if (count == 0) return TextReply("", "no notes of " + study);
  // The total stands before the notes, so their text is collected first. Two matches give "Number
  // of Notes=2", then Note#1 and Note#2 in file order.
  return TextReply("[General]" + end + "Number of Notes=" + std::to_string(count) + end + text,
                   std::to_string(count) + " notes of " + study);
}

HttpReply HistoryStore::Orders(const std::string& study) {
  std::string text;
  int count = 0;
  for (const Section& s : ParseIni(File("orders.ini"))) {
    // Unlike hidden notes, detached orders are left out, and the numbering closes over them: with
    // the second of three detached, the reply has Order#1 and Order#2.
    if (Get(s, "NCDSTUDY") != study || Get(s, "DETACHED") == "true") continue;
    ++count;
    text += "[Order#" + std::to_string(count) + "]\n";
    for (const auto& [k, v] : s.second)
      if (k != "NCDSTUDY") text += k + "=" + v + "\n";
  }
  if (count == 0) return TextReply("", "no orders of " + study);
  return TextReply("[General]\nNumber Of Orders=" + std::to_string(count) + "\n" + text,
                   std::to_string(count) + " orders of " + study);
}

HttpReply HistoryStore::SaveNote(const std::map<std::string, std::string>& q,
                                 const std::string& body, const std::string& user) {
  const std::string study = Value(q, "ncdstudy");
  if (study.empty()) return Status400("SaveNote without ncdstudy");
  Ini notes = ParseIni(File("notes.ini"));
  long next = 1000;
  // The new number is one above the highest in the file, over all studies: 1000 and 1004 give
  // 1005, and an empty file gives 1000. An unreadable number counts as 0.
  for (const Section& s : notes) next = std::max(next, std::atol(Get(s, "NCDNOTE").c_str()) + 1);
  Section note{"Note", {}};
  Set(note, "NCDSTUDY", OneLine(study));
  Set(note, "NCDNOTE", std::to_string(next));
  Set(note, "TYPE", NoteTypeName(Value(q, "type")));
  // Line breaks have to go, because the next read would take the rest of the text for further keys
  // or even a new section.
  Set(note, "BODY", OneLine(body));
  Set(note, "CREATEDBY", OneLine(user));
  Set(note, "CREATED", Now());
  Set(note, "HIDDEN", "false");
  notes.push_back(std::move(note));
  WriteAtomically(folder_ / "notes.ini", notes);
  return TextReply("", "note " + std::to_string(next) + " saved for " + study);
}

HttpReply HistoryStore::HideNote(const std::map<std::string, std::string>& q,
                                 const std::string& user) {
  Ini notes = ParseIni(File("notes.ini"));
  const std::string id = Value(q, "ncdnote");
  for (Section& s : notes)
    if (Get(s, "NCDNOTE") == id && Get(s, "NCDSTUDY") == Value(q, "ncdstudy")) {
      Set(s, "HIDDEN", "true");
      Set(s, "HIDEDBY", OneLine(user));
      Set(s, "HIDED", Now());
      WriteAtomically(folder_ / "notes.ini", notes);
      return TextReply("", "note " + id + " hidden");
    }
  return Status400("no note " + id);
}

HttpReply HistoryStore::DetachOrder(const std::map<std::string, std::string>& q) {
  Ini orders = ParseIni(File("orders.ini"));
  const std::string id = Value(q, "ncdorder");
  for (Section& s : orders)
    if (Get(s, "NCDORDER") == id && Get(s, "NCDSTUDY") == Value(q, "ncdstudy")) {
      // The order stays in the file and is only marked; Orders skips it from then on.
      Set(s, "DETACHED", "true");
      WriteAtomically(folder_ / "orders.ini", orders);
      return TextReply("", "order " + id + " detached");
    }
  return Status400("no order " + id);
}

// The first request for a study takes its state from archive.ini, where the last non-empty value
// wins. Later edits of ARCHIVESTATUS have no effect while this state is held. The caller changes
// the state through the returned reference and needs the lock for it.
HistoryStore::ArchiveState& HistoryStore::StateOf(const std::string& study) {
  auto it = archive_.find(study);
  if (it != archive_.end()) return it->second;
  ArchiveState s;
  for (const Section& sec : ParseIni(File("archive.ini")))
    if (sec.first == study) {
      const std::string v = Get(sec, "ARCHIVESTATUS");
      if (!v.empty()) s.state = std::atoi(v.c_str());
    }
  return archive_.emplace(study, s).first->second;
}

HttpReply HistoryStore::OnlineStatus(const std::string& study) {
  ArchiveState& s = StateOf(study);
  // No timer finishes a transfer; the change to state 1 happens when someone asks. With a delay of
  // 2000 a request after 1500 ms still sees 5, and one after 2000 ms sees 1. Without the option
  // the first request already finds it finished.
  if (s.transferring) {
    const long delay = std::atol(Option("bring_online_delay").c_str());
    if (std::chrono::steady_clock::now() - s.since >= std::chrono::milliseconds(delay)) {
      s.state = 1;
      s.transferring = false;
    }
  }
  std::string remote;
  // Unlike the state, this value is read from the file each time, so it can be changed while the
  // server runs.
  for (const Section& sec : ParseIni(File("archive.ini")))
    if (sec.first == study) remote = Get(sec, "REMOTE_STUDY_CACHE_STATUS");
  std::string text = "[StudyOnlineStatus]\nARCHIVESTATUS=" + std::to_string(s.state) + "\n";
  if (!remote.empty()) text += "REMOTE_STUDY_CACHE_STATUS=" + remote + "\n";
  return TextReply(text, "archive state of " + study + ": " + std::to_string(s.state));
}

HttpReply HistoryStore::Transfer(const std::string& study, const std::string& direction) {
  ArchiveState& s = StateOf(study);
  if (direction == "cold2hot") {
    // Nothing happens for a study already in state 1. A repeated request during a transfer starts
    // the waiting time again.
    if (s.state != 1) {
      s.state = 5;
      s.transferring = true;
      s.since = std::chrono::steady_clock::now();
    }
  } else if (direction == "hot2cold") {
    s.state = 4;
    // Cancels a running transfer; otherwise the next status request would set the state to 1
    // again.
    s.transferring = false;
  } else {
    return Status400("unknown direction");
  }
  return TextReply("", "transfer " + direction + " of " + study);
}

HttpReply HistoryStore::GetPriors(const std::map<std::string, std::string>& q) {
  std::string value = Value(q, "ncd");
  if (value.empty()) value = Value(q, "zavazuion");
  if (value.empty()) value = Value(q, "studyuid");
  // A reply of its own for a plain value, else the common one.
  std::string text = PlainName(value) ? File(("getpriors_" + value + ".txt").c_str()) : "";
  if (text.empty()) text = File("getpriors.txt");
  return TextReply(text, "prior ids of " + value + (Value(q, "mode").empty() ? "" : " (" + Value(q, "mode") + ")"));
}

}  // namespace standin
