// The CTN library's headers, for this module's sources only.
#pragma once

extern "C" {
#include <ctn/dicom.h>
#include <ctn/condition.h>
#include <ctn/lst.h>
#include <ctn/dicom_objects.h>
}
