#pragma once
// A certificate made for one test run: a fresh key and a self-signed certificate whose only
// name is the address 127.0.0.1, valid for a day, made by the openssl command. No system
// trusts it; a test trusts it on purpose.

#include <string>

// A certificate and its private key, PEM files.
struct TlsIdentity {
    std::string strCertFile;
    std::string strKeyFile;
};

// Writes folder/cert.pem and folder/key.pem. Returns false, with openssl's complaint in
// *pError, when they could not be made.
bool MakeThrowawayCertificate(const std::string& folder, TlsIdentity* pIdentity,
                              std::string* pError);
