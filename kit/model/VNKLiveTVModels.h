#pragma once
// A server's DVRs and media subscriptions as its live TV answers carry them. Only what a tuned
// channel's play request holds is read here so far; the live TV services read the rest.

#include "kit/model/VNKModel.h"

#include <optional>
#include <string>

class VNKDVRModel : public VNKModel {
    VNK_MODEL(VNKDVRModel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Dvr"; }
    // Fills the DVR part of the tune path.
    std::optional<std::string> key;
};

class VNKMediaSubscriptionModel : public VNKModel {
    VNK_MODEL(VNKMediaSubscriptionModel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "MediaSubscription"; }
    std::optional<std::string> key;
};
