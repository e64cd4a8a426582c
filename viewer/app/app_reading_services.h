// The reading control's services of the application: its opened studies with their
// checked-out marks, the server link's requests, the study rights and values.
#pragma once

#include <memory>

class CAppStudyServices;
class IReadingStudy;
class CStudyEnvelope;

class CAppReadingServices;
struct SAppReadingServicesEnd {
  void operator()(CAppReadingServices* services) const;
};
using AppReadingServicesPtr = std::unique_ptr<CAppReadingServices, SAppReadingServicesEnd>;

// Registers the services over the opened studies (keepCheckOutMs: the command line's
// interval); returns the owner, which unregisters them when it goes.
AppReadingServicesPtr InstallAppReadingServices(CAppStudyServices* studies, int keepCheckOutMs);
// The reading record of an opened study (made at the first call); null without services.
IReadingStudy* ReadingStudyOf(CStudyEnvelope* study);
// Gives back the check-out of every study this viewer holds ("UndoCheckOut").
void UndoCheckOut();
