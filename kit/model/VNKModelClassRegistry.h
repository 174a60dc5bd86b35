#pragma once
// Model classes by name, for the child-class tables that name classes defined elsewhere in the
// kit (a container lists items, hubs, sorts and settings it does not otherwise depend on).
// A class is found once it has registered, which VNK_MODEL_REGISTER_BY_NAME does at load.

#include "kit/model/VNKModel.h"

#include <string_view>

void VNKRegisterModelClass(const VNKModelClass& cls);
// Null when no class of that name has registered.
const VNKModelClass* VNKModelClassNamed(std::string_view name);

// In a model class's .cpp: makes it findable by name (and decodable) when the program loads.
#define VNK_MODEL_REGISTER_BY_NAME(Name) \
    [[maybe_unused]] static const bool vnkModelRegisteredByName_##Name = (VNKRegisterModelClass(Name::staticModelClass()), true)
