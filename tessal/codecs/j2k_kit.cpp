// Messages, argument lists, parameter attributes, lines, thread environments and JP2 boxes
// of the JPEG 2000 kit.
#include "tessal/codecs/j2k_kit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace kdu {

// Supports the codec with message delivery, command words, a typed attribute store, sample lines
// and the JP2 container. Hard failures pass through kdu_raise_error, which hands the text to the
// registered handler and then throws a pointer to this array as const char*. Attribute strings are
// checked against one static table, kept as doubles per attribute and component, and turned back
// into other types by the getters or into text by textualize. JP2 reading moves one shared source
// forward, open before read_header; writing needs open, then the setters and add_box, then
// write_header and write_codestream.
const char kdu_error_text[] = "kdu_error";

// ---------------------------------------------------------------------------------------
// Messages

namespace {

// Atomic so that a handler can be exchanged while other threads raise messages. The pointer is
// stored as given, so a handler has to outlive its registration; null drops the messages.
std::atomic<kdu_message*> g_error_handler{nullptr};
std::atomic<kdu_message*> g_warning_handler{nullptr};
// One message at a time through the handlers, so that messages of several threads do not
// interleave.
std::mutex g_message_mutex;

// The mutex is held over the whole start, text, flush sequence and is not recursive, so a handler
// must not raise a kit message from inside these calls.
void Deliver(kdu_message* handler, const char* heading, const std::string& text) {
  if (handler == nullptr) return;
  std::lock_guard<std::mutex> lock(g_message_mutex);
  handler->start_message();
  if (heading != nullptr) handler->put_text(heading);
  handler->put_text(text.c_str());
  handler->flush(true);
}

}  // namespace

// The minimum of 8 keeps the limit positive, so each wrap in put_text removes at least one
// character from the pending line.
kdu_message_formatter::kdu_message_formatter(kdu_message* output, int line_length)
    : output_(output), line_length_(line_length < 8 ? 8 : line_length) {}

void kdu_message_formatter::EmitLine(const std::string& line) {
  if (output_ == nullptr) return;
  output_->put_text(line.c_str());
  output_->put_text("\n");
}

// Text gathers in pending_ across calls, and a line goes out only at a newline, on overflow or at
// flush; this lets a heading and its text arrive in pieces.
void kdu_message_formatter::put_text(const char* text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto limit = static_cast<std::size_t>(line_length_);
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      EmitLine(pending_);
      pending_.clear();
      continue;
    }
    pending_.push_back(*p);
    if (pending_.size() > limit) {
      // Breaks at the last space that leaves at most `limit` characters. With limit 8, "one two t"
      // has 9 characters and its space at 7, so "one two" goes out and "t" stays pending.
      std::size_t cut = pending_.rfind(' ', limit);
      // Without a usable space the word is cut hard at the limit. A space at index 0 counts as
      // none, since breaking there would emit an empty line.
      if (cut == std::string::npos || cut == 0) {
        EmitLine(pending_.substr(0, limit));
        pending_.erase(0, limit);
      } else {
        EmitLine(pending_.substr(0, cut));
        pending_.erase(0, cut + 1);
      }
    }
  }
}

// Pushes out the unfinished last line before passing the flush on, so the output sees the text
// before the end of the message.
void kdu_message_formatter::flush(bool end_of_message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_.empty()) {
    EmitLine(pending_);
    pending_.clear();
  }
  if (output_ != nullptr) output_->flush(end_of_message);
}

void kdu_message_formatter::start_message() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (output_ != nullptr) output_->start_message();
}

void kdu_customize_errors(kdu_message* handler) {
  g_error_handler.store(handler);
}
void kdu_customize_warnings(kdu_message* handler) {
  g_warning_handler.store(handler);
}

// Does not return: callers use it as the end of a failing branch and put no return after it.
// Without a handler the text is lost but the throw still happens.
void kdu_raise_error(const std::string& text) {
  Deliver(g_error_handler.load(), "J2K Error:\n", text);
  throw static_cast<const char*>(kdu_error_text);
}

void kdu_raise_warning(const std::string& text) {
  Deliver(g_warning_handler.load(), "J2K Warning:\n", text);
}

// Shares the warning handler but has no heading, so the text appears exactly as passed.
void kdu_report(const std::string& text) {
  Deliver(g_warning_handler.load(), nullptr, text);
}

// ---------------------------------------------------------------------------------------
// Argument lists

