#include "url/UrlOpener.h"
#include "url/CurlLibrary.h"
#include "url/UrlOpenerForTests.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace net {
namespace {

std::mutex s_settingsMutex;
Timeouts s_timeouts;         // guarded by s_settingsMutex
std::string s_strTestCaFile; // guarded by s_settingsMutex; empty: the system's store

// The schemes libcurl is allowed; file URLs are read as local files before libcurl is asked
// (fileUrlPath), and redirects may not lead to a local file, so that a remote server cannot
// make the player read the user's own files.
constexpr const char* kProtocols = "http,https,ftp,gopher";
constexpr const char* kRedirectProtocols = "http,https,ftp,gopher";
// A resource asked for over https arrives over https or not at all: a redirect to http, ftp
// or gopher would hand the rest of the exchange to plain text, where anyone on the way could
// swap the face, although the user asked for a verified connection.
constexpr const char* kRedirectProtocolsFromHttps = "https";

// A transfer slower than 1 byte per second for lowSpeedSeconds counts as stalled.
constexpr long kLowSpeedBytesPerSecond = 1;
// The longest the transfer waits on its sockets before it looks at the cancel flag again.
constexpr int kCancelPollMs = 50;

struct CurlDeleter {
    void operator()(CURL* pCurl) const { curlLibrary(nullptr)->easy_cleanup(pCurl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct MultiDeleter {
    void operator()(CURLM* pMulti) const { curlLibrary(nullptr)->multi_cleanup(pMulti); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// Where the write callback puts the bytes: the caller's block, up to its limit.
struct Sink {
    uint8_t* pBlock = nullptr;
    size_t nMax = 0;
    size_t nBytes = 0;  // 0 <= nBytes <= nMax
    bool bFull = false; // nMax bytes arrived and the transfer was stopped on purpose
};

size_t writeToSink(char* pData, size_t size, size_t count, void* pUser) {
    Sink& sink = *static_cast<Sink*>(pUser);
    const size_t nOffered = size * count;
    const size_t nTaken = std::min(nOffered, sink.nMax - sink.nBytes);
    std::memcpy(sink.pBlock + sink.nBytes, pData, nTaken);
    sink.nBytes += nTaken;
    if (sink.nBytes < sink.nMax) {
        return nOffered;
    }
    // The block is full: any return other than nOffered makes libcurl abort the transfer,
    // so nothing beyond the limit is fetched. 0 also covers a chunk that fitted exactly.
    sink.bFull = true;
    return 0;
}

ReadResult failed(std::string error, bool opened = false, size_t nBytes = 0) {
    ReadResult result;
    result.opened = opened;
    result.nBytes = nBytes;
    result.error = std::move(error);
    return result;
}

ReadResult cancelled() {
    ReadResult result = failed("cancelled");
    result.cancelled = true;
    return result;
}

bool isCancelled(const std::atomic<bool>* pCancel) {
    return pCancel != nullptr && pCancel->load();
}

// Why a local file could not be opened, in the words a user expects.
std::string openError(int nError) {
    switch (nError) {
    case ENOENT:
    case ENOTDIR:
        return "No such file";
    case EACCES:
    case EPERM:
        return "Permission denied";
    default:
        return std::strerror(nError);
    }
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd = -1; // owned; -1 when the open failed
};

struct UrlDeleter {
    void operator()(CURLU* pUrl) const { curlLibrary(nullptr)->url_cleanup(pUrl); }
};

// A location with the file scheme names a local file. Such a location is read the way a
// local path is (readFileStart: regular files only, never waiting on a writer), not through
// libcurl's file reader, which would block for ever on a named pipe. Returns false when the
// location has another scheme; otherwise true, with the decoded path in *pPath, or an empty
// path and the reason in *pError when the location does not name a file on this machine.
bool fileUrlPath(const std::string& location, std::string* pPath, std::string* pError) {
    const size_t colon = location.find(':');
    if (colon != 4) {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (std::tolower(static_cast<unsigned char>(location[i])) != "file"[i]) {
            return false;
        }
    }
    pPath->clear();
    const CurlLibrary* pCurl = curlLibrary(pError);
    if (pCurl == nullptr) {
        return true;
    }
    std::unique_ptr<CURLU, UrlDeleter> pUrl(pCurl->url());
    if (!pUrl) {
        *pError = "cannot set up the network library";
        return true;
    }
    // The parser accepts file:/path, file:///path and file://localhost/path only.
    CURLUcode code = pCurl->url_set(pUrl.get(), CURLUPART_URL, location.c_str(), 0);
    char* pDecoded = nullptr;
    if (code == CURLUE_OK) {
        code = pCurl->url_get(pUrl.get(), CURLUPART_PATH, &pDecoded, CURLU_URLDECODE);
    }
    if (code != CURLUE_OK) {
        *pError = pCurl->url_strerror(code);
        return true;
    }
    *pPath = pDecoded;
    pCurl->free(pDecoded);
    if (pPath->empty()) {
        *pError = "no file named";
    }
    return true;
}

// The scheme of a location that hasUrlScheme() accepted, in lower case.
std::string schemeOf(const std::string& location) {
    std::string scheme = location.substr(0, location.find(':'));
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// Runs the transfer on a multi handle, so that the cancel flag is looked at between waits on
// the sockets; the transfer's result, or nothing when it was cancelled.
std::optional<CURLcode> perform(const CurlLibrary& l, CURL* pCurl,
                                const std::atomic<bool>* pCancel) {
    MultiHandle pMulti(l.multi_init());
    if (!pMulti || l.multi_add_handle(pMulti.get(), pCurl) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    std::optional<CURLcode> result;
    while (!isCancelled(pCancel)) {
        int nRunning = 0;
        if (l.multi_perform(pMulti.get(), &nRunning) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (nRunning == 0) {
            int nQueued = 0;
            result = CURLE_FAILED_INIT;
            while (const CURLMsg* pMessage = l.multi_info_read(pMulti.get(), &nQueued)) {
                if (pMessage->msg == CURLMSG_DONE) {
                    result = pMessage->data.result;
                }
            }
            break;
        }
        if (l.multi_poll(pMulti.get(), nullptr, 0, kCancelPollMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // Taking the handle out stops a transfer still under way.
    l.multi_remove_handle(pMulti.get(), pCurl);
    return result;
}

// The usual wording of the HTTP error statuses a user meets.
const char* httpStatusText(long nStatus) {
    switch (nStatus) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 410:
        return "Gone";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return nullptr;
    }
}

// Why a transfer failed, for the user: what happened in plain words, with libcurl's own text
// only where it says more than a code can.
std::string transferError(const CurlLibrary& l, CURL* pCurl, CURLcode code, const char* pErrorText,
                          const Timeouts& timeouts, size_t nBytes, bool bHttps) {
    const std::string detail = pErrorText[0] != '\0' ? pErrorText : l.easy_strerror(code);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t nConnectMicroseconds = 0;
        l.easy_getinfo(pCurl, CURLINFO_CONNECT_TIME_T, &nConnectMicroseconds);
        if (nConnectMicroseconds == 0) {
            return "could not reach the server within " + std::to_string(timeouts.connectSeconds) +
                   " s";
        }
        if (nBytes > 0) {
            return "the transfer stalled: nothing arrived for " +
                   std::to_string(timeouts.lowSpeedSeconds) + " s";
        }
        return "the server did not answer within " + std::to_string(timeouts.lowSpeedSeconds) +
               " s";
    }
    case CURLE_HTTP_RETURNED_ERROR: {
        long nStatus = 0;
        l.easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &nStatus);
        const char* pText = httpStatusText(nStatus);
        return "the server answered " + std::to_string(nStatus) +
               (pText != nullptr ? std::string(" ") + pText : std::string());
    }
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return "No such file on the server";
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
        return "the server refused access to it";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "no server of that name was found (" + detail + ")";
    case CURLE_COULDNT_CONNECT:
        return "could not connect to the server (" + detail + ")";
    case CURLE_TOO_MANY_REDIRECTS:
        return "too many redirects (more than " + std::to_string(timeouts.maxRedirects) + ")";
    case CURLE_GOT_NOTHING:
        return "the server closed the connection without an answer";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
        return "the transfer broke off (" + detail + ")";
    case CURLE_PEER_FAILED_VERIFICATION:
        return "the server's certificate could not be verified (" + detail + ")";
    case CURLE_URL_MALFORMAT:
        return "not a valid URL";
    case CURLE_UNSUPPORTED_PROTOCOL: {
        long nRedirects = 0;
        char* pLastUrl = nullptr;
        if (l.easy_getinfo(pCurl, CURLINFO_REDIRECT_COUNT, &nRedirects) == CURLE_OK &&
            nRedirects > 0 &&
            l.easy_getinfo(pCurl, CURLINFO_EFFECTIVE_URL, &pLastUrl) == CURLE_OK &&
            pLastUrl != nullptr) {
            // libcurl's own text blames the library; the refusal is the redirect rule's.
            const std::string target = pLastUrl;
            const char* pRule = schemeOf(target) == "file"
                                    ? "a redirect may not lead to a local file"
                                : bHttps ? "from https a redirect may lead only to https"
                                         : "a redirect may lead only to http, https, ftp or gopher";
            return "refused a redirect to " + target + " (" + pRule + ")";
        }
        return "the player reads only http, https, ftp, gopher and file locations";
    }
    default:
        return detail;
    }
}

} // namespace

Timeouts setTimeouts(const Timeouts& timeouts) {
    std::lock_guard lock(s_settingsMutex);
    const Timeouts previous = s_timeouts;
    s_timeouts = timeouts;
    return previous;
}

Timeouts currentTimeouts() {
    std::lock_guard lock(s_settingsMutex);
    return s_timeouts;
}

std::string trustOnlyCertificatesForTests(const std::string& strCaFile) {
    std::lock_guard lock(s_settingsMutex);
    std::string strPrevious = std::move(s_strTestCaFile);
    s_strTestCaFile = strCaFile;
    return strPrevious;
}

bool hasUrlScheme(const std::string& location) {
    if (location.empty() || !std::isalpha(static_cast<unsigned char>(location[0]))) {
        return false;
    }
    for (size_t i = 1; i < location.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(location[i]);
        if (c == ':') {
            return true;
        }
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

ReadResult readFileStart(const std::string& path, uint8_t* pBlock, size_t nMax,
                         const std::atomic<bool>* pCancel) {
    assert(pBlock != nullptr && nMax > 0);
    if (path.empty()) {
        return failed("no file named");
    }
    // O_NONBLOCK: opening a named pipe with no writer must not hang the caller; a regular
    // file ignores the flag.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return failed(openError(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return failed(openError(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return failed("it is a folder, not a file");
    }
    if (!S_ISREG(info.st_mode)) {
        return failed("not a regular file");
    }
    // One logical read: the system may hand the bytes over in pieces.
    size_t nBytes = 0;
    while (nBytes < nMax) {
        if (isCancelled(pCancel)) {
            return cancelled();
        }
        const ssize_t nRead = ::read(file.get(), pBlock + nBytes, nMax - nBytes);
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead < 0) {
            return failed(std::string("read failed: ") + std::strerror(errno), true, nBytes);
        }
        if (nRead == 0) {
            break;
        }
        nBytes += static_cast<size_t>(nRead);
    }
    ReadResult result;
    result.ok = true;
    result.opened = true;
    result.nBytes = nBytes;
    return result;
}

ReadResult readUrlStart(const std::string& location, uint8_t* pBlock, size_t nMax,
                        const std::atomic<bool>* pCancel) {
    assert(pBlock != nullptr && nMax > 0);
    if (!hasUrlScheme(location)) {
        return readFileStart(location, pBlock, nMax, pCancel);
    }
    std::string path;
    std::string pathError;
    if (fileUrlPath(location, &path, &pathError)) {
        return path.empty() ? failed(pathError) : readFileStart(path, pBlock, nMax, pCancel);
    }
    std::string loadError;
    const CurlLibrary* pLibrary = curlLibrary(&loadError);
    if (pLibrary == nullptr) {
        return failed(loadError);
    }
    const CurlLibrary& l = *pLibrary;
    CurlHandle pCurl(l.easy_init());
    if (!pCurl) {
        return failed("cannot set up the network library");
    }
    const Timeouts timeouts = currentTimeouts();
    std::string strTestCaFile;
    {
        std::lock_guard lock(s_settingsMutex);
        strTestCaFile = s_strTestCaFile;
    }
    const bool bHttps = schemeOf(location) == "https";
    Sink sink;
    sink.pBlock = pBlock;
    sink.nMax = nMax;
    char errorText[CURL_ERROR_SIZE] = {};

    CURL* c = pCurl.get();
    const CURLcode setup[] = {
        l.easy_setopt(c, CURLOPT_URL, location.c_str()),
        l.easy_setopt(c, CURLOPT_PROTOCOLS_STR, kProtocols),
        l.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                      bHttps ? kRedirectProtocolsFromHttps : kRedirectProtocols),
        l.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L),
        l.easy_setopt(c, CURLOPT_MAXREDIRS, timeouts.maxRedirects),
        l.easy_setopt(c, CURLOPT_FAILONERROR, 1L), // HTTP 400 and above: a failed open
        l.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds),
        l.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond),
        l.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeouts.lowSpeedSeconds),
        l.easy_setopt(c, CURLOPT_NOSIGNAL, 1L), // no SIGALRM: safe on any thread
        l.easy_setopt(c, CURLOPT_WRITEFUNCTION, writeToSink),
        l.easy_setopt(c, CURLOPT_WRITEDATA, &sink),
        l.easy_setopt(c, CURLOPT_ERRORBUFFER, errorText),
        // The server's certificate must chain to a trusted authority and name the host; both
        // are libcurl's defaults, set here so that no other setting can turn them off.
        l.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L),
        l.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L),
    };
    for (const CURLcode code : setup) {
        if (code != CURLE_OK) {
            return failed(std::string("cannot set up the transfer: ") + l.easy_strerror(code));
        }
    }
    if (!strTestCaFile.empty()) {
        // A test's own certificate in place of the system's store, not beside it: only the
        // test's server is trusted, and the checks above stay on.
        const CURLcode trust[] = {
            l.easy_setopt(c, CURLOPT_CAINFO, strTestCaFile.c_str()),
            l.easy_setopt(c, CURLOPT_CAPATH, nullptr),
        };
        for (const CURLcode code : trust) {
            if (code != CURLE_OK) {
                return failed(std::string("cannot set up the transfer: ") + l.easy_strerror(code));
            }
        }
    }

    const std::optional<CURLcode> code = perform(l, c, pCancel);
    if (!code) {
        return cancelled();
    }
    if (*code == CURLE_OK || (*code == CURLE_WRITE_ERROR && sink.bFull)) {
        ReadResult result;
        result.ok = true;
        result.opened = true;
        result.nBytes = sink.nBytes;
        return result;
    }
    // Bytes that arrived before a transfer broke off are not a file.
    return failed(transferError(l, c, *code, errorText, timeouts, sink.nBytes, bHttps),
                  sink.nBytes > 0, sink.nBytes);
}

} // namespace net
