// The output side of the engine: clippers, devices, window devices, viewports, and the
// device search.

#include "engine/EngineObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace rm {

Result ClipperImpl::SetHWnd(uint32_t flags, WindowTarget* window) {
    if (faultActive(Fault::ClipperSetHWnd)) {
        return kFail;
    }
    if (window != m_window) {
        for (DeviceImpl* device : m_devices) {
            device->keepPicture();
        }
        m_window = window;
        ++m_binding;
    }
    return kOk;
}

DeviceImpl::DeviceImpl(RetainedModeImpl* owner, ClipperImpl* clipper, ColorModel model, int width,
                       int height)
    : m_owner(owner), m_clipper(clipper), m_colorModel(model), m_width(width), m_height(height),
      m_color(size_t(width) * size_t(height), 0xFF000000) {
    m_clipper->addDevice(this);
}

DeviceImpl::~DeviceImpl() {
    m_clipper->removeDevice(this);
    m_owner->removeDevice(this);
}

Result DeviceImpl::SetDrawStyle(DrawStyle style) {
    if (style != DrawStyle::Sharp && style != DrawStyle::Smooth) {
        return kFail;
    }
    m_drawStyle = style;
    return kOk;
}

Result DeviceImpl::SetQuality(uint32_t quality) {
    // Every quality is drawn as solid, flat-shaded faces.
    m_quality = quality;
    return kOk;
}

Result DeviceImpl::SetTextureQuality(uint32_t quality) {
    // Every texture quality is drawn with the nearest texel.
    m_textureQuality = quality;
    return kOk;
}

Result DeviceImpl::SetShades(uint32_t shades) {
    if (shades < 1 || shades > 256) {
        return kFail;
    }
    m_shades = shades;
    return kOk;
}

Result DeviceImpl::SetDither(int dither) {
    // With no lights every face is at full intensity, the top shade, which a dither leaves
    // as it is; the setting is kept for what the device reports.
    m_dither = dither != 0;
    return kOk;
}

Result DeviceImpl::QueryWinDevice(WinDevice** winDevice) {
    if (faultActive(Fault::QueryWinDevice) || !winDevice) {
        return kFail;
    }
    *winDevice = new WinDeviceImpl(this);
    return kOk;
}

Result DeviceImpl::Render() {
    // A window callback may release this device: keep it alive meanwhile.
    Ref<DeviceImpl> self(this);
    render();
    return kOk;
}

void DeviceImpl::removeViewport(ViewportImpl* viewport) {
    std::erase(m_viewports, viewport);
}

void DeviceImpl::render() {
    // A viewport's window callback may release objects: keep each viewport alive meanwhile.
    std::vector<Ref<ViewportImpl>> viewports(m_viewports.begin(), m_viewports.end());
    m_drawList.clear(m_drawStyle == DrawStyle::Smooth);
    for (auto& viewport : viewports) {
        viewport->render(m_drawList);
    }
    uint32_t* const color = picture();
    const PixelRect changed = changedArea();
    drawBands(m_drawList, color, m_width, m_height, m_bandDepth, changed, &m_rowSpans);
    present(&changed);
}

uint32_t* DeviceImpl::picture() {
    const size_t pixels = size_t(m_width) * size_t(m_height);
    WindowTarget* window = m_clipper->window();
    uint32_t* color = window ? window->frameMemory(m_width, m_height) : nullptr;
    if (color) {
        // The frame goes straight into the window's memory, which saves copying it there
        // (the copy took about a tenth of the player's time with a 512 x 512 face window);
        // the device's own picture is let go meanwhile.
        std::vector<uint32_t>().swap(m_color);
    } else {
        if (m_color.size() != pixels) {
            m_color.assign(pixels, 0xFF000000);
        }
        color = m_color.data();
    }
    if (color != m_picture) {
        // Not the last frame's picture: it starts black, as the device's own does, and the
        // frame is drawn whole over it.
        if (color != m_color.data()) {
            std::fill(color, color + pixels, 0xFF000000);
        }
        m_bDrawnBefore = false;
        m_rowSpans.valid = false;
    }
    m_picture = color;
    return color;
}

void DeviceImpl::keepPicture() {
    if (m_picture && m_picture != m_color.data()) {
        m_color.assign(m_picture, m_picture + size_t(m_width) * size_t(m_height));
        m_picture = m_color.data();
    }
}

PixelRect DeviceImpl::changedArea() {
    const PixelRect whole{0, 0, m_width, m_height};
    PixelRect drawn = m_drawList.drawnBox();
    if (!drawn.empty()) {
        // A pixel's margin round the triangles' boxes, which hold every pixel they touch
        // already: a guard, cheap beside the area.
        drawn = {std::max(0, drawn.x0 - kChangeMargin), std::max(0, drawn.y0 - kChangeMargin),
                 std::min(m_width, drawn.x1 + kChangeMargin),
                 std::min(m_height, drawn.y1 + kChangeMargin)};
    }
    // A pixel outside the triangles' boxes of this frame and of the last shows the background
    // of the last pass over it in both: it changes only when the passes' rectangles, their
    // backgrounds or the way of drawing change, and then the whole frame is drawn.
    const std::vector<DrawPass>& passes = m_drawList.passes();
    bool bSamePasses = m_bDrawnBefore && m_bLastSmooth == m_drawList.smooth() &&
                       m_lastPasses.size() == passes.size();
    for (size_t i = 0; bSamePasses && i < passes.size(); ++i) {
        const PixelRect& a = passes[i].rect;
        const PixelRect& b = m_lastPasses[i].rect;
        bSamePasses = a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 &&
                      passes[i].background == m_lastPasses[i].background;
    }
    PixelRect changed = whole;
    if (bSamePasses) {
        changed = drawn;
        if (changed.empty()) {
            changed = m_lastDrawn;
        } else if (!m_lastDrawn.empty()) {
            changed = {std::min(changed.x0, m_lastDrawn.x0), std::min(changed.y0, m_lastDrawn.y0),
                       std::max(changed.x1, m_lastDrawn.x1), std::max(changed.y1, m_lastDrawn.y1)};
        }
    }
    m_bDrawnBefore = true;
    m_bLastSmooth = m_drawList.smooth();
    m_lastPasses = passes;
    m_lastDrawn = drawn;
    return changed;
}

