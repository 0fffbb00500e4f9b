#include "FaceLoader.h"

#include "FaceCheck.h"
#include "url/UrlOpener.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <new>

namespace {

FaceLoadResult refused(bool bOpened, size_t nBytesRead, std::string reason) {
    FaceLoadResult result;
    result.opened = bOpened;
    result.nBytesRead = nBytesRead;
    result.reason = std::move(reason);
    return result;
}

FaceLoadResult loadFaceLocation(const std::string& strLocation, uint8_t* pFaceBuffer,
                                std::vector<uint8_t>* pBytesRead,
                                const std::atomic<bool>* pCancel) {
    const std::string strOwnLocation = strLocation;

    // A fresh block for each read; the face buffer is written only once the file passed.
    std::unique_ptr<uint8_t[]> pBlock(new (std::nothrow) uint8_t[kFaceBufferBytes]);
    if (!pBlock) {
        return refused(false, 0, "out of memory");
    }

    // No space: the URL route (a URL, or a local path without a scheme). A space: a local file.
    const bool bUrlRoute = strOwnLocation.find(' ') == std::string::npos;
    const net::ReadResult read =
        bUrlRoute ? net::readUrlStart(strOwnLocation, pBlock.get(), kFaceReadLimit, pCancel)
                  : net::readFileStart(strOwnLocation, pBlock.get(), kFaceReadLimit, pCancel);
    if (!read.ok) {
        FaceLoadResult result = refused(false, read.nBytes, read.error);
        result.cancelled = read.cancelled;
        return result;
    }
    const size_t n = read.nBytes;
    if (pBytesRead != nullptr) {
        pBytesRead->assign(pBlock.get(), pBlock.get() + n);
    }

    const FaceCheckResult check = CheckFaceBytes(pBlock.get(), n);
    if (!check.accepted) {
        FaceLoadResult result = refused(true, n, check.reason);
        result.refusal = check.refusal;
        return result;
    }

    std::memcpy(pFaceBuffer, pBlock.get(), n);
    FaceLoadResult result;
    result.accepted = true;
    result.opened = true;
    result.nBytesRead = n;
    return result;
}

} // namespace

FaceLoadResult LoadFaceLocation(const std::string& strLocation, uint8_t* pFaceBuffer,
                                std::vector<uint8_t>* pBytesRead,
                                const std::atomic<bool>* pCancel) {
    assert(pFaceBuffer != nullptr);
    // Nothing escapes: an allocation failure is a failed load, and the face buffer has not
    // been written on any path that can throw.
    try {
        return loadFaceLocation(strLocation, pFaceBuffer, pBytesRead, pCancel);
    } catch (const std::exception& error) {
        return refused(false, 0, error.what());
    } catch (...) {
        return refused(false, 0, "unexpected failure");
    }
}
