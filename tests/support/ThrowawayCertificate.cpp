#include "ThrowawayCertificate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

bool MakeThrowawayCertificate(const std::string& folder, TlsIdentity* pIdentity,
                              std::string* pError) {
    const std::string certFile = folder + "/cert.pem";
    const std::string keyFile = folder + "/key.pem";
    const std::string errFile = folder + "/openssl-stderr.txt";
    // An elliptic-curve key: made in a moment, where an RSA key takes a noticeable while.
    const std::vector<std::string> args = {"openssl",
                                           "req",
                                           "-x509",
                                           "-newkey",
                                           "ec",
                                           "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1",
                                           "-nodes",
                                           "-keyout",
                                           keyFile,
                                           "-out",
                                           certFile,
                                           "-days",
                                           "1",
                                           "-subj",
                                           "/CN=127.0.0.1",
                                           "-addext",
                                           "subjectAltName=IP:127.0.0.1"};
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int nSpawn = ::posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0) {
        *pError = "cannot run openssl (is the openssl package installed?)";
        return false;
    }
    int nWait = 0;
    ::waitpid(pid, &nWait, 0);
    if (!WIFEXITED(nWait) || WEXITSTATUS(nWait) != 0) {
        std::ifstream err(errFile);
        std::stringstream text;
        text << err.rdbuf();
        *pError = "openssl failed: " + text.str();
        return false;
    }
    pIdentity->strCertFile = certFile;
    pIdentity->strKeyFile = keyFile;
    return true;
}
