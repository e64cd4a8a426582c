// Number and date texts against python3: the typed printf formatter agrees with python's "%"
// operator on a table of values and formats, the date directives with time.strftime in the C
// locale; and the refusals of formats that would not be safe to run.
#include "viewer/annotations/text_formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "platform/base/text.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

const std::vector<double> kValues = {0,
                                     1,
                                     -1,
                                     2.5,
                                     0.125,
                                     -0.4,
                                     1234.5678,
                                     -0.0005,
                                     1e10,
                                     123456789.987,
                                     2.675,
                                     1e-7,
                                     99999.99999,
                                     -273.15,
                                     0.5,
                                     1.5,
                                     4096,
                                     -2147483649.5,
                                     3.14159265358979};
// "%G %E" is the one entry with two conversions, and the comparison loop has to name it to pass
// two values. Another such format would need the same treatment there.
const std::vector<std::string> kFormats = {"%.0f",   "%.1f",    "%.2f",      "%.3f",  "%.4f",
                                           "%.5f",   "%5.2f",   "%g",        "%e",    "%d",
                                           "%.1f%%", "%% %.2f", "<%+08.3f>", "%-6d|", "%G %E"};

TEST(NumberTexts, AgreeWithPythonsPercentOperator) {
  std::ostringstream script;
  script << "import sys\nvalues=[";
  for (double v : kValues) script << std::hexfloat << v << ",";
  script.str("");
  script << "import sys\nvalues=[";
  // Hexadecimal floats carry every bit of the double, so python formats exactly the same number.
  // The stream's default six digits would turn 1234.5678 into 1234.57.
  for (double v : kValues) script << "float.fromhex('" << std::hexfloat << v << "'),";
  script << "]\nformats=[";
  for (const std::string& f : kFormats) script << "'" << f << "',";
  // The script finds the number of conversions by counting percent signs and taking off two for
  // each escaped pair: "%.1f%%" has 3 - 2 = 1. Formats containing a d get int(v), which truncates
  // toward zero, so 2.5 becomes 2.
  script << "]\nout=open(sys.argv[1],'w')\n"
            "for f in formats:\n"
            "  for v in values:\n"
            "    n=f.count('%')-2*f.count('%%')\n"
            "    a=tuple(int(v) if f.replace('%%','').find('d')>=0 else v for _ in range(n))\n"
            "    out.write((f % a) + '\\n')\n";
  const std::string expected = annotation_test::RunPython(script.str(), "numbers");
  // RunPython returns an empty text when python3 can't be started or doesn't end within its 60
  // seconds.
  ASSERT_FALSE(expected.empty()) << "python3 did not answer";
  std::istringstream lines(expected);
  // The loops have to nest as in the script, formats outside and values inside, because the output
  // lines carry no label and are matched by order alone.
  for (const std::string& f : kFormats) {
    for (double v : kValues) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line));
      const std::wstring format = plat::Utf8ToWide(f);
      const std::wstring text =
          f == "%G %E" ? FormatNumbers(format, {v, v}) : FormatNumbers(format, {v});
      EXPECT_EQ(plat::WideToUtf8(text), line) << f << " with " << v;
    }
  }
}

TEST(NumberTexts, TwoStepTemplatesAndRefusals) {
  // The first step puts the number format in place of %s and turns %% into %, giving
  // "TR:\t%.1f\nTE:\t%.2f". The second step fills in 2000 and 80.
  EXPECT_EQ(FormatTwoStep(L"TR:\t%%.1f\nTE:\t%s", L"%.2f", {2000, 80}), L"TR:\t2000.0\nTE:\t80.00");
  EXPECT_EQ(FormatTwoStep(L"Zoom:%s, NZF:%s", L"%.1f", {2, 0.5}), L"Zoom:2.0, NZF:0.5");
  // FillTemplate is the first step alone, so the %d stays in the text for a later pass.
  EXPECT_EQ(FillTemplate(L"100%% %s %d", L"%g"), L"100% %g %d");
  struct Row {
    const wchar_t* format;
    // How many doubles the format is run with: none for 0, one for 1, and two for anything else.
    int values;
  } refused[] = {{L"%.1f %.1f", 1}, {L"%*d", 1}, {L"%.*f", 2}, {L"%n", 1},
                 {L"%s", 1},        {L"%qd", 1}, {L"%", 1},    {L"%5", 1},
                 {L"%p", 1},        {L"%c", 1},  {L"%d", 0},   {L"abc%", 0}};
  // The rows cover more conversions than values, widths and precisions taken from an argument,
  // conversions that don't take a number, an unknown length prefix, and formats that break off
  // after the percent sign. The result is kFormatError as a whole, never a partly filled text.
  for (const Row& r : refused) {
    SCOPED_TRACE(r.format);
    EXPECT_EQ(r.values == 0   ? FormatNumbers(r.format, {})
              : r.values == 1 ? FormatNumbers(r.format, {1.0})
                              : FormatNumbers(r.format, {1.0, 2.0}),
              kFormatError);
  }
  // Integer conversions truncate to 64 bits, saturating; NaN gives 0.
  EXPECT_EQ(FormatNumbers(L"%d", {1e300}), L"9223372036854775807");
  EXPECT_EQ(FormatNumbers(L"%d", {-1e300}), L"-9223372036854775808");
  EXPECT_EQ(FormatNumbers(L"%d", {std::nan("")}), L"0");
  // Length prefixes are accepted but don't narrow the value: a 16-bit short would turn 70000 into
  // 4464.
  EXPECT_EQ(FormatNumbers(L"%hd %ld %lld %I64d %zd", {70000, 1, 2, 3, 4}), L"70000 1 2 3 4");
  EXPECT_EQ(FormatNumbers(L"no conversion", {}), L"no conversion");
  // This check is narrower than FormatNumbers, which does format %E in the table test above.
  EXPECT_TRUE(IsNumericFormat(L"%% %.1f %5.2f %d %i %o %u %x %X %e %g %G"));
  EXPECT_FALSE(IsNumericFormat(L"%E"));
  EXPECT_FALSE(IsNumericFormat(L"%a"));
}

