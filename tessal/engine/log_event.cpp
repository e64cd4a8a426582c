/*
 * Turns log events into single text lines. Each event takes a performance-counter reading when
 * constructed; the producer number is set later, and Format leaves the event unchanged. Plain and
 * system events share FormatHead and append their own ending, while debug events build a different
 * line from their name and local time.
 */
#include "tessal/engine/log_event.h"

#include "tessal/base/trace.h"

CLogEvent::CLogEvent(std::wstring name, std::int32_t code, std::wstring text, std::wstring value)
    : m_sName(std::move(name)),
      m_nCode(code),
      m_sText(std::move(text)),
      m_sValue(std::move(value)),
      m_nTimeStamp(plat::PerfCounter()) {}

// Converts the number to text and hands over to the constructor above, so -5 is stored as "-5".
CLogEvent::CLogEvent(std::wstring name, std::int32_t code, std::wstring text, std::int32_t value)
    : CLogEvent(std::move(name), code, std::move(text), dformat(L"%d", value)) {}

void CLogEvent::Restamp() {
  m_nTimeStamp = plat::PerfCounter();
}

// Assigns line first, so earlier content is lost. Kind 0, producer 2, name A, code 3, stamp 500,
// text T and value 7 give "0,2,A,3,500,T,7"; callers add the rest and the newline.
void CLogEvent::FormatHead(std::wstring& line, int kind) const {
  line = dformat(L"%d,%u,", kind, m_nProducer);
  line += m_sName;
  line += dformat(L",%d,%I64d,", m_nCode, static_cast<long long>(m_nTimeStamp));
  line += m_sText;
  line += L',';
  line += m_sValue;
}

void CLogEvent::Format(std::wstring& line) const {
  FormatHead(line, 0);
  line += dformat(L",%I64u\n", static_cast<unsigned long long>(m_nReserved));
}

CDebugLogEvent::CDebugLogEvent(std::wstring message, std::int32_t level)
    : CLogEvent(L"Thread", LOG_DEBUG_MESSAGE, std::move(message), std::wstring(L"0")),
      m_nLevel(level),
      m_time(plat::LocalTime()) {}

const wchar_t* CDebugLogEvent::GetPrefix() const {
  return m_nLevel == 1 ? L"WARNING: " : L"";
}

void CDebugLogEvent::Format(std::wstring& line) const {
  line = m_sName;
  line += dformat(L",%04d-%02d-%02d %02d:%02d:%02d:%03d,", m_time.year, m_time.month, m_time.day,
                  m_time.hour, m_time.minute, m_time.second, m_time.milliseconds);
  line += GetPrefix();
  line += L',';
  line += m_sText;
  line += L'\n';
}

CSystemEvent::CSystemEvent(std::wstring name, Pairs pairs)
    : CLogEvent(std::move(name), LOG_SYSTEM_SAMPLE, L"System", std::wstring(L"0")),
      m_pairs(std::move(pairs)) {}

void CSystemEvent::Format(std::wstring& line) const {
  FormatHead(line, 3);
  // With no pairs the line is just the head and the newline.
  for (const auto& [name, value] : m_pairs) {
    line += L',';
    line += name;
    line += L',';
    line += value;
  }
  line += L'\n';
}
