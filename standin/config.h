// Configuration of the stand-in: listeners, archive folder, users (with salted password hashes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

struct User {
  std::string name;
  std::string fullName;
  std::string institution;
  std::string password;  // "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"
};

struct Config {
  std::filesystem::path archive;
  std::string bind = "127.0.0.1";
  std::optional<uint16_t> httpPort;   // absent: no plain HTTP listener; 0: any free port
  std::optional<uint16_t> httpsPort;  // absent: no HTTPS listener
  std::filesystem::path certificate;
  std::filesystem::path privateKey;
  bool allowPasswordOverHttp = false;
  double sessionTimeoutSeconds = 1800;  // idle time after which a session expires
  std::filesystem::path log;            // empty: standard error
  std::filesystem::path resources;      // the resource store; empty: resources not served
  unsigned threads = 0;                 // 0: one per core
  std::string dictationServer;          // the "dictateinfo" reply; empty: an empty reply
  std::optional<uint16_t> tessalPort;   // the streaming server's raw TCP listener; absent: none
  bool partTestHooks = false;           // "testfault" arms a fault for study parts; off by default
  bool tessalTestHooks = false;         // "/Tessal" test hooks (Control requests); off by default
  std::filesystem::path tessalTestLog;  // "/Tessal" request bodies, tokens masked; empty: none
  std::filesystem::path history;        // the patient-history routes' folder; empty: not served
  std::filesystem::path dicomPrintConfig;  // a dcmprscp configuration; empty: "dicomprint" empty
  double dicomPrintDpi = 150;               // the resolution the printer list states
  std::map<std::string, User> users;
};

// Parses the configuration text; relative paths are taken against baseDir. Throws Error with the
// line number on a malformed line or value.
Config ParseConfig(std::string_view text, const std::filesystem::path& baseDir);
Config LoadConfig(const std::filesystem::path& file);

// A password record with a fresh random salt.
std::string HashPassword(std::string_view password, unsigned iterations = 100000);
// Checks a password against a record in constant time; a malformed record never matches.
bool VerifyPassword(std::string_view password, std::string_view record);

// `bytes` random bytes from the system's generator, as lower-case hex. Throws Error.
std::string RandomHex(size_t bytes);

// Adds or replaces the section of `user` in the configuration file (created when missing).
void WriteUser(const std::filesystem::path& file, const User& user);

}  // namespace standin
