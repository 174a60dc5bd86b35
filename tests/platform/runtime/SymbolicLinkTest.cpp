/*
 * Checks that isSymbolicLink answers for the path itself, using links, plain entries and missing
 * names made in a fresh temporary folder.
 */
#include "platform/runtime/SymbolicLink.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

// Every caller asks this once no file was found: only the path itself counts, not what it leads to.
TEST(SymbolicLinkTest, TellsALinkWhateverItLeadsToFromAnythingElse) {
    std::string base = (fs::temp_directory_path() / "tidy-symlink-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so base names the real folder from
    // here on.
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const fs::path dir(base);
    std::ofstream(dir / "file") << "x";
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "gone", dir / "to-nothing");
    fs::create_symlink(dir / "file", dir / "to-file");
    fs::create_symlink(dir / "to-nothing", dir / "to-link");
    fs::create_symlink(dir / "file" / "below", dir / "to-below-a-file");

    // "file/below" and "to-nothing/below" cannot be looked up at all, since what stands before the
    // last part is no folder. The answer for them is a plain false.
    const struct {
        const char* name;
        bool link;
    } cases[] = {
        {"to-nothing", true}, {"to-file", true},  {"to-link", true},     {"to-below-a-file", true},   {"file", false},
        {"folder", false},    {"missing", false}, {"file/below", false}, {"to-nothing/below", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::runtime::isSymbolicLink((dir / c.name).string()), c.link) << c.name;
    EXPECT_FALSE(platform::runtime::isSymbolicLink(""));
    fs::remove_all(dir);
}
