// The measurement graphics' changed and deleted records reach every image view: the views'
// tiles that show the records' image make their graphics again (the sender's own tile too,
// unless the event's flag says it keeps them). The application installs it at start-up.
#pragma once

void InstallMeasurementViews();
