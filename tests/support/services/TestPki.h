#pragma once
// A throw-away certificate authority made with the openssl command when a fixture starts, and
// server certificates it signs for whatever names a test needs (wildcards included).

#include <string>
#include <vector>

namespace vorn::test {

class TestPki {
public:
    // Makes the root in `dir`; ok() tells whether the openssl command did.
    explicit TestPki(std::string dir);

    bool ok() const { return ok_; }
    const std::string& rootPath() const { return rootPath_; }

    struct Leaf {
        std::string certificatePath;
        std::string keyPath;
    };
    // A server certificate whose subject is the first name and whose alternative names are all of
    // them ("127.0.0.1" becomes an IP entry); empty paths on failure.
    Leaf makeLeaf(const std::string& file, const std::vector<std::string>& names) const;

private:
    bool run(const std::string& arguments) const;

    std::string dir_;
    std::string rootPath_;
    bool ok_ = false;
};

}  // namespace vorn::test
