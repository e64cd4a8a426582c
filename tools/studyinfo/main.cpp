// studyinfo: loads a study description file (.std) as the viewer does and prints what the
// study answers: patient, study, reading, privacy-watch and RIS attributes, the modality kind,
// archive state, image servlet and workstation applications. Prompts are answered OK.
//
//   studyinfo FILE.std
#include <cstdio>
#include <string>

#include "platform/base/text.h"
#include "platform/ui/prompt.h"
#include "viewer/model/data_factory.h"
#include "viewer/model/study.h"

namespace {

// Loads one study file into the viewer's own model and prints its attributes as a label column
// followed by values. The study comes from the factory, is filled from the file and then handed
// back to the factory for the date formats; only after that are patient, study and reading details
// read from it. A text value that is not there is printed as (absent), which keeps it apart from
// an empty one. Status 2 means wrong arguments and 1 a file that did not load.
void Line(const char* label, const OptText& value) {
  std::printf("%-24s %s\n", label, value ? plat::WideToUtf8(*value).c_str() : "(absent)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: studyinfo FILE.std\n");
    return 2;
  }
  // Stays in scope until main returns, so it covers loading as well as the queries after it.
  plat::ui::PromptScript script;  // boxes are answered with their default button
  std::unique_ptr<CStudy> study = CDataFactory::Instance().CreateStudy(SServerZavazuInfo());
  if (!study->LoadFromFile(plat::Utf8ToWide(argv[1]), false)) return 1;
  // Done before any value is printed, because the birth date and the study date and time below are
  // formatted texts.
  CDataFactory::Instance().LoadDateFormats(study.get());
  // These three references point to objects reached through study, so they are used only while it
  // is alive.
  CPatientInfo& p = *study->GetPatientInfo();
  CStudyInfo& s = *study->GetStudyInfo();
  CReadingInfo& r = *study->GetReadingInfo();
  Line("patient name", p.GetPatientName());
  Line("original patient name", p.GetOriginalPatientName());
  Line("patient id", p.GetPatientId());
  Line("patient sex", p.GetPatientSex());
  Line("patient age", p.GetPatientAge());
  Line("birth date", p.GetBirthDateText());
  Line("study id number", study->GetStudyIdNumber());
  Line("study description", s.GetStudyDescriptionText());
  Line("modality", s.GetModalityText());
  Line("referring physician", s.GetReferringPhysician());
  std::wstring when;
  s.FormatStudyDateTime(when);
  Line("study date and time", when);
  Line("institution", study->GetInstitutionName());
  Line("repository", study->GetRepositoryName());
  std::printf("%-24s %d\n", "modality kind", study->GetModalityKind());
  std::printf("%-24s %d\n", "archive state", study->GetArchiveState());
  std::printf("%-24s %s\n", "mammography", study->IsMammography() ? "yes" : "no");
  std::printf("%-24s %s\n", "best quality lossless", s.IsBestQualityLossless() ? "yes" : "no");
  Line("image servlet", study->GetServerZavazuInfo().imageServlet);
  Line("dictated by", r.GetDictatedUser());
  Line("reviewed by", r.GetReviewedUser());
  Line("checked out by", r.GetCheckOutUser());
  // Prints the unattended time, the countdown time and the beep interval, in that order.
  std::printf("%-24s %d / %d / %d\n", "privacy watch",
              study->GetHipaaWatchInfo()->GetUnattendedTime(),
              study->GetHipaaWatchInfo()->GetCountdownTime(),
              study->GetHipaaWatchInfo()->GetBeepInterval());
  Line("RIS type", study->GetRisInfo()->GetRisType());
  for (int i = 0; i < study->GetApplicationCount(); ++i) {
    const SWorkstationApp* app = study->GetApplicationAt(i);
    // The printed number starts at 1 while GetApplicationAt takes an index from 0.
    std::printf("application %-12d %s (%s) %s\n", i + 1, plat::WideToUtf8(app->name).c_str(),
                plat::WideToUtf8(app->label).c_str(),
                plat::WideToUtf8(app->examModalities).c_str());
  }
  return 0;
}
