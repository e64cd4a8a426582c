// Helpers of the token tests.
#pragma once

#include <cwchar>
#include <memory>
#include <string>

namespace token_test {

// The text in a heap block of exactly its length plus the terminator, so that a reader
// that goes past the end is caught by the address sanitizer.
class ExactText {
 public:
  explicit ExactText(const wchar_t* text) {
    const std::size_t n = std::wcslen(text) + 1;
    m_text.reset(new wchar_t[n]);
    std::wmemcpy(m_text.get(), text, n);
  }
  const wchar_t* get() const { return m_text.get(); }

 private:
  std::unique_ptr<wchar_t[]> m_text;
};

// gtest prints wide strings; this makes the case name readable in failures.
inline std::string Narrow(const std::wstring& s) {
  return std::string(s.begin(), s.end());
}

}  // namespace token_test
