#include "tools/rescomp/compiler.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "platform/base/text.h"

namespace rescomp {

namespace {

namespace fs = std::filesystem;

// Resource types with ordinals.
enum : std::uint16_t {
  kCursor = 1,
  kBitmap = 2,
  kIcon = 3,
  kMenu = 4,
  kDialog = 5,
  kString = 6,
  kAccelerator = 9,
  kRcData = 10,
  kGroupCursor = 12,
  kGroupIcon = 14,
  kVersion = 16,
  kToolbar = 241,
};

// The constants scripts use without defining them.
const std::map<std::string, long long>& Builtins() {
  static const std::map<std::string, long long> m = {
      // window styles
      {"WS_OVERLAPPED", 0}, {"WS_POPUP", 0x80000000LL}, {"WS_CHILD", 0x40000000},
      {"WS_MINIMIZE", 0x20000000}, {"WS_VISIBLE", 0x10000000}, {"WS_DISABLED", 0x08000000},
      {"WS_CLIPSIBLINGS", 0x04000000}, {"WS_CLIPCHILDREN", 0x02000000},
      {"WS_MAXIMIZE", 0x01000000}, {"WS_CAPTION", 0x00C00000}, {"WS_BORDER", 0x00800000},
      {"WS_DLGFRAME", 0x00400000}, {"WS_VSCROLL", 0x00200000}, {"WS_HSCROLL", 0x00100000},
      {"WS_SYSMENU", 0x00080000}, {"WS_THICKFRAME", 0x00040000}, {"WS_GROUP", 0x00020000},
      {"WS_TABSTOP", 0x00010000}, {"WS_MINIMIZEBOX", 0x00020000},
      {"WS_MAXIMIZEBOX", 0x00010000}, {"WS_SIZEBOX", 0x00040000},
      {"WS_OVERLAPPEDWINDOW", 0x00CF0000}, {"WS_POPUPWINDOW", 0x80880000LL},
      {"WS_EX_DLGMODALFRAME", 0x1}, {"WS_EX_NOPARENTNOTIFY", 0x4}, {"WS_EX_TOPMOST", 0x8},
      {"WS_EX_ACCEPTFILES", 0x10}, {"WS_EX_TRANSPARENT", 0x20}, {"WS_EX_TOOLWINDOW", 0x80},
      {"WS_EX_WINDOWEDGE", 0x100}, {"WS_EX_CLIENTEDGE", 0x200}, {"WS_EX_CONTEXTHELP", 0x400},
      {"WS_EX_RIGHT", 0x1000}, {"WS_EX_RTLREADING", 0x2000}, {"WS_EX_LEFTSCROLLBAR", 0x4000},
      {"WS_EX_CONTROLPARENT", 0x10000}, {"WS_EX_STATICEDGE", 0x20000},
      {"WS_EX_APPWINDOW", 0x40000},
      // dialog styles
      {"DS_ABSALIGN", 0x1}, {"DS_SYSMODAL", 0x2}, {"DS_LOCALEDIT", 0x20}, {"DS_SETFONT", 0x40},
      {"DS_MODALFRAME", 0x80}, {"DS_NOIDLEMSG", 0x100}, {"DS_SETFOREGROUND", 0x200},
      {"DS_3DLOOK", 0x4}, {"DS_FIXEDSYS", 0x8}, {"DS_NOFAILCREATE", 0x10}, {"DS_CONTROL", 0x400},
      {"DS_CENTER", 0x800}, {"DS_CENTERMOUSE", 0x1000}, {"DS_CONTEXTHELP", 0x2000},
      {"DS_SHELLFONT", 0x48},
      // buttons
      {"BS_PUSHBUTTON", 0}, {"BS_DEFPUSHBUTTON", 1}, {"BS_CHECKBOX", 2}, {"BS_AUTOCHECKBOX", 3},
      {"BS_RADIOBUTTON", 4}, {"BS_3STATE", 5}, {"BS_AUTO3STATE", 6}, {"BS_GROUPBOX", 7},
      {"BS_USERBUTTON", 8}, {"BS_AUTORADIOBUTTON", 9}, {"BS_PUSHBOX", 10}, {"BS_OWNERDRAW", 11},
      {"BS_LEFTTEXT", 0x20}, {"BS_RIGHTBUTTON", 0x20}, {"BS_TEXT", 0}, {"BS_ICON", 0x40},
      {"BS_BITMAP", 0x80}, {"BS_LEFT", 0x100}, {"BS_RIGHT", 0x200}, {"BS_CENTER", 0x300},
      {"BS_TOP", 0x400}, {"BS_BOTTOM", 0x800}, {"BS_VCENTER", 0xC00}, {"BS_PUSHLIKE", 0x1000},
      {"BS_MULTILINE", 0x2000}, {"BS_NOTIFY", 0x4000}, {"BS_FLAT", 0x8000},
      // statics
      {"SS_LEFT", 0}, {"SS_CENTER", 1}, {"SS_RIGHT", 2}, {"SS_ICON", 3}, {"SS_BLACKRECT", 4},
      {"SS_GRAYRECT", 5}, {"SS_WHITERECT", 6}, {"SS_BLACKFRAME", 7}, {"SS_GRAYFRAME", 8},
      {"SS_WHITEFRAME", 9}, {"SS_SIMPLE", 0xB}, {"SS_LEFTNOWORDWRAP", 0xC},
      {"SS_OWNERDRAW", 0xD}, {"SS_BITMAP", 0xE}, {"SS_ETCHEDHORZ", 0x10},
      {"SS_ETCHEDVERT", 0x11}, {"SS_ETCHEDFRAME", 0x12}, {"SS_NOPREFIX", 0x80},
      {"SS_NOTIFY", 0x100}, {"SS_CENTERIMAGE", 0x200}, {"SS_REALSIZEIMAGE", 0x800},
      {"SS_SUNKEN", 0x1000}, {"SS_ENDELLIPSIS", 0x4000}, {"SS_PATHELLIPSIS", 0x8000},
      {"SS_WORDELLIPSIS", 0xC000},
      // edits
      {"ES_LEFT", 0}, {"ES_CENTER", 1}, {"ES_RIGHT", 2}, {"ES_MULTILINE", 4},
      {"ES_UPPERCASE", 8}, {"ES_LOWERCASE", 0x10}, {"ES_PASSWORD", 0x20},
      {"ES_AUTOVSCROLL", 0x40}, {"ES_AUTOHSCROLL", 0x80}, {"ES_NOHIDESEL", 0x100},
      {"ES_OEMCONVERT", 0x400}, {"ES_READONLY", 0x800}, {"ES_WANTRETURN", 0x1000},
      {"ES_NUMBER", 0x2000},
      // list boxes, combo boxes, scroll bars
      {"LBS_NOTIFY", 1}, {"LBS_SORT", 2}, {"LBS_NOREDRAW", 4}, {"LBS_MULTIPLESEL", 8},
      {"LBS_OWNERDRAWFIXED", 0x10}, {"LBS_OWNERDRAWVARIABLE", 0x20}, {"LBS_HASSTRINGS", 0x40},
      {"LBS_USETABSTOPS", 0x80}, {"LBS_NOINTEGRALHEIGHT", 0x100}, {"LBS_MULTICOLUMN", 0x200},
      {"LBS_WANTKEYBOARDINPUT", 0x400}, {"LBS_EXTENDEDSEL", 0x800},
      {"LBS_DISABLENOSCROLL", 0x1000}, {"LBS_NOSEL", 0x4000}, {"LBS_STANDARD", 0xA00003},
      {"CBS_SIMPLE", 1}, {"CBS_DROPDOWN", 2}, {"CBS_DROPDOWNLIST", 3},
      {"CBS_OWNERDRAWFIXED", 0x10}, {"CBS_OWNERDRAWVARIABLE", 0x20}, {"CBS_AUTOHSCROLL", 0x40},
      {"CBS_OEMCONVERT", 0x80}, {"CBS_SORT", 0x100}, {"CBS_HASSTRINGS", 0x200},
      {"CBS_NOINTEGRALHEIGHT", 0x400}, {"CBS_DISABLENOSCROLL", 0x800},
      {"SBS_HORZ", 0}, {"SBS_VERT", 1}, {"SBS_SIZEGRIP", 0x10},
      // common controls
      {"TVS_HASBUTTONS", 1}, {"TVS_HASLINES", 2}, {"TVS_LINESATROOT", 4},
      {"TVS_EDITLABELS", 8}, {"TVS_DISABLEDRAGDROP", 0x10}, {"TVS_SHOWSELALWAYS", 0x20},
      {"TVS_CHECKBOXES", 0x100}, {"TVS_TRACKSELECT", 0x200}, {"TVS_FULLROWSELECT", 0x1000},
      {"LVS_ICON", 0}, {"LVS_REPORT", 1}, {"LVS_SMALLICON", 2}, {"LVS_LIST", 3},
      {"LVS_SINGLESEL", 4}, {"LVS_SHOWSELALWAYS", 8}, {"LVS_SORTASCENDING", 0x10},
      {"LVS_OWNERDATA", 0x1000}, {"LVS_NOCOLUMNHEADER", 0x4000}, {"LVS_NOSORTHEADER", 0x8000},
      {"LVS_EDITLABELS", 0x200}, {"LVS_OWNERDRAWFIXED", 0x400},
      {"TCS_TABS", 0}, {"TCS_BUTTONS", 0x100}, {"TCS_MULTILINE", 0x200},
      {"TBS_AUTOTICKS", 1}, {"TBS_VERT", 2}, {"TBS_HORZ", 0}, {"TBS_NOTICKS", 0x10},
      {"TBS_BOTH", 8}, {"PBS_SMOOTH", 1}, {"PBS_VERTICAL", 4}, {"UDS_WRAP", 1},
      {"UDS_SETBUDDYINT", 2}, {"UDS_ALIGNRIGHT", 4}, {"UDS_ALIGNLEFT", 8},
      {"UDS_AUTOBUDDY", 0x10}, {"UDS_ARROWKEYS", 0x20}, {"UDS_HORZ", 0x40},
      {"UDS_NOTHOUSANDS", 0x80},
      // dialog results and the static id
      {"IDOK", 1}, {"IDCANCEL", 2}, {"IDABORT", 3}, {"IDRETRY", 4}, {"IDIGNORE", 5},
      {"IDYES", 6}, {"IDNO", 7}, {"IDCLOSE", 8}, {"IDHELP", 9}, {"IDC_STATIC", -1},
      // virtual keys
      {"VK_BACK", 8}, {"VK_TAB", 9}, {"VK_RETURN", 0xD}, {"VK_SHIFT", 0x10},
      {"VK_CONTROL", 0x11}, {"VK_MENU", 0x12}, {"VK_PAUSE", 0x13}, {"VK_ESCAPE", 0x1B},
      {"VK_SPACE", 0x20}, {"VK_PRIOR", 0x21}, {"VK_NEXT", 0x22}, {"VK_END", 0x23},
      {"VK_HOME", 0x24}, {"VK_LEFT", 0x25}, {"VK_UP", 0x26}, {"VK_RIGHT", 0x27},
      {"VK_DOWN", 0x28}, {"VK_INSERT", 0x2D}, {"VK_DELETE", 0x2E}, {"VK_ADD", 0x6B},
      {"VK_SUBTRACT", 0x6D}, {"VK_MULTIPLY", 0x6A}, {"VK_DIVIDE", 0x6F},
      // languages
      {"LANG_NEUTRAL", 0}, {"SUBLANG_NEUTRAL", 0}, {"SUBLANG_DEFAULT", 1},
      {"LANG_ENGLISH", 9}, {"SUBLANG_ENGLISH_US", 1}, {"SUBLANG_ENGLISH_UK", 2},
      {"LANG_GERMAN", 7}, {"SUBLANG_GERMAN", 1}, {"LANG_FRENCH", 0xC}, {"SUBLANG_FRENCH", 1},
      {"LANG_SPANISH", 0xA}, {"LANG_ITALIAN", 0x10}, {"LANG_JAPANESE", 0x11},
      {"LANG_KOREAN", 0x12}, {"LANG_DUTCH", 0x13}, {"LANG_NORWEGIAN", 0x14},
      {"LANG_POLISH", 0x15}, {"LANG_PORTUGUESE", 0x16}, {"LANG_RUSSIAN", 0x19},
      {"LANG_SWEDISH", 0x1D}, {"LANG_TURKISH", 0x1F}, {"LANG_HEBREW", 0xD},
      {"LANG_DANISH", 6}, {"LANG_FINNISH", 0xB}, {"LANG_CHINESE", 4},
      // version information
      {"VS_FF_DEBUG", 1}, {"VS_FF_PRERELEASE", 2}, {"VS_FF_PATCHED", 4},
      {"VS_FF_PRIVATEBUILD", 8}, {"VS_FF_SPECIALBUILD", 0x20}, {"VS_FFI_FILEFLAGSMASK", 0x3F},
      {"VOS_UNKNOWN", 0}, {"VOS_NT", 0x40000}, {"VOS__WINDOWS32", 4}, {"VOS_NT_WINDOWS32", 0x40004},
      {"VFT_UNKNOWN", 0}, {"VFT_APP", 1}, {"VFT_DLL", 2}, {"VFT2_UNKNOWN", 0},
      // extended menus
      {"MFT_STRING", 0}, {"MFT_BITMAP", 4}, {"MFT_MENUBARBREAK", 0x20}, {"MFT_MENUBREAK", 0x40},
      {"MFT_OWNERDRAW", 0x100}, {"MFT_RADIOCHECK", 0x200}, {"MFT_SEPARATOR", 0x800},
      {"MFT_RIGHTORDER", 0x2000}, {"MFT_RIGHTJUSTIFY", 0x4000}, {"MFS_ENABLED", 0},
      {"MFS_UNCHECKED", 0}, {"MFS_UNHILITE", 0}, {"MFS_GRAYED", 3}, {"MFS_DISABLED", 3},
      {"MFS_CHECKED", 8}, {"MFS_HILITE", 0x80}, {"MFS_DEFAULT", 0x1000},
  };
  return m;
}

// --- Tokens -------------------------------------------------------------------------------

struct Token {
  enum Kind { kEnd, kIdent, kNumber, kString, kPunct } kind = kEnd;
  std::string text;       // identifier or punctuation
  long long value = 0;    // numbers
  bool isLong = false;    // numbers with an L suffix; L"" strings
  std::u16string str;     // strings, decoded
  std::string file;
  int line = 0;
};

std::string Where(const std::string& file, int line) {
  return file + "(" + std::to_string(line) + ")";
}

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  throw Error(Where(file, line) + ": " + what);
}

std::u16string ToU16(const std::string& bytes) {
  std::wstring w;
  if (!plat::TryUtf8ToWide(bytes, w)) w = plat::AnsiToWide(bytes);
  return plat::WideToUtf16(w);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
std::u16string Upper16(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

// The preprocessor and tokenizer: #include, #define (object-like), #undef, #if/#ifdef/#ifndef/
// #elif/#else/#endif, #pragma ignored; defined names are replaced where they are used.
class Reader {
 public:
  Reader(const Options& options, Output* out) : options_(options), out_(out) {
    for (const auto& [name, value] : options.defines) {
      Token t;
      if (!value.empty()) {
        std::vector<Token> v = TokenizeLine(value, "<command line>", 0);
        defines_[name] = v;
      } else {
        t.kind = Token::kNumber;
        t.value = 1;
        defines_[name] = {t};
      }
    }
  }

  void ReadFile(const std::string& path, int depth = 0) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    ReadText(text.str(), path, depth);
  }

  void ReadText(const std::string& text, const std::string& path, int depth) {
    if (depth > 16) throw Error(path + ": includes nested too deeply");
    out_->dependencies.push_back(path);
    std::vector<std::string> lines;
    {
      std::string cur;
      for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') continue;
        if (c == '\n') {
          lines.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      lines.push_back(cur);
    }
    const std::size_t condDepth = conds_.size();
    bool inComment = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      int lineNo = static_cast<int>(i + 1);
      std::string line = lines[i];
      while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
        line.pop_back();
        line += lines[++i];
      }
      std::size_t p = line.find_first_not_of(" \t");
      if (!inComment && p != std::string::npos && line[p] == '#') {
        Directive(line.substr(p + 1), path, lineNo, depth);
        continue;
      }
      if (Skipping()) continue;
      for (Token& t : TokenizeLine(line, path, lineNo, &inComment)) Emit(std::move(t), 0);
    }
    if (conds_.size() != condDepth) Fail(path, static_cast<int>(lines.size()), "missing #endif");
  }

  std::vector<Token>& Tokens() { return tokens_; }

  std::vector<Token> TokenizeLine(const std::string& line, const std::string& file, int lineNo,
                                  bool* inComment = nullptr) {
    std::vector<Token> v;
    bool dummy = false;
    bool& comment = inComment ? *inComment : dummy;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
      if (comment) {
        std::size_t e = line.find("*/", i);
        if (e == std::string::npos) return v;
        i = e + 2;
        comment = false;
        continue;
      }
      char c = line[i];
      if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < n && line[i + 1] == '/') break;
      if (c == '/' && i + 1 < n && line[i + 1] == '*') {
        comment = true;
        i += 2;
        continue;
      }
      Token t;
      t.file = file;
      t.line = lineNo;
      const bool wide = (c == 'L' || c == 'l') && i + 1 < n && line[i + 1] == '"';
      if (c == '"' || wide) {
        if (wide) ++i;
        ++i;
        std::string bytes;
        std::u16string str;
        auto flush = [&] {
          str += ToU16(bytes);
          bytes.clear();
        };
        bool closed = false;
        while (i < n) {
          char d = line[i++];
          if (d == '"') {
            if (i < n && line[i] == '"') {
              bytes += '"';
              ++i;
              continue;
            }
            closed = true;
            break;
          }
          if (d == '\\' && i < n) {
            char e = line[i++];
            switch (e) {
              case 'n': bytes += '\n'; break;
              case 't': bytes += '\t'; break;
              case 'r': bytes += '\r'; break;
              case 'a': bytes += '\b'; break;  // rc writes \a as a backspace (menu tab align)
              case '0': bytes += '\0'; break;
              case '\\': bytes += '\\'; break;
              case '"': bytes += '"'; break;
              case 'x': case 'X': {
                unsigned v = 0;
                int k = 0;
                while (i < n && k < (wide ? 4 : 2) && std::isxdigit(static_cast<unsigned char>(line[i]))) {
                  v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, line[i]), nullptr, 16));
                  ++i;
                  ++k;
                }
                flush();
                str += static_cast<char16_t>(v);
                break;
              }
              default: bytes += '\\'; bytes += e; break;
            }
            continue;
          }
          bytes += d;
        }
        if (!closed) Fail(file, lineNo, "unterminated string");
        flush();
        t.kind = Token::kString;
        t.str = std::move(str);
        t.isLong = wide;
        v.push_back(std::move(t));
        continue;
      }
      if (std::isdigit(static_cast<unsigned char>(c))) {
        std::size_t s = i;
        while (i < n && std::isalnum(static_cast<unsigned char>(line[i]))) ++i;
        std::string num = line.substr(s, i - s);
        while (!num.empty() && (num.back() == 'L' || num.back() == 'l' || num.back() == 'U' ||
                                num.back() == 'u')) {
          if (num.back() == 'L' || num.back() == 'l') t.isLong = true;
          num.pop_back();
        }
        try {
          std::size_t used = 0;
          t.value = static_cast<long long>(std::stoull(num, &used, 0));
          if (used != num.size()) throw std::invalid_argument(num);
        } catch (const std::exception&) {
          Fail(file, lineNo, "bad number '" + line.substr(s, i - s) + "'");
        }
        t.kind = Token::kNumber;
        v.push_back(std::move(t));
        continue;
      }
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        std::size_t s = i;
        while (i < n && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
        t.kind = Token::kIdent;
        t.text = line.substr(s, i - s);
        v.push_back(std::move(t));
        continue;
      }
      static const char* two[] = {"<<", ">>", "&&", "||", "==", "!=", "<=", ">="};
      t.kind = Token::kPunct;
      t.text = std::string(1, c);
      for (const char* op : two)
        if (i + 1 < n && line[i] == op[0] && line[i + 1] == op[1]) t.text = op;
      if (std::strchr(",|&+-*/%~!()^{}<>=", c) == nullptr)
        Fail(file, lineNo, std::string("unexpected character '") + c + "'");
      i += t.text.size();
      v.push_back(std::move(t));
    }
    return v;
  }

  const std::map<std::string, std::vector<Token>>& Defines() const { return defines_; }

 private:
  struct Cond {
    bool active;     // this branch is taken
    bool taken;      // some branch was taken
    bool outerSkip;  // the enclosing block is skipped
  };

  bool Skipping() const { return !conds_.empty() && (!conds_.back().active || conds_.back().outerSkip); }

  void Emit(Token t, int depth) {
    if (t.kind == Token::kIdent && depth < 32) {
      auto it = defines_.find(t.text);
      if (it != defines_.end()) {
        for (Token r : it->second) {
          r.file = t.file;
          r.line = t.line;
          Emit(std::move(r), depth + 1);
        }
        return;
      }
    }
    tokens_.push_back(std::move(t));
  }

  long long EvalCondition(std::vector<Token> v, const std::string& file, int line) {
    // defined(X) and defined X first, then names expand; unknown names are 0.
    std::vector<Token> e;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i].kind == Token::kIdent && v[i].text == "defined") {
        std::size_t j = i + 1;
        bool paren = j < v.size() && v[j].text == "(";
        if (paren) ++j;
        if (j >= v.size() || v[j].kind != Token::kIdent) Fail(file, line, "bad defined()");
        Token t;
        t.kind = Token::kNumber;
        t.value = defines_.count(v[j].text) ? 1 : 0;
        e.push_back(t);
        i = j + (paren ? 1 : 0);
        continue;
      }
      e.push_back(v[i]);
    }
    std::vector<Token> x;
    std::function<void(const Token&, int)> expand = [&](const Token& t, int d) {
      if (t.kind == Token::kIdent && d < 32) {
        auto it = defines_.find(t.text);
        if (it != defines_.end()) {
          for (const Token& r : it->second) expand(r, d + 1);
          return;
        }
        auto b = Builtins().find(t.text);
        Token z;
        z.kind = Token::kNumber;
        z.value = b != Builtins().end() ? b->second : 0;
        x.push_back(z);
        return;
      }
      x.push_back(t);
    };
    for (const Token& t : e) expand(t, 0);
    std::size_t pos = 0;
    std::function<long long(int)> expr;
    auto primary = [&]() -> long long {
      if (pos >= x.size()) Fail(file, line, "incomplete #if expression");
      const Token& t = x[pos++];
      if (t.kind == Token::kNumber) return t.value;
      if (t.text == "(") {
        long long r = expr(0);
        if (pos >= x.size() || x[pos].text != ")") Fail(file, line, "missing ')'");
        ++pos;
        return r;
      }
      if (t.text == "!") return 0;  // handled by the caller
      Fail(file, line, "bad #if expression");
    };
    std::function<long long()> unary = [&]() -> long long {
      if (pos < x.size() && x[pos].kind == Token::kPunct) {
        const std::string op = x[pos].text;
        if (op == "!") { ++pos; return !unary(); }
        if (op == "-") { ++pos; return -unary(); }
        if (op == "~") { ++pos; return ~unary(); }
      }
      return primary();
    };
    static const std::vector<std::pair<std::string, int>> prec = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4}, {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7},
        {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9}, {"*", 10},
        {"/", 10}, {"%", 10}};
    expr = [&](int min) -> long long {
      long long l = unary();
      for (;;) {
        if (pos >= x.size() || x[pos].kind != Token::kPunct) return l;
        int p = -1;
        for (const auto& [op, pr] : prec)
          if (op == x[pos].text) p = pr;
        if (p < 0 || p <= min) return l;
        const std::string op = x[pos++].text;
        long long r = expr(p);
        if (op == "||") l = l || r;
        else if (op == "&&") l = l && r;
        else if (op == "|") l |= r;
        else if (op == "^") l ^= r;
        else if (op == "&") l &= r;
        else if (op == "==") l = l == r;
        else if (op == "!=") l = l != r;
        else if (op == "<") l = l < r;
        else if (op == ">") l = l > r;
        else if (op == "<=") l = l <= r;
        else if (op == ">=") l = l >= r;
        else if (op == "<<") l <<= r;
        else if (op == ">>") l >>= r;
        else if (op == "+") l += r;
        else if (op == "-") l -= r;
        else if (op == "*") l *= r;
        else if ((op == "/" || op == "%") && r == 0) Fail(file, line, "division by zero");
        else if (op == "/") l /= r;
        else l %= r;
      }
    };
    long long r = expr(0);
    if (pos != x.size()) Fail(file, line, "bad #if expression");
    return r;
  }

  void Directive(const std::string& rest, const std::string& file, int line, int depth) {
    std::size_t w = 0;
    while (w < rest.size() && std::isalpha(static_cast<unsigned char>(rest[w]))) ++w;
    const std::string word = rest.substr(0, w);
    // Lines the tokenizer need not read: includes by angle brackets, pragmas, #error text.
    std::vector<Token> v;
    if (word == "include" && rest.find('<') != std::string::npos) {
      Token t;
      t.kind = Token::kIdent;
      t.text = word;
      v.push_back(t);
    } else if (word == "pragma" || word == "error" || word == "line") {
      if (Skipping()) return;
      if (word == "error") Fail(file, line, "#error" + rest.substr(w));
      return;
    } else {
      v = TokenizeLine(rest, file, line);
    }
    if (v.empty()) return;
    const std::string d = v[0].text;
    std::vector<Token> args(v.begin() + 1, v.end());
    if (d == "ifdef" || d == "ifndef") {
      if (args.empty() || args[0].kind != Token::kIdent) Fail(file, line, "#" + d + " needs a name");
      bool def = defines_.count(args[0].text) != 0;
      bool on = d == "ifdef" ? def : !def;
      conds_.push_back({on, on, Skipping()});
      return;
    }
    if (d == "if") {
      bool skip = Skipping();
      bool on = !skip && EvalCondition(args, file, line) != 0;
      conds_.push_back({on, on, skip});
      return;
    }
    if (d == "elif") {
      if (conds_.empty()) Fail(file, line, "#elif without #if");
      Cond& c = conds_.back();
      bool on = !c.taken && !c.outerSkip && EvalCondition(args, file, line) != 0;
      c.active = on;
      c.taken = c.taken || on;
      return;
    }
    if (d == "else") {
      if (conds_.empty()) Fail(file, line, "#else without #if");
      Cond& c = conds_.back();
      c.active = !c.taken;
      c.taken = true;
      return;
    }
    if (d == "endif") {
      if (conds_.empty()) Fail(file, line, "#endif without #if");
      conds_.pop_back();
      return;
    }
    if (Skipping()) return;
    if (d == "define") {
      if (args.empty() || args[0].kind != Token::kIdent) Fail(file, line, "#define needs a name");
      std::vector<Token> value(args.begin() + 1, args.end());
      defines_[args[0].text] = value;
      if (value.size() == 1 && value[0].kind == Token::kNumber && !Builtins().count(args[0].text))
        AddConstant(args[0].text, value[0].value);
      else if (value.size() == 2 && value[0].text == "-" && value[1].kind == Token::kNumber)
        AddConstant(args[0].text, -value[1].value);
      return;
    }
    if (d == "undef") {
      if (!args.empty()) defines_.erase(args[0].text);
      return;
    }
    if (d == "include") {
      std::string name;
      bool angle = false;
      if (!args.empty() && args[0].kind == Token::kString) {
        name = plat::Utf16ToUtf8(args[0].str);
      } else {
        std::size_t a = rest.find('<'), b = rest.find('>');
        if (a == std::string::npos || b == std::string::npos || b < a)
          Fail(file, line, "bad #include");
        name = rest.substr(a + 1, b - a - 1);
        angle = true;
      }
      std::vector<fs::path> dirs;
      if (!angle) dirs.push_back(fs::path(file).parent_path());
      for (const auto& dir : options_.includeDirs) dirs.push_back(dir);
      for (const auto& dir : dirs) {
        fs::path p = dir / name;
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) {
          ReadFile(p.string(), depth + 1);
          return;
        }
      }
      // The platform's own headers are not needed: their names are built in.
      static const std::set<std::string> known = {"windows.h", "winres.h", "afxres.h",
                                                  "commctrl.h", "winresrc.h", "richedit.h",
                                                  "dlgs.h", "winuser.h", "winver.h"};
      std::string lower = fs::path(name).filename().string();
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (known.count(lower)) return;
      Fail(file, line, "cannot find include file " + name);
    }
    if (d == "pragma" || d == "error" || d == "line") {
      if (d == "error") Fail(file, line, "#error " + rest.substr(5));
      return;
    }
    Fail(file, line, "unknown directive #" + d);
  }

  void AddConstant(const std::string& name, long long value) {
    for (auto& c : out_->constants)
      if (c.first == name) {
        c.second = value;
        return;
      }
    out_->constants.emplace_back(name, value);
  }

  const Options& options_;
  Output* out_;
  std::map<std::string, std::vector<Token>> defines_;
  std::vector<Cond> conds_;
  std::vector<Token> tokens_;
};