bool DeviceImpl::present(const PixelRect* changed) {
    WindowTarget* window = m_clipper->window();
    if (!window) {
        m_bPresented = false; // the next window gets the next frame whole
        return false;
    }
    const int stride = m_width * int(sizeof(uint32_t));
    const uint32_t* pixels = m_picture ? m_picture : m_color.data();
    // Only a target that had every frame since its binding can take a change alone.
    const bool bChange = changed && m_bPresented && m_presentedBinding == m_clipper->binding();
    if (m_rowSpans.valid) {
        window->presentFrameOver(pixels, m_width, m_height, stride, m_rowSpans.background,
                                 m_rowSpans.spans.data(), bChange ? changed : nullptr);
    } else if (bChange) {
        window->presentChange(pixels, m_width, m_height, stride, *changed);
    } else {
        window->presentFrame(pixels, m_width, m_height, stride);
    }
    m_bPresented = true;
    m_presentedBinding = m_clipper->binding();
    return true;
}

Result WinDeviceImpl::HandlePaint() {
    // A window that had the last frame is told that nothing changed: it shows what it has.
    const PixelRect nothing;
    if (faultActive(Fault::HandlePaint) || !m_device->present(&nothing)) {
        return kFail;
    }
    return kOk;
}

Result WinDeviceImpl::HandleActivate(uint32_t state) {
    // Nothing depends on activation: the device has no palette of its own to realise.
    return faultActive(Fault::HandleActivate) ? kFail : kOk;
}

ViewportImpl::ViewportImpl(DeviceImpl* device, FrameImpl* camera, PixelRect rect)
    : m_device(device), m_camera(camera), m_rect(rect) {
    m_device->addViewport(this);
}

ViewportImpl::~ViewportImpl() {
    m_device->removeViewport(this);
}

Result ViewportImpl::SetProjection(ProjectionType type) {
    if (type == ProjectionType::Orthographic) {
        m_type = type;
        return kOk;
    }
    if (type == ProjectionType::Perspective && m_front > 0) {
        m_type = type;
        return kOk;
    }
    return kFail; // unknown, or a perspective with nothing in front of the camera
}

Result ViewportImpl::SetBack(float back) {
    if (!std::isfinite(back) || !(back > m_front)) {
        return kFail;
    }
    m_back = back;
    return kOk;
}

Result ViewportImpl::SetFront(float front) {
    if (!std::isfinite(front) || !(front < m_back) ||
        (m_type == ProjectionType::Perspective && !(front > 0))) {
        return kFail;
    }
    m_front = front;
    return kOk;
}

Result ViewportImpl::SetField(float field) {
    if (!std::isfinite(field) || !(field > 0)) {
        return kFail;
    }
    m_field = field;
    return kOk;
}

Result ViewportImpl::SetBackground(Color color) {
    m_ownBackground = true;
    m_background = color;
    return kOk;
}

Projection ViewportImpl::projection() const {
    Projection p;
    p.perspective = m_type == ProjectionType::Perspective;
    const int w = m_rect.x1 - m_rect.x0;
    const int h = m_rect.y1 - m_rect.y0;
    // The field spans half the smaller side: pixels per view unit (orthographic), or per
    // unit of x/z, scaled by front because the field is measured at that distance.
    const float halfSide = float(std::min(w, h)) * 0.5f;
    p.scale = halfSide / m_field;
    if (p.perspective) {
        p.scale *= m_front;
    }
    p.centreX = float(m_rect.x0) + float(w) * 0.5f; // the view axis meets the rectangle's centre
    p.centreY = float(m_rect.y0) + float(h) * 0.5f;
    p.front = m_front;
    p.back = m_back;
    return p;
}

void ViewportImpl::render(DrawList& list) {
    FrameImpl* scene = m_camera->root();
    // The rectangle is cleared to the scene's background and the farthest depth first.
    list.beginPass(m_rect, m_ownBackground ? m_background : scene->GetSceneBackground());
    // World -> camera coordinates, then every frame from the root down.
    const rm::Transform view = inverse(m_camera->worldTransform());
    scene->draw(list, m_rect, projection(), view, rm::Transform{});
}

Result Direct3DImpl::FindDevice(const FindDeviceSearch* search, FindDeviceResult* result) {
    if (faultActive(Fault::FindDevice) || !search || !result) {
        return kFail;
    }
    ColorModel model = ColorModel::RGB; // the first device, when the model does not matter
    if (search->dwFlags & kFindByColorModel) {
        model = search->dcmColorModel;
        if (model != ColorModel::Mono && model != ColorModel::RGB) {
            return kFail;
        }
    }
    result->guid = model == ColorModel::Mono ? kMonoDeviceGuid : kRGBDeviceGuid;
    result->colorModel = model;
    return kOk;
}

Result DirectDrawImpl::QueryDirect3D(Direct3D** direct3D) {
    if (faultActive(Fault::QueryDirect3D) || !direct3D) {
        return kFail;
    }
    *direct3D = new Direct3DImpl;
    return kOk;
}

} // namespace rm
