// What the camera sees of the head, and where its lips meet and its eyes open: found from
// how the model's own targets move the surface it shows, not from names or proportions.

#include "GridRaster.h"
#include "ImportSteps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace faceimport {

namespace {

// The most rows of texels above an eye that its lid band may take: at rest they show the
// closed lid's picture squeezed, where the model shows lashes.
constexpr int kMaxLidRows = 10;

size_t Index(int x, int y) {
    return size_t(y) * kGridSide + size_t(x);
}

// Barycentric weights of (x, y) in triangle a, b, c (grid x, y), extrapolated outside it.
std::array<float, 3> Weights(const Vec3& a, const Vec3& b, const Vec3& c, float x, float y) {
    const double area =
        double(b[0] - a[0]) * double(c[1] - a[1]) - double(c[0] - a[0]) * double(b[1] - a[1]);
    if (!(std::fabs(area) > 1e-9)) {
        return {1.0f / 3, 1.0f / 3, 1.0f / 3};
    }
    const double w0 =
        (double(b[0] - x) * double(c[1] - y) - double(c[0] - x) * double(b[1] - y)) / area;
    const double w1 =
        (double(c[0] - x) * double(a[1] - y) - double(a[0] - x) * double(c[1] - y)) / area;
    return {float(w0), float(w1), float(1 - w0 - w1)};
}

// The vertical motion of the rest surface at texel (x, y) in a shape.
float MotionY(const GridHead& head, const FrontView& rest, size_t shape, int x, int y) {
    const size_t i = Index(x, y);
    const int32_t t = rest.triangle[i];
    if (t < 0) {
        return 0;
    }
    return PointInShape(head, t, rest.weights[i], shape)[1] -
           PointInShape(head, t, rest.weights[i], 0)[1];
}

float MotionLength(const GridHead& head, const FrontView& rest, size_t shape, size_t i) {
    const int32_t t = rest.triangle[i];
    if (t < 0) {
        return 0;
    }
    const Vec3 p = PointInShape(head, t, rest.weights[i], 0);
    const Vec3 q = PointInShape(head, t, rest.weights[i], shape);
    return std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) +
                     (q[2] - p[2]) * (q[2] - p[2]));
}

