// Texts of the replies: control files (sections of key=value lines) and the start-up reply.
#pragma once

#include <string>

#include "standin/archive.h"
#include "standin/parts.h"

namespace standin {

struct Session;
struct User;

// Per-study reading state kept by the server (check-out and status marks).
struct ReadingState {
  std::string checkOutUser, checkOutDate, checkOutDateTime;
  std::string dictatedUser, dictatedDate, reviewedUser, reviewedDate, qcUser, qcDate;
};

// Appends "[name]" and its entries; values lose CR, LF and NUL so every entry stays one line.
void AppendSection(std::string& out, const std::string& name, const Entries& entries);

// [Account] and [Server Time Zone] of a session.
std::string SessionInfoText(const Session& session, const User& user);
// [CheckOut] of a study.
std::string CheckOutText(const StudyRecord& study, const ReadingState& reading);
// The whole start-up reply for one study; partSections (StudyPartSectionsText) go last.
std::string StartupReplyText(const StudyRecord& study, const Session* newSession, const User& user,
                             const ReadingState& reading, const std::string& partSections = {});
// The study's stored parts as the study file lists them: reduced and softcopy presentation
// states as "PresentationState#n" (RPPS kept in the database, "Storage=DB"), every other type as
// "<type>#n" ("PrintPage#n" for key images), with object id, owner, date and hidden flag.
std::string StudyPartSectionsText(const std::vector<std::pair<std::string, PartStore::Part>>& parts);
// The smart-hanging-protocol block every start-up waits for.
std::string ShpReplyText();

// Local date and time in the forms the study file uses (MM/DD/YYYY, HH:MM:SS).
std::string NowDate();
std::string NowDateTime();

}  // namespace standin
