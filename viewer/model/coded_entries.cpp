#include "viewer/model/coded_entries.h"

#include <map>
#include <nlohmann/json.hpp>

#include "platform/base/text.h"

namespace {

using Json = nlohmann::ordered_json;

// The JSON reader takes UTF-8 and gives UTF-8 (also for \u escapes): the texts travel as
// UTF-8, where the ANSI code page would corrupt or refuse every non-ASCII value.
bool Parse(const std::wstring& text, Json& out) {
  out = Json::parse(plat::WideToUtf8(text), nullptr, false);
  return !out.is_discarded();
}

// Each member's string value and "\", in document order; false for another kind of value.
bool AppendMembers(const Json& object, std::string& out) {
  if (!object.is_object()) return false;
  for (const auto& [name, value] : object.items()) {
    if (!value.is_string()) return false;
    out += value.get<std::string>() + "\\";
  }
  return true;
}

}  // namespace

bool FlattenCodedEntries(const std::wstring& code, const std::wstring& modifiers,
                         std::wstring& result) {
  result.clear();
  if (code.empty()) return false;
  std::string out;
  Json parsed;
  if (!Parse(code, parsed) || !AppendMembers(parsed, out)) return false;
  if (!modifiers.empty()) {
    Json list;
    if (!Parse(modifiers, list)) return false;
    if (modifiers[0] == L'[') {
      if (!list.is_array()) return false;
      out += std::to_string(static_cast<unsigned>(list.size())) + "\\";
      for (const Json& element : list) {
        if (!element.is_object()) return false;
        // An array element's members in name order.
        std::map<std::string, const Json*> sorted;
        for (const auto& [name, value] : element.items()) sorted[name] = &value;
        for (const auto& [name, value] : sorted) {
          if (!value->is_string()) return false;
          out += value->get<std::string>() + "\\";
        }
      }
    } else {
      if (!list.is_object()) return false;
      out += "1\\";
      if (!AppendMembers(list, out)) return false;
    }
  }
  result = plat::Utf8ToWide(out);
  return true;
}
