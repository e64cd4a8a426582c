// The settings of an outside document server (document management or ECG system) that the
// document manager keeps as a private server resource of the user. The password is stored
// sealed (AES-256-GCM) with a key of the installation, kept in a private file of the user's
// settings folder; the reader accepts the sealed and the plain form.
#pragma once

#include <string>

// The save of a user's private resource: the request text and the resource's control-file text.
class IServerResourceSaver {
 public:
  virtual ~IServerResourceSaver() = default;
  virtual bool SaveResource(const std::wstring& request, const std::wstring& text) = 0;
};

struct DocumentServerSettings {
  // Kind 0 "dms_config", kind 1 "kemo_config", others no name.
  explicit DocumentServerSettings(int kind);

  // Section "General" with "Server Address", "Server Port", "Login" and the sealed "Password",
  // saved as the private resource named after the settings; false when the control file or the
  // section cannot be made, or the password cannot be sealed.
  bool SaveServerSettings(IServerResourceSaver* saver);

  int state = 0;
  std::wstring serverAddress, serverPort, login, password;
  std::wstring settingsName;
  int serverKind = 0;
};

// "zseal1:" followed by the base64 of nonce, tag and cipher text; empty when sealing fails.
std::wstring SealServerPassword(const std::wstring& plain);
// The plain password of a stored value: sealed values are opened (empty when that fails),
// other values are taken as they stand.
std::wstring OpenServerPassword(const std::wstring& stored);
