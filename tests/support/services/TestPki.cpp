/*
 * Shells out to openssl in one directory, passing keys, requests and certificates between steps as
 * files there. The constructor leaves the root pair that makeLeaf later signs with, so a failed
 * root makes every makeLeaf return empty paths.
 */
#include "tests/support/services/TestPki.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>

namespace vorn::test {

// dir_ is declared before rootPath_, so it is already set when rootPath_ is built from it.
TestPki::TestPki(std::string dir) : dir_(std::move(dir)), rootPath_(dir_ + "/pki-root.pem") {
    ok_ =
        run("req -x509 -newkey rsa:2048 -nodes -keyout pki-root.key -out pki-root.pem -days 2 -subj /CN=VornTestPkiRoot "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

TestPki::Leaf TestPki::makeLeaf(const std::string& file, const std::vector<std::string>& names) const {
    if (!ok_ || names.empty()) return {};
    std::string alternatives;
    for (const auto& name : names) {
        in_addr address{};
        bool isAddress = inet_pton(AF_INET, name.c_str(), &address) == 1;
        alternatives += (alternatives.empty() ? "" : ",") + std::string(isAddress ? "IP:" : "DNS:") + name;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(dir_ + "/" + file + ".ext") << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" << alternatives
                                              << "\n";
    bool made = run("req -newkey rsa:2048 -nodes -keyout " + file + ".key -out " + file + ".csr -subj '/CN=" + names.front() + "'") &&
                run("x509 -req -in " + file + ".csr -CA pki-root.pem -CAkey pki-root.key -CAcreateserial -days 2 -extfile " + file +
                    ".ext -out " + file + ".pem");
    if (!made) return {};
    return {dir_ + "/" + file + ".pem", dir_ + "/" + file + ".key"};
}

bool TestPki::run(const std::string& arguments) const {
    return std::system(("cd '" + dir_ + "' && openssl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace vorn::test