float Area(const std::vector<Vec3>& pos, const std::array<uint32_t, 3>& t) {
    const Vec3 &a = pos[t[0]], &b = pos[t[1]], &c = pos[t[2]];
    return 0.5f * std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

// Whether the rest view covers texels on both sides of (x, y) along its row and its column.
bool Enclosed(const FrontView& view, int x, int y) {
    auto hit = [&](int dx, int dy) {
        for (int k = 1; k < 40; ++k) {
            if (view.Covered(x + k * dx, y + k * dy)) {
                return true;
            }
        }
        return false;
    };
    return hit(1, 0) && hit(-1, 0) && hit(0, 1) && hit(0, -1);
}

int Median(std::vector<int> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Where the lips meet: in each column, the row where the open mouth pulls the surface below
// it down furthest from the surface above it. The seam runs over the columns whose jump is a
// good part of the largest, joined around that largest.
MouthSeam FindMouthByJump(const GridHead& head, const FrontView& rest, size_t shape) {
    MouthSeam seam;
    if (shape == 0 || shape >= head.shapes.size()) {
        return seam;
    }
    std::vector<float> moved(size_t(kGridSide) * kGridSide, 0);
    float most = 0;
    for (size_t i = 0; i < moved.size(); ++i) {
        moved[i] = MotionLength(head, rest, shape, i);
        most = std::max(most, moved[i]);
    }
    if (!(most > 1.0f)) { // under a grid step: nothing opens
        return seam;
    }
    std::vector<float> jump(kGridSide, 0);
    std::vector<int> row(kGridSide, -1);
    for (int x = 0; x < kGridSide; ++x) {
        for (int y = 0; y + 1 < kGridSide; ++y) {
            if (!rest.Covered(x, y) || !rest.Covered(x, y + 1) ||
                std::max(moved[Index(x, y)], moved[Index(x, y + 1)]) < 0.15f * most) {
                continue;
            }
            const float j = MotionY(head, rest, shape, x, y + 1) - MotionY(head, rest, shape, x, y);
            if (j > jump[size_t(x)]) {
                jump[size_t(x)] = j;
                row[size_t(x)] = y + 1;
            }
        }
    }
    const auto peak = std::max_element(jump.begin(), jump.end());
    if (!(*peak > std::max(1.0f, 0.2f * most))) {
        return seam;
    }
    const int centre = int(peak - jump.begin());
    const float enough = 0.3f * *peak;
    auto strong = [&](int x) {
        return x >= 0 && x < kGridSide && jump[size_t(x)] >= enough &&
               std::abs(row[size_t(x)] - row[size_t(centre)]) <= 12;
    };
    auto reach = [&](int step) {
        int x = centre, gap = 0, last = centre;
        while (gap <= 2 && x + step >= 0 && x + step < kGridSide) {
            x += step;
            if (strong(x)) {
                last = x;
                gap = 0;
            } else {
                ++gap;
            }
        }
        return last;
    };
    const int left = reach(-1), right = reach(1);
    if (right - left < 4) {
        return seam;
    }
    for (int x = left; x <= right; ++x) {
        std::vector<int> near;
        for (int k = std::max(left, x - 2); k <= std::min(right, x + 2); ++k) {
            if (strong(k)) {
                near.push_back(row[size_t(k)]);
            }
        }
        seam.x.push_back(x);
        seam.y.push_back(near.empty() ? row[size_t(centre)] : Median(near));
    }
    seam.found = true;
    return seam;
}

// Connected parts of a mask (4-neighbours): per pixel its part, or -1, and each part's size.
std::vector<int> Parts(const std::vector<uint8_t>& mask, std::vector<size_t>* pSizes) {
    std::vector<int> label(mask.size(), -1);
    std::vector<size_t> stack;
    pSizes->clear();
    for (size_t s = 0; s < mask.size(); ++s) {
        if (!mask[s] || label[s] >= 0) {
            continue;
        }
        const int id = int(pSizes->size());
        pSizes->push_back(0);
        label[s] = id;
        stack.assign(1, s);
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            ++(*pSizes)[size_t(id)];
            const int x = int(i % kGridSide), y = int(i / kGridSide);
            const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dx[k], ny = y + dy[k];
                if (nx < 0 || ny < 0 || nx >= kGridSide || ny >= kGridSide) {
                    continue;
                }
                const size_t n = Index(nx, ny);
                if (mask[n] && label[n] < 0) {
                    label[n] = id;
                    stack.push_back(n);
                }
            }
        }
    }
    return label;
}

