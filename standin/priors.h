// The "getpriors" servlet: studies named by study id ("ncd"), accession number ("zavazuion")
// or Study Instance UID ("studyuid"), with their archive states and prior studies.
#pragma once

#include <map>
#include <string>

namespace standin {

class Archive;

// The viewer's escaped argument form undone: "~" and a decimal code, then "%u" and four
// hexadecimal digits (a UTF-16 unit) and "%" and two.
std::string UnescapeViewerText(const std::string& text);

// The reply to one request (query values already percent-decoded): one section "RESULT#n" per
// requested id that names a study, in request order, with "NCD" (the study's id) when "action"
// lists NCD, "APRIORS" (the patient's older studies, newest first, ";"-joined) and
// "ARCHIVE_STATUS" ("id=1" for the study and its priors, ";"-joined) when listed. Empty when
// nothing is found.
std::string PriorsReply(const Archive& archive, const std::map<std::string, std::string>& query,
                        std::string& note);

}  // namespace standin