// --- Binary writers ---------------------------------------------------------------------

class Buf {
 public:
  std::vector<std::uint8_t> b;
  void U8(unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
  void U16(unsigned v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void I16(int v) { U16(static_cast<unsigned>(v) & 0xFFFF); }
  void Sz(const std::u16string& s) {
    for (char16_t c : s) U16(c);
    U16(0);
  }
  void Align(std::size_t n) {
    while (b.size() % n) U8(0);
  }
  void SetU16(std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  void Append(const std::vector<std::uint8_t>& o) { b.insert(b.end(), o.begin(), o.end()); }
  std::size_t Size() const { return b.size(); }
};

std::uint16_t Le16(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint32_t>(Le16(d, at)) | (static_cast<std::uint32_t>(Le16(d, at + 2)) << 16);
}

// --- The parser ---------------------------------------------------------------------------

struct NameOrOrd {
  bool isOrd = false;
  std::uint16_t ord = 0;
  std::u16string text;
};

class Parser {
 public:
  Parser(std::vector<Token> tokens, const Options& options, Output* out)
      : t_(std::move(tokens)), options_(options), out_(out), lang_(options.language) {}

  void Run() {
    while (!AtEnd()) Statement();
    FlushStrings();
  }

 private:
  // Token access.
  bool AtEnd() const { return p_ >= t_.size(); }
  const Token& Peek(std::size_t k = 0) const {
    static const Token end;
    return p_ + k < t_.size() ? t_[p_ + k] : (t_.empty() ? end : EndToken());
  }
  const Token& EndToken() const {
    static Token end;
    end = Token{};
    end.file = t_.back().file;
    end.line = t_.back().line;
    return end;
  }
  const Token& Next() {
    const Token& t = Peek();
    if (!AtEnd()) ++p_;
    return t;
  }
  [[noreturn]] void Err(const std::string& what) const {
    const Token& t = Peek();
    Fail(t.file.empty() ? "script" : t.file, t.line, what);
  }
  bool IsWord(const Token& t, const char* w) const {
    return t.kind == Token::kIdent && Upper(t.text) == w;
  }
  bool Accept(const char* punct) {
    if (Peek().kind == Token::kPunct && Peek().text == punct) {
      ++p_;
      return true;
    }
    return false;
  }
  void Expect(const char* punct) {
    if (!Accept(punct)) Err(std::string("expected '") + punct + "'");
  }
  bool AcceptWord(const char* w) {
    if (IsWord(Peek(), w)) {
      ++p_;
      return true;
    }
    return false;
  }
  bool AtBegin() const {
    return IsWord(Peek(), "BEGIN") || (Peek().kind == Token::kPunct && Peek().text == "{");
  }
  bool AtEndWord() const {
    return IsWord(Peek(), "END") || (Peek().kind == Token::kPunct && Peek().text == "}");
  }
  void Begin() {
    if (!AtBegin()) Err("expected BEGIN");
    ++p_;
  }
  bool EndBlock() {
    if (AtEnd()) Err("missing END");
    if (AtEndWord()) {
      ++p_;
      return true;
    }
    return false;
  }
  void SkipComma() { Accept(","); }

  // Expressions: | ^ & + - * / with unary - ~ NOT and parentheses.
  long long Primary() {
    const Token& t = Peek();
    if (t.kind == Token::kNumber) {
      ++p_;
      return t.value;
    }
    if (t.kind == Token::kPunct && t.text == "(") {
      ++p_;
      long long v = Expr();
      Expect(")");
      return v;
    }
    if (t.kind == Token::kPunct && t.text == "-") {
      ++p_;
      return -Primary();
    }
    if (t.kind == Token::kPunct && t.text == "~") {
      ++p_;
      return ~Primary();
    }
    if (IsWord(t, "NOT")) {
      ++p_;
      return ~Primary();
    }
    if (t.kind == Token::kIdent) {
      auto it = Builtins().find(t.text);
      if (it != Builtins().end()) {
        ++p_;
        return it->second;
      }
      Err("unknown name '" + t.text + "'");
    }
    Err("expected a number");
  }
  long long Term() {
    long long v = Primary();
    for (;;) {
      if (Accept("*")) v *= Primary();
      else if (Accept("/")) {
        long long d = Primary();
        if (d == 0) Err("division by zero");
        v /= d;
      } else return v;
    }
  }
  long long Sum() {
    long long v = Term();
    for (;;) {
      if (Accept("+")) v += Term();
      else if (Accept("-")) v -= Term();
      else return v;
    }
  }
  long long AndX() {
    long long v = Sum();
    while (Accept("&")) v &= Sum();
    return v;
  }
  long long XorX() {
    long long v = AndX();
    while (Accept("^")) v ^= AndX();
    return v;
  }
  long long Expr() {
    long long v = XorX();
    while (Accept("|")) v |= XorX();
    return v;
  }
  bool PeekIsLong() const { return Peek().kind == Token::kNumber && Peek().isLong; }
  // A style: terms joined by '|', each [NOT] term, applied from left to right on `base`.
  std::uint32_t Style(std::uint32_t base) {
    do {
      bool neg = AcceptWord("NOT");
      const std::uint32_t v = static_cast<std::uint32_t>(XorX());
      base = neg ? (base & ~v) : (base | v);
    } while (Accept("|"));
    return base;
  }
  int Int() { return static_cast<int>(Expr()); }
  std::u16string String() {
    if (Peek().kind != Token::kString) Err("expected a string");
    std::u16string s = Peek().str;
    ++p_;
    while (Peek().kind == Token::kString) s += Next().str;  // adjacent strings join
    return s;
  }

  // A resource's name or type: a number (or defined name), else a name in upper case.
  ResId Identifier() {
    const Token& t = Peek();
    if (t.kind == Token::kNumber) {
      ++p_;
      if (t.value < 0 || t.value > 0xFFFF) Err("resource id out of range");
      return ResId::Ordinal(static_cast<std::uint16_t>(t.value));
    }
    if (t.kind == Token::kIdent) {
      ++p_;
      return ResId::Named(Upper16(ToU16(t.text)));
    }
    if (t.kind == Token::kString) {
      ++p_;
      return ResId::Named(Upper16(t.str));
    }
    Err("expected a resource name");
  }

  void Add(ResId type, ResId name, std::vector<std::uint8_t> data, std::uint16_t lang) {
    for (const Resource& r : out_->resources)
      if (r.type == type && r.name == name && r.language == lang) Err("duplicate resource");
    Resource r;
    r.type = std::move(type);
    r.name = std::move(name);
    r.language = lang;
    r.data = std::move(data);
    out_->resources.push_back(std::move(r));
  }
  ResId NextOrdinal(std::uint16_t type) {
    std::uint16_t& n = ordinals_[type];
    for (;;) {
      ++n;
      bool used = false;
      for (const Resource& r : out_->resources)
        if (!r.type.isName && r.type.id == type && !r.name.isName && r.name.id == n) used = true;
      if (!used) return ResId::Ordinal(n);
    }
  }

  std::uint16_t Language() {
    long long primary = Expr();
    Expect(",");
    long long sub = Expr();
    return static_cast<std::uint16_t>(((sub & 0x3F) << 10) | (primary & 0x3FF));
  }

  // Optional statements after a resource header; returns the language to use.
  std::uint16_t CommonOptions(std::uint16_t lang) {
    for (;;) {
      if (AcceptWord("LANGUAGE")) {
        lang = Language();
      } else if (AcceptWord("CHARACTERISTICS") || AcceptWord("VERSION")) {
        Expr();
      } else {
        return lang;
      }
    }
  }
  void MemoryOptions() {
    static const char* words[] = {"PRELOAD", "LOADONCALL", "MOVEABLE", "DISCARDABLE", "PURE",
                                  "IMPURE",  "FIXED",      "SHARED",   "NONSHARED"};
    for (bool any = true; any;) {
      any = false;
      for (const char* w : words)
        if (AcceptWord(w)) any = true;
    }
  }

  std::string ResolvePath(const std::u16string& name, const Token& at) {
    const std::string n = plat::Utf16ToUtf8(name);
    std::vector<fs::path> dirs{fs::path(at.file).parent_path()};
    for (const auto& d : options_.includeDirs) dirs.push_back(d);
    for (const auto& d : dirs) {
      fs::path p = fs::path(n).is_absolute() ? fs::path(n) : d / n;
      std::error_code ec;
      if (fs::is_regular_file(p, ec)) {
        out_->dependencies.push_back(p.string());
        return p.string();
      }
    }
    Fail(at.file, at.line, "cannot find file " + n);
  }
  std::vector<std::uint8_t> ReadBytes(const std::u16string& name, const Token& at) {
    const std::string path = ResolvePath(name, at);
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  }

  void Statement() {
    const Token& t = Peek();
    if (IsWord(t, "LANGUAGE")) {
      ++p_;
      lang_ = Language();
      return;
    }
    if (IsWord(t, "STRINGTABLE")) {
      ++p_;
      StringTable();
      return;
    }
    const Token at = Peek();
    ResId name = Identifier();
    if (AtEnd()) Err("expected a resource type");
    const Token typeTok = Peek();
    const std::string type = typeTok.kind == Token::kIdent ? Upper(typeTok.text) : "";
    if (type == "DIALOG" || type == "DIALOGEX") {
      ++p_;
      Dialog(name, type == "DIALOGEX");
    } else if (type == "MENU" || type == "MENUEX") {
      ++p_;
      Menu(name, type == "MENUEX");
    } else if (type == "ACCELERATORS") {
      ++p_;
      Accelerators(name);
    } else if (type == "TOOLBAR") {
      ++p_;
      Toolbar(name);
    } else if (type == "ICON" || type == "CURSOR") {
      ++p_;
      MemoryOptions();
      std::uint16_t lang = CommonOptions(lang_);
      const Token fileTok = Peek();
      IconGroup(name, type == "CURSOR", ReadBytes(String(), fileTok), lang, fileTok);
    } else if (type == "BITMAP") {
      ++p_;
      MemoryOptions();
      std::uint16_t lang = CommonOptions(lang_);
      const Token fileTok = Peek();
      std::vector<std::uint8_t> d = ReadBytes(String(), fileTok);
      if (d.size() < 14 + 40 || d[0] != 'B' || d[1] != 'M')
        Fail(fileTok.file, fileTok.line, "not a bitmap file");
      d.erase(d.begin(), d.begin() + 14);
      Add(ResId::Ordinal(kBitmap), name, std::move(d), lang);
    } else if (type == "VERSIONINFO") {
      ++p_;
      VersionInfo(name);
    } else {
      // A user-defined (or numbered) type: from a file, or raw data between BEGIN and END.
      ResId rtype = Identifier();
      if (!rtype.isName && rtype.id == kString) Err("STRINGTABLE has no name");
      static const std::pair<const char16_t*, std::uint16_t> numbered[] = {
          {u"RCDATA", kRcData}, {u"MESSAGETABLE", 11}, {u"HTML", 23}, {u"MANIFEST", 24}};
      for (const auto& [word, id] : numbered)
        if (rtype.isName && rtype.name == word) rtype = ResId::Ordinal(id);
      MemoryOptions();
      std::uint16_t lang = CommonOptions(lang_);
      if (AtBegin()) {
        Add(rtype, name, RawData(), lang);
      } else {
        const Token fileTok = Peek();
        if (fileTok.kind != Token::kString) Fail(at.file, at.line, "unknown resource statement");
        Add(rtype, name, ReadBytes(String(), fileTok), lang);
      }
    }
  }

  std::vector<std::uint8_t> RawData() {
    Begin();
    Buf b;
    while (!EndBlock()) {
      if (Peek().kind == Token::kString) {
        const bool wide = Peek().isLong;
        std::u16string s = Next().str;
        if (wide) {
          for (char16_t c : s) b.U16(c);
        } else {
          std::string bytes = plat::WideToAnsi(plat::Utf16ToWide(s));
          for (char c : bytes) b.U8(static_cast<unsigned char>(c));
        }
      } else {
        const bool isLong = PeekIsLong();
        long long v = Expr();
        if (isLong) b.U32(static_cast<std::uint32_t>(v));
        else b.U16(static_cast<unsigned>(v));
      }
      SkipComma();
    }
    return b.b;
  }

  // STRINGTABLE: blocks of 16 strings per language, block id = id / 16 + 1.
  void StringTable() {
    MemoryOptions();
    std::uint16_t lang = CommonOptions(lang_);
    Begin();
    while (!EndBlock()) {
      const Token at = Peek();
      long long id = Expr();
      if (id < 0 || id > 0xFFFF) Err("string id out of range");
      SkipComma();
      std::u16string s = String();
      auto& block = strings_[{lang, static_cast<std::uint16_t>(id / 16 + 1)}];
      if (block.count(static_cast<int>(id % 16)))
        Fail(at.file, at.line, "duplicate string id " + std::to_string(id));
      block[static_cast<int>(id % 16)] = s;
    }
  }
  void FlushStrings() {
    for (const auto& [key, block] : strings_) {
      Buf b;
      for (int i = 0; i < 16; ++i) {
        auto it = block.find(i);
        if (it == block.end()) {
          b.U16(0);
          continue;
        }
        b.U16(static_cast<unsigned>(it->second.size()));
        for (char16_t c : it->second) b.U16(c);
      }
      Resource r;
      r.type = ResId::Ordinal(kString);
      r.name = ResId::Ordinal(key.second);
      r.language = key.first;
      r.data = std::move(b.b);
      out_->resources.push_back(std::move(r));
    }
  }

  void SzOrOrd(Buf& b, const NameOrOrd& v) {
    if (v.isOrd) {
      b.U16(0xFFFF);
      b.U16(v.ord);
    } else {
      b.Sz(v.text);
    }
  }
  NameOrOrd TextOrOrdinal() {
    NameOrOrd v;
    if (Peek().kind == Token::kString) {
      v.text = String();
    } else {
      v.isOrd = true;
      v.ord = static_cast<std::uint16_t>(Expr());
    }
    return v;
  }
  // The predefined classes are written as ordinals.
  NameOrOrd ControlClass() {
    NameOrOrd v;
    std::u16string name;
    if (Peek().kind == Token::kString) {
      name = String();
    } else if (Peek().kind == Token::kIdent) {
      name = ToU16(Next().text);
    } else {
      v.isOrd = true;
      v.ord = static_cast<std::uint16_t>(Expr());
      return v;
    }
    static const std::pair<const char16_t*, std::uint16_t> known[] = {
        {u"BUTTON", 0x80},    {u"EDIT", 0x81},     {u"STATIC", 0x82},
        {u"LISTBOX", 0x83},   {u"SCROLLBAR", 0x84}, {u"COMBOBOX", 0x85}};
    for (const auto& [n, ord] : known)
      if (Upper16(name) == n) {
        v.isOrd = true;
        v.ord = ord;
        return v;
      }
    v.text = name;
    return v;
  }

  struct Control {
    NameOrOrd cls, text;
    std::uint32_t id = 0, style = 0, exStyle = 0, helpId = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::vector<std::uint8_t> extra;
  };

  void Dialog(const ResId& name, bool ex) {
    MemoryOptions();
    int x = Int();
    Expect(",");
    int y = Int();
    Expect(",");
    int cx = Int();
    Expect(",");
    int cy = Int();
    std::uint32_t helpId = 0;
    if (ex && Accept(",")) helpId = static_cast<std::uint32_t>(Expr());
    std::uint16_t lang = lang_;
    std::uint32_t style = 0x80000000u | 0x00800000u | 0x00080000u;  // popup, border, system menu
    std::uint32_t exStyle = 0;
    bool styleGiven = false, hasCaption = false;
    std::u16string caption, fontFace;
    NameOrOrd menu, cls;
    bool hasMenu = false, hasClass = false, hasFont = false;
    int pointSize = 0, weight = 0, italic = 0, charset = 1;
    for (;;) {
      if (AcceptWord("STYLE")) {
        style = Style(0);
        styleGiven = true;
      } else if (AcceptWord("EXSTYLE")) {
        exStyle = Style(0);
      } else if (AcceptWord("CAPTION")) {
        caption = String();
        hasCaption = true;
      } else if (AcceptWord("FONT")) {
        pointSize = Int();
        Expect(",");
        fontFace = String();
        hasFont = true;
        if (ex && Accept(",")) {
          weight = Int();
          if (Accept(",")) {
            italic = Int();
            if (Accept(",")) charset = Int();
          }
        }
      } else if (AcceptWord("MENU")) {
        ResId m = Identifier();
        menu.isOrd = !m.isName;
        menu.ord = m.id;
        menu.text = m.name;
        hasMenu = true;
      } else if (AcceptWord("CLASS")) {
        cls = TextOrOrdinal();
        hasClass = true;
      } else if (AcceptWord("LANGUAGE")) {
        lang = Language();
      } else if (AcceptWord("CHARACTERISTICS") || AcceptWord("VERSION")) {
        Expr();
      } else {
        break;
      }
    }
    (void)styleGiven;
    if (hasCaption) style |= 0x00C00000u;
    if (hasFont) style |= 0x40u;  // DS_SETFONT
    std::vector<Control> controls;
    Begin();
    while (!EndBlock()) controls.push_back(ParseControl(ex));
    if (controls.size() > 0xFFFF) Err("too many controls");

    Buf b;
    if (ex) {
      b.U16(1);
      b.U16(0xFFFF);
      b.U32(helpId);
      b.U32(exStyle);
      b.U32(style);
    } else {
      b.U32(style);
      b.U32(exStyle);
    }
    b.U16(static_cast<unsigned>(controls.size()));
    b.I16(x);
    b.I16(y);
    b.I16(cx);
    b.I16(cy);
    if (hasMenu) SzOrOrd(b, menu); else b.U16(0);
    if (hasClass) SzOrOrd(b, cls); else b.U16(0);
    b.Sz(caption);
    if (style & 0x40u) {
      b.U16(static_cast<unsigned>(pointSize));
      if (ex) {
        b.U16(static_cast<unsigned>(weight));
        b.U8(static_cast<unsigned>(italic));
        b.U8(static_cast<unsigned>(charset));
      }
      b.Sz(fontFace);
    }
    for (const Control& c : controls) {
      b.Align(4);
      if (ex) {
        b.U32(c.helpId);
        b.U32(c.exStyle);
        b.U32(c.style);
      } else {
        b.U32(c.style);
        b.U32(c.exStyle);
      }
      b.I16(c.x);
      b.I16(c.y);
      b.I16(c.cx);
      b.I16(c.cy);
      if (ex) b.U32(c.id); else b.U16(c.id & 0xFFFF);
      SzOrOrd(b, c.cls);
      SzOrOrd(b, c.text);
      b.U16(static_cast<unsigned>(c.extra.size()));
      b.b.insert(b.b.end(), c.extra.begin(), c.extra.end());
    }
    Add(ResId::Ordinal(kDialog), name, std::move(b.b), lang);
  }

  Control ParseControl(bool ex) {
    constexpr std::uint32_t kChildVisible = 0x40000000u | 0x10000000u;
    constexpr std::uint32_t kTab = 0x00010000u, kGroup = 0x00020000u, kBorder = 0x00800000u;
    struct Kind {
      const char* word;
      std::uint16_t cls;
      std::uint32_t style;
      bool hasText;
    };
    static const Kind kinds[] = {
        {"LTEXT", 0x82, 0 | kGroup, true},           {"RTEXT", 0x82, 2 | kGroup, true},
        {"CTEXT", 0x82, 1 | kGroup, true},           {"PUSHBUTTON", 0x80, 0 | kTab, true},
        {"DEFPUSHBUTTON", 0x80, 1 | kTab, true},     {"PUSHBOX", 0x80, 10 | kTab, true},
        {"CHECKBOX", 0x80, 2 | kTab, true},          {"AUTOCHECKBOX", 0x80, 3 | kTab, true},
        {"STATE3", 0x80, 5 | kTab, true},            {"AUTO3STATE", 0x80, 6 | kTab, true},
        {"RADIOBUTTON", 0x80, 4 | kTab, true},       {"AUTORADIOBUTTON", 0x80, 9 | kTab, true},
        {"GROUPBOX", 0x80, 7, true},                 {"EDITTEXT", 0x81, 0 | kBorder | kTab, false},
        {"LISTBOX", 0x83, 1 | kBorder, false},       {"COMBOBOX", 0x85, 1 | kTab, false},
        {"SCROLLBAR", 0x84, 0, false},               {"ICON", 0x82, 3, true},
    };
    Control c;
    const Token& w = Peek();
    if (w.kind != Token::kIdent) Err("expected a control statement");
    const std::string word = Upper(w.text);
    ++p_;
    auto tail = [&](bool styleDone) {
      if (!styleDone && Accept(",")) c.style = Style(c.style);
      if (Accept(",")) {
        c.exStyle = Style(0);
        if (ex && Accept(",")) c.helpId = static_cast<std::uint32_t>(Expr());
      }
    };
    if (word == "CONTROL") {
      c.text = TextOrOrdinal();
      Expect(",");
      c.id = static_cast<std::uint32_t>(Expr());
      Expect(",");
      c.cls = ControlClass();
      Expect(",");
      c.style = Style(kChildVisible);
      Expect(",");
      c.x = Int(); Expect(",");
      c.y = Int(); Expect(",");
      c.cx = Int(); Expect(",");
      c.cy = Int();
      tail(true);
    } else {
      const Kind* k = nullptr;
      for (const Kind& kind : kinds)
        if (word == kind.word) k = &kind;
      if (!k) Err("unknown control statement " + w.text);
      c.cls.isOrd = true;
      c.cls.ord = k->cls;
      c.style = kChildVisible | k->style;
      if (k->hasText) {
        c.text = TextOrOrdinal();
        Expect(",");
      }
      c.id = static_cast<std::uint32_t>(Expr());
      Expect(",");
      c.x = Int(); Expect(",");
      c.y = Int();
      if (word == "ICON") {
        if (Accept(",")) {
          c.cx = Int();
          Expect(",");
          c.cy = Int();
        }
      } else {
        Expect(",");
        c.cx = Int(); Expect(",");
        c.cy = Int();
      }
      tail(false);
    }
    if (AtBegin()) c.extra = RawData();
    return c;
  }

  void Menu(const ResId& name, bool ex) {
    MemoryOptions();
    std::uint16_t lang = CommonOptions(lang_);
    Buf b;
    if (ex) {
      b.U16(1);
      b.U16(4);
      b.U32(0);
      MenuExItems(b);
    } else {
      b.U16(0);
      b.U16(0);
      MenuItems(b);
    }
    Add(ResId::Ordinal(kMenu), name, std::move(b.b), lang);
  }

  // MENU: flags u16 (MF_POPUP 0x10 and MF_END 0x80 on the last item of a level), id u16
  // (not for popups), text.
  void MenuItems(Buf& b) {
    Begin();
    std::size_t lastFlags = std::string::npos;
    while (!EndBlock()) {
      const bool popup = AcceptWord("POPUP");
      if (!popup && !AcceptWord("MENUITEM")) Err("expected MENUITEM or POPUP");
      lastFlags = b.Size();
      if (!popup && AcceptWord("SEPARATOR")) {
        b.U16(0);
        b.U16(0);
        b.U16(0);
        continue;
      }
      std::u16string text = String();
      unsigned id = 0;
      if (!popup) {
        Expect(",");
        id = static_cast<unsigned>(Expr());
      }
      unsigned flags = popup ? 0x10u : 0u;
      while (Accept(",") || Peek().kind == Token::kIdent) {
        if (AcceptWord("CHECKED")) flags |= 0x8;
        else if (AcceptWord("GRAYED")) flags |= 0x1;
        else if (AcceptWord("INACTIVE")) flags |= 0x2;
        else if (AcceptWord("HELP")) flags |= 0x4000;
        else if (AcceptWord("MENUBARBREAK")) flags |= 0x20;
        else if (AcceptWord("MENUBREAK")) flags |= 0x40;
        else break;
      }
      b.U16(flags);
      if (!popup) b.U16(id);
      b.Sz(text);
      if (popup) MenuItems(b);
    }
    if (lastFlags == std::string::npos) return;  // an empty level has no end mark
    b.SetU16(lastFlags, Le16(b.b, lastFlags) | 0x80u);
  }

  // MENUEX: per item (DWORD aligned) type, state, id (u32), resInfo u16 (0x80 last, 0x01
  // popup), text, then for popups (aligned) a help id and the sub-items.
  void MenuExItems(Buf& b) {
    Begin();
    std::size_t lastInfo = std::string::npos;
    while (!EndBlock()) {
      const bool popup = AcceptWord("POPUP");
      if (!popup && !AcceptWord("MENUITEM")) Err("expected MENUITEM or POPUP");
      std::u16string text;
      std::uint32_t id = 0, type = 0, state = 0, help = 0;
      if (!popup && AcceptWord("SEPARATOR")) {
        type = 0x800;
      } else {
        text = String();
        if (Accept(",")) {
          if (Peek().kind != Token::kPunct || Peek().text != ",") id = static_cast<std::uint32_t>(Expr());
          if (Accept(",")) {
            if (Peek().kind != Token::kPunct || Peek().text != ",") type = static_cast<std::uint32_t>(Expr());
            if (Accept(",")) {
              if (Peek().kind != Token::kPunct || Peek().text != ",") state = static_cast<std::uint32_t>(Expr());
              if (popup && Accept(",")) help = static_cast<std::uint32_t>(Expr());
            }
          }
        }
      }
      b.Align(4);
      b.U32(type);
      b.U32(state);
      b.U32(id);
      lastInfo = b.Size();
      b.U16(popup ? 1 : 0);
      b.Sz(text);
      if (popup) {
        b.Align(4);
        b.U32(help);
        MenuExItems(b);
      }
    }
    if (lastInfo != std::string::npos) b.SetU16(lastInfo, Le16(b.b, lastInfo) | 0x80u);
  }

  // ACCELERATORS: 8 bytes per entry: flags u16 (0x80 on the last), key u16, command u16, pad.
  void Accelerators(const ResId& name) {
    MemoryOptions();
    std::uint16_t lang = CommonOptions(lang_);
    Begin();
    Buf b;
    std::size_t last = std::string::npos;
    while (!EndBlock()) {
      unsigned key = 0;
      bool charKey = false;
      if (Peek().kind == Token::kString) {
        std::u16string s = String();
        if (s.size() == 2 && s[0] == u'^') {
          char16_t c = s[1];
          if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
          key = static_cast<unsigned>(c - u'A' + 1);
        } else if (s.size() == 1) {
          key = s[0];
          charKey = true;
        } else {
          Err("an accelerator key is one character or ^X");
        }
      } else {
        key = static_cast<unsigned>(Expr());
      }
      Expect(",");
      unsigned cmd = static_cast<unsigned>(Expr());
      unsigned flags = 0;
      while (Accept(",") || (Peek().kind == Token::kIdent && !AtEndWord() &&
                             (IsWord(Peek(), "VIRTKEY") || IsWord(Peek(), "ASCII") ||
                              IsWord(Peek(), "NOINVERT") || IsWord(Peek(), "SHIFT") ||
                              IsWord(Peek(), "CONTROL") || IsWord(Peek(), "ALT")))) {
        if (AcceptWord("VIRTKEY")) flags |= 0x01;
        else if (AcceptWord("ASCII")) flags &= ~0x01u;
        else if (AcceptWord("NOINVERT")) flags |= 0x02;
        else if (AcceptWord("SHIFT")) flags |= 0x04;
        else if (AcceptWord("CONTROL")) flags |= 0x08;
        else if (AcceptWord("ALT")) flags |= 0x10;
        else Err("unknown accelerator option");
      }
      if ((flags & 0x01) && charKey && key >= u'a' && key <= u'z') key = key - u'a' + u'A';
      last = b.Size();
      b.U16(flags);
      b.U16(key);
      b.U16(cmd);
      b.U16(0);
    }
    if (last != std::string::npos) b.SetU16(last, Le16(b.b, last) | 0x80u);
    Add(ResId::Ordinal(kAccelerator), name, std::move(b.b), lang);
  }

  // TOOLBAR: version 1, button width and height, count, the command ids (0: separator).
  void Toolbar(const ResId& name) {
    MemoryOptions();
    int w = Int();
    Expect(",");
    int h = Int();
    std::uint16_t lang = CommonOptions(lang_);
    Begin();
    std::vector<unsigned> ids;
    while (!EndBlock()) {
      if (AcceptWord("SEPARATOR")) {
        ids.push_back(0);
      } else if (AcceptWord("BUTTON")) {
        ids.push_back(static_cast<unsigned>(Expr()));
      } else {
        Err("expected BUTTON or SEPARATOR");
      }
    }
    Buf b;
    b.U16(1);
    b.U16(static_cast<unsigned>(w));
    b.U16(static_cast<unsigned>(h));
    b.U16(static_cast<unsigned>(ids.size()));
    for (unsigned id : ids) b.U16(id);
    Add(ResId::Ordinal(kToolbar), name, std::move(b.b), lang);
  }

  // An icon or cursor file: each image becomes an RT_ICON / RT_CURSOR resource (a cursor's
  // data starts with its hot spot), the directory an RT_GROUP_ICON / RT_GROUP_CURSOR one.
  void IconGroup(const ResId& name, bool cursor, const std::vector<std::uint8_t>& f,
                 std::uint16_t lang, const Token& at) {
    if (f.size() < 6 || Le16(f, 0) != 0 || Le16(f, 2) != (cursor ? 2 : 1))
      Fail(at.file, at.line, cursor ? "not a cursor file" : "not an icon file");
    const unsigned count = Le16(f, 4);
    if (count == 0 || f.size() < 6 + 16u * count) Fail(at.file, at.line, "truncated icon directory");
    Buf group;
    group.U16(0);
    group.U16(cursor ? 2 : 1);
    group.U16(count);
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t e = 6 + 16u * i;
      const unsigned w = f[e], h = f[e + 1], colors = f[e + 2];
      const unsigned planesOrX = Le16(f, e + 4), bitsOrY = Le16(f, e + 6);
      const std::uint32_t size = Le32(f, e + 8), offset = Le32(f, e + 12);
      if (offset > f.size() || size > f.size() - offset) Fail(at.file, at.line, "truncated icon image");
      std::vector<std::uint8_t> image(f.begin() + offset, f.begin() + offset + size);
      const ResId id = NextOrdinal(cursor ? kCursor : kIcon);
      if (cursor) {
        Buf c;
        c.U16(planesOrX);
        c.U16(bitsOrY);
        c.Append(image);
        unsigned bits = image.size() >= 16 ? Le16(image, 14) : 1;
        Add(ResId::Ordinal(kCursor), id, std::move(c.b), lang);
        group.U16(w ? w : 256);
        group.U16((h ? h : 256) * 2);
        group.U16(1);
        group.U16(bits);
        group.U32(size + 4);
        group.U16(id.id);
      } else {
        Add(ResId::Ordinal(kIcon), id, std::move(image), lang);
        group.U8(w);
        group.U8(h);
        group.U8(colors);
        group.U8(0);
        group.U16(planesOrX);
        group.U16(bitsOrY);
        group.U32(size);
        group.U16(id.id);
      }
    }
    Add(ResId::Ordinal(cursor ? kGroupCursor : kGroupIcon), name, std::move(group.b), lang);
  }

  // VERSIONINFO: VS_VERSIONINFO with VS_FIXEDFILEINFO, then the StringFileInfo and
  // VarFileInfo blocks as nodes {length, value length, type, key, value, children}.
  struct VNode {
    std::u16string key;
    bool text = true;
    std::u16string strValue;
    std::vector<std::uint8_t> binValue;
    bool hasValue = false;
    std::vector<VNode> children;
  };
  void VersionBlock(std::vector<VNode>& out) {
    Begin();
    while (!EndBlock()) {
      VNode n;
      if (AcceptWord("BLOCK")) {
        n.key = String();
        VersionBlock(n.children);
      } else if (AcceptWord("VALUE")) {
        n.key = String();
        n.hasValue = true;
        Buf bin;
        bool anyNumber = false;
        while (Accept(",")) {
          if (Peek().kind == Token::kString) {
            n.strValue += String();
          } else {
            anyNumber = true;
            const bool isLong = PeekIsLong();
            long long v = Expr();
            if (isLong) bin.U32(static_cast<std::uint32_t>(v)); else bin.U16(static_cast<unsigned>(v));
          }
        }
        n.text = !anyNumber;
        n.binValue = bin.b;
      } else {
        Err("expected BLOCK or VALUE");
      }
      out.push_back(std::move(n));
    }
  }
  void WriteNode(Buf& b, const VNode& n, const std::vector<std::uint8_t>* fixed) {
    b.Align(4);
    const std::size_t start = b.Size();
    b.U16(0);
    unsigned valueLength = 0;
    if (fixed) valueLength = static_cast<unsigned>(fixed->size());
    else if (n.hasValue) valueLength = n.text ? static_cast<unsigned>(n.strValue.size() + 1)
                                              : static_cast<unsigned>(n.binValue.size());
    b.U16(valueLength);
    b.U16(fixed ? 0 : (n.hasValue && !n.text ? 0 : 1));
    b.Sz(n.key);
    b.Align(4);
    if (fixed) b.Append(*fixed);
    else if (n.hasValue && n.text) b.Sz(n.strValue);
    else if (n.hasValue) b.Append(n.binValue);
    for (const VNode& c : n.children) WriteNode(b, c, nullptr);
    const std::size_t length = b.Size() - start;
    if (length > 0xFFFF) Err("version block too large");
    b.SetU16(start, static_cast<unsigned>(length));
  }
  void VersionInfo(const ResId& name) {
    std::uint32_t fv[4] = {}, pv[4] = {};
    std::uint32_t mask = 0x3F, flags = 0, os = 0x40004, type = 1, subtype = 0;
    std::uint16_t lang = lang_;
    auto quad = [&](std::uint32_t* q) {
      for (int i = 0; i < 4; ++i) {
        q[i] = static_cast<std::uint32_t>(Expr());
        if (i < 3 && !Accept(",")) break;
      }
    };
    for (;;) {
      if (AcceptWord("FILEVERSION")) quad(fv);
      else if (AcceptWord("PRODUCTVERSION")) quad(pv);
      else if (AcceptWord("FILEFLAGSMASK")) mask = static_cast<std::uint32_t>(Expr());
      else if (AcceptWord("FILEFLAGS")) flags = static_cast<std::uint32_t>(Expr());
      else if (AcceptWord("FILEOS")) os = static_cast<std::uint32_t>(Expr());
      else if (AcceptWord("FILETYPE")) type = static_cast<std::uint32_t>(Expr());
      else if (AcceptWord("FILESUBTYPE")) subtype = static_cast<std::uint32_t>(Expr());
      else if (AcceptWord("LANGUAGE")) lang = Language();
      else break;
    }
    Buf fixed;
    fixed.U32(0xFEEF04BD);
    fixed.U32(0x00010000);
    fixed.U32((fv[0] << 16) | (fv[1] & 0xFFFF));
    fixed.U32((fv[2] << 16) | (fv[3] & 0xFFFF));
    fixed.U32((pv[0] << 16) | (pv[1] & 0xFFFF));
    fixed.U32((pv[2] << 16) | (pv[3] & 0xFFFF));
    fixed.U32(mask);
    fixed.U32(flags);
    fixed.U32(os);
    fixed.U32(type);
    fixed.U32(subtype);
    fixed.U32(0);
    fixed.U32(0);
    VNode root;
    root.key = u"VS_VERSION_INFO";
    VersionBlock(root.children);
    Buf b;
    WriteNode(b, root, &fixed.b);
    Add(ResId::Ordinal(kVersion), name, std::move(b.b), lang);
  }

  std::vector<Token> t_;
  std::size_t p_ = 0;
  const Options& options_;
  Output* out_;
  std::uint16_t lang_;
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::map<int, std::u16string>> strings_;
  std::map<std::uint16_t, std::uint16_t> ordinals_;
};

bool Less(const ResId& a, const ResId& b) {
  if (a.isName != b.isName) return a.isName;  // names first
  return a.isName ? a.name < b.name : a.id < b.id;
}

}  // namespace

Output CompileText(const std::string& text, const std::string& path, const Options& options) {
  Output out;
  Reader reader(options, &out);
  reader.ReadText(text, path, 0);
  Parser parser(std::move(reader.Tokens()), options, &out);
  parser.Run();
  return out;
}

Output Compile(const std::string& scriptPath, const Options& options) {
  std::ifstream in(scriptPath, std::ios::binary);
  if (!in) throw Error("cannot open " + scriptPath);
  std::ostringstream text;
  text << in.rdbuf();
  return CompileText(text.str(), scriptPath, options);
}

std::vector<std::uint8_t> WritePack(std::vector<Resource> resources) {
  std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    if (!(a.type == b.type)) return Less(a.type, b.type);
    if (!(a.name == b.name)) return Less(a.name, b.name);
    return a.language < b.language;
  });
  const std::size_t n = resources.size();
  const std::size_t tableEnd = 16 + 20 * n;
  Buf names;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids(n);
  auto encode = [&](const ResId& r) -> std::uint32_t {
    if (!r.isName) return r.id;
    const std::uint32_t at = static_cast<std::uint32_t>(tableEnd + names.Size());
    names.Sz(r.name);
    return 0x80000000u | at;
  };
  for (std::size_t i = 0; i < n; ++i) {
    ids[i].first = encode(resources[i].type);
    ids[i].second = encode(resources[i].name);
  }
  Buf b;
  b.U8('Z');
  b.U8('R');
  b.U8('E');
  b.U8('S');
  b.U32(1);
  b.U32(static_cast<std::uint32_t>(n));
  b.U32(0);
  std::size_t dataAt = tableEnd + names.Size();
  dataAt = (dataAt + 7) / 8 * 8;
  std::vector<std::size_t> offsets(n);
  for (std::size_t i = 0; i < n; ++i) {
    offsets[i] = dataAt;
    dataAt = (dataAt + resources[i].data.size() + 7) / 8 * 8;
  }
  for (std::size_t i = 0; i < n; ++i) {
    b.U32(ids[i].first);
    b.U32(ids[i].second);
    b.U32(resources[i].language);
    b.U32(static_cast<std::uint32_t>(offsets[i]));
    b.U32(static_cast<std::uint32_t>(resources[i].data.size()));
  }
  b.Append(names.b);
  for (std::size_t i = 0; i < n; ++i) {
    b.Align(8);
    b.Append(resources[i].data);
  }
  b.Align(8);
  return b.b;
}