// What a shape of the mouth shows that the rest does not: surface hidden at rest (the
// inside of the mouth, the teeth), else surface stretched to several times its rest area (a
// drawn mouth). The largest such part is the opening.
struct Opening {
    FrontView view;
    std::vector<uint8_t> inside;          // per pixel of the view
    std::vector<std::array<int, 2>> rows; // per column: first row, row after the last, or -1
    bool found = false;
    bool stretchedOnly = false; // nothing hidden at rest shows: a drawn mouth stretched open
};
Opening FindOpening(const GridHead& head, const FrontView& rest, size_t shape) {
    Opening out;
    out.view = SeeFront(head, shape);
    const FrontView& open = out.view;
    // Surface hidden at rest first (an inside that the lips uncover); stretched surface only
    // where nothing hidden shows, as a jaw that drops stretches the cheeks too.
    std::vector<uint8_t> hidden(size_t(kGridSide) * kGridSide, 0), stretched(hidden.size(), 0);
    for (size_t q = 0; q < hidden.size(); ++q) {
        const int32_t t = open.triangle[q];
        if (t < 0) {
            continue;
        }
        const Vec3 p = PointInShape(head, t, open.weights[q], 0);
        const int px = int(std::floor(p[0])), py = int(std::floor(p[1]));
        hidden[q] = rest.Covered(px, py) && rest.depth[Index(px, py)] > p[2] + 0.75f;
        const auto& tri = head.triangles[size_t(t)];
        const float restArea = Area(head.shapes[0], tri), openArea = Area(head.shapes[shape], tri);
        stretched[q] = openArea > 0.25f && openArea > 3 * restArea;
    }
    std::vector<size_t> sizes;
    std::vector<int> label = Parts(hidden, &sizes);
    out.inside.assign(hidden.size(), 0);
    out.rows.assign(kGridSide, {-1, -1});
    int part = -1;
    if (!sizes.empty()) {
        part = int(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
    }
    if (part >= 0 && sizes[size_t(part)] >= 8) {
        // Lips that stretch as they part belong to the opening too, within its columns.
        int x0 = kGridSide, x1 = -1;
        size_t seed = 0;
        for (size_t q = 0; q < label.size(); ++q) {
            if (label[q] == part) {
                x0 = std::min(x0, int(q % kGridSide));
                x1 = std::max(x1, int(q % kGridSide));
                seed = q;
            }
        }
        std::vector<uint8_t> joined = hidden;
        for (size_t q = 0; q < joined.size(); ++q) {
            const int x = int(q % kGridSide);
            joined[q] = hidden[q] || (stretched[q] && x >= x0 - 1 && x <= x1 + 1);
        }
        label = Parts(joined, &sizes);
        part = label[seed];
    } else {
        label = Parts(stretched, &sizes);
        out.stretchedOnly = true;
        part =
            sizes.empty() ? -1 : int(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
    }
    if (part < 0 || sizes[size_t(part)] < 8) {
        return out;
    }
    for (size_t q = 0; q < label.size(); ++q) {
        out.inside[q] = label[q] == part;
    }
    for (int x = 0; x < kGridSide; ++x) {
        for (int y = 0; y < kGridSide; ++y) {
            if (out.inside[Index(x, y)]) {
                if (out.rows[size_t(x)][0] < 0) {
                    out.rows[size_t(x)][0] = y;
                }
                out.rows[size_t(x)][1] = y + 1;
            }
        }
    }
    out.found = true;
    return out;
}

// Where the lips meet: the surface just above the open mouth's opening, taken back to the
// rest, is the upper lip's edge.
MouthSeam FindMouthByOpening(const GridHead& head, const Opening& opening) {
    MouthSeam seam;
    if (!opening.found) {
        return seam;
    }
    const FrontView& open = opening.view;
    // Per column of the opening, the rest place of the surface just above it; for a drawn
    // mouth that stretches open, the middle of the rest places of what stretches.
    std::vector<std::pair<float, float>> edge;
    for (int x = 0; x < kGridSide; ++x) {
        const int y = opening.rows[size_t(x)][0];
        if (y < 1) {
            continue;
        }
        if (opening.stretchedOnly) {
            std::vector<float> rows;
            for (int r = y; r < opening.rows[size_t(x)][1]; ++r) {
                const size_t q = Index(x, r);
                if (opening.inside[q]) {
                    rows.push_back(PointInShape(head, open.triangle[q], open.weights[q], 0)[1]);
                }
            }
            if (!rows.empty()) {
                std::nth_element(rows.begin(), rows.begin() + long(rows.size() / 2), rows.end());
                const Vec3 p =
                    PointInShape(head, open.triangle[Index(x, y)], open.weights[Index(x, y)], 0);
                edge.emplace_back(p[0], rows[rows.size() / 2] - 0.5f);
            }
            continue;
        }
        const size_t above = Index(x, y - 1);
        if (open.triangle[above] >= 0 && !opening.inside[above]) {
            const Vec3 p = PointInShape(head, open.triangle[above], open.weights[above], 0);
            edge.emplace_back(p[0], p[1]);
        }
    }
    if (edge.size() < 3) {
        return seam;
    }
    std::sort(edge.begin(), edge.end());
    const int x0 = int(std::floor(edge.front().first)), x1 = int(std::ceil(edge.back().first));
    if (x1 - x0 < 3) {
        return seam;
    }
    for (int x = x0; x <= x1; ++x) {
        std::vector<int> near;
        float nearest = INFINITY;
        int nearestY = 0;
        for (const auto& [ex, ey] : edge) {
            const float d = std::fabs(ex - (float(x) + 0.5f));
            if (d <= 2.5f) {
                near.push_back(int(std::floor(ey)) + 1);
            }
            if (d < nearest) {
                nearest = d;
                nearestY = int(std::floor(ey)) + 1;
            }
        }
        seam.x.push_back(x);
        seam.y.push_back(near.empty() ? nearestY : Median(near));
    }
    seam.found = true;
    return seam;
}

// The seam as a smooth curve: the parabola nearest its rows (least squares), as lips meet
// along a smooth line; single rows that stray would draw a jagged slit.
void SmoothSeam(MouthSeam* pSeam) {
    const size_t n = pSeam->x.size();
    if (n < 3) {
        return;
    }
    const double mid = 0.5 * (pSeam->x.front() + pSeam->x.back());
    double m[3][4] = {};
    for (size_t k = 0; k < n; ++k) {
        const double t = pSeam->x[k] - mid, y = pSeam->y[k];
        const double p[3] = {1, t, t * t};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m[i][j] += p[i] * p[j];
            }
            m[i][3] += p[i] * y;
        }
    }
    // Gaussian elimination; a singular system keeps the rows as they are.
    for (int i = 0; i < 3; ++i) {
        int pivot = i;
        for (int r = i + 1; r < 3; ++r) {
            if (std::fabs(m[r][i]) > std::fabs(m[pivot][i])) {
                pivot = r;
            }
        }
        if (std::fabs(m[pivot][i]) < 1e-9) {
            return;
        }
        std::swap(m[i], m[pivot]);
        for (int r = 0; r < 3; ++r) {
            if (r != i) {
                const double f = m[r][i] / m[i][i];
                for (int c = i; c < 4; ++c) {
                    m[r][c] -= f * m[i][c];
                }
            }
        }
    }
    for (size_t k = 0; k < n; ++k) {
        const double t = pSeam->x[k] - mid;
        const double y = m[0][3] / m[0][0] + m[1][3] / m[1][1] * t + m[2][3] / m[2][2] * t * t;
        pSeam->y[k] = int(std::lround(y));
    }
}

