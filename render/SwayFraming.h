#pragma once
// Framing for videos: the orthographic field and the view's centre that keep the whole head
// in the picture over everything the animation does to it. The player frames the rest pose
// (a field of 0.5 about the origin), and its sway turns the head up to half a radian each
// way, which carries the chin or the crown past the edge of a picture shaped otherwise than
// the player's view. Here the head's extent is taken over the sway's whole range and every
// morph target at every weight the animation applies, and the picture is fitted around it.

#include <cstdint>

class CFaceModel;

struct SwayFraming {
    float fField = 0.5f;   // half the smaller side of the picture, in view units
    float fCentreX = 0.0f; // view units: where the picture's centre looks
    float fCentreY = 0.0f;
};

// The head's extent in view units, x right and y up, as the camera sees it.
struct ViewExtent {
    float fLeft = 0;
    float fRight = 0;
    float fBottom = 0;
    float fTop = 0;
};

// The extent of the parsed model (morph targets already in mesh numbering, as after the
// view's set-up) over every sway pose and every blend the animation can show.
ViewExtent ExtentOverSway(const CFaceModel& model);

// The framing that shows `extent` whole and centred in a picture of nWidth x nHeight pixels,
// with a margin of a few pixels (and a little more on large pictures) on the binding sides.
SwayFraming FrameExtent(const ViewExtent& extent, int nWidth, int nHeight);
