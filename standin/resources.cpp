/*
 * Stores named resources as files and answers load, list, recommend, save and delete requests
 * written as "key=value" lines. Handle splits a request into its header and the content after the
 * marker, chooses a branch by action, and has FileOf turn type, profile, user and name into a
 * path. ReadFile and WriteAtomic do the disk work, while FirstValue picks single attributes out of
 * stored files. One mutex is held for the whole action, so requests to the same store run one
 * after another.
 */
#include "standin/resources.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

namespace standin {

namespace {

// Strips blanks, tabs and carriage returns but not line feeds, so a line ending in CR LF compares
// equal to one ending in LF once the caller has split it.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Names are single path components of printable characters, never "." or "..".
bool SafeComponent(const std::string& s) {
  // The cap of 200 bytes leaves room for what WriteAtomic adds to the name (two dots, the process
  // id and ".tmp") within the usual file name limit of 255 bytes.
  if (s.empty() || s == "." || s == ".." || s.size() > 200) return false;
  // The loop variable is unsigned so that bytes of UTF-8 names from 0x80 up are not taken for
  // negative values below 0x20.
  for (unsigned char c : s)
    if (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) return false;
  return true;
}

// "0" or "System", "1" or "Private", "2" or "Group"; empty when none is given.
std::string ProfileName(const std::string& text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "0" || lower == "system") return "System";
  if (lower == "1" || lower == "private") return "Private";
  if (lower == "2" || lower == "group") return "Group";
  // Unrecognised text counts as no profile as well: a load then searches all three profiles and a
  // save goes to "Private".
  return std::string();
}

// Leaves out untouched when the file cannot be opened. An empty file is a success with an empty
// string: the stream insertion then fails on s, which is deliberately not tested.
bool ReadFile(const std::filesystem::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Writes beside the target and renames over it, so a reader sees the old or the new file.
bool WriteAtomic(const std::filesystem::path& p, const std::string& bytes) {
  std::error_code ec;
  // The error is not looked at here, because a missing folder makes the open below fail.
  std::filesystem::create_directories(p.parent_path(), ec);
  // The temporary file lies in the target's folder because a rename replaces a file in one step
  // only within a file system. The process id keeps two processes apart; within one process the
  // store's mutex does.
  const std::filesystem::path tmp =
      p.parent_path() / ("." + p.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may fail to reach the file only now, so the flush is tested before the old
    // file is replaced. The block then closes the stream ahead of the rename.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(tmp, p, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

// The value of the key in the first section (or the lines before it) that has it; keys
// compare without case.
std::string FirstValue(const std::string& file, const std::string& key) {
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  const std::string want = lower(key);
  std::istringstream in(file);
  // Section lines are skipped, not tracked, so the search runs through the file from the top.
  // "[A]", "x=1", "[B]", "StudyModality = CT" gives "CT" for the key "studymodality". A key found
  // with an empty value ends the search too.
  for (std::string line; std::getline(in, line);) {
    line = Trim(line);
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '[' || line[0] == ';' || eq == std::string::npos) continue;
    // Only the first "=" separates, so a value may contain more of them.
    if (lower(Trim(line.substr(0, eq))) == want) return Trim(line.substr(eq + 1));
  }
  return std::string();
}

}  // namespace

// Expects a profile as ProfileName spells it and does not check it. Type "T" and name "n" give
// root/T/System/n for "System" and root/T/Private/ann/n for the user "ann" under "Private".
// Callers must test for the empty path, which means refused.
std::filesystem::path ResourceStore::FileOf(const std::string& type, const std::string& profile,
                                            const std::string& user,
                                            const std::string& name) const {
  if (!SafeComponent(type) || !SafeComponent(name)) return {};
  if (profile == "Private") {
    if (!SafeComponent(user)) return {};
    return root_ / type / profile / user / name;
  }
  return root_ / type / profile / name;
}

std::string ResourceStore::Handle(const std::string& request, const std::string& user,
                                  std::string& note) {
  std::map<std::string, std::string> header;
  std::string content;
  bool marked = false;
  size_t pos = 0;
  // Reads header lines up to the marker. Lines without "=" are ignored, keys are case-sensitive,
  // and emplace keeps the first of two equal keys.
  while (pos < request.size()) {
    size_t end = request.find('\n', pos);
    if (end == std::string::npos) end = request.size();
    const std::string line = Trim(request.substr(pos, end - pos));
    pos = end + 1;
    if (line == "endHeaderMark") {
      marked = true;
      // A marker on the last line without a line feed leaves pos one past the end, where substr
      // would throw. The content is copied without trimming, so it is stored byte for byte.
      content = pos < request.size() ? request.substr(pos) : std::string();
      // The saver puts one line feed between the header and the file.
      if (!content.empty() && content[0] == '\n') content.erase(0, 1);
      break;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    header.emplace(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  // Looking up a missing key yields an empty string, so an absent field and an empty one are
  // treated alike from here on.
  const std::string action = header["Action"];
  const std::string type = header["ResourceType"];
  const std::string profile = ProfileName(header["ProfileType"]);
  const std::string names = header["ResourceName"];
  note = "resource " + action + " " + type + " \"" + names + "\"" +
         (profile.empty() ? std::string() : " profile " + profile);
  // The list requests' lines, for the log after the count: line feeds as "|".
  std::string lines = request;
  for (char& c : lines)
    if (c == '\n') c = '|';
  std::lock_guard<std::mutex> lock(mutex_);
  if (action == "LoadByName") {
    std::string reply;
    int found = 0;
    size_t p = 0;
    // The "<=" lets the last name, which has no comma after it, take its turn; an empty list makes
    // one pass that is skipped.
    while (p <= names.size()) {
      size_t e = names.find(',', p);
      if (e == std::string::npos) e = names.size();
      const std::string name = Trim(names.substr(p, e - p));
      p = e + 1;
      if (name.empty()) continue;
      // Without a profile: the user's own, then the group's, then the system's.
      std::vector<std::string> order = profile.empty()
                                           ? std::vector<std::string>{"Private", "Group", "System"}
                                           : std::vector<std::string>{profile};
      // The first profile that has the file wins. With "a" stored under both Group and System, a
      // request without a profile gets the Group file. A name found nowhere is passed over without
      // a trace in the reply.
      for (const std::string& prof : order) {
        const std::filesystem::path file = FileOf(type, prof, user, name);
        std::string bytes;
        if (!file.empty() && ReadFile(file, bytes)) {
          // The old value of found is tested, so the separator stands between files and not before
          // the first.
          if (found++) reply += "EndOfFileMark\n";
          reply += bytes;
          break;
        }
      }
    }
    note += " (" + std::to_string(found) + " found)";
    return found ? "ResultCode=0\n" + reply : std::string();
  }
  if (action == "LoadList") {
    // "endHeaderMark", then one line per stored resource: its name, "=", and the listed
    // attributes joined by ","; "ProfileType" is the folder's profile, any other attribute the
    // value of that key in the first section of the file that has it.
    std::vector<std::string> attributes;
    const std::string list = header["ListAttributes"];
    for (size_t p = 0; p <= list.size();) {
      size_t e = list.find(',', p);
      if (e == std::string::npos) e = list.size();
      const std::string a = Trim(list.substr(p, e - p));
      if (!a.empty()) attributes.push_back(a);
      p = e + 1;
    }
    // FileOf would return an empty path for such a type, and the folder below could not be derived
    // from it.
    if (!SafeComponent(type)) return "ResultCode=1\n";
    std::string reply = "ResultCode=0\nendHeaderMark\n";
    const std::vector<std::string> profiles =
        profile.empty() ? std::vector<std::string>{"System", "Group", "Private"}
                        : std::vector<std::string>{profile};
    int listed = 0;
    for (const std::string& prof : profiles) {
      // The name "x" is a placeholder that passes the check; only its folder is used. For a user
      // name that FileOf refuses, the path is empty and the iteration yields nothing, as it does
      // for a folder that does not exist yet.
      const std::filesystem::path dir = FileOf(type, prof, user, "x").parent_path();
      std::error_code ec;
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec) && entry.path().filename().string()[0] != '.')
          names.push_back(entry.path().filename().string());
      // Directory iteration has no defined order, so sorting keeps replies the same from call to
      // call.
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        std::string bytes;
        // A file that cannot be read is still listed, with empty values for its stored attributes.
        ReadFile(dir / name, bytes);
        reply += name + "=";
        for (size_t i = 0; i < attributes.size(); ++i) {
          if (i) reply += ",";
          // For the attributes "ProfileType,StudyModality", a Group file "ct1" holding
          // "StudyModality=CT" gives "ct1=Group,CT". The same name in two profiles gives two
          // lines.
          reply += attributes[i] == "ProfileType" ? prof : FirstValue(bytes, attributes[i]);
        }
        reply += "\n";
        ++listed;
      }
    }
    note += " (" + std::to_string(listed) + " listed) [" + lines + "]";
    return reply;
  }
  if (action == "GetRecommended") {
    // The stored resources of the type (every profile) whose "StudyModality" (first section
    // that has it) is empty or the query's, one "name=profile" line each after "endHeaderMark".
    if (!SafeComponent(type)) return "ResultCode=1\n";
    auto lower = [](std::string t) {
      for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return t;
    };
    const std::string modality = lower(header["StudyModality"]);
    std::string reply = "ResultCode=0\nendHeaderMark\n";
    int listed = 0;
    for (const std::string prof : {"System", "Group", "Private"}) {
      const std::filesystem::path dir = FileOf(type, prof, user, "x").parent_path();
      std::error_code ec;
      std::vector<std::string> found;
      // Names with a leading dot are left out, which hides the temporary files of WriteAtomic.
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec) && entry.path().filename().string()[0] != '.')
          found.push_back(entry.path().filename().string());
      std::sort(found.begin(), found.end());
      for (const std::string& name : found) {
        std::string bytes;
        ReadFile(dir / name, bytes);
        const std::string stored = lower(FirstValue(bytes, "StudyModality"));
        // Both sides are in lower case, so a stored "CT" matches a query for "ct". A query without
        // a modality gets just the resources that name none.
        if (!stored.empty() && stored != modality) continue;
        reply += name + "=" + prof + "\n";
        ++listed;
      }
    }
    note += " (" + std::to_string(listed) + " recommended) [" + lines + "]";
    return reply;
  }
  if (action == "SaveByName" || action == "Delete") {
    // Here the name is taken whole: a comma does not separate, unlike in a load.
    const std::filesystem::path file =
        FileOf(type, profile.empty() ? "Private" : profile, user, names);
    // A save must carry the marker line, otherwise a request cut off before its content would
    // replace the stored file with an empty one.
    if (file.empty() || (action == "SaveByName" && !marked)) return "ResultCode=1\n";
    if (action == "Delete") {
      std::error_code ec;
      // Deleting a file that is not there is answered like a successful delete.
      std::filesystem::remove(file, ec);
      return "ResultCode=0\n";
    }
    return WriteAtomic(file, content) ? "ResultCode=0\n" : "ResultCode=1\n";
  }
  return "ResultCode=1\n";
}

}  // namespace standin