MouthSeam FindMouth(const GridHead& head, const FrontView& rest, size_t shape,
                    const Opening& opening) {
    if (shape == 0 || shape >= head.shapes.size()) {
        return {};
    }
    MouthSeam seam = FindMouthByOpening(head, opening);
    if (!seam.found) {
        seam = FindMouthByJump(head, rest, shape);
    }
    SmoothSeam(&seam);
    return seam;
}

float Luma(const std::array<float, 3>& c) {
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// Where the eye's outline ends below its opening, column by column: the last texel down to
// two rows past those the closed eyes change there that is drawn darker at rest than four
// fifths of the cheek below (an outline's soft edge too) and not with the eyes closed.
// Shading that stays (a scanned lower lid's) is not outline.
void FindOutline(ModelPictures* pictures, size_t shape, EyeOpening* pEye) {
    EyeOpening& eye = *pEye;
    eye.outline.assign(eye.top.size(), 0);
    if (!pictures) {
        return;
    }
    const ModelPicture& rest = (*pictures)[0];
    const ModelPicture& closed = (*pictures)[shape];
    for (size_t k = 0; k < eye.top.size(); ++k) {
        const int x = eye.x0 + int(k);
        auto luma = [&](const ModelPicture& picture, int y) {
            if (y < 0 || y >= kGridSide || !picture.covered[Index(x, y)]) {
                return -1.0f;
            }
            return Luma(picture.colour[Index(x, y)]);
        };
        const int below = eye.bottom[k] + eye.under[k];
        float cheek = 0;
        for (int y = below; y < below + kMaxLidRows; ++y) {
            cheek = std::max(cheek, luma(rest, y));
        }
        for (int y = eye.top[k]; y < below + 2; ++y) {
            const float atRest = luma(rest, y);
            if (atRest >= 0 && atRest < 0.8f * cheek && luma(closed, y) >= 0.8f * cheek) {
                eye.outline[k] = y + 1;
            }
        }
    }
}

// The eyes' openings: the texels the closed eyes cover or squeeze away. A texel of the rest
// view stays seen with the eyes closed when the surface shown where it has moved to is
// still (nearly) itself.
std::array<EyeOpening, 2> FindEyes(const GridHead& head, const FrontView& rest, size_t shape,
                                   int belowRow, ModelPictures* pictures) {
    std::array<EyeOpening, 2> eyes;
    if (shape == 0 || shape >= head.shapes.size()) {
        return eyes;
    }
    const FrontView closed = SeeFront(head, shape);
    std::vector<uint8_t> gone(size_t(kGridSide) * kGridSide, 0);
    for (int y = 0; y < std::min(belowRow, kGridSide); ++y) {
        for (int x = 0; x < kGridSide; ++x) {
            const size_t i = Index(x, y);
            if (rest.triangle[i] < 0) {
                // A hole in the rest view (an eye socket without an eyeball) that the lids
                // cover.
                gone[i] = closed.Covered(x, y) && Enclosed(rest, x, y);
                continue;
            }
            // Squeezed to a third of its area or less: a drawn eye the lids close over.
            const auto& tri = head.triangles[size_t(rest.triangle[i])];
            if (Area(head.shapes[shape], tri) < 0.35f * Area(head.shapes[0], tri)) {
                gone[i] = 1;
                continue;
            }
            const Vec3 there = PointInShape(head, rest.triangle[i], rest.weights[i], shape);
            const int qx = int(std::floor(there[0])), qy = int(std::floor(there[1]));
            if (!closed.Covered(qx, qy)) {
                continue;
            }
            const size_t q = Index(qx, qy);
            const Vec3 from = PointInShape(head, closed.triangle[q], closed.weights[q], 0);
            const float d = std::hypot(from[0] - (x + 0.5f), from[1] - (y + 0.5f));
            if (d > 1.5f) {
                gone[i] = 1;
            }
        }
    }
    // Connected parts of what goes; the largest on each side of the middle are the eyes.
    std::vector<size_t> sizes;
    const std::vector<int> label = Parts(gone, &sizes);
    struct Part {
        size_t size = 0;
        int x0 = kGridSide, x1 = -1, y0 = kGridSide, y1 = -1;
        double sumX = 0;
    };
    std::vector<Part> parts(sizes.size());
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] < 0) {
            continue;
        }
        const int x = int(i % kGridSide), y = int(i / kGridSide);
        Part& p = parts[size_t(label[i])];
        ++p.size;
        p.sumX += x;
        p.x0 = std::min(p.x0, x);
        p.x1 = std::max(p.x1, x);
        p.y0 = std::min(p.y0, y);
        p.y1 = std::max(p.y1, y);
    }
    // The middle: between the two largest parts when there are two, else the grid's.
    std::vector<size_t> order(parts.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return parts[a].size > parts[b].size; });
    int chosen[2] = {-1, -1};
    for (size_t k : order) {
        const Part& p = parts[k];
        if (p.size < 6 || p.x1 - p.x0 < 3) {
            break;
        }
        const double cx = p.sumX / double(p.size);
        const int side = cx < 128 ? 0 : 1;
        if (chosen[side] < 0 && (p.x0 >= 128 || p.x1 < 128 || chosen[1 - side] < 0)) {
            chosen[side] = int(k);
        }
        if (chosen[0] >= 0 && chosen[1] >= 0) {
            break;
        }
    }
    for (int side = 0; side < 2; ++side) {
        if (chosen[side] < 0) {
            continue;
        }
        const Part& p = parts[size_t(chosen[side])];
        EyeOpening& eye = eyes[size_t(side)];
        eye.x0 = p.x0;
        eye.x1 = p.x1 + 1;
        for (int x = p.x0; x <= p.x1; ++x) {
            int top = -1, bottom = -1;
            for (int y = p.y0; y <= p.y1; ++y) {
                if (label[Index(x, y)] == chosen[side]) {
                    if (top < 0) {
                        top = y;
                    }
                    bottom = y + 1;
                }
            }
            eye.top.push_back(top);
            eye.bottom.push_back(bottom);
        }
        // Columns the part misses (a notch) take their neighbours' rows.
        for (size_t k = 0; k < eye.top.size(); ++k) {
            if (eye.top[k] < 0) {
                size_t n = k;
                while (n < eye.top.size() && eye.top[n] < 0) {
                    ++n;
                }
                const size_t from = n < eye.top.size() ? n : (k > 0 ? k - 1 : k);
                eye.top[k] = eye.top[from] >= 0 ? eye.top[from] : p.y0;
                eye.bottom[k] = eye.bottom[from] >= 0 ? eye.bottom[from] : p.y1 + 1;
            }
        }
        // How far up the closed eyes change what the model shows above the opening (the
        // lid moving down with its lashes), and how far down below it (a lower lid rising,
        // an eye's outline drawn round it): the lid bands reach that far.
        auto changed = [&](int x, int y) {
            if (!pictures || y < 0 || y >= kGridSide) {
                return false;
            }
            const size_t i = Index(x, y);
            const auto& a = (*pictures)[0].colour[i];
            const auto& b = (*pictures)[shape].colour[i];
            return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]) >=
                   0.15f;
        };
        for (size_t k = 0; k < eye.top.size(); ++k) {
            const int x = eye.x0 + int(k);
            int above = 0, below = 0;
            while (above < kMaxLidRows && changed(x, eye.top[k] - above - 1)) {
                ++above;
            }
            while (below < kMaxLidRows && changed(x, eye.bottom[k] + below)) {
                ++below;
            }
            eye.lid.push_back(above);
            eye.under.push_back(below);
            // The lashes: the rows just above the opening that go down with the lid's edge,
            // when that goes down a quarter of the opening's height or more.
            auto down = [&](int rows) {
                const int y = eye.top[k] - rows - 1;
                return y >= 0 ? MotionY(head, rest, shape, x, y) : 0.0f;
            };
            const float edge = down(0);
            int lash = 0;
            if (edge >= std::max(2.0f, 0.25f * float(eye.bottom[k] - eye.top[k]))) {
                while (lash < above && down(lash) >= 0.6f * edge) {
                    ++lash;
                }
            }
            eye.lash.push_back(lash);
        }
        FindOutline(pictures, shape, &eye);
        eye.found = true;
    }
    return eyes;
}

} // namespace

