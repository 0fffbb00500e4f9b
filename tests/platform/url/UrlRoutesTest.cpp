// Loading a face over https, ftp and gopher, each from a real server on 127.0.0.1 that the
// fixtures start: a good face arrives whole, a long resource is cut at the read limit and its
// transfer stopped, a missing one is refused. Over https the server's certificate is one made
// for this run, refused until the test trusts it, and a redirect may not leave https.

#include "FaceBytes.h"
#include "FaceCheck.h"
#include "FaceLoader.h"
#include "FtpServer.h"
#include "GopherServer.h"
#include "HttpServer.h"
#include "TempDir.h"
#include "ThrowawayCertificate.h"
#include "sys/MessageBox.h"
#include "url/UrlOpenerForTests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kUntouched = 0xA5; // what the face buffer holds before each load
// The long resources: a good face followed by zeros up to this size. Far more than the
// sockets between client and server can hold, so a transfer that went on shows.
constexpr size_t kHugeBytes = 50u * 1024 * 1024;

std::vector<uint8_t> goodFace() {
    return MakeFaceBytes(SmallFaceSpec());
}

// The first kFaceReadLimit bytes of every long resource.
std::vector<uint8_t> hugeHead() {
    std::vector<uint8_t> head = goodFace();
    head.resize(kFaceReadLimit, 0);
    return head;
}

// One folder, a certificate made for the run and a server of each kind for the whole binary;
// torn down at the end even when tests fail.
class RoutesEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // Nothing of the tests' traffic may go through a proxy of the machine.
        ::setenv("no_proxy", "*", 1);
        ::setenv("NO_PROXY", "*", 1);
        s_pDir = std::make_unique<TempDir>();
        s_pDir->writeFile("good.mf", goodFace());
        // The FTP server serves files as they are: a sparse file, so 50 MB cost no disk.
        const std::string huge = s_pDir->writeFile("huge.mf", goodFace());
        std::filesystem::resize_file(huge, kHugeBytes);

        s_pCertDir = std::make_unique<TempDir>();
        if (!MakeThrowawayCertificate(s_pCertDir->path(), &s_identity, &s_error)) {
            return;
        }
        s_pHttps = std::make_unique<HttpServer>(s_pDir->path(), s_identity);
        s_pHttp = std::make_unique<HttpServer>(s_pDir->path());
        s_pFtp = std::make_unique<FtpServer>(s_pDir->path());
        s_pGopher = std::make_unique<GopherServer>(s_pDir->path());
        if (!s_pHttps->ok() || !s_pHttp->ok() || !s_pFtp->ok() || !s_pGopher->ok()) {
            s_error = "a test server did not start";
        }
    }
    void TearDown() override {
        s_pGopher.reset();
        s_pFtp.reset();
        s_pHttp.reset();
        s_pHttps.reset();
        s_pCertDir.reset();
        s_pDir.reset();
    }

    static inline std::unique_ptr<TempDir> s_pDir;
    static inline std::unique_ptr<TempDir> s_pCertDir;
    static inline TlsIdentity s_identity;
    static inline std::unique_ptr<HttpServer> s_pHttps;
    static inline std::unique_ptr<HttpServer> s_pHttp; // the plain one, a redirect's target
    static inline std::unique_ptr<FtpServer> s_pFtp;
    static inline std::unique_ptr<GopherServer> s_pGopher;
    static inline std::string s_error; // why the services are not there
};

testing::Environment* const s_pEnvironment =
    testing::AddGlobalTestEnvironment(new RoutesEnvironment);

using Env = RoutesEnvironment;

