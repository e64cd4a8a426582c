/*
 * Supplies the single out-of-class definition that the dynamic-creation declaration in
 * RecordingBox needs.
 */
#include "viewer/frames/tests/frame_doubles.h"

UI_IMPLEMENT_DYNCREATE(RecordingBox, CTransMessageBox)
