// The server's stores go to a private temporary folder, never to the user's home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

// Points the support-directory variable at a freshly made folder before the first test and deletes
// that folder after the last.
class PrivateDataRoot : public ::testing::Environment {
public:
    void SetUp() override {
        const char* existing = getenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR");
        // A preset folder is kept: root_ stays empty, so TearDown deletes nothing.
        if (existing && *existing) return;
        std::string templ = (std::filesystem::temp_directory_path() / "vorn-http-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so templ then holds the real path.
        if (mkdtemp(templ.data())) {
            root_ = templ;
            setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", root_.c_str(), 1);
        }
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }

private:
    std::string root_;
};

// GoogleTest takes ownership and deletes the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateDataRoot);

}  // namespace
