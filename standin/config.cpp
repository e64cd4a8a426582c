/*
 * Reads the server's INI-style configuration, creates and checks password hashes, and rewrites a
 * user's section in the file. LoadConfig passes the text and its folder to ParseConfig, which
 * tracks the current section line by line and hands each value to a small parser that throws with
 * the line number on bad input. HashPassword makes the record that a user's password entry must
 * hold, ParseConfig insists on its prefix, and VerifyPassword takes it apart again. These three
 * must agree on the format.
 */
#include "standin/config.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "standin/error.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

// The result is a view into the caller's text, which must outlive it. Trimming also removes the
// '\r' left at line ends when a CRLF file is read in binary mode.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void Fail(int line, const std::string& what) {
  throw Error("configuration line " + std::to_string(line) + ": " + what);
}

bool ParseBool(std::string_view v, int line) {
  const std::string l = Lower(v);
  if (l == "yes" || l == "y" || l == "1" || l == "true" || l == "on") return true;
  if (l == "no" || l == "n" || l == "0" || l == "false" || l == "off") return false;
  Fail(line, "not a boolean: " + std::string(v));
}

// Parses into a wider type, so 65536 is caught by the range test instead of wrapping to 0. The end
// check rejects trailing text such as "80x"; 0 is accepted.
uint16_t ParsePort(std::string_view v, int line) {
  unsigned value = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || p != v.data() + v.size() || value > 65535)
    Fail(line, "not a port number: " + std::string(v));
  return static_cast<uint16_t>(value);
}

unsigned ParseUnsigned(std::string_view v, int line) {
  unsigned value = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || p != v.data() + v.size()) Fail(line, "not a number: " + std::string(v));
  return value;
}

// Reading a number up to the end of the text sets eof, so "30" passes, while "30s" stops at the s
// and fails.
double ParseSeconds(std::string_view v, int line) {
  std::istringstream in{std::string(v)};
  double d = 0;
  if (!(in >> d) || !in.eof() || d <= 0)
    Fail(line, "not a positive number of seconds: " + std::string(v));
  return d;
}

fs::path ParsePath(std::string_view v, const fs::path& base) {
  fs::path p{std::string(v)};
  return p.is_relative() ? base / p : p;
}

std::string ToHex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Takes two digits at a time, so "0aff" gives the bytes 10 and 255. Empty or odd-length text is
// refused, and after a false return out may hold the bytes decoded so far.
bool FromHex(std::string_view s, std::vector<unsigned char>& out) {
  if (s.empty() || s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    if (ec != std::errc() || p != s.data() + i + 2) return false;
    out.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

constexpr size_t kHashBytes = 32;
// Bounds the work a single record can demand and keeps the count within the int that OpenSSL
// takes.
constexpr unsigned kMaxIterations = 10000000;

bool Pbkdf2(std::string_view password, const std::vector<unsigned char>& salt, unsigned iterations,
            unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations),
                           EVP_sha256(), static_cast<int>(kHashBytes), out) == 1;
}

}  // namespace

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
    throw Error("the random generator failed");
  return ToHex(buf.data(), buf.size());
}

// Each call draws a new 16-byte salt, so hashing the same password twice gives different records.
// The iteration count is stored in the record, so existing records still verify when a caller
// later chooses another count.
std::string HashPassword(std::string_view password, unsigned iterations) {
  if (iterations == 0 || iterations > kMaxIterations) throw Error("unsupported iteration count");
  std::vector<unsigned char> salt;
  FromHex(RandomHex(16), salt);
  unsigned char hash[kHashBytes];
  if (!Pbkdf2(password, salt, iterations, hash)) throw Error("PBKDF2 failed");
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + ToHex(salt.data(), salt.size()) +
         "$" + ToHex(hash, sizeof hash);
}

