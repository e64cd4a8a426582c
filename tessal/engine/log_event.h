// The records of the performance log: one line each in the log file.
//
//   CLogEvent      "0,<producer>,<name>,<code>,<time stamp>,<text>,<value>,0\n"
//   CSystemEvent   "3,<producer>,<name>,<code>,<time stamp>,<text>,<value>" + ",<n>,<v>" per
//                  pair + "\n"
//   CDebugLogEvent "<name>,<yyyy-mm-dd hh:mm:ss:mmm>,<prefix>,<message>\n"
//
// The time stamp is the performance counter at construction; the producer is the
// registration number of the thread that queued the event (0 before).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/clock.h"

// What an event means.
enum ELogEventCode : std::int32_t {
  LOG_THREAD_STARTED = 1,
  LOG_THREAD_ENDING = 2,
  LOG_VALUE = 3,
  LOG_DESCRIPTION = 4,
  LOG_SYSTEM_SAMPLE = 5,
  LOG_THREAD_REGISTER = 6,  // registers the producing thread; never written
  LOG_DEBUG_MESSAGE = 9,
  LOG_THREAD_END = 10,  // deregisters the producing thread; never written
};

class CLogEvent {
 public:
  CLogEvent(std::wstring name, std::int32_t code, std::wstring text, std::wstring value);
  // The value is written with "%d".
  CLogEvent(std::wstring name, std::int32_t code, std::wstring text, std::int32_t value);
  virtual ~CLogEvent() = default;

  // Replaces line with the event's text, ending with "\n".
  virtual void Format(std::wstring& line) const;
  virtual const std::wstring& GetValue() const { return m_sValue; }
  // Takes a new performance-counter reading.
  virtual void Restamp();

  std::uint32_t GetProducer() const { return m_nProducer; }
  void SetProducer(std::uint32_t producer) { m_nProducer = producer; }
  const std::wstring& GetName() const { return m_sName; }
  std::int32_t GetCode() const { return m_nCode; }
  const std::wstring& GetText() const { return m_sText; }
  std::int64_t GetTimeStamp() const { return m_nTimeStamp; }

 protected:
  // The fields before the record's own: "<kind>,<producer>,<name>,<code>,<stamp>,<text>,<value>".
  void FormatHead(std::wstring& line, int kind) const;

  std::uint32_t m_nProducer = 0;
  std::wstring m_sName;
  std::int32_t m_nCode;
  std::wstring m_sText;
  std::wstring m_sValue;
  std::int64_t m_nTimeStamp;
  std::uint64_t m_nReserved = 0;  // always written as 0
};

// A trace line: name "Thread", code 9, the message as text, value "0", with its level and the
// local time of construction.
class CDebugLogEvent : public CLogEvent {
 public:
  CDebugLogEvent(std::wstring message, std::int32_t level);

  void Format(std::wstring& line) const override;
  // "WARNING: " for level 1, else "".
  virtual const wchar_t* GetPrefix() const;

  std::int32_t GetLevel() const { return m_nLevel; }

 private:
  std::int32_t m_nLevel;
  plat::TimeParts m_time;
};

// One system sample: code 5, text "System", value "0" and (name, value) pairs.
class CSystemEvent : public CLogEvent {
 public:
  using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
  CSystemEvent(std::wstring name, Pairs pairs);

  void Format(std::wstring& line) const override;
  const Pairs& GetPairs() const { return m_pairs; }

 private:
  Pairs m_pairs;
};