std::string PackSource(const std::vector<std::uint8_t>& pack, const std::string& symbol,
                       bool library) {
  std::ostringstream s;
  s << "// Generated by rescomp; do not edit.\n#include <cstddef>\n\n";
  auto bytes = [&] {
    for (std::size_t i = 0; i < pack.size(); ++i) {
      if (i % 24 == 0) s << "\n ";
      s << ' ' << static_cast<unsigned>(pack[i]) << ',';
    }
    s << "\n};\n";
  };
  if (library) {
    s << "extern \"C\" __attribute__((visibility(\"default\"), aligned(8))) const unsigned char "
         "zor_resource_pack[] = {";
    bytes();
    s << "extern \"C\" __attribute__((visibility(\"default\"))) const unsigned long long "
         "zor_resource_pack_size = "
      << pack.size() << "ULL;\n";
    return s.str();
  }
  s << "namespace plat::ui::detail {\nvoid RegisterProgramPack(const unsigned char* data, "
       "std::size_t size);\n}  // namespace plat::ui::detail\n\nnamespace {\nalignas(8) const "
       "unsigned char kPack[] = {";
  bytes();
  s << "struct Registrar {\n  Registrar() { plat::ui::detail::RegisterProgramPack(kPack, "
       "sizeof kPack); }\n} registrar;\n}  // namespace\n\n";
  s << "const unsigned char* " << symbol << "(std::size_t* size) {\n  if (size) *size = sizeof kPack;\n  return kPack;\n}\n";
  return s.str();
}

std::string ConstantsHeader(const Output& output, const std::string& nameSpace) {
  std::ostringstream s;
  s << "// Generated by rescomp; do not edit.\n#pragma once\n\n";
  if (!nameSpace.empty()) s << "namespace " << nameSpace << " {\n\n";
  for (const auto& [name, value] : output.constants) {
    if (value >= -2147483648LL && value <= 2147483647LL)
      s << "inline constexpr int " << name << " = " << value << ";\n";
    else
      s << "inline constexpr long long " << name << " = " << value << "LL;\n";
  }
  if (!nameSpace.empty()) s << "\n}  // namespace " << nameSpace << "\n";
  return s.str();
}

}  // namespace rescomp
