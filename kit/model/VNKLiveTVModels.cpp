#include "kit/model/VNKLiveTVModels.h"

#include "kit/model/VNKModelClassRegistry.h"

VNK_MODEL_REGISTER_BY_NAME(VNKDVRModel);
VNK_MODEL_REGISTER_BY_NAME(VNKMediaSubscriptionModel);

void VNKDVRModel::declareProperties(VNKModelPropertyList& list) { list.add("key", &VNKDVRModel::key); }

void VNKMediaSubscriptionModel::declareProperties(VNKModelPropertyList& list) { list.add("key", &VNKMediaSubscriptionModel::key); }
