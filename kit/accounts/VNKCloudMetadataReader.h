#pragma once
// How the account service's container answers are read into model objects for the cloud device,
// which sits below the model and only carries the answers.

#include "kit/network/VNKConnection.h"

#include <string>

// The first metadata item of a container answer to the path, or nothing.
VNKResponseObject VNKFirstMetadataItemOfContainer(const VNKResponseObject& container, const std::string& path);
