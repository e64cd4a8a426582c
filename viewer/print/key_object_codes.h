// The key-object code tables live with the key-image notes that write them.
#pragma once

#include "viewer/keyimages/key_object_codes.h"
