// The engine's frame cost beside Mesa's llvmpipe, the best software renderer a user could
// pick instead, reached through OSMesa. Both draw the bundled sample face 1 the same way:
// the same triangles in the same order, its 256 x 256 palette texture with the nearest texel
// and clamped coordinates, back faces culled, a depth buffer, the player's orthographic
// camera (150 units away, field 0.5 on the smaller side), a black background, and a small
// turn about the vertical axis that changes every frame as the sway does. llvmpipe gets its
// fastest path: vertices and indices in buffer objects, the texture resident, and glFinish
// once per frame so that its rasterizer threads have finished before the clock stops.
//
// Run it as it is for the comparison table at the end: each renderer's frame cost, in wall
// time and in processor time of all threads, and their ratio at 294 x 230, 1280 x 720 and
// 1920 x 1080. Before the timings it prints how many pixels of one frame differ between the
// two renderers, a check that they draw the same picture, and a digest of a few of our
// frames, which a change to the engine that keeps its pictures leaves as it is. Google
// Benchmark's own flags work as usual.

#include "FaceModel.h"
#include "SampleFace.h"
#include "engine/RetainedMode.h"
#include "engine/Transform.h"

#define GL_GLEXT_PROTOTYPES 1 // buffer objects, declared by glext.h
#include <GL/gl.h>
#include <GL/osmesa.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FrameSize {
    int width;
    int height;
};
constexpr FrameSize kSizes[] = {{294, 230}, {1280, 720}, {1920, 1080}};

constexpr int kTextureSide = 256;
constexpr float kCameraZ = -150.0f;    // the player's camera position
constexpr float kDepthRange = 1000.0f; // front -1000, back 1000
constexpr float kField = 0.5f;         // the viewport's default field

// The sway angle of frame n: a slow turn back and forth within a few degrees.
float swayAngle(int frame) {
    return 0.05f * float((frame % 64) - 32) / 32.0f;
}

// Sample face 1 as the face view builds it: the base shape's positions, the triangles, the
// texture coordinates lying on the byte grid, and the texture with its top row first.
struct SampleHead {
    std::vector<rm::Vector> positions;
    std::vector<uint32_t> triangles; // three vertex numbers each, in stored order
    std::vector<float> uv;           // u, v per vertex; v = 0 is the texture's top row
    std::vector<uint8_t> texels;     // 256 x 256 palette indices
    std::array<rm::PaletteEntry, 256> palette{};
    std::array<uint32_t, 256> argb{}; // the palette as 0xAARRGGBB

    SampleHead() {
        const std::vector<uint8_t> bytes = MakeSampleFace(1);
        std::vector<uint8_t> buffer(kFaceBufferBytes, 0);
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        CFaceModel model(buffer.data(), buffer.size());
        model.m_fScale = CFaceModel::kPlayerScale;
        if (!model.Parse()) {
            std::fprintf(stderr, "the sample face does not parse\n");
            std::abort();
        }
        for (int i = 0; i < model.m_nVertices; ++i) {
            const ShapeEntry& e = model.m_pShapes[0]->pEntries[i];
            positions.push_back({e.x, e.y, e.z});
            // Back to the byte grid (x / scale + 128), one texel per step; as the view does.
            const double scale = model.m_fScale;
            uv.push_back(float((e.x / scale + 128.0) / kTextureSide));
            uv.push_back(float((e.y / scale + 128.0) / kTextureSide));
        }
        for (int j = 0; j < model.m_nFaces; ++j) {
            const ShapeEntry& f = model.m_pFaces[j];
            triangles.insert(triangles.end(), {uint32_t(int32_t(f.x)), uint32_t(int32_t(f.y)),
                                               uint32_t(int32_t(f.z))});
        }
        for (size_t k = 0; k < palette.size(); ++k) {
            int r = 0, g = 0, b = 0;
            model.ReadByte(&r);
            model.ReadByte(&g);
            model.ReadByte(&b);
            palette[k] = {uint8_t(r), uint8_t(g), uint8_t(b), 0};
            argb[k] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        }
        // The file holds the bottom row first.
        texels.resize(size_t(kTextureSide) * kTextureSide);
        for (int row = 0; row < kTextureSide; ++row) {
            for (int column = 0; column < kTextureSide; ++column) {
                int index = 0;
                model.ReadByte(&index);
                texels[size_t(kTextureSide - 1 - row) * kTextureSide + size_t(column)] =
                    uint8_t(index);
            }
        }
    }
};

const SampleHead& sampleHead() {
    static const SampleHead head;
    return head;
}

