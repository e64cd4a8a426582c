// The data factory: the process-wide maker of studies, slices, control-file loaders and
// sections, and keeper of the viewer's date and time display formats (read once, from the
// "TIME_FORMATS" section of the first study file that has one).
#pragma once

#include <memory>
#include <string>

#include "viewer/foundation/date_time.h"

class CControlSection;
class CControlSectionModel;
class CConfigFileLoader;
class CSlice;
class CStudy;
class CStudyModel;
struct SServerZavazuInfo;

struct SDateFormats {
  std::wstring shortTime, mediumTime, longTime;
  std::wstring shortDate, mediumDate, longDate;
  std::wstring shortDateTime, mediumDateTime, longDateTime;
  std::wstring defaultDateName;
  std::wstring defaultDate, defaultTime, defaultDateTime;
  bool pending = true;

  // Reads the nine formats and "Default date"; without a section sets the built-in formats
  // and answers false. Under an English interface the date forms take month names ("m" and
  // "B" become "b") and four-digit years ("y" becomes "Y").
  bool Load(CControlSectionModel* section);
  // "Unknown" for an invalid value or an empty format. Taken as given: the format trimmed,
  // "y" made "Y". Otherwise the format names one of the date-time formats, whose date format
  // is used.
  void Format(std::wstring& out, const DateValue& value, const std::wstring& format,
              bool asGiven) const;
};

// The C library's time directives over a date value (days since 1899-12-30), with English
// month and day names and AM/PM whatever the locale.
std::wstring FormatDateDirectives(const std::wstring& format, double date);

class CDataFactory {
 public:
  CDataFactory();
  virtual ~CDataFactory();
  CDataFactory(const CDataFactory&) = delete;
  CDataFactory& operator=(const CDataFactory&) = delete;

  // The process-wide factory (made on first use unless one was constructed).
  static CDataFactory& Instance();

  virtual std::unique_ptr<CStudy> CreateStudy(const SServerZavazuInfo& zavazu);
  virtual std::unique_ptr<CSlice> CreateSlice(const SServerZavazuInfo& zavazu, CStudyModel* study);
  virtual std::unique_ptr<CSlice> CreateDynamicSlice(const SServerZavazuInfo& zavazu,
                                                     CStudyModel* study, int frame);
  virtual std::unique_ptr<CConfigFileLoader> CreateConfigFileLoader(
      const SServerZavazuInfo& zavazu);
  virtual std::unique_ptr<CControlSection> CreateControlSection();

  SDateFormats& GetDateFormats() { return m_formats; }
  // Loads the formats from the study's "TIME_FORMATS" section while they are pending; false
  // for no study or no section.
  bool LoadDateFormats(CStudyModel* study);

 private:
  SDateFormats m_formats;
};
