/*
 * Turns reply text into plain structures that tests can inspect. ParseControlFile sorts key=value
 * lines into sections, which Find and Value then look up without regard to case. ParseStartupReply
 * works separately: it walks the lines once, tracking which tag is open, and stores tagged files
 * as LF-ended text without looking into their keys. Faults in the tags are collected in errors and
 * parsing goes on, so one pass can report several.
 */
#include "reply_parser.h"

#include <strings.h>

#include <cctype>

namespace standin_test {
namespace {

// The casts matter: isspace is undefined for negative char values, which bytes above 127 can be. A
// blank string gives an empty one.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

bool NoCase::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// The pointer refers into sections, so it is valid only while that vector is unchanged.
const Section* ControlFile::Find(const std::string& name) const {
  for (const auto& s : sections)
    if (strcasecmp(s.name.c_str(), name.c_str()) == 0) return &s;
  return nullptr;
}

// A missing section, a missing key and an empty value all give "", so callers that must tell them
// apart need Find.
std::string ControlFile::Value(const std::string& section, const std::string& key) const {
  const Section* s = Find(section);
  if (!s) return {};
  auto it = s->keys.find(key);
  return it == s->keys.end() ? std::string() : it->second;
}

ControlFile ParseControlFile(const std::string& text) {
  ControlFile f;
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack its LF; pos then passes the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[' && line.find(']') != std::string::npos) {
      const std::string name = line.substr(1, line.find(']') - 1);
      current = nullptr;
      // A header seen before reopens its section, so later keys join the earlier ones.
      for (auto& s : f.sections)
        if (strcasecmp(s.name.c_str(), name.c_str()) == 0) current = &s;
      if (!current) {
        f.sections.push_back(Section{name, {}});
        // push_back may move the sections, so current is set anew after each one.
        current = &f.sections.back();
      }
      continue;
    }
    if (!current) {
      f.sections.push_back(Section{"*** No name section ---", {}});
      current = &f.sections.back();
    }
    // "a=b=c" gives key "a" and value "b=c"; a line without '=' is a key with an empty value.
    // Spaces around '=' are kept, as only the whole line was trimmed.
    const size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? line : line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (strcasecmp(key.c_str(), "null") == 0) key.clear();
    current->keys[key] = value;
  }
  return f;
}

StartupReply ParseStartupReply(const std::string& text) {
  StartupReply r;
  std::string open;  // tag of the open tagged file
  // While this is set, open also holds "study"; both are reset together at </study>.
  bool inStudy = false;
  size_t pos = 0;
  while (pos < text.size()) {
    // A CR LF pair yields an extra empty line, which is skipped below.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line[0] == '<') {
      const bool closing = line.size() > 1 && line[1] == '/';
      // The name ends at a space or '>', so attributes are dropped. In "</essentials>" it starts
      // at 2 and '>' is at 12, giving 10 characters.
      size_t nameEnd = line.find_first_of(" >", closing ? 2 : 1);
      const std::string name =
          line.substr(closing ? 2 : 1, nameEnd == std::string::npos ? std::string::npos
                                                                    : nameEnd - (closing ? 2 : 1));
      if (name == "series") continue;  // dropped
      // Inside the study just </essentials> and </study> are accepted; other tags are recorded as
      // errors and leave the state alone.
      if (inStudy) {
        if (closing && name == "essentials") {
          r.essentialsEnded = true;
          continue;
        }
        if (closing && name == "study") {
          inStudy = false;
          open.clear();
          continue;
        }
        r.errors.push_back("tag inside the study: " + line);
        continue;
      }
      if (closing) {
        if (name != open) r.errors.push_back("closing tag without its opening tag: " + line);
        // Cleared even after a mismatch, so lines that follow count as outside any tag until the
        // next opening.
        open.clear();
        continue;
      }
      if (!open.empty()) r.errors.push_back("tag " + name + " opened inside " + open);
      open = name;
      r.tagOrder.push_back(name);
      // The study's text goes to r.study, not to files. Any other tag gets its entry at once, so
      // an empty tagged file is still listed.
      if (name == "study")
        inStudy = true;
      else
        r.files[name];
      continue;
    }
    if (inStudy) {
      r.study += line + "\n";
      if (line[0] == '[' && !r.essentialsEnded) ++r.sectionsBeforeEssentialsEnd;
    } else if (!open.empty()) {
      r.files[open] += line + "\n";
    } else {
      r.errors.push_back("content outside any tag: " + line);
    }
  }
  // Text that stops before the closing tag is reported here, as the loop cannot see it.
  if (inStudy || !open.empty())
    r.errors.push_back("reply ends inside <" + (inStudy ? std::string("study") : open) + ">");
  return r;
}

}  // namespace standin_test