// The engine's side: a window that keeps the last frame it was handed.
class CopyWindow : public rm::WindowTarget {
public:
    CopyWindow(int width, int height) : m_width(width), m_height(height) {}
    int targetWidth() const override { return m_width; }
    int targetHeight() const override { return m_height; }
    void presentFrame(const uint32_t* pixels, int, int, int) override { m_pixels = pixels; }
    const uint32_t* m_pixels = nullptr; // the device's own buffer, valid until the next frame

private:
    int m_width;
    int m_height;
};

// The player's scene in our engine, built through the calls the face view makes.
class EngineRenderer {
public:
    EngineRenderer(const SampleHead& head, FrameSize size) : m_window(size.width, size.height) {
        m_image.width = kTextureSide;
        m_image.height = kTextureSide;
        m_image.depth = 8;
        m_image.bytes_per_line = kTextureSide;
        m_image.buffer1 = const_cast<uint8_t*>(head.texels.data());
        m_image.palette_size = 256;
        m_image.palette = const_cast<rm::PaletteEntry*>(head.palette.data());

        rm::Direct3DRMCreate(&m_rm);
        rm::DirectDrawCreateClipper(0, &m_clipper, nullptr);
        m_clipper->SetHWnd(0, &m_window);
        m_rm->CreateDeviceFromClipper(m_clipper, &rm::kMonoDeviceGuid, size.width, size.height,
                                      &m_device);
        m_rm->CreateFrame(nullptr, &m_scene);
        std::vector<uint32_t> faces;
        for (size_t t = 0; t < head.triangles.size(); t += 3) {
            faces.insert(faces.end(),
                         {3, head.triangles[t], head.triangles[t + 1], head.triangles[t + 2]});
        }
        faces.push_back(0);
        rm::MeshBuilder* builder = nullptr;
        m_rm->CreateMeshBuilder(&builder);
        builder->AddFaces(uint32_t(head.positions.size()), head.positions.data(), 0, nullptr,
                          faces.data(), nullptr);
        rm::Texture* texture = nullptr;
        m_rm->CreateTexture(&m_image, &texture);
        builder->SetTexture(texture);
        texture->Release();
        for (size_t i = 0; i < head.positions.size(); ++i) {
            builder->SetTextureCoordinates(uint32_t(i), head.uv[2 * i], head.uv[2 * i + 1]);
        }
        builder->CreateMesh(&m_mesh);
        builder->Release();
        m_rm->CreateFrame(m_scene, &m_face);
        m_face->AddVisual(m_mesh);
        m_rm->CreateFrame(m_scene, &m_camera);
        m_camera->SetPosition(m_scene, 0, 0, kCameraZ);
        m_rm->CreateViewport(m_device, m_camera, 0, 0, size.width, size.height, &m_viewport);
        m_viewport->SetProjection(rm::ProjectionType::Orthographic);
        m_viewport->SetBack(kDepthRange);
        m_viewport->SetFront(-kDepthRange);
    }

    ~EngineRenderer() {
        for (rm::Object* o :
             {static_cast<rm::Object*>(m_viewport), static_cast<rm::Object*>(m_camera),
              static_cast<rm::Object*>(m_face), static_cast<rm::Object*>(m_mesh),
              static_cast<rm::Object*>(m_scene), static_cast<rm::Object*>(m_device),
              static_cast<rm::Object*>(m_clipper), static_cast<rm::Object*>(m_rm)}) {
            o->Release();
        }
    }

    const uint32_t* draw(float angle) {
        m_face->AddRotation(rm::CombineType::Replace, 0, 1, 0, angle);
        m_rm->Tick(1.0);
        return m_window.m_pixels;
    }

private:
    CopyWindow m_window;
    rm::Image m_image;
    rm::RetainedMode* m_rm = nullptr;
    rm::Clipper* m_clipper = nullptr;
    rm::Device* m_device = nullptr;
    rm::Frame* m_scene = nullptr;
    rm::Frame* m_face = nullptr;
    rm::Frame* m_camera = nullptr;
    rm::Mesh* m_mesh = nullptr;
    rm::Viewport* m_viewport = nullptr;
};

