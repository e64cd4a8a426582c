/*
 * Answers a query for studies and their earlier studies from the archive's records. PriorsReply
 * picks the kind of key, splits the requested list, undoes the viewer's escapes on each piece and
 * searches the archive for it; a piece that matches nothing is skipped. Dates are compared as
 * year-first texts, and the lines of each section depend on the names listed under "action".
 */
#include "standin/priors.h"

#include <algorithm>
#include <vector>

#include "standin/archive.h"

namespace standin {

namespace {

std::string Value(const Entries& entries, const std::string& key) {
  for (const auto& [k, v] : entries)
    if (k == key) return v;
  return std::string();
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  for (size_t p = 0; p <= text.size();) {
    size_t e = text.find(separator, p);
    if (e == std::string::npos) e = text.size();
    if (e > p) out.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, unsigned cp) {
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

// The archive's "MM/DD/YYYY" as "YYYYMMDD", so that dates order as texts.
std::string DateKey(const std::string& d) {
  // "03/09/2021" becomes "20210309"; a text of any other length is passed on unchanged.
  return d.size() == 10 ? d.substr(6, 4) + d.substr(0, 2) + d.substr(3, 2) : d;
}

}  // namespace

std::string UnescapeViewerText(const std::string& text) {
  // The special characters in the escape's order; undone from the last to the first.
  static const char kSpecial[] = {'/', '*', '-', '+',  '=', '!',  '@', '#', '%',
                                  '&', ':', ';', '\'', '"', '\\', '<', ' ', '>'};
  std::string s = text;
  // This pass runs before the percent pass, since "~37" stands for a percent sign that may open an
  // escape itself: "~3741" becomes "%41" here and "A" below.
  for (int i = static_cast<int>(sizeof kSpecial) - 1; i >= 0; --i) {
    const std::string from = "~" + std::to_string(static_cast<int>(kSpecial[i]));
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
      s.replace(at, from.size(), 1, kSpecial[i]);
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound makes sure all four digits are there; a cut or malformed escape such as "%u12"
    // falls through and is copied as it stands.
    if (s[i] == '%' && i + 5 < s.size() && s[i + 1] == 'u' && Hex(s[i + 2]) >= 0 &&
        Hex(s[i + 3]) >= 0 && Hex(s[i + 4]) >= 0 && Hex(s[i + 5]) >= 0) {
      AppendUtf8(out, static_cast<unsigned>(Hex(s[i + 2]) << 12 | Hex(s[i + 3]) << 8 |
                                            Hex(s[i + 4]) << 4 | Hex(s[i + 5])));
      i += 5;
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string PriorsReply(const Archive& archive, const std::map<std::string, std::string>& query,
                        std::string& note) {
  auto get = [&query](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  // When several keys are sent, "zavazuion" wins over "studyuid" and that over "ncd"; presence
  // alone decides, even with an empty value.
  std::string by = "ncd";
  if (query.count("zavazuion"))
    by = "zavazuion";
  else if (query.count("studyuid"))
    by = "studyuid";
  const std::vector<std::string> actions = Split(get("action"), ',');
  auto wants = [&actions](const char* a) {
    return std::find(actions.begin(), actions.end(), a) != actions.end();
  };
  std::string reply;
  int n = 0;
  // Splitting comes before unescaping, so a comma written as an escape stays inside its id.
  for (const std::string& escaped : Split(get(by.c_str()), ',')) {
    const std::string id = UnescapeViewerText(escaped);
    const StudyRecord* study = nullptr;
    for (const StudyRecord& s : archive.Studies()) {
      const bool match = by == "zavazuion"  ? Value(s.studyData, "Zavazuion Number") == id
                         : by == "studyuid" ? s.uid == id
                                            : s.id == id;
      if (match) {
        // The pointer is used after this loop and compared by address below, so Studies() has to
        // hand out the same records on each call.
        study = &s;
        break;
      }
    }
    if (!study) continue;
    reply += "[RESULT#" + std::to_string(++n) + "]\n";
    if (wants("NCD")) reply += "NCD=" + study->id + "\n";
    std::vector<std::pair<std::string, std::string>> priors;  // date, id
    const std::string patient = Value(study->patientData, "Patient ID");
    const std::string date = DateKey(Value(study->studyData, "Study Date"));
    for (const StudyRecord& s : archive.Studies()) {
      const std::string d = DateKey(Value(s.studyData, "Study Date"));
      // Only strictly older studies count, so one of the same day is left out. A study without a
      // patient id gets no priors; otherwise all records lacking one would be taken for the same
      // patient.
      if (&s != study && !patient.empty() && Value(s.patientData, "Patient ID") == patient &&
          d < date)
        priors.emplace_back(d, s.id);
    }
    // Sorting through reverse iterators puts the latest date first and, on equal dates, the id
    // that is greater as text.
    std::sort(priors.rbegin(), priors.rend());
    std::string list, status = study->id + "=1";
    for (const auto& [d, pid] : priors) {
      list += (list.empty() ? "" : ";") + pid;
      status += ";" + pid + "=1";
    }
    if (wants("APRIORS")) reply += "APRIORS=" + list + "\n";
    if (wants("ARCHIVE_STATUS")) reply += "ARCHIVE_STATUS=" + status + "\n";
  }
  note = "getpriors by " + by + " (" + std::to_string(n) + " found)";
  return reply;
}

}  // namespace standin