bool VerifyPassword(std::string_view password, std::string_view record) {
  // pbkdf2-sha256$<iterations>$<salt>$<hash>
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the last character so that the final piece is pushed too: "a$b" gives "a"
  // and "b".
  for (size_t i = 0; i <= record.size(); ++i) {
    if (i == record.size() || record[i] == '$') {
      parts.push_back(record.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  unsigned iterations = 0;
  auto [p, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (ec != std::errc() || p != parts[1].data() + parts[1].size() || iterations == 0 ||
      iterations > kMaxIterations)
    return false;
  std::vector<unsigned char> salt, expected;
  // The comparison at the end reads exactly kHashBytes from expected, so any other length must be
  // refused here.
  if (!FromHex(parts[2], salt) || !FromHex(parts[3], expected) || expected.size() != kHashBytes)
    return false;
  unsigned char hash[kHashBytes];
  if (!Pbkdf2(password, salt, iterations, hash)) return false;
  // Takes the same time wherever the first difference lies, so timing does not reveal how much of
  // the hash matched.
  return CRYPTO_memcmp(hash, expected.data(), kHashBytes) == 0;
}

Config ParseConfig(std::string_view text, const fs::path& baseDir) {
  Config cfg;
  std::string section;
  User* user = nullptr;
  int lineNo = 0;
  size_t pos = 0;
  // A last line without a newline is still read. For "a\nb" pos goes 0, 2, 4, and 4 is past the
  // size of 3, which ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNo;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') Fail(lineNo, "section header without ']'");
      std::string_view name = Trim(line.substr(1, line.size() - 2));
      // Cleared at every header, so entries of a following section cannot land in the previous
      // user.
      user = nullptr;
      if (name == "server") {
        section = "server";
      } else if (name.substr(0, 5) == "user " && !Trim(name.substr(5)).empty()) {
        section = "user";
        const std::string userName(Trim(name.substr(5)));
        if (cfg.users.count(userName)) Fail(lineNo, "user listed twice: " + userName);
        user = &cfg.users[userName];
        user->name = userName;
      } else {
        Fail(lineNo, "unknown section: " + std::string(name));
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) Fail(lineNo, "expected key = value");
    // The split is at the first '=', so a value may contain more of them. Keys ignore case;
    // section names do not.
    const std::string key = Lower(Trim(line.substr(0, eq)));
    std::string_view value = Trim(line.substr(eq + 1));
    if (section == "server") {
      if (key == "archive")
        cfg.archive = ParsePath(value, baseDir);
      else if (key == "bind")
        cfg.bind = std::string(value);
      else if (key == "http_port")
        cfg.httpPort = ParsePort(value, lineNo);
      else if (key == "https_port")
        cfg.httpsPort = ParsePort(value, lineNo);
      else if (key == "certificate")
        cfg.certificate = ParsePath(value, baseDir);
      else if (key == "private_key")
        cfg.privateKey = ParsePath(value, baseDir);
      else if (key == "allow_password_over_http")
        cfg.allowPasswordOverHttp = ParseBool(value, lineNo);
      else if (key == "session_timeout")
        cfg.sessionTimeoutSeconds = ParseSeconds(value, lineNo);
      else if (key == "dictation_server")
        cfg.dictationServer = std::string(value);
      else if (key == "log")
        cfg.log = ParsePath(value, baseDir);
      else if (key == "threads")
        cfg.threads = ParseUnsigned(value, lineNo);
      else if (key == "tessal_port")
        cfg.tessalPort = ParsePort(value, lineNo);
      else if (key == "part_test_hooks")
        cfg.partTestHooks = ParseBool(value, lineNo);
      else if (key == "tessal_test_hooks")
        cfg.tessalTestHooks = ParseBool(value, lineNo);
      else if (key == "tessal_test_log")
        cfg.tessalTestLog = ParsePath(value, baseDir);
      else if (key == "history")
        cfg.history = ParsePath(value, baseDir);
      else if (key == "dicom_print_config")
        cfg.dicomPrintConfig = ParsePath(value, baseDir);
      else if (key == "dicom_print_dpi")
        cfg.dicomPrintDpi = ParseUnsigned(value, lineNo);
      else
        Fail(lineNo, "unknown key: " + key);
    } else if (section == "user" && user) {
      if (key == "password")
        user->password = std::string(value);
      else if (key == "full_name")
        user->fullName = std::string(value);
      else if (key == "institution")
        user->institution = std::string(value);
      else
        Fail(lineNo, "unknown key: " + key);
    } else {
      Fail(lineNo, "entry outside a section");
    }
  }
  // Waits until the whole text is read, because the password may stand anywhere in its section.
  // Only the prefix is tested here; VerifyPassword checks the remaining fields.
  for (const auto& [name, u] : cfg.users)
    if (u.password.rfind("pbkdf2-sha256$", 0) != 0)
      throw Error("configuration: user " + name +
                  " has no password hash (use pacs-standin add-user)");
  return cfg;
}

Config LoadConfig(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("cannot read the configuration " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  // The file's own folder becomes the base for relative paths, so they do not depend on the
  // working directory.
  return ParseConfig(text.str(), file.parent_path());
}

// Expects user.password to be a finished HashPassword record, since ParseConfig rejects the whole
// file otherwise. The user's section is written anew at the end of the file.
void WriteUser(const fs::path& file, const User& user) {
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream s;
      s << in.rdbuf();
      text = s.str();
    }
  }
  // Drop the user's old section, keep everything else as it was.
  std::string out;
  bool skipping = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    const std::string_view t = Trim(line);
    // Changes only at a header line, so everything up to the next header, comments included, goes
    // with the old section.
    if (!t.empty() && t[0] == '[')
      skipping = t.back() == ']' && Trim(t.substr(1, t.size() - 2)) == "user " + user.name;
    if (!skipping) {
      out.append(line);
      out += '\n';
    }
    pos = end + 1;
  }
  // A missing or empty file gets a starter [server] section first.
  if (text.empty()) out = "; pacs-standin configuration\n[server]\n";
  out += "[user " + user.name + "]\n";
  out += "password = " + user.password + "\n";
  if (!user.fullName.empty()) out += "full_name = " + user.fullName + "\n";
  if (!user.institution.empty()) out += "institution = " + user.institution + "\n";
  // Lies beside the target, so the rename stays within one file system and the old file remains in
  // place until the new text is written.
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << out;
    if (!o) throw Error("cannot write " + tmp.string());
  }
  // Set before the rename, so the file takes its final name already limited to its owner; it holds
  // password hashes.
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write);
  fs::rename(tmp, file);
}

}  // namespace standin
