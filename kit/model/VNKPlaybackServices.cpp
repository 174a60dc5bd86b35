#include "kit/model/VNKPlaybackServices.h"

#include "kit/model/VNKModelClassRegistry.h"

VNK_MODEL_REGISTER_BY_NAME(VNKVast);
