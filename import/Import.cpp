// The whole import, from a read model to the face file's contents and a report.

#include "FaceFit.h"

#include "FaceWriter.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace faceimport {

namespace {

struct P3 {
    double x, y, z;
};
P3 Sub(const P3& a, const P3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(const P3& a, const P3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Distance from p to the triangle a, b, c (Ericson, Real-Time Collision Detection 5.1.5).
double PointTriangleDistance(const P3& p, const P3& a, const P3& b, const P3& c) {
    const P3 ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
    const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    auto dist = [&p](const P3& q) {
        const P3 d = Sub(p, q);
        return std::sqrt(Dot(d, d));
    };
    if (d1 <= 0 && d2 <= 0) {
        return dist(a);
    }
    const P3 bp = Sub(p, b);
    const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) {
        return dist(b);
    }
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double v = d1 / (d1 - d3);
        return dist({a.x + v * ab.x, a.y + v * ab.y, a.z + v * ab.z});
    }
    const P3 cp = Sub(p, c);
    const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) {
        return dist(c);
    }
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        return dist({a.x + w * ac.x, a.y + w * ac.y, a.z + w * ac.z});
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return dist({b.x + w * (c.x - b.x), b.y + w * (c.y - b.y), b.z + w * (c.z - b.z)});
    }
    const double denom = 1.0 / (va + vb + vc);
    const double v = vb * denom, w = vc * denom;
    return dist({a.x + ab.x * v + ac.x * w, a.y + ab.y * v + ac.y * w, a.z + ab.z * v + ac.z * w});
}

uint8_t ToByte(float v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Rounds every shape to bytes. Two vertices may not share a rest position: the player
// gives both the motion of the first, which would glue the lips' seam shut. A vertex that
// lands on a taken place moves its rest position to the nearest free one.
std::vector<std::vector<std::array<uint8_t, 3>>> ToBytes(const std::vector<std::vector<Vec3>>& shapes) {
    std::vector<std::vector<std::array<uint8_t, 3>>> out(shapes.size());
    for (size_t s = 0; s < shapes.size(); ++s) {
        for (const Vec3& p : shapes[s]) {
            out[s].push_back({ToByte(p[0]), ToByte(p[1]), ToByte(p[2])});
        }
    }
    std::set<std::array<uint8_t, 3>> taken;
    // Offsets in order of distance, down first (a lower lip moves down), then up, sideways,
    // in depth.
    std::vector<std::array<int, 3>> offsets;
    for (int r = 1; r <= 4; ++r) {
        for (int dz = -r; dz <= r; ++dz) {
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    if (std::max({std::abs(dx), std::abs(dy), std::abs(dz)}) == r) {
                        offsets.push_back({dx, dy, dz});
                    }
                }
            }
        }
    }
    std::stable_sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) {
        const int da = a[0] * a[0] + a[1] * a[1] + a[2] * a[2],
                  db = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
        return da < db;
    });
    for (size_t v = 0; v < out[0].size(); ++v) {
        std::array<uint8_t, 3>& p = out[0][v];
        if (taken.insert(p).second) {
            continue;
        }
        // Prefer the way the vertex moves with target 1.
        int sign = 1;
        if (out.size() > 1 && out[1][v][1] < p[1]) {
            sign = -1;
        }
        for (const auto& o : offsets) {
            const int x = p[0] + o[0], y = p[1] + sign * o[1], z = p[2] + o[2];
            if (x < 0 || x > 255 || y < 0 || y > 255 || z < 0 || z > 255) {
                continue;
            }
            const std::array<uint8_t, 3> q = {uint8_t(x), uint8_t(y), uint8_t(z)};
            if (taken.insert(q).second) {
                p = q;
                break;
            }
        }
    }
    return out;
}

// The shape of a target (kTargetMouthOpen, kTargetEyesClosed), or the rest when the model
// has nothing for it.
size_t RoleShape(const TargetChoice& choice, int target) {
    const size_t role = size_t(target - kTargetMouthOpen); // shapes[0] holds target 1
    return role < choice.shapes.size() && !choice.shapes[role].binds.empty() ? size_t(target)
                                                                             : kShapeRest;
}

} // namespace

