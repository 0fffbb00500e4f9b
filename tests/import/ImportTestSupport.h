#pragma once
// Helpers for the importer's tests: reading files, the parts of a face file, the preview's
// three pictures, and the test models' folder.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

std::string ModelsDir(); // tests/import/models in the source tree

std::vector<uint8_t> ReadBytes(const std::string& path); // empty when missing
bool FileExists(const std::string& path);

// The parts of a face file that the checks below look at.
struct FaceParts {
    int shapes = 0, vertices = 0, faces = 0;
    std::vector<std::vector<std::array<uint8_t, 3>>> shape; // [shape][vertex]
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<uint8_t> texture; // 65,536 indices
};
FaceParts ParseFace(const std::vector<uint8_t>& bytes);

// An RGB picture read from a PNG file (8-bit RGB or RGBA); empty when unreadable.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
Picture ReadPng(const std::string& path);

// Where two equal-sized areas of a picture differ: the centroid of the differing pixels,
// as fractions of the area's width and height, and how many differ.
struct Change {
    double x = 0, y = 0;
    int pixels = 0;
};
Change Difference(const Picture& picture, int x0, int x1, int width, int height);

// The number after the first `label` in an import's report (after `after`, when given); NaN
// when the report has no such label.
double ReportFigure(const std::string& report, const std::string& label,
                    const std::string& after = {});

// A GLB file: the JSON text and the binary chunk (already padded to four bytes), each in its
// chunk, the JSON padded with spaces.
std::vector<uint8_t> PackGlb(std::string json, const std::vector<uint8_t>& bin);