FrontView SeeFront(const GridHead& head, size_t shape) {
    FrontView view;
    const size_t n = size_t(kGridSide) * kGridSide;
    view.triangle.assign(n, -1);
    view.weights.assign(n, {0, 0, 0});
    view.depth.assign(n, -std::numeric_limits<float>::infinity());
    const std::vector<Vec3>& pos = head.shapes[shape];
    for (size_t t = 0; t < head.triangles.size(); ++t) {
        if (t < head.textureOnly.size() && head.textureOnly[t]) {
            continue;
        }
        const auto& tri = head.triangles[t];
        const Vec3 &a = pos[tri[0]], &b = pos[tri[1]], &c = pos[tri[2]];
        ScanGridTriangle(a, b, c, kGridSide, 1, [&](int x, int y, float w0, float w1, float w2) {
            const float z = w0 * a[2] + w1 * b[2] + w2 * c[2];
            const size_t i = Index(x, y);
            if (z > view.depth[i]) {
                view.depth[i] = z;
                view.triangle[i] = int32_t(t);
                view.weights[i] = {w0, w1, w2};
            }
        });
    }
    return view;
}

bool SurfaceAt(const GridHead& head, const FrontView& rest, float x, float y, int32_t* pTriangle,
               std::array<float, 3>* pWeights) {
    const int cx = int(std::floor(x)), cy = int(std::floor(y));
    int best = -1;
    float bestDistance = INFINITY;
    for (int r = 0; r <= 64 && best < 0; ++r) {
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                if (std::max(std::abs(dx), std::abs(dy)) != r || !rest.Covered(cx + dx, cy + dy)) {
                    continue;
                }
                const float d = std::hypot(cx + dx + 0.5f - x, cy + dy + 0.5f - y);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = int(Index(cx + dx, cy + dy));
                }
            }
        }
    }
    if (best < 0) {
        return false;
    }
    const int32_t t = rest.triangle[size_t(best)];
    const auto& tri = head.triangles[size_t(t)];
    const std::vector<Vec3>& pos = head.shapes[0];
    std::array<float, 3> w = Weights(pos[tri[0]], pos[tri[1]], pos[tri[2]], x, y);
    // Outside its triangle by more than a little, the point keeps the texel's own weights:
    // far extrapolation would swing with the triangle's slope.
    if (std::min({w[0], w[1], w[2]}) < -0.5f) {
        w = rest.weights[size_t(best)];
    }
    *pTriangle = t;
    *pWeights = w;
    return true;
}