namespace {

PaletteImage ImageQuantPalette(const BakedTexture& texture) {
    PaletteImage out;
    out.indices.assign(65536, 0);
    std::vector<uint8_t> rgba(65536 * 4);
    for (size_t i = 0; i < 65536; ++i) {
        std::memcpy(&rgba[i * 4], &texture.rgb[i * 3], 3);
        rgba[i * 4 + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, 256);
    liq_set_speed(attr, 1); // the slowest, best palette: one 256 x 256 image takes milliseconds
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), 256, 256, 0);
    liq_result* result = nullptr;
    if (image && liq_image_quantize(image, attr, &result) == LIQ_OK) {
        // No dithering: the player samples the nearest texel, and a dithered pattern shows
        // as noise on a stretched texel.
        liq_set_dithering_level(result, 0);
        liq_write_remapped_image(result, image, out.indices.data(), out.indices.size());
        const liq_palette* palette = liq_get_palette(result);
        for (unsigned i = 0; i < palette->count && i < 256; ++i) {
            out.palette[i] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
        }
        liq_result_destroy(result);
    }
    if (image) {
        liq_image_destroy(image);
    }
    liq_attr_destroy(attr);
    return out;
}

} // namespace

PaletteChoice QuantisePalette(const BakedTexture& texture) {
    PaletteChoice choice;
    const PaletteImage liq = ImageQuantPalette(texture);
    PaletteImage median = MedianCutPalette(texture.rgb.data());
    choice.imageQuantError = MeanPaletteError(texture.rgb.data(), liq);
    choice.medianCutError = MeanPaletteError(texture.rgb.data(), median);
    choice.medianCut = choice.medianCutError < choice.imageQuantError;
    choice.image = choice.medianCut ? std::move(median) : liq;
    choice.error = std::min(choice.imageQuantError, choice.medianCutError);
    return choice;
}

std::vector<uint8_t> EncodeFace(const FaceContents& face) {
    FaceFileContents file;
    file.version = face.version;
    file.shapes = face.shapes;
    if (face.shapeCount != face.shapes.size()) {
        file.shapeCount = face.shapeCount;
    }
    file.faces = face.faces;
    file.palette = face.palette;
    file.texture = face.texture;
    return EncodeFaceFile(file);
}

