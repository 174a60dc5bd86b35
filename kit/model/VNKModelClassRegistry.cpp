/*
 * Keeps one process-wide map from class name to class pointer; registration and lookup take the
 * same mutex.
 */
#include "kit/model/VNKModelClassRegistry.h"

#include <map>
#include <mutex>
#include <string>

namespace {

struct Registry {
    std::mutex mutex;
    // The transparent comparator lets a string_view be looked up without building a std::string.
    std::map<std::string, const VNKModelClass*, std::less<>> classes;
};

Registry& registry() {
    // Never deleted, so lookups still work during static destruction.
    static Registry* shared = new Registry;  // registrations run during static initialisation
    return *shared;
}

}  // namespace

void VNKRegisterModelClass(const VNKModelClass& cls) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes.emplace(cls.name(), &cls);  // the first class of a name stays
}

const VNKModelClass* VNKModelClassNamed(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? nullptr : it->second;
}
