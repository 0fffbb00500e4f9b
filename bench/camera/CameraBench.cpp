// The camera's pixel work on one frame: laying it over the key colour (opaque, as the
// player's camera draws it, and with a transparent background) and converting it to each
// layout a consumer may ask for. Time per frame; at 1000/41 frames a second, 1 ms a frame
// is 2.4 % of one core.

#include "camera/CameraPixels.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A 1280 x 720 picture: a disc of face colours in the middle, the rest `background`.
std::vector<uint32_t> Picture(int width, int height, uint32_t background) {
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), background);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2, dy = y - height / 2;
            if (dx * dx + dy * dy < height * height / 9)
                pixels[size_t(y) * size_t(width) + size_t(x)] = 0xFFC08060u + uint32_t(x & 15);
        }
    return pixels;
}

void overKey(benchmark::State& state) {
    const int width = 1280, height = 720;
    const std::vector<uint32_t> source =
        Picture(width, height, state.range(0) ? 0xFF00FF00u : 0x00000000u);
    std::vector<uint32_t> target(source.size());
    for (auto _ : state) {
        camera::overKey(source.data(), width, height, width * 4, 0x00FF00, target.data());
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(overKey)->Arg(1)->Arg(0)->ArgName("opaque")->Unit(benchmark::kMillisecond);

void convertFrame(benchmark::State& state) {
    const int width = 1280, height = 720;
    const auto format = camera::PixelFormat(state.range(0));
    const std::vector<uint32_t> source = Picture(width, height, 0xFF00FF00u);
    std::vector<uint8_t> target(camera::frameBytes(format, width, height));
    for (auto _ : state) {
        camera::convertFrame(source.data(), width, height, format, target.data());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetLabel(camera::formatName(format));
}
BENCHMARK(convertFrame)
    ->DenseRange(int(camera::PixelFormat::BGRx), int(camera::PixelFormat::YUY2))
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
