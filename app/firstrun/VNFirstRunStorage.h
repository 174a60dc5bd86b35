#pragma once
// What the first-run storage tells the app. The storage itself comes with the first-run screens.

#include <string>

// Posted once the first run has been seen through.
inline const std::string VNFirstRunStorageFirstRunFinished = "VNFirstRunStorageFirstRunFinished";
