#pragma once
// A throw-away certificate chain made with the openssl command at test time: a root, an
// intermediate it signs, and server certificates for 127.0.0.1 that the intermediate signs,
// each sealed in a PKCS#12 bundle the way the account service delivers them.
#include <cstdlib>
#include <fstream>
#include <string>

namespace vorn::test {

class TestCertificates {
public:
    // Makes the root and intermediate in dir; ok() tells whether the openssl command did.
    explicit TestCertificates(std::string dir) : dir_(std::move(dir)) {
        writeText("ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
        writeText("leaf.ext", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
        ok_ = run("req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 -subj /CN=VornTestRoot "
                  "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign") &&
              run("req -newkey rsa:2048 -nodes -keyout intermediate.key -out intermediate.csr -subj /CN=VornTestIntermediate") &&
              run("x509 -req -in intermediate.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -extfile ca.ext "
                  "-out intermediate.pem");
    }

    bool ok() const { return ok_; }
    std::string rootPath() const { return dir_ + "/root.pem"; }
    std::string intermediatePath() const { return dir_ + "/intermediate.pem"; }

    // A bundle holding a fresh server certificate valid for the given days, sealed with
    // password (with the old RC2/3DES algorithms when legacy); its path, empty on failure.
    std::string makeBundle(const std::string& name, int days, const std::string& password, bool legacy = false) const {
        const std::string leaf = name + "-leaf";
        bool made = run("req -newkey rsa:2048 -nodes -keyout " + leaf + ".key -out " + leaf + ".csr -subj /CN=127.0.0.1") &&
                    run("x509 -req -in " + leaf + ".csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -days " +
                        std::to_string(days) + " -extfile leaf.ext -out " + leaf + ".pem") &&
                    run(std::string("pkcs12 -export") + (legacy ? " -legacy" : "") + " -in " + leaf + ".pem -inkey " + leaf + ".key -out " +
                        name + ".p12 -passout pass:" + password);
        return made ? dir_ + "/" + name + ".p12" : "";
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    bool run(const std::string& arguments) const {
        return std::system(("cd '" + dir_ + "' && openssl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }
    void writeText(const std::string& name, const std::string& text) const { std::ofstream(dir_ + "/" + name) << text; }

    std::string dir_;
    bool ok_ = false;
};

}  // namespace vorn::test
