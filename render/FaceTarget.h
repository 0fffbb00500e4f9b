#pragma once
// Another picture of the face drawn at every frame beside the face view's own: the face
// window, or an offscreen picture for a camera. A target has its own size and background;
// the view that shows the face gives it a device, a camera and a viewport over its one scene
// (CFaceViewCore::AttachTarget), so that one animation and one level meter are drawn once for
// each target, and the face is framed so that the sway never carries it past the edge.
//
// The frames arrive through rm::WindowTarget::presentFrame at targetWidth() x targetHeight()
// pixels, 0xAARRGGBB with the background's alpha where the face is not; after the first, as
// rm::WindowTarget::presentChange with the rectangle that changed.

#include "engine/RetainedMode.h"

class CFaceTarget : public rm::WindowTarget {
public:
    // The colour behind the face, 0xAARRGGBB: alpha 0 leaves it transparent.
    virtual rm::Color TargetBackground() const = 0;
    // Sharp (the view's look) or smooth (antialiased edges, blended texels).
    virtual rm::DrawStyle TargetDrawStyle() const { return rm::DrawStyle::Sharp; }
};
