// The "dicomprint" requests over HTTP: the server's base address, the request text after it;
// a body makes the request a POST.
#pragma once

#include <string>

#include "viewer/dicom/dicom_print.h"

class CHttpDicomPrintTransport : public IDicomPrintTransport {
 public:
  // baseUrl ends with "/" ("http://host:port/servlet/").
  explicit CHttpDicomPrintTransport(std::string baseUrl, unsigned int timeoutMs = 60000)
      : m_baseUrl(std::move(baseUrl)), m_timeoutMs(timeoutMs) {}
  std::vector<std::uint8_t> Send(const std::wstring& requestText,
                                 const std::vector<std::uint8_t>* body,
                                 IDicomPrintProgress* progress) override;

 private:
  std::string m_baseUrl;
  unsigned int m_timeoutMs;
};