ReadResult ImportFace(const SourceModel& model, const ImportOptions& options, FaceContents* pFace,
                      ImportReport* pReport) {
    ImportReport report;
    report.format = model.format;
    for (const SourceMesh& mesh : model.meshes) {
        report.inputVertices += mesh.positions.size();
        report.inputTriangles += mesh.indices.size() / 3;
    }
    if (report.inputTriangles == 0) {
        return {false, "the model has no triangles"};
    }
    TargetChoice choice;
    ReadResult r = ChooseTargets(model, options, &choice);
    if (!r.ok) {
        return r;
    }
    HeadSelection selection;
    r = FindHead(model, choice, options, &selection);
    if (!r.ok) {
        return r;
    }
    report.headHow = selection.how;
    report.leftOut = selection.overlays;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const size_t kept = size_t(
            std::count(selection.keepTriangle[m].begin(), selection.keepTriangle[m].end(), true));
        if (kept > 0) {
            const SourceMesh& mesh = model.meshes[m];
            const int material = mesh.triangleMaterial.empty() ? -1 : mesh.triangleMaterial[0];
            const bool colourOnly =
                TextureOnly(mesh, material >= 0 ? &model.materials[size_t(material)] : nullptr);
            report.keptMeshes.push_back(mesh.name + " (" + std::to_string(kept) + " of " +
                                        std::to_string(selection.keepTriangle[m].size()) +
                                        " triangles" + (colourOnly ? ", in the texture only" : "") +
                                        ")");
        }
    }
    if (report.keptMeshes.empty()) {
        return {false, "no triangles are left for the head (see --keep and --drop)"};
    }
    GridHead head;
    GridFrame frame;
    r = BuildHead(model, choice, selection, &head, &frame);
    if (!r.ok) {
        return r;
    }
    report.headVertices = head.shapes[0].size();
    report.headTriangles = head.triangles.size();
    report.visibleTriangles = MarkVisible(&head);
    if (report.visibleTriangles == 0) {
        return {false, "no triangle of the head faces the camera"};
    }
    // The face's own mesh over what the camera sees of the head, its features placed
    // where the model's targets open the mouth and close the eyes.
    const size_t mouthShape = RoleShape(choice, kTargetMouthOpen),
                 eyesShape = RoleShape(choice, kTargetEyesClosed);
    FrontView rest = SeeFront(head, 0);
    FaceFeatures features = FindFeatures(head, rest, mouthShape, eyesShape);
    if (FrameFeatures(features, rest, &head)) {
        rest = SeeFront(head, 0);
    }
    // The model as drawn from here on, for the lids' reach, the bake and the comparison.
    ModelPictures pictures(model, head);
    features = FindFeatures(head, rest, mouthShape, eyesShape, &pictures);
    const FaceMesh mesh = BuildFaceMesh(head, rest, features, mouthShape, eyesShape,
                                        kFaceVertices, kFaceTriangles);
    report.mouthSlit = mesh.slitTriangles > 0;
    report.eyeLids = size_t(features.eyes[0].found) + size_t(features.eyes[1].found);
    if (mesh.triangles.empty()) {
        return {false, "no triangle of the head faces the camera"};
    }
    if (mouthShape > 0 && !features.mouth.found) {
        report.warnings.push_back("the open mouth moves no lips apart: the face's mouth stays "
                                  "shut (see --mouth-open)");
    }
    if (eyesShape > 0 && report.eyeLids < 2) {
        report.warnings.push_back("the closed eyes cover " + std::to_string(report.eyeLids) +
                                  " eye" + (report.eyeLids == 1 ? "" : "s") +
                                  " of 2: the face blinks only where they do (see --blink)");
    }
    auto bytes = ToBytes(mesh.shapes);
    const std::vector<std::array<uint32_t, 3>>& triangles = mesh.triangles;
    BakedTexture baked = BakeTexture(pictures, mesh, bytes, mouthShape);

    FaceContents face;
    face.version = 1;
    face.shapeCount = uint8_t(bytes.size());
    // A triangle that after rounding faces away (or has no area) in every shape shows
    // nowhere; it goes, and so do the vertices only it used.
    std::vector<uint32_t> remap(bytes.empty() ? 0 : bytes[0].size(), UINT32_MAX);
    std::vector<std::array<uint32_t, 3>> kept;
    for (const auto& t : triangles) {
        bool shows = false;
        for (const auto& shape : bytes) {
            const auto &a = shape[t[0]], &b = shape[t[1]], &c = shape[t[2]];
            // Twice the area on the y-down grid: positive when clockwise as the camera sees it.
            const int cross = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
            shows = shows || cross > 0;
        }
        if (shows) {
            kept.push_back(t);
            for (uint32_t v : t) {
                remap[v] = 0;
            }
        }
    }
    face.shapes.assign(bytes.size(), {});
    uint32_t next = 0;
    for (size_t v = 0; v < remap.size(); ++v) {
        if (remap[v] == UINT32_MAX) {
            continue;
        }
        remap[v] = next++;
        for (size_t s = 0; s < bytes.size(); ++s) {
            face.shapes[s].push_back(bytes[s][v]);
        }
    }
    for (const auto& t : kept) {
        face.faces.push_back({uint8_t(remap[t[0]]), uint8_t(remap[t[1]]), uint8_t(remap[t[2]])});
    }
    if (face.faces.empty()) {
        return {false, "no triangle of the head faces the camera"};
    }
    report.resultVertices = face.shapes[0].size();
    report.resultTriangles = face.faces.size();

    if (!options.debugDir.empty()) {
        // For looking at the bake alone: the full-colour texture before the palette.
        WriteRgbPng(options.debugDir + "/texture.png", 256, 256, baked.rgb);
        std::vector<uint8_t> marked = baked.rgb;
        MarkFeatures(features, &marked);
        WriteRgbPng(options.debugDir + "/features.png", 256, 256, marked);
        if (FILE* f = std::fopen((options.debugDir + "/features.txt").c_str(), "w")) {
            const MouthSeam& m = features.mouth;
            if (m.found) {
                std::fprintf(f, "seam: x %d..%d, y %d at the left, %d in the middle\n", m.x.front(),
                             m.x.back(), m.y.front(), m.y[m.y.size() / 2]);
                for (size_t s = 1; s < m.opening.size(); ++s) {
                    const int x = m.x[m.x.size() / 2];
                    if (!m.opening[s].empty()) {
                        std::fprintf(f, "shape %zu opens rows %d..%d in the middle\n", s,
                                     m.opening[s][size_t(x)][0], m.opening[s][size_t(x)][1]);
                    }
                }
            }
            for (const EyeOpening& e : features.eyes) {
                if (e.found) {
                    const size_t k = e.top.size() / 2;
                    std::fprintf(f, "eye: x %d..%d, rows %d..%d in the middle, lid %d\n", e.x0,
                                 e.x1, e.top[k], e.bottom[k], e.lid[k]);
                }
            }
            std::fclose(f);
        }
        // The mesh in every shape: its edges over black, the slit and lid bands in colour.
        for (size_t shape = 0; shape < bytes.size(); ++shape) {
            std::vector<uint8_t> rgb(256 * 256 * 3, 0);
            for (size_t t = 0; t < triangles.size(); ++t) {
                const uint8_t shade[3] = {uint8_t(mesh.bakeShape[t] == 0 ? 200 : 255),
                                          uint8_t(mesh.bakeShape[t] == 0 ? 200 : 60),
                                          uint8_t(mesh.bakeShape[t] == 0 ? 200 : 60)};
                for (int e = 0; e < 3; ++e) {
                    const auto& a = bytes[shape][triangles[t][size_t(e)]];
                    const auto& b = bytes[shape][triangles[t][size_t((e + 1) % 3)]];
                    const int steps = std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), 1});
                    for (int k = 0; k <= steps; ++k) {
                        const int x = a[0] + (b[0] - a[0]) * k / steps;
                        const int y = a[1] + (b[1] - a[1]) * k / steps;
                        std::copy(shade, shade + 3, &rgb[(size_t(y) * 256 + size_t(x)) * 3]);
                    }
                }
            }
            WriteRgbPng(options.debugDir + "/mesh" + std::to_string(shape) + ".png", 256, 256, rgb);
        }
    }
    const PaletteChoice palette = QuantisePalette(baked);
    face.palette = palette.image.palette;
    face.texture = palette.image.indices;
    report.colourError = palette.error;
    report.imageQuantError = palette.imageQuantError;
    report.medianCutError = palette.medianCutError;
    report.paletteBy = palette.medianCut ? "median cut" : "libimagequant";

    // Geometric error: each vertex of the head the camera sees, to the face's rest surface,
    // as a share of the head's height.
    double maxError = 0, sumError = 0;
    std::vector<std::array<P3, 3>> tris;
    for (const auto& f : face.faces) {
        std::array<P3, 3> t;
        for (int k = 0; k < 3; ++k) {
            const auto& b = face.shapes[0][f[size_t(k)]];
            t[size_t(k)] = {double(b[0]), double(b[1]), double(b[2])};
        }
        tris.push_back(t);
    }
    std::vector<bool> seen(head.shapes[0].size(), false);
    for (size_t t = 0; t < head.triangles.size(); ++t) {
        for (uint32_t v : head.triangles[t]) {
            seen[v] = seen[v] || head.visible[t];
        }
    }
    size_t measured = 0;
    for (size_t v = 0; v < head.shapes[0].size(); ++v) {
        if (!seen[v]) {
            continue;
        }
        ++measured;
        const Vec3& p = head.shapes[0][v];
        const P3 q = {p[0], p[1], p[2]};
        double best = INFINITY;
        for (const auto& t : tris) {
            best = std::min(best, PointTriangleDistance(q, t[0], t[1], t[2]));
        }
        if (std::isfinite(best)) {
            maxError = std::max(maxError, best);
            sumError += best;
        }
    }
    const double height = std::max(1.0f, head.heightSteps);
    report.maxErrorPercent = 100.0 * maxError / height;
    report.meanErrorPercent =
        head.shapes[0].empty() ? 0 : 100.0 * sumError / double(head.shapes[0].size()) / height;
    for (size_t i = 0; i < choice.shapes.size(); ++i) {
        const ShapeChoice& s = choice.shapes[i];
        report.targets.push_back(
            std::to_string(i + 1) + " " + s.role + ": " +
            (s.binds.empty() ? std::string("none (the base shape)") : s.description));
    }
    report.warnings.insert(report.warnings.begin(), choice.warnings.begin(), choice.warnings.end());
    if (options.measure || !options.comparePath.empty()) {
        report.likeness = CompareWithModel(pictures, face, mouthShape, options.comparePath);
    }
    *pFace = std::move(face);
    *pReport = std::move(report);
    return {true, {}};
}

} // namespace faceimport