// llvmpipe's side: an OSMesa context drawing into our own buffer, rows from the top.
class LlvmpipeRenderer {
public:
    LlvmpipeRenderer(const SampleHead& head, FrameSize size)
        : m_size(size), m_pixels(size_t(size.width) * size_t(size.height)),
          m_indexCount(GLsizei(head.triangles.size())) {
        // BGRA bytes in memory are 0xAARRGGBB words on this little-endian machine, as ours.
        m_context = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
        if (!m_context || !OSMesaMakeCurrent(m_context, m_pixels.data(), GL_UNSIGNED_BYTE,
                                             size.width, size.height)) {
            std::fprintf(stderr, "OSMesa gives no context\n");
            std::abort();
        }
        // The gl* functions this program calls must be OSMesa's own (see CMakeLists.txt):
        // any other library's answer nothing here.
        if (!glGetString(GL_RENDERER)) {
            std::fprintf(stderr, "gl* calls do not reach OSMesa: check the link order\n");
            std::abort();
        }
        OSMesaPixelStore(OSMESA_Y_UP, 0);
        glViewport(0, 0, size.width, size.height);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS); // nearer wins; ties keep the earlier face, as ours
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        // Our front faces run clockwise on a screen whose y points down. With rows stored
        // from the top (OSMESA_Y_UP 0), OSMesa draws upside down and so turns the winding
        // as GL sees it: clockwise stays front.
        glFrontFace(GL_CW);
        glShadeModel(GL_FLAT);
        glDisable(GL_DITHER);

        // The texture, expanded from its palette, nearest texel, clamped to the edge.
        std::vector<uint32_t> rgba(head.texels.size());
        for (size_t i = 0; i < rgba.size(); ++i) {
            rgba[i] = head.argb[head.texels[i]];
        }
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Row 0 uploaded is t = 0, and v = 0 is the image's top row: the rows go as they are.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTextureSide, kTextureSide, 0, GL_BGRA,
                     GL_UNSIGNED_BYTE, rgba.data());
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glEnable(GL_TEXTURE_2D);

        // Interleaved x, y, z, u, v in one buffer object, the indices in another.
        std::vector<float> vertices;
        for (size_t i = 0; i < head.positions.size(); ++i) {
            const rm::Vector& p = head.positions[i];
            vertices.insert(vertices.end(), {p.x, p.y, p.z, head.uv[2 * i], head.uv[2 * i + 1]});
        }
        glGenBuffers(2, m_buffers);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(head.triangles.size() * sizeof(uint32_t)),
                     head.triangles.data(), GL_STATIC_DRAW);
        const GLsizei stride = 5 * sizeof(float);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, stride, nullptr);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(3 * sizeof(float)));

        // The orthographic projection of our viewport: a view unit is min(w, h) / (2 * field)
        // pixels, so normalised x is that times x over half the width; depth -1000..1000
        // maps to -1..1. Columns first, as GL reads them.
        const float scale = float(std::min(size.width, size.height)) * 0.5f / kField;
        const GLfloat projection[16] = {scale / (0.5f * float(size.width)),
                                        0,
                                        0,
                                        0,
                                        0,
                                        scale / (0.5f * float(size.height)),
                                        0,
                                        0,
                                        0,
                                        0,
                                        1.0f / kDepthRange,
                                        0,
                                        0,
                                        0,
                                        0,
                                        1};
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(projection);
        glMatrixMode(GL_MODELVIEW);
    }

    ~LlvmpipeRenderer() {
        glDeleteBuffers(2, m_buffers);
        glDeleteTextures(1, &m_texture);
        OSMesaDestroyContext(m_context);
    }

    const uint32_t* draw(float angle) {
        OSMesaMakeCurrent(m_context, m_pixels.data(), GL_UNSIGNED_BYTE, m_size.width,
                          m_size.height);
        // The model turned about y, then seen from the camera: the same transform ours
        // composes, written as a column-major matrix.
        const rm::Transform world = rm::rotation({0, 1, 0}, angle);
        rm::Transform view;
        view.t = {0, 0, -kCameraZ};
        const rm::Transform modelView = rm::compose(view, world);
        GLfloat matrix[16] = {};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                matrix[column * 4 + row] = modelView.m[row][column];
            }
        }
        matrix[12] = modelView.t.x;
        matrix[13] = modelView.t.y;
        matrix[14] = modelView.t.z;
        matrix[15] = 1;
        glLoadMatrixf(matrix);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_INT, nullptr);
        glFinish();
        return m_pixels.data();
    }

    static std::string rendererName() {
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        return name ? name : "?";
    }

private:
    FrameSize m_size;
    std::vector<uint32_t> m_pixels;
    GLsizei m_indexCount;
    OSMesaContext m_context = nullptr;
    GLuint m_texture = 0;
    GLuint m_buffers[2] = {};
};

std::string sizeName(FrameSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

template <class Renderer> void drawFrames(benchmark::State& state, FrameSize size) {
    Renderer renderer(sampleHead(), size);
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer.draw(swayAngle(frame++)));
    }
    state.SetItemsProcessed(state.iterations());
}

