// Which triangles of which meshes are the head: the head bone's, else what lies above the
// neck; see-through shells over the eyes left out, lashes kept for the texture alone.

#include "ImportSteps.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace faceimport {

namespace {

// Character models lay thin shells over the eyes that their renderers draw see-through, for
// shading alone: a soft shadow in the eye's corners, the wet line along the lid, a blend of
// the eyeball into the skin, the clear dome over the iris. Drawn from the front into a
// texture they would hide the eyes behind grey skin, and their many small triangles would
// take the lids' share of the face's 255. They are known by the names such models give
// them, or by a material nearly fully transparent.
const char* OverlayReason(const std::string& meshName, const SourceMaterial* material) {
    static const char* const kOverlayWords[] = {"occlusion", "lacrimal", "tearline",
                                                "eyeblend",  "eyeshell", "cornea"};
    for (const std::string& name : {meshName, material ? material->name : std::string()}) {
        const std::string folded = Folded(name);
        for (const char* word : kOverlayWords) {
            if (!folded.empty() && folded.find(word) != std::string::npos) {
                return "an overlay shell over the eyes";
            }
        }
    }
    if (material && material->alphaMode == AlphaMode::Blend && material->baseColour[3] <= 0.05f) {
        return "a see-through material";
    }
    return nullptr;
}

} // namespace

bool TextureOnly(const SourceMesh& mesh, const SourceMaterial* material) {
    for (const std::string& name : {mesh.name, material ? material->name : std::string()}) {
        if (Folded(name).find("lash") != std::string::npos) {
            return true;
        }
    }
    return false;
}

ReadResult FindHead(const SourceModel& model, const TargetChoice& choice,
                    const ImportOptions& options, HeadSelection* pHead) {
    const size_t meshes = model.meshes.size();
    pHead->keepTriangle.assign(meshes, {});
    for (const std::string& name : options.keep) {
        bool found = false;
        for (const SourceMesh& mesh : model.meshes) {
            found = found || SameName(mesh.name, name);
        }
        if (!found) {
            return {false, "no mesh called '" + name + "' to keep"};
        }
    }
    for (const std::string& name : options.drop) {
        bool found = false;
        for (const SourceMesh& mesh : model.meshes) {
            found = found || SameName(mesh.name, name);
        }
        if (!found) {
            return {false, "no mesh called '" + name + "' to leave out"};
        }
    }
    auto named = [](const std::vector<std::string>& names, const std::string& mesh) {
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& n) { return SameName(n, mesh); });
    };
    // Meshes that carry the face's targets.
    std::set<int> faceMeshes;
    for (const ShapeChoice& s : choice.shapes) {
        for (const ExpressionBind& b : s.binds) {
            faceMeshes.insert(b.mesh);
        }
    }
    bool anyHeadWeights = false;
    for (const SourceMesh& mesh : model.meshes) {
        anyHeadWeights = anyHeadWeights || !mesh.headWeight.empty();
    }
    // Without a head bone: the neck lies a little below the lowest vertex the mouth moves.
    float neckY = -INFINITY;
    if (!anyHeadWeights && !faceMeshes.empty()) {
        // The chin: the lowest vertex that moves with at least half the mouth's largest
        // motion (an open jaw also stretches the neck, less).
        float chin = INFINITY, top = -INFINITY, largest = 0;
        const ShapeChoice& open = choice.shapes[0];
        auto motion = [](const Vec3& d) {
            return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        };
        for (int pass = 0; pass < 2; ++pass) {
            for (const ExpressionBind& b : open.binds) {
                const SourceMesh& mesh = model.meshes[size_t(b.mesh)];
                const std::vector<Vec3>& delta = mesh.targets[size_t(b.target)].delta;
                for (size_t v = 0; v < mesh.positions.size() && v < delta.size(); ++v) {
                    const float d = motion(delta[v]) * std::fabs(b.weight);
                    if (pass == 0) {
                        largest = std::max(largest, d);
                    } else if (d > 0.5f * largest && d > 0) {
                        chin = std::min(chin, mesh.positions[v][1]);
                    }
                }
            }
        }
        for (int m : faceMeshes) {
            for (const Vec3& p : model.meshes[size_t(m)].positions) {
                top = std::max(top, p[1]);
            }
        }
        if (std::isfinite(chin) && std::isfinite(top) && top > chin) {
            neckY = chin - 0.05f * (top - chin);
        }
    }
    pHead->how = !options.keep.empty()  ? "the meshes named to keep"
                 : anyHeadWeights       ? "vertices weighted to the head bone"
                 : std::isfinite(neckY) ? "the meshes above the neck, found from the mouth's shape"
                                        : "the whole model";
    for (size_t m = 0; m < meshes; ++m) {
        const SourceMesh& mesh = model.meshes[m];
        const size_t tris = mesh.indices.size() / 3;
        std::vector<bool>& keep = pHead->keepTriangle[m];
        keep.assign(tris, false);
        if (named(options.drop, mesh.name)) {
            continue;
        }
        if (!options.keep.empty()) {
            if (named(options.keep, mesh.name)) {
                keep.assign(tris, true);
            }
            continue;
        }
        const char* overlay = nullptr;
        for (size_t t = 0; t < tris; ++t) {
            const int material = t < mesh.triangleMaterial.size() ? mesh.triangleMaterial[t] : -1;
            const char* reason =
                OverlayReason(mesh.name, material >= 0 && size_t(material) < model.materials.size()
                                             ? &model.materials[size_t(material)]
                                             : nullptr);
            if (reason) {
                overlay = reason;
                continue;
            }
            bool in = true;
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = mesh.indices[t * 3 + size_t(k)];
                if (anyHeadWeights) {
                    in = in && !mesh.headWeight.empty() && mesh.headWeight[v] >= 0.5f;
                } else if (std::isfinite(neckY)) {
                    in = in && mesh.positions[v][1] >= neckY;
                }
            }
            keep[t] = in;
        }
        if (overlay) {
            pHead->overlays.push_back(mesh.name + " (" + overlay + ")");
        }
    }
    return {true, {}};
}

} // namespace faceimport
