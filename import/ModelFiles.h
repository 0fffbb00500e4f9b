#pragma once
// The files a model is read from: the model itself, and the buffers, images and material
// libraries it names. Only regular files are opened (a FIFO or a device named by a model
// would keep the import waiting for ever), none larger than kMaxModelFileBytes, and a file a
// model names must lie inside the model's folder once every link and "../" is resolved,
// unless the user allows more (mimlet-face import --allow-outside): a model from elsewhere
// could otherwise name any file the user can read and bake it into the face.

#include "ModelReader.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace faceimport {

// The folder a model's references are read from, and how far they may reach.
struct ModelFolder {
    std::string path;          // empty: no referenced file is read
    bool allowOutside = false; // absolute names and names leading out of path are read too
};

// The whole regular file at path, refused when it is something else (a folder, a FIFO, a
// device), cannot be read or is larger than maxBytes. The reasons read after the file's
// name ("could not be read: it does not exist", "is a pipe (FIFO), not a file").
ReadResult ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* pBytes);

// The file a model names (a buffer, an image, a material library), by its name as the model
// spells it (relative to the folder, after any %-decoding).
ReadResult ReadReferencedFile(const ModelFolder& folder, const std::string& name,
                              std::string* pBytes);

// JSON nested more deeply than this is refused before any JSON reader sees it: glTF itself
// nests about eight levels, and the readers descend recursively, one stack frame a level.
constexpr int kMaxJsonNesting = 64;

// Refuses JSON text whose arrays and objects nest deeper than maxDepth (brackets inside
// strings are not counted).
ReadResult CheckJsonNesting(std::string_view text, int maxDepth);

// A name from a file made fit for a one-line message: control characters become '?', and a
// very long name is cut.
std::string PrintableName(std::string_view name);

} // namespace faceimport
