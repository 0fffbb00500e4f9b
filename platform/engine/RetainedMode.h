#pragma once
// The retained-mode 3D component: a scene of frames carrying meshes, a camera frame with a
// viewport onto a device, and a software rasterizer that draws it. No Qt, no display.
//
// Usage: create the retained-mode object (Direct3DRMCreate), a clipper bound to a window
// target (DirectDrawCreateClipper, Clipper::SetHWnd), a device from the clipper, a scene
// root frame, meshes from mesh builders, a camera frame and a viewport; then every
// Tick(1.0) renders every viewport and hands each finished frame to its clipper's target.
//
// Conventions: left-handed coordinates, x right, y up, a camera looks along its own +z.
// Faces whose vertices run clockwise as the camera sees them are front faces; back faces
// are not drawn. Results are 0 (kOk) for success and nonzero for failure, and a failing
// call changes nothing. Objects are reference counted: a creator receives one reference
// and gives it back with Release(); an object that holds another holds a reference on it.
// Every call the player tests for failure can be made to fail from a test (setFault).

#include <cstdint>

namespace rm {

using Result = int;
constexpr Result kOk = 0;
constexpr Result kFail = 1;

// 0xAARRGGBB.
using Color = uint32_t;
float ColorGetRed(Color color);   // 0.0 to 1.0
float ColorGetGreen(Color color); // 0.0 to 1.0
float ColorGetBlue(Color color);  // 0.0 to 1.0
Color CreateColorRGB(float red, float green, float blue);

struct Vector {
    float x = 0;
    float y = 0;
    float z = 0;
};

// One vertex of a mesh group: the unit of every vertex transfer between the face model and
// the mesh.
struct Vertex {
    Vector position;
    Vector normal;
    float tu = 0; // texture coordinates, 0..1 across the image; v = 0 is the image's top row
    float tv = 0;
    Color color = 0;
};

struct PaletteEntry {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t flags = 0;
};

// An 8-bit palette image. The pixel and palette memory stay the caller's and must outlive
// every texture made from the image.
struct Image {
    int width = 0;
    int height = 0;
    int aspectx = 0;
    int aspecty = 0;
    int depth = 0;          // bits per pixel; 8 is the only depth supported
    int rgb = 0;            // 0: palette-indexed
    int bytes_per_line = 0; // row stride in bytes; rows run from the top of the image
    void* buffer1 = nullptr;
    void* buffer2 = nullptr;
    uint32_t red_mask = 0;
    uint32_t green_mask = 0;
    uint32_t blue_mask = 0;
    uint32_t alpha_mask = 0;
    int palette_size = 0;
    PaletteEntry* palette = nullptr;
};

enum class CombineType { Replace, Before, After };
enum class ProjectionType { Perspective = 0, Orthographic = 1 };
enum class ColorModel : uint32_t { Mono = 1, RGB = 2 };

// Device quality: D3DRMRENDER_FLAT (solid fill, lights on, flat shading) is 136.
constexpr uint32_t kRenderFlat = 136;
// Texture quality: nearest texel.
constexpr uint32_t kTextureNearest = 0;

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

// The devices FindDevice reports, one per colour model. Both draw the texture's own colours;
// a mono device only differs in treating light as a single intensity.
inline constexpr Guid kMonoDeviceGuid{0x6d6d4d4f, 0x4e4f, 0x0001, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr Guid kRGBDeviceGuid{0x6d6d5247, 0x4220, 0x0002, {0, 0, 0, 0, 0, 0, 0, 2}};

// Search record of FindDevice (D3DFINDDEVICESEARCH): flags 1 selects by colour model.
struct FindDeviceSearch {
    uint32_t dwSize = 0;
    uint32_t dwFlags = 0;
    ColorModel dcmColorModel = ColorModel::Mono;
};
constexpr uint32_t kFindByColorModel = 1;

// Result record of FindDevice (D3DFINDDEVICERESULT).
struct FindDeviceResult {
    uint32_t dwSize = 0;
    Guid guid;
    ColorModel colorModel = ColorModel::Mono;
};

// A rectangle of pixels, end exclusive; empty when x0 >= x1 or y0 >= y1.
struct PixelRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Where a device's finished frames go: the binding of a clipper to a window.
// A frame is width x height pixels, 32 bits each, 0xAARRGGBB in native byte order
// (on little-endian machines the bytes are B, G, R, A; alpha is 0xFF), rows from the top,
// `stride` bytes from one row to the next. The pixels are valid only during the call.
class WindowTarget {
public:
    virtual ~WindowTarget() = default;
    virtual int targetWidth() const = 0;
    virtual int targetHeight() const = 0;
    virtual void presentFrame(const uint32_t* pixels, int width, int height, int stride) = 0;
    // A frame that differs from the one the same device handed this target last only inside
    // `changed` (which may be empty: nothing changed). The pixels are the whole frame all the
    // same, so a target that shows frames whole may ignore the rectangle, as this default
    // does; one that keeps a copy need only copy the rectangle. A device hands a target a
    // frame by presentFrame first, and again whenever the target missed one.
    virtual void presentChange(const uint32_t* pixels, int width, int height, int stride,
                               const PixelRect& changed) {
        (void)changed;
        presentFrame(pixels, width, height, stride);
    }
    // A frame whose background the device knows: every pixel of row y outside columns
    // [spans[2y], spans[2y + 1]) is `background` (none of it when the first is not below
    // the end); `changed` as presentChange's, or null when the frame comes whole. A target
    // that can skip plain background takes this one; by default it is presentChange or
    // presentFrame.
    virtual void presentFrameOver(const uint32_t* pixels, int width, int height, int stride,
                                  Color background, const int* spans, const PixelRect* changed) {
        (void)background;
        (void)spans;
        if (changed) {
            presentChange(pixels, width, height, stride, *changed);
        } else {
            presentFrame(pixels, width, height, stride);
        }
    }
    // Memory of the target's own that a device of width x height pixels may draw its frames
    // straight into, in place of its own picture and the copy that the target would make of
    // it: width x height pixels as a frame has them, rows width * 4 bytes apart. The frame is
    // then handed over with `pixels` at this memory, and nothing needs copying. The memory
    // must keep what was drawn there untouched until the next frame, since a device draws
    // only what changed, and until the target is unbound from the clipper (the device then
    // copies the last frame, for the next target); it is asked for at every frame, and an
    // address other than the last frame's tells the device that it holds nothing yet (the
    // frame is then drawn whole).
    // Null, as by default: the device draws into its own picture and hands over that.
    virtual uint32_t* frameMemory(int width, int height) {
        (void)width;
        (void)height;
        return nullptr;
    }
};

class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    unsigned long AddRef();
    unsigned long Release(); // deletes the object when the count reaches 0; returns the new count

protected:
    virtual ~Object() = default;

private:
    unsigned long m_refCount = 1;
};

class Texture;
class Mesh;
class Device;

class Frame : public Object {
public:
    virtual Result AddVisual(Mesh* mesh) = 0;
    // Takes `child` out of this frame's children (it becomes a root of its own, or goes if
    // nobody else holds it); fails for a frame that is not a child of this one.
    virtual Result DeleteChild(Frame* child) = 0;
    // Position of this frame's origin, given in the coordinates of `reference` (null: parent).
    virtual Result SetPosition(Frame* reference, float x, float y, float z) = 0;
    // Combines a rotation by `theta` radians about the axis (x, y, z) with the frame's
    // transform: Replace sets its rotation (the position stays), Before applies the rotation
    // before the current transform, After applies it after (to points already turned by the
    // current transform).
    virtual Result AddRotation(CombineType combine, float x, float y, float z, float theta) = 0;
    // The background of the scene this frame belongs to (its root's); opaque black by
    // default. The colour is kept as given, alpha included: a background with alpha 0 reaches
    // the window target transparent, so that the drawn pixels (opaque, but for the partly
    // covered ones of a smooth device) are the only opaque ones.
    virtual Color GetSceneBackground() = 0;
    virtual Result SetSceneBackground(Color color) = 0;
    // Position of this frame's origin in the coordinates of `reference` (null: parent).
    virtual Result GetPosition(Frame* reference, Vector* position) = 0;
    // Turns a point given in this frame's coordinates into world (scene root parent) ones.
    virtual Result Transform(Vector* world, const Vector* local) = 0;
};

class FaceArray : public Object {};

class MeshBuilder : public Object {
public:
    // faceData: for each face its vertex count (3 or more; a polygon is split into a fan of
    // triangles) followed by that many vertex numbers, ended by a 0 count. Vertex numbers
    // must be below vertexCount. Normals may be null; otherwise normalCount equals
    // vertexCount and normal i belongs to vertex i. The vertices are appended to the
    // builder's; vertex numbers count from the first vertex of this call. `faces` may be
    // null; otherwise it receives a face array holding a reference for the caller.
    virtual Result AddFaces(uint32_t vertexCount, const Vector* vertices, uint32_t normalCount,
                            const Vector* normals, const uint32_t* faceData, FaceArray** faces) = 0;
    // Each vertex normal becomes the normalised sum of the normals of the faces that use the
    // vertex, each weighted by the face's area; a vertex of no face keeps a zero normal.
    virtual Result GenerateNormals() = 0;
    virtual Result SetTexture(Texture* texture) = 0;
    virtual Result SetTextureCoordinates(uint32_t index, float u, float v) = 0;
    // The mesh is a copy: its group 0 holds one vertex per builder vertex, in builder order.
    virtual Result CreateMesh(Mesh** mesh) = 0;
};

// Vertex access to group `group` of a mesh. A request outside the group fails and
// changes nothing.
class MeshVertices {
public:
    virtual Result GetVertices(uint32_t group, uint32_t first, uint32_t count,
                               Vertex* vertices) = 0;
    virtual Result SetVertices(uint32_t group, uint32_t first, uint32_t count,
                               const Vertex* vertices) = 0;

protected:
    ~MeshVertices() = default;
};

class Mesh : public Object, public MeshVertices {
public:
    virtual uint32_t GetGroupCount() = 0;
};

class Texture : public Object {
public:
    virtual Result SetColors(uint32_t colors) = 0;
    virtual Result SetShades(uint32_t shades) = 0;
};

class WinDevice : public Object {
public:
    // Repaints the bound window with the last frame: a window that had it already is handed
    // it as a change of nothing (WindowTarget::presentChange with an empty rectangle).
    virtual Result HandlePaint() = 0;
    virtual Result HandleActivate(uint32_t state) = 0;
};

// How a device draws its frames. Sharp, the default and the player's: one sample at each
// pixel's centre and the nearest texel, so every pixel is the face's or the background's.
// Smooth, for video: four samples a pixel, each pixel the blend of what its samples show
// (antialiased edges; over a transparent background a pixel the face covers in part takes
// that part as its alpha and the face's own colour), and texels blended bilinearly.
enum class DrawStyle { Sharp, Smooth };

class Device : public Object {
public:
    virtual Result SetDrawStyle(DrawStyle style) = 0;
    virtual DrawStyle GetDrawStyle() = 0;
    virtual Result SetQuality(uint32_t quality) = 0;
    virtual Result SetTextureQuality(uint32_t quality) = 0;
    // Shades of each colour the device draws with, 1..256; 32 until set.
    virtual Result SetShades(uint32_t shades) = 0;
    virtual uint32_t GetShades() = 0;
    // Dithering: nonzero is on; off until set. GetDither gives 1 or 0.
    virtual Result SetDither(int dither) = 0;
    virtual int GetDither() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual Result QueryWinDevice(WinDevice** winDevice) = 0;
    // Renders this device's viewports now and hands the frame to its clipper's target, as
    // Tick does for every device: a target whose size changed shows the scene at once.
    virtual Result Render() = 0;
};

// What a camera frame sees, drawn into a rectangle of a device. Points whose distance along
// the camera's +z lies between front and back are drawn. The field is half the extent of the
// smaller viewport side: in world units for an orthographic projection, at distance front for
// a perspective one. Defaults: perspective, front 1, back 100, field 0.5. Front must stay
// below back, and a perspective projection needs front > 0 (an orthographic one may look
// behind the camera, front < 0).
class Viewport : public Object {
public:
    virtual Result SetProjection(ProjectionType type) = 0;
    virtual Result SetBack(float back) = 0;
    virtual Result SetFront(float front) = 0;
    virtual Result SetField(float field) = 0;
    // The colour this viewport clears to, 0xAARRGGBB, in place of its scene's background:
    // two viewports of one scene, one over a key colour, one transparent.
    virtual Result SetBackground(Color color) = 0;
};

class Clipper : public Object {
public:
    // Binds the clipper to `window` (not owned; it must outlive the binding). A null window
    // unbinds it: frames are then rendered but handed to nobody.
    virtual Result SetHWnd(uint32_t flags, WindowTarget* window) = 0;
};

class Direct3D : public Object {
public:
    virtual Result FindDevice(const FindDeviceSearch* search, FindDeviceResult* result) = 0;
};

class DirectDraw : public Object {
public:
    virtual Result QueryDirect3D(Direct3D** direct3D) = 0;
};

class RetainedMode : public Object {
public:
    virtual Result CreateFrame(Frame* parent, Frame** frame) = 0;
    virtual Result CreateMeshBuilder(MeshBuilder** builder) = 0;
    virtual Result CreateTexture(const Image* image, Texture** texture) = 0;
    // guid null: any device. A width or height of 0 takes the size of the clipper's window.
    virtual Result CreateDeviceFromClipper(Clipper* clipper, const Guid* guid, int width,
                                           int height, Device** device) = 0;
    virtual Result CreateViewport(Device* device, Frame* camera, int x, int y, int width,
                                  int height, Viewport** viewport) = 0;
    // Colours and shades, 1..256 each, given to every texture created afterwards; a texture
    // made earlier keeps its own. 256 colours and 1 shade until set.
    virtual Result SetDefaultTextureColors(uint32_t colors) = 0;
    virtual Result SetDefaultTextureShades(uint32_t shades) = 0;
    virtual uint32_t GetDefaultTextureColors() = 0;
    virtual uint32_t GetDefaultTextureShades() = 0;
    // Renders every viewport of every device and hands each frame to its clipper's target.
    virtual Result Tick(double delta) = 0;
};

Result Direct3DRMCreate(RetainedMode** retainedMode);
Result DirectDrawCreateClipper(uint32_t flags, Clipper** clipper, void* outer);
Result DirectDrawCreate(const Guid* driver, DirectDraw** directDraw, void* outer);

// The calls the player tests for failure; tests make them fail with setFault.
enum class Fault {
    Direct3DRMCreate,
    DirectDrawCreateClipper,
    ClipperSetHWnd,
    DirectDrawCreate,
    QueryDirect3D,
    FindDevice,
    CreateDeviceFromClipper,
    CreateTexture,
    QueryWinDevice,
    HandlePaint,
    HandleActivate,
    GetVertices,
};
void setFault(Fault fault, bool failing);
void clearFaults();

// How devices spread the drawing of a frame over threads, for the whole process. A frame is
// drawn in bands of whole rows, each band by one thread from start to end, so the picture
// is the same whatever these settings are. Worker threads start with the first frame that
// uses them and sleep between frames.
struct RasterOptions {
    int threads = 0; // 0: one per processor, at most kMaxRasterThreads; 1: the calling thread
    // Frames with fewer pixels to draw (the area that can have changed since the last
    // frame) are drawn on the calling thread alone. On two processors
    // (bench-engine, tickFaceThreads) sharing gained nothing at 294 x 230 and 420 x 330,
    // where waking the worker costs as much as it saves, and about halved the wall time
    // from 588 x 460 (270,000 pixels) up when the second processor was free. The player's
    // 294 x 230 view (67,620 pixels) thus never wakes a thread.
    int minParallelPixels = 250000;
    int bandRows = 0; // rows per band; 0: enough for about 128 KiB of colour and depth
    // Smooth drawing's AVX2 loops where the processor has them; false: the SSE2 ones, which
    // give the same pixels (tests draw both ways).
    bool avx2 = true;
};
constexpr int kMaxRasterThreads = 8;
void setRasterOptions(const RasterOptions& options);
RasterOptions rasterOptions();

} // namespace rm
