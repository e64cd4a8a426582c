/*
 * Maps a numeric id to a fixed English text by searching a constant table from front to back.
 * CTransEngine::LoadString takes its text from here and turns a null answer into an empty string,
 * so a missing id shows up as blank text rather than as an error. The table is read-only and
 * nothing here keeps state, so lookups need no lock and no set-up call.
 */
#include <iterator>

#include "tessal/foundation/trans_engine.h"

namespace {

// One row of the table. Rows are matched by id alone, so their order and the gaps between ids,
// such as 22003, have no effect.
struct StringEntry {
  unsigned int id;
  // Points at a string literal, which lives as long as the program, so a caller may keep the
  // pointer but must not free it. Some texts hold placeholders, such as %d in 22042, and are
  // returned unformatted.
  const wchar_t* text;
};

// The program's own English texts of the error reports, by string-resource id.
const StringEntry kStrings[] = {
    {22000, L"\nPress OK to quit application.\n"},
    {22001,
     L"\nWould you like to retry operation?\nPress <Yes> to retry operation or <No> to exit "
     L"application.\n"},
    {22002, L"Internal error"},
    {22004, L"OK to continue with request"},
    {22005, L"Server has switched protocols in upgrade header"},
    {22006, L"Request completed OK"},
    {22007, L"Object created; reason = new URI"},
    {22008, L"Async completion (TBS)"},
    {22009, L"Partial completion"},
    {22010, L"No info to return"},
    {22011, L"Request completed; but clear form"},
    {22012, L"Partial GET furfilled"},
    {22013, L"Server couldn't decide what to return"},
    {22014, L"Object permanently moved"},
    {22015, L"Object temporarily moved"},
    {22016, L"Redirection w/ new zavazu method"},
    {22017, L"If-modified-since was not modified"},
    {22018, L"Redirection to proxy; location header specifies proxy to use"},
    {22019, L"HTTP/1.1: keep same verb"},
    {22020, L"Invalid syntax"},
    {22021, L"Zavazu denied"},
    {22022, L"Payment required"},
    {22023, L"Request forbidden"},
    {22024, L"Object not found"},
    {22025, L"Method is not allowed"},
    {22026, L"No response acceptable to client found"},
    {22027, L"Proxy authentication required"},
    {22028, L"Server timed out waiting for request"},
    {22029, L"User should resubmit with more info"},
    {22030, L"The resource is no longer available"},
    {22031, L"The server refused to accept request w/o a length"},
    {22032, L"Precondition given in request failed"},
    {22033, L"Request entity was too large"},
    {22034, L"Request URI too long"},
    {22035, L"Unsupported media type"},
    {22036, L"Internal server error"},
    {22037, L"Required not supported"},
    {22038, L"Error response received from gateway"},
    {22039, L"Temporarily overloaded"},
    {22040, L"Timed out waiting for gateway"},
    {22041, L"HTTP version not supported"},
    {22042, L"Unknown HTTP error (%d)"},
    {22043, L"HTTP Connection: %s."},
    {22044, L"Unknown server error (%d)"},
    {22045, L"Database read"},
    {22046, L"Database write"},
    {22047, L"Filesystem read"},
    {22048, L"Filesystem write"},
    {22049, L"Request syntax"},
    {22050, L"Service state"},
    {22051, L"No permissions"},
    {22052, L"Session not found"},
    {22053, L"Please login again\n"},
    {22054, L"Session expired"},
    {22055, L"Cannot authenticate"},
    {22057, L"Password expired"},
    {22058, L"Password expired, but user can change password"},
    {22059, L"Server error: "},
    {22060, L"\nUser name:  "},
    {22061, L"\nOccured on: "},
    {22062, L"Custom error[%d].\n"},
    {22063, L"Runtime error.\n"},
    {22064, L"Press OK to continue or\nCancel to abort application"},
    {22065, L"Connection Timeout"},
    {22066, L"Warning"},
    {22067, L"Error"},
    {22068, L"Retry"},
};

}  // namespace

// Id 22024 gives "Object not found", while 22003 has no row and gives null, which must be checked
// before a string is built from it.
const wchar_t* FoundationEnglishText(unsigned int id) {
  // The first row with the id wins, so a second row under the same id would never be reached.
  for (const StringEntry& e : kStrings)
    if (e.id == id) return e.text;
  return nullptr;
}