kdu_args::kdu_args(int argc, const char* const argv[], const char* switch_pattern) {
  // argv[0] is taken as the program name and kept out of words_, which is why the loop starts at
  // 1.
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) prog_ = argv[0];
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    const char* word = argv[i] != nullptr ? argv[i] : "";
    // The switch pattern and the path after it are replaced in place by the file's
    // whitespace-separated words. Those words are not expanded again, and a pattern that comes
    // last, with no path, is kept as an ordinary word.
    if (switch_pattern != nullptr && std::strcmp(word, switch_pattern) == 0 && i + 1 < argc) {
      const char* path = argv[++i] != nullptr ? argv[i] : "";
      std::ifstream in(path);
      if (!in) kdu_raise_error(std::string("Unable to open the switch file, \"") + path + "\".");
      std::string w;
      while (in >> w) words_.push_back(w);
      continue;
    }
    words_.emplace_back(word);
  }
  // consumed_ runs parallel to words_. Starting current_ at the end makes advance return null
  // until get_first or find has chosen a word.
  consumed_.assign(words_.size(), false);
  current_ = words_.size();
}

const char* kdu_args::get_first() {
  for (current_ = 0; current_ < words_.size(); ++current_)
    if (!consumed_[current_]) return words_[current_].c_str();
  return nullptr;
}

// Searches from the start whatever the current position, skipping consumed words. A miss leaves
// current_ where it was.
const char* kdu_args::find(const char* pattern) {
  for (std::size_t i = 0; pattern != nullptr && i < words_.size(); ++i) {
    if (!consumed_[i] && words_[i] == pattern) {
      current_ = i;
      return words_[i].c_str();
    }
  }
  return nullptr;
}

// Works on the word last returned: remove_last marks that one, not the one about to be returned.
// With "-i a.raw", find("-i") then advance(true) consumes "-i" and returns "a.raw"; another
// advance(true) consumes "a.raw".
const char* kdu_args::advance(bool remove_last) {
  if (current_ >= words_.size()) return nullptr;
  if (remove_last) consumed_[current_] = true;
  for (++current_; current_ < words_.size(); ++current_)
    if (!consumed_[current_]) return words_[current_].c_str();
  return nullptr;
}