// Loads into a face buffer of its own, collects the messages shown, and trusts the run's
// certificate for https.
class RouteTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::s_error.empty()) << Env::s_error;
        m_previousSink =
            sys::setMessageSink([this](const std::string& text) { m_messages.push_back(text); });
        m_strPreviousTrust = net::trustOnlyCertificatesForTests(Env::s_identity.strCertFile);
        m_buffer.assign(kFaceBufferBytes, kUntouched);
    }
    void TearDown() override {
        net::trustOnlyCertificatesForTests(m_strPreviousTrust);
        sys::setMessageSink(m_previousSink);
    }

    FaceLoadResult load(const std::string& location) {
        m_buffer.assign(kFaceBufferBytes, kUntouched);
        return LoadFaceLocation(location, m_buffer.data());
    }

    // The buffer starts with `file` and still holds its earlier contents after it.
    void expectBufferStartsWith(const std::vector<uint8_t>& file) {
        ASSERT_LE(file.size(), kFaceBufferBytes);
        std::vector<uint8_t> expected(kFaceBufferBytes, kUntouched);
        std::copy(file.begin(), file.end(), expected.begin());
        EXPECT_EQ(m_buffer, expected);
    }

    void expectRefusedUntouched(const FaceLoadResult& result, const std::string& location) {
        EXPECT_FALSE(result.accepted) << location;
        EXPECT_FALSE(result.reason.empty()) << location;
        EXPECT_EQ(m_buffer, std::vector<uint8_t>(kFaceBufferBytes, kUntouched))
            << location << ": a refused load changed the face buffer";
    }

    std::vector<uint8_t> m_buffer; // the face buffer, kFaceBufferBytes bytes
    std::vector<std::string> m_messages;
    sys::MessageSink m_previousSink;
    std::string m_strPreviousTrust;
};

// One route: its server and where it keeps each kind of resource.
struct Route {
    const char* name;
    std::function<ServerProcess&()> server;
    std::function<std::string(const std::string& path)> url; // path starts with '/'
    const char* goodPath;
    const char* hugePath; // a good face followed by zeros to kHugeBytes
    const char* missingPath;
    // Whether a missing resource still opens: a gopher server has no error status and
    // answers with an error menu in place of the item.
    bool bMissingOpens;
};

void PrintTo(const Route& route, std::ostream* os) {
    *os << route.name;
}

const Route kRoutes[] = {
    {"Https", []() -> ServerProcess& { return *Env::s_pHttps; },
     [](const std::string& path) { return Env::s_pHttps->url(path); }, "/files/good.mf",
     "/huge/good.mf", "/files/missing.mf", false},
    {"Ftp", []() -> ServerProcess& { return *Env::s_pFtp; },
     [](const std::string& path) { return Env::s_pFtp->url(path); }, "/good.mf", "/huge.mf",
     "/missing.mf", false},
    {"Gopher", []() -> ServerProcess& { return *Env::s_pGopher; },
     [](const std::string& path) { return Env::s_pGopher->url(path); }, "/files/good.mf",
     "/huge/good.mf", "/files/missing.mf", true},
};

class EachRoute : public RouteTest, public testing::WithParamInterface<Route> {};

TEST_P(EachRoute, LoadsAGoodFace) {
    const std::string location = GetParam().url(GetParam().goodPath);
    const FaceLoadResult result = load(location);
    ASSERT_TRUE(result.accepted) << location << ": " << result.reason;
    EXPECT_EQ(result.nBytesRead, goodFace().size());
    expectBufferStartsWith(goodFace());
    EXPECT_TRUE(m_messages.empty());
}

TEST_P(EachRoute, CutsALongResourceAtTheLimitAndStopsItsTransfer) {
    const Route& route = GetParam();
    const std::string location = route.url(route.hugePath);
    const FaceLoadResult result = load(location);
    ASSERT_TRUE(result.accepted) << location << ": " << result.reason;
    EXPECT_EQ(result.nBytesRead, kFaceReadLimit);
    expectBufferStartsWith(hugeHead());

    // The server counts what it handed to its socket before the client went away (the
    // pieces it wrote whole); what the client never read stays in the two sockets' buffers,
    // a few MB at most.
    const std::optional<size_t> nSent =
        route.server().awaitBytesSent(route.hugePath, std::chrono::seconds(30));
    ASSERT_TRUE(nSent) << "the server did not report the end of the transfer";
    EXPECT_LT(*nSent, kHugeBytes / 5) << "the client did not stop the transfer";
}

