// The outside document servers: the document system listing a study's reports and the ECG
// system whose pages show a patient's ECGs. A manager knows one server's address and
// credentials, fetches a list page over HTTP (30 s connect time-out, bodies capped), reads the
// XML list (no DTD, no external entities) and keeps the documents per key.
//
// No address carries the login or password: the fetch sends them as Basic authentication, and
// a browser opening the ECG address asks for them itself.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "viewer/model/patient_records.h"
#include "viewer/model/prior_study.h"
#include "viewer/priors/model/priors_order.h"

class IServerResourceSaver;

using DocPtr = std::shared_ptr<CDoc>;
using DocList = std::vector<DocPtr>;

class CDocumentMngr {
 public:
  struct SServerSettings {
    int state = 0;
    std::wstring serverAddress;
    std::wstring serverPort;
    std::wstring login;
    std::wstring password;  // never traced; stored sealed
    std::wstring resourceName;
    int kind = 0;
  };

  // The largest list page read.
  static constexpr std::size_t kMaxBodyBytes = 16u << 20;

  CDocumentMngr(int kind, const wchar_t* integrationName);
  virtual ~CDocumentMngr();
  CDocumentMngr(const CDocumentMngr&) = delete;
  CDocumentMngr& operator=(const CDocumentMngr&) = delete;

  virtual void GetDocumentsFor(const CPriorStudy& prior, DocList* out);
  virtual bool HasDocumentsFor(const CPriorStudy& prior);
  virtual std::wstring BuildUrl(const std::wstring& key) = 0;
  // Server and port from integrations.ini in the folder above the program's folder.
  virtual void LoadSettings();
  virtual void GetDocuments(const std::wstring& key, DocList* out);
  virtual void LoadDocuments(const std::wstring& key);
  // The body of the list page (reports); the ECG manager only checks that the server answers.
  virtual std::wstring Fetch(const std::wstring& url);
  virtual bool ParseWebContent(const std::wstring& text, DocList& out);

  void SetServerSettings(const std::wstring& address, const std::wstring& port,
                         const std::wstring& login, const std::wstring& password);
  // The settings as the user's private resource (password sealed); false when not written.
  bool SaveServerSettings(IServerResourceSaver* saver);
  void SetLocalFolder(const std::wstring& path) { m_localFolder = path; }
  const std::wstring& GetLocalFolder() const { return m_localFolder; }
  void ClearDocuments();

  bool IsSetUp() const { return m_setUp; }
  bool LastFetchSucceeded() const { return m_lastFetch; }
  const std::wstring& GetStatusMessage() const { return m_statusMessage; }
  const SServerSettings& GetSettings() const { return m_settings; }
  const std::wstring& GetIntegrationName() const { return m_integrationName; }
  // The folder integrations.ini is looked for above (the program's folder by default).
  void SetProgramFolder(const std::wstring& folder) { m_programFolder = folder; }

 protected:
  virtual std::wstring KeyOf(const CPriorStudy& prior) const = 0;
  // One GET with the credentials; the status (0 when the request failed) and the body read.
  int Get(const std::wstring& url, bool readBody, std::string& body);

  std::map<std::wstring, DocList, SOrdinalLess> m_documents;
  std::wstring m_localFolder;
  std::wstring m_integrationName;
  bool m_setUp = false;
  bool m_lastFetch = false;
  SServerSettings m_settings;
  std::wstring m_statusMessage;
  std::wstring m_programFolder;
};

// The reports of a study, keyed by its STUDY_ID.
class CDMSDocumentMngr : public CDocumentMngr {
 public:
  CDMSDocumentMngr();
  std::wstring BuildUrl(const std::wstring& key) override;
  bool ParseWebContent(const std::wstring& text, DocList& out) override;

 protected:
  std::wstring KeyOf(const CPriorStudy& prior) const override { return prior.GetStudyId(); }
};

// The ECG pages of a patient, keyed by its PATIENT_ID.
class CECGDocumentMngr : public CDocumentMngr {
 public:
  CECGDocumentMngr();
  std::wstring BuildUrl(const std::wstring& key) override;
  // The address when the server answers 200 (the body is not read), else empty.
  std::wstring Fetch(const std::wstring& url) override;

 protected:
  std::wstring KeyOf(const CPriorStudy& prior) const override { return prior.GetPatientId(); }
};

// The two managers of the process (made on first use).
CDMSDocumentMngr& GetReportDocumentMngr();
CECGDocumentMngr& GetEcgDocumentMngr();