// Lists what no caller has consumed, without consuming it; a return of 0 means that each word was
// claimed.
int kdu_args::show_unrecognized(kdu_message& out) {
  int count = 0;
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (consumed_[i]) continue;
    out.put_text(words_[i].c_str());
    out.put_text("\n");
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------------------
// Parameter attributes

namespace {

// The length of `fields` is the number of values in a record, and its character at position i
// chooses how value i is parsed and printed.
struct AttrDesc {
  const char* name;
  bool per_component;
  const char* fields;  // I int, F real, B yes/no, E one of `names`, M '|'-joined flags
  // When set, the value may be a comma-separated list of records; otherwise exactly one is
  // accepted.
  bool multi_record;
  const char* const* names;
  const char* form;  // for messages
};

// Attributes store the index into these lists, or a bit per index for kModes, so reordering a list
// changes the meaning of stored values. The closing null ends the search loops.
const char* const kKernels[] = {"W9X7", "W5X3", nullptr};
const char* const kOrders[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL", nullptr};
const char* const kModes[] = {"BYPASS", "RESET", "RESTART", "CAUSAL", "ERTERM", "SEGMARK", nullptr};

// The order here is the order of textualize's output. The first letter of a name is its group,
// which parse_string looks up in the set's own group letters.
const AttrDesc kAttrs[] = {
    {"Sdims", true, "II", false, nullptr, "{<height>,<width>}"},
    {"Sprecision", true, "I", false, nullptr, "<bits>"},
    {"Ssigned", true, "B", false, nullptr, "yes|no"},
    {"Scomponents", false, "I", false, nullptr, "<count>"},
    {"Sorigin", false, "II", false, nullptr, "{<y>,<x>}"},
    {"Ssampling", true, "II", false, nullptr, "{<y>,<x>}"},
    {"Stiles", false, "II", false, nullptr, "{<height>,<width>}"},
    {"Stile_origin", false, "II", false, nullptr, "{<y>,<x>}"},
    {"Mcomponents", false, "I", false, nullptr, "<count>"},
    {"Mprecision", true, "I", false, nullptr, "<bits>"},
    {"Msigned", true, "B", false, nullptr, "yes|no"},
    {"Clayers", false, "I", false, nullptr, "<count>"},
    {"Clevels", false, "I", false, nullptr, "<count>"},
    {"Creversible", false, "B", false, nullptr, "yes|no"},
    {"Ckernels", false, "E", false, kKernels, "W9X7|W5X3"},
    {"Cycc", false, "B", false, nullptr, "yes|no"},
    {"Corder", false, "E", false, kOrders, "LRCP|RLCP|RPCL|PCRL|CPRL"},
    {"Cblk", false, "II", false, nullptr, "{<height>,<width>}"},
    {"Cprecincts", false, "II", true, nullptr, "{<height>,<width>},..."},
    {"Cuse_sop", false, "B", false, nullptr, "yes|no"},
    {"Cuse_eph", false, "B", false, nullptr, "yes|no"},
    {"Cmodes", false, "M", false, kModes, "BYPASS|RESET|RESTART|CAUSAL|ERTERM|SEGMARK"},
    {"Creslengths", false, "I", true, nullptr, "<bytes>,..."},
    {"Clev_weights", true, "F", true, nullptr, "<weight>,..."},
    {"Cband_weights", true, "F", true, nullptr, "<weight>,..."},
    {"Qguard", false, "I", false, nullptr, "<bits>"},
};

const AttrDesc* FindAttr(const std::string& name) {
  for (const AttrDesc& d : kAttrs)
    if (name == d.name) return &d;
  return nullptr;
}

int NameIndex(const char* const* names, const std::string& word) {
  for (int i = 0; names[i] != nullptr; ++i)
    if (word == names[i]) return i;
  return -1;
}

// Splits at commas outside braces: "{64,32},{16,16}" gives two parts, and the inside of each is
// split again by the caller. Empty text gives one empty part, so the result is never empty.
std::vector<std::string> SplitTop(const std::string& text) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string cur;
  for (char ch : text) {
    if (ch == '{') ++depth;
    if (ch == '}') --depth;
    if (ch == ',' && depth == 0) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  parts.push_back(cur);
  return parts;
}

// Writes `out` only on success. A double holds all 32-bit integers exactly, so one storage type
// serves flags, indices, integers and reals.
bool ParseField(char kind, const char* const* names, const std::string& word, double& out) {
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  switch (kind) {
    case 'I': {
      long v = std::strtol(word.c_str(), &end, 10);
      // The explicit range test matters where long is wider than int; errno catches what does not
      // fit long itself.
      if (*end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
      out = static_cast<double>(v);
      return true;
    }
    case 'F': {
      double v = std::strtod(word.c_str(), &end);
      if (*end != '\0' || errno != 0) return false;
      out = v;
      return true;
    }
    case 'B':
      if (word == "yes")
        out = 1;
      else if (word == "no")
        out = 0;
      else
        return false;
      return true;
    case 'E': {
      int i = NameIndex(names, word);
      if (i < 0) return false;
      out = i;
      return true;
    }
    case 'M': {
      int flags = 0;
      std::size_t start = 0;
      // The test is <= so that a trailing bar is still examined: "RESET|" leaves start at the
      // word's size, the empty flag is not found and the word is refused.
      while (start <= word.size()) {
        std::size_t bar = word.find('|', start);
        std::string flag =
            word.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        int i = NameIndex(names, flag);
        if (i < 0) return false;
        // Bit i stands for names[i], so "RESET|CAUSAL" gives 2 | 8 = 10; a repeated flag changes
        // nothing.
        flags |= 1 << i;
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      out = flags;
      return true;
    }
    default:
      return false;
  }
}

// The inverse of ParseField. Kind E indexes the list directly, so the stored value must be a valid
// index.
std::string FormatField(char kind, const char* const* names, double v) {
  char buf[64];
  switch (kind) {
    case 'B':
      return v != 0 ? "yes" : "no";
    case 'E':
      return names[static_cast<int>(v)];
    case 'M': {
      std::string s;
      for (int i = 0; names[i] != nullptr; ++i) {
        if ((static_cast<int>(v) & (1 << i)) == 0) continue;
        if (!s.empty()) s += '|';
        s += names[i];
      }
      return s;
    }
    case 'F':
      // %g prints six significant digits, so a real with more digits is rounded in the text.
      std::snprintf(buf, sizeof buf, "%g", v);
      return buf;
    default:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
      return buf;
  }
}

}  // namespace

struct kdu_params::Store {
  std::string groups;
  using Records = std::vector<std::vector<double>>;
  // attribute -> component (-1 general) -> records
  std::map<std::string, std::map<int, Records>> values;

  // A component without its own entry falls back to the general one at -1. The fallback takes the
  // whole record list and does not merge single fields.
  const Records* Find(const char* name, int comp) const {
    auto a = values.find(name);
    if (a == values.end()) return nullptr;
    auto c = a->second.find(comp);
    if (c == a->second.end() && comp >= 0) c = a->second.find(-1);
    return c == a->second.end() ? nullptr : &c->second;
  }

  // Checks record and field against what is stored, and leaves `out` alone on failure. The getters
  // depend on this to keep the caller's default value.
  bool Field(const char* name, int comp, int record, int field, double& out) const {
    const Records* r = Find(name, comp);
    if (r == nullptr || record < 0 || field < 0) return false;
    if (static_cast<std::size_t>(record) >= r->size()) return false;
    const auto& rec = (*r)[static_cast<std::size_t>(record)];
    if (static_cast<std::size_t>(field) >= rec.size()) return false;
    out = rec[static_cast<std::size_t>(field)];
    return true;
  }
};

kdu_params::kdu_params(const char* groups) : store_(std::make_unique<Store>()) {
  store_->groups = groups != nullptr ? groups : "";
}

// Defined here because destroying the store needs the complete Store type. A moved-from object has
// no store and may only be assigned to or destroyed.
kdu_params::~kdu_params() = default;
kdu_params::kdu_params(kdu_params&&) noexcept = default;
kdu_params& kdu_params::operator=(kdu_params&&) noexcept = default;

// Returns false when the word is no attribute of this set, so the caller may try it elsewhere, but
// raises an error once the name is known and the value or component is wrong. "Sdims:C2={480,640}"
// stores the record 480, 640 for component 2.
bool kdu_params::parse_string(const char* text) {
  if (text == nullptr) return false;
  const std::string word(text);
  const std::size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  std::string name = word.substr(0, eq);
  int comp = -1;
  const std::size_t colon = name.find(':');
  if (colon != std::string::npos) {
    const std::string suffix = name.substr(colon + 1);
    name.erase(colon);
    if (suffix.size() < 2 || suffix[0] != 'C') return false;
    char* end = nullptr;
    long c = std::strtol(suffix.c_str() + 1, &end, 10);
    // JPEG 2000 allows at most 16384 components, hence indices 0 to 16383.
    if (*end != '\0' || c < 0 || c > 16383) return false;
    comp = static_cast<int>(c);
  }
  const AttrDesc* d = FindAttr(name);
  if (d == nullptr || store_->groups.find(name[0]) == std::string::npos) return false;
  if (comp >= 0 && !d->per_component)
    kdu_raise_error("The attribute \"" + name +
                    "\" cannot be given for a single component by this kit.");

  const std::string value = word.substr(eq + 1);
  const std::size_t nfields = std::strlen(d->fields);
  // Throws through kdu_raise_error, so the code after each call can take the checked condition as
  // met.
  auto malformed = [&] {
    kdu_raise_error("Malformed attribute string, \"" + word + "\": the value of \"" + name +
                    "\" must have the form " + d->form + ".");
  };
  Store::Records records;
  for (const std::string& rec : SplitTop(value)) {
    std::vector<std::string> fields;
    if (!rec.empty() && rec.front() == '{') {
      if (rec.size() < 2 || rec.back() != '}') malformed();
      fields = SplitTop(rec.substr(1, rec.size() - 2));
    } else {
      // Braces may be left out only for one-field attributes: "Creslengths=100,200" is two records
      // of one field, while "Sdims=480,640" is refused.
      if (nfields != 1) malformed();
      fields.push_back(rec);
    }
    if (fields.size() != nfields) malformed();
    std::vector<double> parsed(nfields);
    for (std::size_t i = 0; i < nfields; ++i)
      if (!ParseField(d->fields[i], d->names, fields[i], parsed[i])) malformed();
    records.push_back(std::move(parsed));
  }
  if (records.empty() || (!d->multi_record && records.size() != 1)) malformed();
  // Stored only after the whole value has parsed, so a malformed string leaves the earlier value
  // in place. A repeated attribute replaces the earlier records and does not add to them.
  store_->values[name][comp] = std::move(records);
  return true;
}

// Takes the general value when the component has none of its own. A real attribute read as int is
// truncated toward zero.
bool kdu_params::get(const char* name, int comp, int record, int field, int& value) const {
  double v = 0;
  if (!store_->Field(name, comp, record, field, v)) return false;
  value = static_cast<int>(v);
  return true;
}

bool kdu_params::get(const char* name, int comp, int record, int field, bool& value) const {
  double v = 0;
  if (!store_->Field(name, comp, record, field, v)) return false;
  value = v != 0;
  return true;
}

bool kdu_params::get(const char* name, int comp, int record, int field, float& value) const {
  double v = 0;
  if (!store_->Field(name, comp, record, field, v)) return false;
  value = static_cast<float>(v);
  return true;
}

int kdu_params::get_num_records(const char* name, int comp) const {
  const Store::Records* r = store_->Find(name, comp);
  return r == nullptr ? 0 : static_cast<int>(r->size());
}

// Tests exactly the entry `comp`, without the fallback to the general value, so get can succeed
// where this returns false.
bool kdu_params::is_set(const char* name, int comp) const {
  auto a = store_->values.find(name);
  return a != store_->values.end() && a->second.count(comp) != 0;
}

bool kdu_params::is_set_anywhere(const char* name) const {
  auto a = store_->values.find(name);
  return a != store_->values.end() && !a->second.empty();
}

// Unknown names and fields out of range are ignored without a message.
void kdu_params::set(const char* name, int comp, int field, int value) {
  const AttrDesc* d = FindAttr(name);
  if (d == nullptr || field < 0 || static_cast<std::size_t>(field) >= std::strlen(d->fields))
    return;
  auto& records = store_->values[name][comp];
  if (records.empty()) {
    // Start from the general value so that the other fields are kept.
    const Store::Records* general = comp >= 0 ? store_->Find(name, -1) : nullptr;
    // With general Sdims {480,640}, setting field 0 of component 1 to 240 gives that component
    // {240,640}; without a general value the other fields start at 0.
    records.push_back(general != nullptr && !general->empty()
                          ? general->front()
                          : std::vector<double>(std::strlen(d->fields), 0.0));
  }
  // Leaves a single record: for a multi-record attribute the records after the first are dropped.
  records.resize(1);
  records[0].resize(std::strlen(d->fields));
  records[0][static_cast<std::size_t>(field)] = value;
}

void kdu_params::set(const char* name, int comp, int field, bool value) {
  set(name, comp, field, value ? 1 : 0);
}

// Writes one attribute string per line in the form parse_string reads. The map orders components
// by number, so the general value at -1 comes before the component values that override it.
std::string kdu_params::textualize() const {
  std::string out;
  for (const AttrDesc& d : kAttrs) {
    auto a = store_->values.find(d.name);
    if (a == store_->values.end()) continue;
    for (const auto& [comp, records] : a->second) {
      out += d.name;
      if (comp >= 0) out += ":C" + std::to_string(comp);
      out += '=';
      for (std::size_t r = 0; r < records.size(); ++r) {
        if (r > 0) out += ',';
        const bool braces = std::strlen(d.fields) > 1;
        if (braces) out += '{';
        for (std::size_t f = 0; f < records[r].size(); ++f) {
          if (f > 0) out += ',';
          out += FormatField(d.fields[f], d.names, records[r][f]);
        }
        if (braces) out += '}';
      }
      out += '\n';
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Lines, dimensions, thread environments

void kdu_line_buf::create(int width, bool absolute, bool use_shorts) {
  // A negative width becomes 0, so the conversions to size_t below cannot turn into huge sizes.
  width_ = width < 0 ? 0 : width;
  absolute_ = absolute;
  shorts_ = use_shorts;
  // Both buffers are emptied first, so after create only the one chosen by shorts_ holds samples,
  // all zero, even when the line had the other type before.
  b16_.clear();
  b32_.clear();
  if (shorts_)
    b16_.assign(static_cast<std::size_t>(width_), kdu_sample16{0});
  else
    b32_.assign(static_cast<std::size_t>(width_), kdu_sample32{});
}

// Decides between 16-bit and 32-bit samples. `precise` forces 32 bits; otherwise the limits are
// inclusive, so a reversible 16-bit component still uses shorts and a 17-bit one does not.
bool kdu_use_shorts(int precision, bool reversible, bool precise) {
  if (precise) return false;
  return reversible ? precision <= 16 : precision <= KDU_FIX_POINT;
}

// A component's index is its place in the order of these calls.
void kdu_image_dims::add_component(int height, int width, int bit_depth, bool is_signed) {
  comps_.push_back(Comp{height, width, bit_depth, is_signed});
}

// Sets the count to one and leaves a count already above zero alone, so a second call does not
// lose added threads.
bool kdu_thread_env::create() {
  if (threads_ == 0) threads_ = 1;
  return true;
}

// Refused before create and once max_threads is reached; the count is then unchanged.
bool kdu_thread_env::add_thread() {
  if (threads_ == 0 || threads_ >= max_threads) return false;
  ++threads_;
  return true;
}

bool kdu_thread_env::destroy() {
  threads_ = 0;
  return true;
}

// ---------------------------------------------------------------------------------------
// JP2 boxes

namespace {

// A source may return fewer bytes than asked, so this loops until `count` is reached. On failure
// the source stays wherever the last read left it.
bool ReadFully(kdu_compressed_source* src, kdu_byte* buf, int count) {
  int got = 0;
  while (got < count) {
    int n = src->read(buf + got, count - got);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

// JP2 integers are big-endian. Each byte is widened to unsigned before shifting, as a byte of 0x80
// or more shifted by 24 would not fit a signed int.
kdu_uint32 Be32(const kdu_byte* p) {
  return (kdu_uint32{p[0]} << 24) | (kdu_uint32{p[1]} << 16) | (kdu_uint32{p[2]} << 8) |
         kdu_uint32{p[3]};
}

void PutBe32(std::vector<kdu_byte>& out, kdu_uint32 v) {
  out.push_back(static_cast<kdu_byte>(v >> 24));
  out.push_back(static_cast<kdu_byte>(v >> 16));
  out.push_back(static_cast<kdu_byte>(v >> 8));
  out.push_back(static_cast<kdu_byte>(v));
}

void PutBe16(std::vector<kdu_byte>& out, unsigned v) {
  out.push_back(static_cast<kdu_byte>(v >> 8));
  out.push_back(static_cast<kdu_byte>(v));
}

// Moves the source `count` bytes on; false when it ends first.
bool SkipBytes(kdu_compressed_source* src, kdu_long count) {
  if (count <= 0) return true;
  const kdu_long pos = src->get_pos();
  const kdu_long len = src->get_length();
  // Seeks only when the target lies inside the known length, or the length is unknown. A skip to
  // the very end or beyond is done by reading, which shows whether the bytes exist.
  if ((src->get_capabilities() & KDU_SOURCE_CAP_SEEKABLE) != 0 && pos >= 0 &&
      (len < 0 || pos + count < len) && src->seek(pos + count))
    return true;
  kdu_byte scratch[4096];
  while (count > 0) {
    const int n = src->read(scratch, static_cast<int>(std::min<kdu_long>(count, sizeof scratch)));
    if (n <= 0) return false;
    count -= n;
  }
  return true;
}

}  // namespace

void jp2_family_src::open(kdu_compressed_source* source) {
  source_ = source;
}

// Reads a box header at the source's current position and leaves the source at the first body
// byte. open_ is set last, so a short header leaves the box closed.
bool jp2_input_box::open(jp2_family_src* src) {
  open_ = false;
  if (src == nullptr || !src->exists()) return false;
  kdu_byte head[8];
  if (!ReadFully(src->source(), head, 8)) return false;
  const kdu_uint32 lbox = Be32(head);
  type_ = Be32(head + 4);
  header_ = 8;
  // -1 means no usable length; it stays for a length field of 0, which in JP2 means up to the end
  // of the file, and for the values 2 to 7.
  body_ = -1;
  // A length field of 1 announces a 64-bit length after the type, making the header 16 bytes. Both
  // lengths count the header: 20 in the short form means a body of 12.
  if (lbox == 1) {
    kdu_byte xl[8];
    if (!ReadFully(src->source(), xl, 8)) return false;
    const std::uint64_t big = (std::uint64_t{Be32(xl)} << 32) | Be32(xl + 4);
    header_ = 16;
    // The upper bound keeps the conversion to the signed kdu_long in range and leaves room for
    // adding to it.
    if (big >= 16 && big < (std::uint64_t{1} << 62)) body_ = static_cast<kdu_long>(big) - 16;
  } else if (lbox >= 8) {
    body_ = static_cast<kdu_long>(lbox) - 8;
  }
  open_ = true;
  return true;
}

// Accepts a source that begins with the signature box and a file type box naming the JP2 brand. It
// returns false instead of raising an error, but the source has moved by then.
bool jp2_source::open(jp2_family_src* src) {
  src_ = src;
  codestream_offset_ = -1;
  num_colours_ = 0;
  palette_ = false;
  if (src == nullptr || !src->exists()) return false;
  kdu_compressed_source* in = src->source();
  jp2_input_box box;
  kdu_byte sig[4];
  if (!box.open(src) || box.get_box_type() != jp2_signature_4cc || box.get_remaining_bytes() != 4 ||
      !ReadFully(in, sig, 4) || Be32(sig) != 0x0D0A870Au)
    return false;
  if (!box.open(src) || box.get_box_type() != jp2_file_type_4cc) return false;
  const kdu_long n = box.get_remaining_bytes();
  // The body is a brand, a minor version and a list of 4-byte brands, so at least 8 bytes and a
  // multiple of 4. The upper limit bounds the allocation below.
  if (n < 8 || n > 4096 || n % 4 != 0) return false;
  std::vector<kdu_byte> body(static_cast<std::size_t>(n));
  if (!ReadFully(in, body.data(), static_cast<int>(n))) return false;
  const kdu_uint32 jp2_brand = 0x6A703220;  // 'jp2 '
  bool compatible = Be32(body.data()) == jp2_brand;
  // Starts at 8 to pass over the minor version, which is no brand.
  for (std::size_t i = 8; i + 4 <= body.size(); i += 4)
    if (Be32(body.data() + i) == jp2_brand) compatible = true;
  return compatible;
}

// Walks the top-level boxes until the code-stream box and leaves the source at its first byte, so
// the position and codestream_offset_ agree on return.
bool jp2_source::read_header() {
  if (src_ == nullptr || !src_->exists()) return false;
  kdu_compressed_source* in = src_->source();
  jp2_input_box box;
  while (true) {
    if (!box.open(src_))
      kdu_raise_error("The JP2 file ends before its contiguous code-stream box.");
    const kdu_long body = box.get_remaining_bytes();
    // Tested before the length, because the code-stream box may run to the end of the file and
    // have no length; for other boxes that means no code-stream can follow.
    if (box.get_box_type() == jp2_codestream_4cc) {
      codestream_offset_ = in->get_pos();
      return true;
    }
    if (body < 0) kdu_raise_error("The JP2 file ends before its contiguous code-stream box.");
    if (box.get_box_type() != jp2_header_4cc) {
      if (!SkipBytes(in, body)) kdu_raise_error("The JP2 file is truncated within a box.");
      continue;
    }
    // The header's boxes: image header, colour and palette.
    kdu_long left = body;
    int components = 0;
    while (left >= 8) {
      jp2_input_box sub;
      if (!sub.open(src_)) kdu_raise_error("The JP2 header box is truncated.");
      const kdu_long sub_body = sub.get_remaining_bytes();
      // Checked before `left` is reduced, so `left` cannot go negative and a nested box cannot
      // reach past its parent.
      if (sub_body < 0 || sub_body + sub.get_header_length() > left)
        kdu_raise_error("The JP2 header box holds a box that runs past its end.");
      left -= sub.get_header_length() + sub_body;
      const kdu_uint32 type = sub.get_box_type();
      // Counts the body bytes a branch has read, so that the skip below ends at the next box
      // whichever branch ran.
      kdu_long used = 0;
      if (type == 0x69686472u && sub_body >= 14) {  // 'ihdr'
        kdu_byte h[14];
        if (!ReadFully(in, h, 14)) kdu_raise_error("The JP2 header box is truncated.");
        // The count follows 4 bytes of height and 4 of width, high byte first: bytes 00 03 give 3.
        components = (h[8] << 8) | h[9];
        used = 14;
      } else if (type == 0x636F6C72u && sub_body >= 7) {  // 'colr'
        kdu_byte c[7];
        if (!ReadFully(in, c, 7)) kdu_raise_error("The JP2 header box is truncated.");
        used = 7;
        const kdu_uint32 space = Be32(c + 3);
        // Method 1 names an enumerated space, of which 17 is greyscale. For other methods the
        // number comes from the component count, so the image header has to come before the colour
        // box. With several colour boxes the last one counts.
        if (c[0] == 1)
          num_colours_ = (space == 17) ? 1 : 3;
        else
          num_colours_ = components >= 3 ? 3 : 1;
      } else if (type == 0x70636C72u) {  // 'pclr'
        palette_ = true;
      }
      if (!SkipBytes(in, sub_body - used)) kdu_raise_error("The JP2 header box is truncated.");
    }
    // Fewer than 8 bytes cannot hold a box header; they are skipped so that the next read starts
    // at a top-level box.
    if (left > 0 && !SkipBytes(in, left)) kdu_raise_error("The JP2 header box is truncated.");
    // Zero still means that no colour box was used, so the component count decides.
    if (num_colours_ == 0) num_colours_ = components >= 3 ? 3 : 1;
  }
}

// num_colours_ and palette_ keep their values until the next open.
void jp2_source::close() {
  src_ = nullptr;
  codestream_offset_ = -1;
}

// Drops boxes queued earlier, so add_box has to come after open.
void jp2_target::open(jp2_family_tgt* tgt) {
  tgt_ = tgt;
  boxes_.clear();
}

// Both vectors need one entry per component, as write_header indexes is_signed by the positions of
// precisions.
void jp2_target::set_dimensions(int height, int width, const std::vector<int>& precisions,
                                const std::vector<bool>& is_signed) {
  height_ = height;
  width_ = width;
  precisions_ = precisions;
  signed_ = is_signed;
}

void jp2_target::set_colour(int enumerated_space, int num_colours) {
  colour_space_ = enumerated_space;
  num_colours_ = num_colours;
}

// Only queues the box; write_header writes the queue in the order of the calls.
void jp2_target::add_box(kdu_uint32 type, const std::vector<kdu_byte>& body) {
  boxes_.emplace_back(type, body);
}

// The length field includes the 8 header bytes, so the 4-byte signature body gives 12. Body sizes
// have to fit an int, the type the target's write takes.
void jp2_target::WriteBox(kdu_uint32 type, const std::vector<kdu_byte>& body) {
  std::vector<kdu_byte> head;
  PutBe32(head, static_cast<kdu_uint32>(body.size() + 8));
  PutBe32(head, type);
  kdu_compressed_target* out = tgt_->target();
  out->write(head.data(), static_cast<int>(head.size()));
  if (!body.empty()) out->write(body.data(), static_cast<int>(body.size()));
}

void jp2_target::write_header() {
  if (tgt_ == nullptr || !tgt_->exists()) kdu_raise_error("The JP2 target is not open.");
  WriteBox(jp2_signature_4cc, {0x0D, 0x0A, 0x87, 0x0A});
  std::vector<kdu_byte> ftyp;
  PutBe32(ftyp, 0x6A703220u);  // brand 'jp2 '
  PutBe32(ftyp, 0);            // minor version
  PutBe32(ftyp, 0x6A703220u);  // compatible: 'jp2 '
  WriteBox(jp2_file_type_4cc, ftyp);

  const std::size_t nc = precisions_.size();
  // One depth byte can describe the image only if all components agree in precision and sign; no
  // components counts as not uniform.
  bool uniform = nc > 0;
  for (std::size_t c = 1; c < nc; ++c)
    if (precisions_[c] != precisions_[0] || signed_[c] != signed_[0]) uniform = false;
  auto bpc = [&](std::size_t c) {
    // Depth minus one with the sign in the top bit: 8 bits unsigned gives 0x07, 12 bits signed
    // gives 0x8B.
    return static_cast<kdu_byte>((precisions_[c] - 1) | (signed_[c] ? 0x80 : 0));
  };

  std::vector<kdu_byte> header;
  // Nested boxes are gathered in memory because the enclosing header box states its length ahead
  // of its content.
  auto sub_box = [&](kdu_uint32 type, const std::vector<kdu_byte>& body) {
    PutBe32(header, static_cast<kdu_uint32>(body.size() + 8));
    PutBe32(header, type);
    header.insert(header.end(), body.begin(), body.end());
  };
  std::vector<kdu_byte> ihdr;
  PutBe32(ihdr, static_cast<kdu_uint32>(height_));
  PutBe32(ihdr, static_cast<kdu_uint32>(width_));
  PutBe16(ihdr, static_cast<unsigned>(nc));
  // 0xFF tells a reader that the depths differ and are listed in the bpcc box written below.
  ihdr.push_back(uniform ? bpc(0) : 0xFF);
  ihdr.push_back(7);  // wavelet compression
  ihdr.push_back(0);  // colour space known
  ihdr.push_back(0);  // no intellectual property box
  sub_box(0x69686472u, ihdr);
  if (!uniform) {
    std::vector<kdu_byte> bpcc;
    for (std::size_t c = 0; c < nc; ++c) bpcc.push_back(bpc(c));
    sub_box(0x62706363u, bpcc);  // 'bpcc'
  }
  // Method 1 (enumerated space), then precedence and approximation, both 0.
  std::vector<kdu_byte> colr = {1, 0, 0};
  PutBe32(colr, static_cast<kdu_uint32>(colour_space_));
  sub_box(0x636F6C72u, colr);
  // Takes the last component as opacity. Each entry is channel, type, association: three colours
  // plus alpha give (0,0,1), (1,0,2), (2,0,3), (3,1,0).
  if (alpha_ && nc >= 2) {
    std::vector<kdu_byte> cdef;
    PutBe16(cdef, static_cast<unsigned>(nc));
    for (std::size_t c = 0; c < nc; ++c) {
      PutBe16(cdef, static_cast<unsigned>(c));
      if (c + 1 == nc) {
        PutBe16(cdef, 1);  // opacity
        PutBe16(cdef, 0);  // of the whole image
      } else if (c < static_cast<std::size_t>(num_colours_)) {
        PutBe16(cdef, 0);
        PutBe16(cdef, static_cast<unsigned>(c + 1));
      } else {
        // Channels that are neither colour nor opacity are marked as of unspecified type and tied
        // to no colour.
        PutBe16(cdef, 0xFFFF);
        PutBe16(cdef, 0xFFFF);
      }
    }
    sub_box(0x63646566u, cdef);  // 'cdef'
  }
  WriteBox(jp2_header_4cc, header);
  // Queued boxes go between the header box and the code-stream, which the caller writes
  // afterwards.
  for (const auto& [type, body] : boxes_) WriteBox(type, body);
}

void jp2_target::write_codestream(const kdu_byte* data, std::size_t size) {
  if (tgt_ == nullptr || !tgt_->exists()) kdu_raise_error("The JP2 target is not open.");
  kdu_compressed_target* out = tgt_->target();
  std::vector<kdu_byte> head;
  // The short form serves while size plus its 8 header bytes fits 32 bits. Beyond that the length
  // field is 1 and a 64-bit length follows, counting a 16-byte header.
  if (size + 8 <= 0xFFFFFFFFu) {
    PutBe32(head, static_cast<kdu_uint32>(size + 8));
    PutBe32(head, jp2_codestream_4cc);
  } else {
    const std::uint64_t total = static_cast<std::uint64_t>(size) + 16;
    PutBe32(head, 1);
    PutBe32(head, jp2_codestream_4cc);
    PutBe32(head, static_cast<kdu_uint32>(total >> 32));
    PutBe32(head, static_cast<kdu_uint32>(total));
  }
  out->write(head.data(), static_cast<int>(head.size()));
  while (size > 0) {
    // Pieces of at most 2^30 bytes keep each count within the int that write takes.
    const int n = static_cast<int>(std::min<std::size_t>(size, 1u << 30));
    out->write(data, n);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Looks only at the type of the first box, from the source's current position. The header bytes
// are consumed and nothing here seeks back, so a caller that goes on to parse has to reposition
// the source.
bool is_jp2_stream(kdu_compressed_source* source) {
  jp2_family_src family;
  family.open(source);
  jp2_input_box box;
  bool result = box.open(&family) && box.get_box_type() == jp2_signature_4cc;
  box.close();
  family.close();
  return result;
}

}  // namespace kdu