// Draws one frame with each renderer and says how many pixels differ and how many the face
// covers, which shows that the two draw the same picture.
void comparePictures() {
    for (FrameSize size : kSizes) {
        const size_t count = size_t(size.width) * size_t(size.height);
        LlvmpipeRenderer llvmpipe(sampleHead(), size);
        if (size.width == kSizes[0].width) {
            std::printf("llvmpipe renderer: %s\n", LlvmpipeRenderer::rendererName().c_str());
        }
        const std::vector<uint32_t> theirs(llvmpipe.draw(swayAngle(5)),
                                           llvmpipe.draw(swayAngle(5)) + count);
        EngineRenderer engine(sampleHead(), size);
        const uint32_t* ours = nullptr;
        // A digest of our frames at a few poses, to tell at a glance that a change to the
        // engine left its pictures as they were.
        uint64_t digest = 14695981039346656037ull; // FNV-1a
        for (int frame = 0; frame < 64; frame += 7) {
            const uint32_t* pixels = engine.draw(swayAngle(frame));
            for (size_t i = 0; i < count; ++i) {
                digest = (digest ^ pixels[i]) * 1099511628211ull;
            }
        }
        ours = engine.draw(swayAngle(5));
        size_t differ = 0;
        size_t covered = 0;
        for (size_t i = 0; i < count; ++i) {
            differ += ours[i] != theirs[i];
            covered += ours[i] != 0xFF000000u;
        }
        std::printf("%-9s face covers %5.1f%% of the frame; %zu pixels (%.3f%%) differ; "
                    "engine digest %016llx\n",
                    sizeName(size).c_str(), 100.0 * double(covered) / double(count), differ,
                    100.0 * double(differ) / double(count), (unsigned long long)digest);
    }
}

// The console output as usual, then a table of the frame costs side by side: the wall time
// a frame takes, and the processor time all the process's threads spend on it (llvmpipe
// draws with threads of its own, and so may ours). Each is the least over the repetitions,
// the one the rest of the machine disturbed least.
class ComparisonReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Aggregate ||
                run.aggregate_name != "min") {
                continue;
            }
            // The adjusted times are in the run's unit; the multiplier turns seconds into it.
            const double toMs = 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            m_costs[run.run_name.function_name] = {run.GetAdjustedRealTime() * toMs,
                                                   run.GetAdjustedCPUTime() * toMs};
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nframe cost (ms, least of the repetitions)\n");
        std::printf("%-10s %9s %9s %6s   %9s %9s %6s\n", "size", "engine", "llvmpipe", "ratio",
                    "engine", "llvmpipe", "ratio");
        std::printf("%-10s %26s   %26s\n", "", "wall time", "processor time");
        for (FrameSize size : kSizes) {
            const std::string name = sizeName(size);
            const auto ours = m_costs.find("engine/" + name);
            const auto theirs = m_costs.find("llvmpipe/" + name);
            if (ours == m_costs.end() || theirs == m_costs.end()) {
                continue;
            }
            const Cost& a = ours->second;
            const Cost& b = theirs->second;
            std::printf("%-10s %9.3f %9.3f %6.2f   %9.3f %9.3f %6.2f\n", name.c_str(), a.wall,
                        b.wall, a.wall / b.wall, a.cpu, b.cpu, a.cpu / b.cpu);
        }
    }

private:
    struct Cost {
        double wall = 0; // ms per frame
        double cpu = 0;  // ms per frame, all threads
    };
    std::map<std::string, Cost> m_costs; // by benchmark name
};

double leastOf(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char** argv) {
    // Twenty short interleaved repetitions unless told otherwise: the two renderers then
    // share whatever else the machine is doing, and the least of each is a stretch that
    // the rest of the machine left alone (about 25 s in all).
    std::vector<char*> args(argv, argv + argc);
    bool repetitionsGiven = false;
    for (int i = 1; i < argc; ++i) {
        repetitionsGiven = repetitionsGiven || std::strstr(argv[i], "--benchmark_repetitions");
    }
    std::string repetitions = "--benchmark_repetitions=20";
    std::string minTime = "--benchmark_min_time=0.2";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    if (!repetitionsGiven) {
        args.insert(args.begin() + 1,
                    {repetitions.data(), minTime.data(), interleave.data(), aggregates.data()});
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    comparePictures();
    for (FrameSize size : kSizes) {
        benchmark::RegisterBenchmark(
            ("engine/" + sizeName(size)).c_str(),
            [size](benchmark::State& s) { drawFrames<EngineRenderer>(s, size); })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->ComputeStatistics("min", leastOf);
        benchmark::RegisterBenchmark(
            ("llvmpipe/" + sizeName(size)).c_str(),
            [size](benchmark::State& s) { drawFrames<LlvmpipeRenderer>(s, size); })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->ComputeStatistics("min", leastOf);
    }
    ComparisonReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
