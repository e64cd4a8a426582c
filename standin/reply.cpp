/*
 * Builds the text replies: bracketed section headers followed by key=value lines, some wrapped in
 * tags. Every section goes through AppendSection, which keeps a value on its own line.
 * StartupReplyText joins the pieces in a fixed order: session, status, configuration, study and
 * patient data, series, images and last the part sections, which StudyPartSectionsText makes from
 * a list of stored parts. The functions read only their arguments and the clock, and keep no state
 * between calls.
 */
#include "standin/reply.h"

#include <cctype>
#include <ctime>
#include <map>

#include "standin/config.h"
#include "standin/sessions.h"

namespace standin {
namespace {

std::string Clean(const std::string& v) {
  std::string s = v;
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return s;
}

std::string Stamp(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

void AppendTimeZone(std::string& out) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Windows bias: UTC = local time + bias (minutes).
  const long bias = -tm.tm_gmtoff / 60;
  const std::string name = tm.tm_zone ? tm.tm_zone : "UTC";
  // tm_gmtoff is the offset in force now, summer time included, so the whole shift goes into
  // "Offset" and both further offsets stay 0. Two hours ahead of UTC gives -120, five hours behind
  // gives 300.
  AppendSection(out, "Server Time Zone",
                {{"Offset", std::to_string(bias)},
                 {"StandardName", name},
                 {"StandardOffset", "0"},
                 {"DaylightName", name},
                 {"DaylightOffset", "0"}});
}

void AppendReading(std::string& out, const StudyRecord& study, const ReadingState& r) {
  // StudyId is there in every case; each later group appears only once its user is set, so a study
  // nobody has touched yields just that line.
  Entries e{{"StudyId", study.id}};
  if (!r.checkOutUser.empty()) {
    e.emplace_back("CheckOutUser", r.checkOutUser);
    e.emplace_back("CheckOutDate", r.checkOutDate);
    e.emplace_back("CheckOutDateTime", r.checkOutDateTime);
  }
  if (!r.dictatedUser.empty()) {
    e.emplace_back("DictatedUser", r.dictatedUser);
    e.emplace_back("DictatedDate", r.dictatedDate);
  }
  if (!r.reviewedUser.empty()) {
    e.emplace_back("ReviewedUser", r.reviewedUser);
    e.emplace_back("ReviewedDate", r.reviewedDate);
  }
  AppendSection(out, "READING", e);
}

}  // namespace

void AppendSection(std::string& out, const std::string& name, const Entries& entries) {
  out += '[';
  out += name;
  out += "]\n";
  for (const auto& [k, v] : entries) {
    out += k;
    out += '=';
    // Only the value is cleaned; section names and keys are written as given, so they must not
    // hold line breaks. A value of "x", a line feed and "[STATUS]" comes out as "x [STATUS]" and
    // cannot open a section.
    out += Clean(v);
    out += '\n';
  }
}

std::string NowDate() {
  return Stamp("%m/%d/%Y");
}
std::string NowDateTime() {
  return Stamp("%m/%d/%Y %H:%M:%S");
}

std::string SessionInfoText(const Session& session, const User& user) {
  std::string out;
  // FullName falls back to the account name when it is empty, and "EncryptedPSW" is sent as a key
  // without a value.
  AppendSection(out, "Account",
                {{"AccountName", user.name},
                 {"Institution", user.institution},
                 {"FullName", user.fullName.empty() ? user.name : user.fullName},
                 {"SessionID", session.sessionId},
                 {"WebSessionID", session.webSessionId},
                 {"EncryptedPSW", ""},
                 {"QpacsID", user.name}});
  AppendTimeZone(out);
  return out;
}

std::string CheckOutText(const StudyRecord& study, const ReadingState& r) {
  std::string out;
  AppendSection(out, "CheckOut",
                {{"CheckOutUser", r.checkOutUser},
                 {"CheckOutDate", r.checkOutDate},
                 {"CheckOutDateTime", r.checkOutDateTime},
                 {"StudyId", study.id}});
  return out;
}

std::string ShpReplyText() {
  std::string out = "<shp>\n";
  AppendSection(out, "SHP_OPTIONS",
                {{"SHP Site Enabled", "false"}, {"SHP Modality Enabled", "false"}});
  out += "</shp>\n";
  return out;
}

std::string StudyPartSectionsText(const std::vector<std::pair<std::string, PartStore::Part>>& parts) {
  std::string out;
  // Numbers run per section name, not per type: gsps, PrintPage, rpps give PresentationState#1,
  // PrintPage#1 and PresentationState#2.
  std::map<std::string, int> counts;
  for (const auto& [id, part] : parts) {
    std::string lower = part.type;
    // The cast to unsigned char is needed, as tolower is undefined for negative values other than
    // EOF. Only the comparisons use the lowered copy; the type is written out as it was saved.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool rpps = lower == "rpps";
    const bool state = rpps || lower == "gsps";
    const std::string name = state ? "PresentationState" : part.type;
    if (name.empty()) continue;
    Entries e{{"ObjectID", id}, {"Type", part.type}};
    if (rpps) {
      e.emplace_back("Storage", "DB");
      e.emplace_back("UpdatedBy", part.owner);
      e.emplace_back("LastUpdateDate", part.created);
    } else {
      e.emplace_back("Owner", part.owner);
      e.emplace_back("CreationDate", part.created);
    }
    e.emplace_back("Hidden", part.hidden ? "true" : "false");
    AppendSection(out, name + "#" + std::to_string(++counts[name]), e);
  }
  return out;
}

std::string StartupReplyText(const StudyRecord& study, const Session* newSession, const User& user,
                             const ReadingState& reading, const std::string& partSections) {
  std::string out;
  // Room for 266240 bytes up front spares repeated copying while many image sections are appended;
  // a longer reply still grows.
  out.reserve(4096 + 2048 * 128);
  if (newSession) {
    out += "<sessionInfo>\n";
    out += SessionInfoText(*newSession, user);
    out += "</sessionInfo>\n";
  }
  out += "<ResponseInfo>\n";
  AppendSection(out, "STATUS", {{"StatusCode", "0"}});
  out += "</ResponseInfo>\n";

  out += "<sysconfig>\n";
  AppendSection(out, "DICOM_SAVE_OPTION", {{"Save GSPS", "PS"}, {"Save KIN", "PS"}});
  AppendSection(out, "Oqa", {{"Show_Warning", "false"}});
  AppendSection(out, "VUZ", {{"SupportRemoteStudies", "false"}});
  AppendSection(out, "REPOSITORIES", {{"REPOSITORY_COUNT", "0"}});
  AppendSection(out, "FILTER_STUDY_OPTIONS",
                {{"ExcludeNonCancelledZeroImageStudies", "false"},
                 {"ExcludeCancelledZeroImageStudies", "false"},
                 {"ExcludeAllZeroImageStudies", "false"}});
  AppendSection(out, "LOCAL_OFFLINE", {{"OfflineFetchEnabled", "false"}, {"MoveTimeout", "100"}});
  AppendSection(out, "UNIQUE_DEVICE_IDENTIFIER", {{"UDI", "pacs-standin"}});
  AppendSection(out, "NAVIGATOR_OPTIONS", {{"NavigatorEnableSpecialPaging", "false"}});
  out += "</sysconfig>\n";

  // Images are counted by frame, as each frame gets its own section below: one single image and
  // one of 30 frames make 31.
  size_t imageCount = 0;
  for (const auto& s : study.series)
    for (const auto& im : s.images) imageCount += static_cast<size_t>(im.frames);

  out += "<study>\n";
  Entries studyData = study.studyData;
  studyData.emplace_back("Number of Series", std::to_string(study.series.size()));
  studyData.emplace_back("Number of Images", std::to_string(imageCount));
  AppendSection(out, "STUDY_DATA", studyData);
  AppendSection(out, "PATIENT_DATA", study.patientData);
  AppendReading(out, study, reading);
  AppendSection(out, "General", {{"Permissions", ""}, {"GetImg", "getimage"}});
  AppendSection(out, "TIME_FORMATS",
                {{"Short time", "%H:%M:%S"},
                 {"Medium time", "%H:%M:%S"},
                 {"Long time", "%I:%M:%S %p"},
                 {"Short date", "%m/%d/%Y"},
                 {"Medium date", "%m/%d/%Y"},
                 {"Long date", "%m/%d/%Y"},
                 {"Short date time", "%m/%d/%Y %H:%M"},
                 {"Medium date time", "%m/%d/%Y %H:%M:%S"},
                 {"Long date time", "%m/%d/%Y %I:%M %p"},
                 {"Default date", "Short"}});
  for (size_t i = 0; i < study.series.size(); ++i) {
    const SeriesRecord& s = study.series[i];
    size_t frames = 0;
    for (const auto& im : s.images) frames += static_cast<size_t>(im.frames);
    Entries e = s.entries;
    e.emplace_back("Number of Image", std::to_string(frames));
    e.emplace_back("FRAMES_COUNT", std::to_string(frames));
    // This number is the series position from 1 and returns as the first number in the IMAGE names
    // below, so both loops must walk the series in the same order.
    AppendSection(out, "SERIES#" + std::to_string(i + 1), e);
  }
  out += "</essentials>\n";

  for (size_t i = 0; i < study.series.size(); ++i) {
    // n runs through the whole series across its images: a single image followed by one of 3
    // frames gives 1, then 2 to 4.
    size_t n = 0;
    for (const auto& im : study.series[i].images) {
      for (int f = 1; f <= im.frames; ++f) {
        Entries e;
        if (im.frames > 1) {
          // One section per frame; the file name carries the frame (".fr<n>").
          e.emplace_back("Image ID", im.sopInstanceUid + "." + std::to_string(f));
          // The frame number takes the place of the instance number here, while the instance
          // number and the plain UID move to keys of their own, so a frame can still be traced to
          // its object.
          e.emplace_back("Image ID Number", std::to_string(f));
          e.emplace_back("Image File", im.file + ".fr" + std::to_string(f));
          e.emplace_back("Frame Number", std::to_string(f));
          e.emplace_back("MF_ORIGINAL_SOP_UID", im.sopInstanceUid);
          e.emplace_back("Original Image ID Number", std::to_string(im.instanceNumber));
        } else {
          e.emplace_back("Image ID", im.sopInstanceUid);
          e.emplace_back("Image ID Number", std::to_string(im.instanceNumber));
          e.emplace_back("Image File", im.file);
        }
        e.emplace_back("Study ID Number", study.id);
        e.insert(e.end(), im.entries.begin(), im.entries.end());
        AppendSection(out, "IMAGE#" + std::to_string(i + 1) + "#" + std::to_string(++n), e);
      }
    }
  }
  // The text is appended as it stands, so it has to consist of whole sections ending in a line
  // break.
  out += partSections;
  out += "</study>\n";
  return out;
}

}  // namespace standin