Vec3 PointInShape(const GridHead& head, int32_t triangle, const std::array<float, 3>& weights,
                  size_t shape) {
    const auto& tri = head.triangles[size_t(triangle)];
    const std::vector<Vec3>& pos = head.shapes[shape];
    Vec3 p = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
            p[size_t(i)] += weights[size_t(k)] * pos[tri[size_t(k)]][size_t(i)];
        }
    }
    return p;
}

FaceFeatures FindFeatures(const GridHead& head, const FrontView& rest, size_t mouthShape,
                          size_t eyesShape, ModelPictures* pictures) {
    FaceFeatures features;
    const bool mouth = mouthShape > 0 && mouthShape < head.shapes.size();
    const Opening mouthOpening = mouth ? FindOpening(head, rest, mouthShape) : Opening{};
    features.mouth = FindMouth(head, rest, mouthShape, mouthOpening);
    if (features.mouth.found) {
        // Every shape of the mouth opens the slit at least as far as the model opens.
        features.mouth.opening.assign(head.shapes.size(), {});
        for (size_t s = 1; s < head.shapes.size(); ++s) {
            if (s == eyesShape) {
                continue;
            }
            // Only an opening across a good part of the seam: a sliver at one corner
            // would pull the slit askew.
            const Opening other = s == mouthShape ? Opening{} : FindOpening(head, rest, s);
            const Opening& o = s == mouthShape ? mouthOpening : other;
            const MouthSeam& m = features.mouth;
            int across = 0;
            for (size_t k = 0; k < m.x.size(); ++k) {
                const auto& r = o.rows[size_t(m.x[k])];
                across += r[0] >= 0 && std::abs(r[0] - m.y[k]) <= 12;
            }
            if (o.found && across * 2 >= int(m.x.size())) {
                features.mouth.opening[s] = o.rows;
            }
        }
    }
    int below = kGridSide;
    if (features.mouth.found) {
        below = *std::min_element(features.mouth.y.begin(), features.mouth.y.end()) - 4;
    }
    features.eyes = FindEyes(head, rest, eyesShape, below, pictures);
    return features;
}

