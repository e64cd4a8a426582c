// Text, URL and network helpers of the engine. Texts are wide (std::wstring) unless said.
#pragma once

#include <set>
#include <string>
#include <vector>

// Clears out; then cuts text at every character of delimiters and appends the non-empty
// pieces in order. A null or empty text or delimiter set leaves out empty.
std::vector<std::wstring>& tsl_parse_string2vector(const wchar_t* text, const wchar_t* delimiters,
                                                   std::vector<std::wstring>& out);
// As above but keeps empty pieces; with maxCount not 0 it stops after maxCount pieces, and
// *more (set to 0 first, when given) becomes 1 when text remained.
std::vector<std::wstring>& tsl_parse_string2vector_fixed_count(const wchar_t* text,
                                                               const wchar_t* delimiters,
                                                               std::vector<std::wstring>& out,
                                                               unsigned maxCount, int* more);

// Without leading spaces, tabs and line feeds and without trailing spaces and tabs.
std::wstring tsl_trim(std::wstring text);
// White space here is characters 9 to 13 and 32; in place.
std::wstring& trim_left(std::wstring& text);
std::wstring& trim_right(std::wstring& text);
std::wstring& trim(std::wstring& text);
// A-Z to a-z (make_lower) or a-z to A-Z (make_upper), in place; other characters stay.
std::wstring& make_lower(std::wstring& text);
std::wstring& make_upper(std::wstring& text);
// Replaces every occurrence of from, searching on after each inserted to. An empty from
// changes nothing.
std::wstring& Replace(std::wstring& text, const std::wstring& from, const std::wstring& to);
std::string& Replace(std::string& text, const std::string& from, const std::string& to);

// New buffers (free with delete[]), not terminated unless the input held a terminator.
// *outBytes is the result's size in bytes (sizeof(wchar_t) per wide character). A null
// input, a count of 0 or a null outBytes gives null and leaves *outBytes; input that is not
// valid gives null with *outBytes 0.
wchar_t* ConvertUTF8ToWS(const unsigned char* utf8, int byteCount, int* outBytes);
unsigned char* ConvertWSToUTF8(const wchar_t* text, int charCount, int* outBytes);
// Null or empty gives "".
std::wstring zor_from_utf8(const char* utf8);
std::string zor_to_utf8(const wchar_t* text);

// Percent-encodes every character below 33, above 122 or among "\"<>%\\^[]`+$,@:;/!#?=&"
// as '%' and its upper-case hexadecimal value (at least two digits).
std::wstring ZorUrlEncode(const wchar_t* text);
// Trims, optionally upper-cases, decodes the escapes %25 %20 %40 %3B %2F %3F %3A %26 %3D %2B
// %24 %2C %5C (in this order, upper-case hexadecimal only) and, without keepQuery, cuts the
// text at the second '?' (the first with firstMark) when it lies after the first character,
// giving the rest to *query.
std::wstring ZorNameNoPercents(const wchar_t* text, bool keepQuery, bool upperCase,
                               std::wstring* query, bool firstMark);
std::wstring ZorUrlDecode(const wchar_t* text);

// low + trunc(r / 32768 x (high - low)) with r a 15-bit random number (0..32767) from a
// generator seeded once per process from the tick count: low up to but not including high.
int RangedRand(int low, int high);

// Inserts the machine's IPv4 addresses (not "0.0.0.0") and returns the size of the set.
int LoadLocalIPs(std::set<std::wstring>& ips);
// Resolves host (IPv4) and writes the name of its first address into name (1025 bytes).
// Failures are traced at level 1 and answered with false.
bool getnameinfoEx(const char* host, char* name);