TEST_P(EachRoute, RefusesAMissingResource) {
    const std::string location = GetParam().url(GetParam().missingPath);
    const FaceLoadResult result = load(location);
    expectRefusedUntouched(result, location);
    EXPECT_EQ(result.opened, GetParam().bMissingOpens) << result.reason;
    EXPECT_TRUE(m_messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Routes, EachRoute, testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// The certificate made for the run is refused like any other the system does not trust;
// trusting it for tests does not switch off the check of the host's name, and a trust file
// that cannot be read trusts nothing.
TEST_F(RouteTest, HttpsTrustsOnlyWhatItIsTold) {
    const std::string good = Env::s_pHttps->url("/files/good.mf");
    const std::string byName =
        "https://localhost:" + std::to_string(Env::s_pHttps->port()) + "/files/good.mf";
    struct Case {
        const char* name;
        std::string trust; // "" for the system's store
        std::string location;
        bool accepted;
    };
    const Case cases[] = {
        {"system store", "", good, false},
        {"run's certificate", Env::s_identity.strCertFile, good, true},
        {"run's certificate, other host name", Env::s_identity.strCertFile, byName, false},
        {"unreadable trust file", Env::s_pCertDir->path() + "/missing.pem", good, false},
        // The key is no certificate: trusting it trusts nothing.
        {"not a certificate", Env::s_identity.strKeyFile, good, false},
    };
    for (const Case& c : cases) {
        net::trustOnlyCertificatesForTests(c.trust);
        const FaceLoadResult result = load(c.location);
        if (c.accepted) {
            EXPECT_TRUE(result.accepted) << c.name << ": " << result.reason;
            expectBufferStartsWith(goodFace());
        } else {
            expectRefusedUntouched(result, c.name);
            EXPECT_FALSE(result.opened) << c.name;
        }
    }
    EXPECT_TRUE(m_messages.empty());
}

// Every target below holds a good face, so only the redirect rule can refuse it: from https a
// redirect stays on https; a redirect never reaches a local file.
TEST_F(RouteTest, HttpsRedirectsStayOnHttps) {
    const auto https = [](const std::string& path) { return Env::s_pHttps->url(path); };
    const auto http = [](const std::string& path) { return Env::s_pHttp->url(path); };
    const std::string toHttps = "/redirect-to?" + https("/files/good.mf");
    struct Case {
        const char* name;
        std::string location; // a URL that redirects
        bool accepted;
    };
    const Case cases[] = {
        {"https to https", https(toHttps), true},
        {"https to http", https("/redirect-to?" + http("/files/good.mf")), false},
        {"HTTPS to http", "HTTPS" + https("/redirect-to?" + http("/files/good.mf")).substr(5),
         false},
        {"https to ftp", https("/redirect-to?" + Env::s_pFtp->url("/good.mf")), false},
        {"https to gopher", https("/redirect-to?" + Env::s_pGopher->url("/files/good.mf")), false},
        {"https to file", https("/redirect-to?file://" + Env::s_pDir->path() + "/good.mf"), false},
        {"http to https", http(toHttps), true},
    };
    for (const Case& c : cases) {
        const FaceLoadResult result = load(c.location);
        if (c.accepted) {
            EXPECT_TRUE(result.accepted) << c.name << ": " << result.reason;
            expectBufferStartsWith(goodFace());
        } else {
            expectRefusedUntouched(result, c.name);
            EXPECT_FALSE(result.opened) << c.name;
            EXPECT_NE(result.reason.find("refused a redirect"), std::string::npos)
                << c.name << ": " << result.reason;
        }
    }
    EXPECT_TRUE(m_messages.empty());
}

} // namespace
