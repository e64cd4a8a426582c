// An independent reader of the reply grammar the viewer applies: control files (sections of
// key=value lines) and the start-up reply (tagged files, then the study file).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace standin_test {

// Case-insensitive ordering for section and key names.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct Section {
  std::string name;                                 // as first spelled
  std::map<std::string, std::string, NoCase> keys;  // a repeated key replaces the value
};

struct ControlFile {
  std::vector<Section>
      sections;  // in file order; entries before a header go to "*** No name section ---"
  const Section* Find(const std::string& name) const;
  std::string Value(const std::string& section, const std::string& key) const;  // "" when missing
};

// Control-file rules: lines end at LF and are trimmed; empty lines and ';' comments are skipped;
// "[name]" runs to the first ']'; a '[' line without ']' is an entry; key=value splits at the
// first '='; the key "null" becomes empty.
ControlFile ParseControlFile(const std::string& text);

struct StartupReply {
  std::map<std::string, std::string> files;  // tag -> text of the tagged file
  std::vector<std::string> tagOrder;         // opening tags in order
  std::string study;             // lines between <study and </study> (minus the series lines)
  bool essentialsEnded = false;  // "</essentials>" seen inside the study
  size_t sectionsBeforeEssentialsEnd = 0;  // study sections seen before </essentials>
  std::vector<std::string> errors;         // grammar faults found
};

// Start-up reply rules: split at every CR or LF, empty lines vanish; '<' lines are tags; every
// other line is content of the open tag.
StartupReply ParseStartupReply(const std::string& text);

}  // namespace standin_test