void MarkFeatures(const FaceFeatures& features, std::vector<uint8_t>* pRgb) {
    auto mark = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        if (x >= 0 && y >= 0 && x < kGridSide && y < kGridSide) {
            uint8_t* p = &(*pRgb)[Index(x, y) * 3];
            p[0] = r, p[1] = g, p[2] = b;
        }
    };
    for (const EyeOpening& eye : features.eyes) {
        for (size_t k = 0; eye.found && k < eye.top.size(); ++k) {
            for (int y = eye.top[k]; y < eye.bottom[k]; ++y) {
                mark(eye.x0 + int(k), y, 255, 0, 0);
            }
        }
    }
    for (size_t k = 0; features.mouth.found && k < features.mouth.x.size(); ++k) {
        mark(features.mouth.x[k], features.mouth.y[k], 0, 0, 255);
    }
}

bool FrameFeatures(const FaceFeatures& features, const FrontView& rest, GridHead* pHead) {
    // The sample faces: eyes at y = 120, the lips' seam at y = 196, the face centred on
    // x = 128.
    constexpr float kEyeY = 120, kMouthY = 196;
    if (!features.mouth.found || !features.eyes[0].found || !features.eyes[1].found) {
        return false;
    }
    auto eyeY = [](const EyeOpening& e) {
        double sum = 0;
        for (size_t k = 0; k < e.top.size(); ++k) {
            sum += 0.5 * (e.top[k] + e.bottom[k]);
        }
        return float(sum / double(e.top.size()));
    };
    const float eyes = 0.5f * (eyeY(features.eyes[0]) + eyeY(features.eyes[1]));
    const MouthSeam& m = features.mouth;
    const float mouth = float(m.y[m.y.size() / 2]);
    const float cx = 0.25f * float(features.eyes[0].x0 + features.eyes[0].x1 + features.eyes[1].x0 +
                                   features.eyes[1].x1);
    if (!(mouth - eyes > 4)) {
        return false;
    }
    float scale = (kMouthY - kEyeY) / (mouth - eyes);
    // As far as the head above the mouth still fits the grid: its top and its sides.
    int top = kGridSide, left = kGridSide, right = -1;
    for (int y = 0; y < kGridSide && y < int(mouth); ++y) {
        for (int x = 0; x < kGridSide; ++x) {
            if (rest.Covered(x, y)) {
                top = std::min(top, y);
                left = std::min(left, x);
                right = std::max(right, x + 1);
            }
        }
    }
    int bottom = 0;
    for (int y = kGridSide - 1; y >= 0 && bottom == 0; --y) {
        for (int x = 0; x < kGridSide; ++x) {
            if (rest.Covered(x, y)) {
                bottom = y + 1;
                break;
            }
        }
    }
    // The head above the mouth on the grid with the middle between eyes and mouth where
    // the sample faces have it, or the whole head on it, centred, when that is larger.
    const float middle = 0.5f * (eyes + mouth);
    const float middleY = 0.5f * (kEyeY + kMouthY);
    if (float(top) < middle) {
        const float aboveFits = (middleY - 3) / (middle - float(top));
        const float wholeFits = float(kGridSide - 6) / float(bottom - top);
        scale = std::min(scale, std::max(aboveFits, wholeFits));
    }
    if (left < int(cx)) {
        scale = std::min(scale, (128 - 3) / (cx - float(left)));
    }
    if (right > int(cx)) {
        scale = std::min(scale, (128 - 3) / (float(right) - cx));
    }
    if (!(scale > 0) || !std::isfinite(scale)) {
        return false;
    }
    // A head whose top would leave the grid comes down until it does not (a taller one, with
    // hair or a body below the chin, is cut at the bottom).
    const float framedTop = (float(top) - middle) * scale + middleY;
    const float offsetY = middleY + std::max(0.0f, 3 - framedTop);
    // The nearest point stays where it was.
    float front = -INFINITY;
    for (const Vec3& p : pHead->shapes[0]) {
        front = std::max(front, p[2]);
    }
    for (std::vector<Vec3>& shape : pHead->shapes) {
        for (Vec3& p : shape) {
            p = {(p[0] - cx) * scale + 128, (p[1] - middle) * scale + offsetY,
                 (p[2] - front) * scale + front};
        }
    }
    pHead->heightSteps *= scale;
    return true;
}

} // namespace faceimport
