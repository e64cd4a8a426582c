/*
 * Saves the login settings of an outside server, and turns its password into a sealed text and
 * back. SaveServerSettings seals the password first, then writes four entries into the "General"
 * section and hands the control-file text to the saver. Sealing and opening share one key, which
 * InstallationKey reads from a file or makes on first use. A value sealed under one key file
 * cannot be opened under another, so that file has to outlive the stored settings.
 */
#include "viewer/keyimages/document_server_settings.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/settings/settings_resources.h"

namespace {

// Values without this prefix count as plain text, so changing it would make passwords already
// sealed come back as their sealed text.
constexpr const wchar_t* kSealPrefix = L"zseal1:";
constexpr int kControlFileNumber = 37;
constexpr std::size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;

std::filesystem::path KeyFile() { return plat::SettingsDir() / "document_server.key"; }

// The installation's key: read, or made once in a private file of the settings folder.
bool InstallationKey(std::vector<unsigned char>& key) {
  const std::filesystem::path file = KeyFile();
  std::ifstream in(file, std::ios::binary);
  if (in) {
    key.assign(std::istreambuf_iterator<char>(in), {});
    // A key file of another length is an error and is not replaced: a new key would leave
    // passwords sealed earlier unopenable.
    return key.size() == kKeySize;
  }
  if (!plat::EnsurePrivateDir(file.parent_path())) return false;
  key.resize(kKeySize);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return false;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // The file is still empty here; the rights are narrowed to the owner before the key bytes go
    // in.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    out.write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
    if (!out) return false;
  }
  return true;
}

std::string Base64(const std::vector<unsigned char>& bytes) {
  // Four characters for each three bytes begun, plus the terminating null that EVP_EncodeBlock
  // writes: 28 bytes need 41, and the resize below leaves 40.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool Unbase64(const std::string& text, std::vector<unsigned char>& bytes) {
  if (text.empty() || text.size() % 4) return false;
  bytes.resize(3 * text.size() / 4);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes, so each trailing '=' takes one off: 40
  // characters ending in "==" give 30, then 28.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
  bytes.resize(size);
  return true;
}

}  // namespace

DocumentServerSettings::DocumentServerSettings(int kind) : serverKind(kind) {
  settingsName = kind == 0 ? L"dms_config" : kind == 1 ? L"kemo_config" : L"";
}

std::wstring SealServerPassword(const std::wstring& plain) {
  std::vector<unsigned char> key;
  if (!InstallationKey(key)) return L"";
  const std::string text = plat::WideToUtf8(plain);
  // Layout is nonce, tag, cipher text. GCM does not pad, so an 8-byte password makes 12 + 16 + 8 =
  // 36 bytes, or 48 base64 characters.
  std::vector<unsigned char> sealed(kNonceSize + kTagSize + text.size());
  unsigned char* nonce = sealed.data();
  unsigned char* tag = nonce + kNonceSize;
  unsigned char* body = tag + kTagSize;
  // GCM must not see the same nonce twice under one key, so each sealing draws a new one; the same
  // password therefore seals to different texts.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return L"";
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  // The chain stops at the first failure and the tag can be read only after the final step.
  // EVP_CIPHER_CTX_free accepts null, so one call cleans up in either case.
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx, body, &n, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, body + n, &m) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return L"";
  return kSealPrefix + plat::Utf8ToWide(Base64(sealed));
}

std::wstring OpenServerPassword(const std::wstring& stored) {
  if (stored.rfind(kSealPrefix, 0) != 0) return stored;
  std::vector<unsigned char> sealed, key;
  if (!Unbase64(plat::WideToUtf8(stored.substr(std::wcslen(kSealPrefix))), sealed) ||
      sealed.size() < kNonceSize + kTagSize || !InstallationKey(key))
    return L"";
  unsigned char* nonce = sealed.data();
  unsigned char* tag = nonce + kNonceSize;
  const unsigned char* body = tag + kTagSize;
  const int size = static_cast<int>(sealed.size() - kNonceSize - kTagSize);
  std::string text(static_cast<std::size_t>(size), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  // The final step checks the tag, which must be set before it. Until that succeeds the decrypted
  // text is unverified, so a changed byte or a different key gives an empty result.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(text.data()), &n, body, size) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(text.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return L"";
  return plat::Utf8ToWide(text);
}

bool DocumentServerSettings::SaveServerSettings(IServerResourceSaver* saver) {
  CConfigFileLoader file;
  file.SetName(std::to_wstring(kControlFileNumber));
  CBasicControlSection* section = file.FindSection(L"General");
  if (!section) section = file.AddSection(L"General");
  if (!section) return false;
  // An empty password is stored as empty without sealing, so an empty sealed text can only mean
  // failure here, and the return comes before anything is sent.
  const std::wstring sealed = password.empty() ? L"" : SealServerPassword(password);
  if (!password.empty() && sealed.empty()) return false;
  section->AddEntry(L"Server Address", serverAddress);
  section->AddEntry(L"Server Port", serverPort);
  section->AddEntry(L"Login", login);
  section->AddEntry(L"Password", sealed);
  if (saver)
    saver->SaveResource(CResStore::FormatResourceRequestForType(kControlFileNumber, true,
                                                                Config::PROFILE_PRIVATE, settingsName),
                        file.SaveToText());
  return true;
}
