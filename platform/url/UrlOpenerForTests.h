#pragma once
// A setting of the URL opener that only tests use: which certificates an https read trusts.
//
// A test serves https on 127.0.0.1 with a throwaway certificate it made; the opener refuses
// that server like any other it cannot verify, unless the test names the certificate here.
// This is a call in the test's own process, not an environment variable or an option: nothing
// a user sets, inherits from a shell or a launcher, or forgets in a profile can reach it, and
// neither the player nor the tool includes this header. Even when it is used, the opener still
// verifies the server's certificate and its host name; only the set of trusted authorities
// changes, and it becomes narrower: the named file replaces the system's store.

#include <string>

namespace net {

// Every following https read in this process trusts exactly the certificates in the PEM file
// strCaFile; an empty path goes back to the system's store. Returns the previous path. A file
// that cannot be read makes every https read fail.
std::string trustOnlyCertificatesForTests(const std::string& strCaFile);

} // namespace net