TEST(DateTexts, AgreeWithStrftimeInTheCLocale) {
  // Some dates fall where the ISO week year differs from the calendar year: 3 January 2021 is a
  // Sunday in week 53 of 2020, and 29 December 2008 is in week 1 of 2009. Midnight and noon check
  // the 12-hour clock, where both are written as 12.
  struct Date {
    int y, m, d, H, M, S;
  } dates[] = {{2003, 1, 20, 15, 30, 32}, {2000, 2, 29, 0, 0, 0},  {1999, 12, 31, 23, 59, 59},
               {2021, 1, 3, 12, 0, 1},    {2008, 12, 29, 7, 5, 9}, {2026, 12, 31, 11, 59, 0},
               {2010, 1, 1, 0, 0, 0},     {1905, 6, 15, 13, 1, 2}, {2015, 12, 31, 12, 0, 0}};
  const std::vector<std::string> formats = {
      "%a %A %b %B %h",      "%c",          "%C %d %D %e",    "%F %g %G %V",
      "%H %I %j %m %M",      "%p %r %R %S", "%T %u %U %w %W", "%x %X %y %Y %%",
      "%-d/%-m/%-H/%-I/%-j", "day %d%n%t."};
  std::ostringstream script;
  // The C locale is set explicitly, so day and month names don't depend on the machine's settings.
  script << "import sys, time, datetime, locale\nlocale.setlocale(locale.LC_TIME, 'C')\n"
            "out=open(sys.argv[1],'w')\nfor d in [";
  for (const Date& d : dates)
    script << "(" << d.y << "," << d.m << "," << d.d << "," << d.H << "," << d.M << "," << d.S
           << "),";
  script << "]:\n  t=datetime.datetime(*d).timetuple()\n  for f in [";
  for (const std::string& f : formats) script << "'" << f << "',";
  // The %n and %t directives put a real newline and tab in the result. Both are written as
  // backslash sequences so that each result takes exactly one line of output.
  script << "]:\n    out.write(time.strftime(f, t).replace('\\n','\\\\n').replace('\\t','\\\\t') "
            "+ '\\n')\n";
  const std::string expected = annotation_test::RunPython(script.str(), "dates");
  ASSERT_FALSE(expected.empty()) << "python3 did not answer";
  std::istringstream lines(expected);
  // Dates are the outer loop here, as in the script, to keep the lines in step.
  for (const Date& d : dates) {
    plat::TimeParts p;
    p.year = static_cast<std::uint16_t>(d.y);
    p.month = static_cast<std::uint16_t>(d.m);
    p.day = static_cast<std::uint16_t>(d.d);
    p.hour = static_cast<std::uint16_t>(d.H);
    p.minute = static_cast<std::uint16_t>(d.M);
    p.second = static_cast<std::uint16_t>(d.S);
    double date = 0;
    ASSERT_TRUE(DateFromParts(p, date));
    for (const std::string& f : formats) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line));
      std::wstring text = FormatDateDirectivesStrict(plat::Utf8ToWide(f), date);
      std::wstring escaped;
      // Applies the script's escaping to our own text, or a newline from %n could never match a
      // single line.
      for (wchar_t c : text)
        escaped += c == L'\n' ? L"\\n" : c == L'\t' ? L"\\t" : std::wstring(1, c);
      EXPECT_EQ(plat::WideToUtf8(escaped), line) << f << " on " << d.y << "-" << d.m << "-" << d.d;
    }
  }
}

TEST(DateTexts, WindowsFlagUnknownDirectivesAndInvalidValues) {
  DateValue v = ParseDateTime(L"1/5/2021 9:03:04 AM");
  ASSERT_EQ(v.status, DateStatus::valid);
  // The input is read month first, so 1/5 is 5 January. The # flag drops the leading zero that %d
  // and %m would write.
  EXPECT_EQ(FormatDateDirectivesStrict(L"%#d.%#m.%Y", v.date), L"5.1.2021");
  // The strict form refuses the entire text for an unknown letter, an E modifier, a bare percent
  // sign at the end, or a flag with no letter after it.
  EXPECT_EQ(FormatDateDirectivesStrict(L"%Q", v.date), kFormatError);
  EXPECT_EQ(FormatDateDirectivesStrict(L"%Ec", v.date), kFormatError);
  EXPECT_EQ(FormatDateDirectivesStrict(L"100%", v.date), kFormatError);
  EXPECT_EQ(FormatDateDirectivesStrict(L"%#", v.date), kFormatError);
  // Through the user's formats: trimmed, "y" read as "Y"; invalid or no format: "Unknown".
  EXPECT_EQ(FormatUserDate(v, L"  %d/%m/%y "), L"05/01/2021");
  EXPECT_EQ(FormatUserDate(v, L""), L"Unknown");
  EXPECT_EQ(FormatUserDate(DateValue{}, L"%d"), L"Unknown");
  // Written directly: as given.
  EXPECT_EQ(FormatDateDirectly(v, L" %y"), L" 21");
  // The direct form names an invalid date differently from FormatUserDate, which writes "Unknown".
  EXPECT_EQ(FormatDateDirectly(DateValue{0, DateStatus::invalid}, L"%d"), L"Invalid DateTime");
}

}  // namespace
