#include "CameraFeed.h"

#include "FaceViewCore.h"

std::unique_ptr<CCameraFeed> CCameraFeed::Open(const camera::SourceOptions& options,
                                               std::string* pError) {
    std::unique_ptr<camera::VideoSource> pSource = camera::VideoSource::open(options, pError);
    if (!pSource) {
        return nullptr;
    }
    return std::unique_ptr<CCameraFeed>(new CCameraFeed(std::move(pSource)));
}

CCameraFeed::CCameraFeed(std::unique_ptr<camera::VideoSource> pSource)
    : m_pSource(std::move(pSource)) {}

void CCameraFeed::Follow(CFaceViewCore* pCore) {
    if (!pCore) {
        m_bAttached = false;
        return;
    }
    // Nothing is drawn while nobody reads the camera: a 1280 x 720 picture costs several
    // times what the player's own view does.
    const bool bDraw = pCore->HoldsObjects() && m_pSource->status().streaming;
    const bool bDrawn = pCore->HasTarget(*this);
    if (bDraw && !bDrawn) {
        pCore->AttachTarget(*this);
    } else if (!bDraw && bDrawn) {
        pCore->DetachTarget(*this);
    }
    m_bAttached = pCore->HasTarget(*this);
}

void CCameraFeed::presentFrame(const uint32_t* pixels, int width, int height, int stride) {
    m_pSource->publish(pixels, width, height, stride);
}

void CCameraFeed::presentChange(const uint32_t* pixels, int width, int height, int stride,
                                const rm::PixelRect& changed) {
    m_pSource->publishChange(pixels, width, height, stride,
                             {changed.x0, changed.y0, changed.x1, changed.y1});
}
