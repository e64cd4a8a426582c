// The highest series number the server holds for a study, and the object kind of a series as
// the study file names it.
#pragma once

#include <string>

class CControlFileModel;

// The "studylist" command "GetMaxSeriesNumber" for the study: the reply's leading decimal
// number (0 for a reply without digits), or -1 when the request fails or the reply is empty.
int GetMaxSeriesNumberFromServer(const std::wstring& studyId);

// The kind code (ObjectKindFromName) of the "Object Type" of the section "SERIES#<index+1>";
// 0 when the section or the value is missing or empty.
int GetSeriesObjectKind(CControlFileModel& file, int seriesIndex);
