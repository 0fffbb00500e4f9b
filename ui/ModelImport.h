#pragma once
// Opening a model as a face: a .vrm, .glb, .gltf or .obj file is imported by the separate
// `mimlet-face import` tool (the player does not link the importer; the tool may not be
// installed), with its default options, into the user's cache folder:
// $XDG_CACHE_HOME/mimlet/<SHA-256 of the model>.mf (~/.cache/mimlet by default). Nothing is
// written beside the model, and a model opened again is found there at once.
//
// The key covers the model file's bytes; for a .gltf or .obj, whose buffers, materials and
// pictures are files of their own, also the names, sizes and times of the files in its
// folder, so that an edited picture is imported afresh.

#include <QProcess>
#include <QString>

#include <string>

class CModelImport {
public:
    // The local file a location names when it is a model (by its extension, in any case);
    // empty when it is not a model or not a local file.
    static std::string ModelPath(const std::string& strLocation);

    // Where imported faces are kept; the folder may not exist yet.
    static QString CacheFolder();

    // The cached face's path for the model; empty, with the reason in *pError, when the
    // model cannot be read.
    static QString CachedFacePath(const std::string& strModel, std::string* pError);

    // Why the tool failed, for the user: its last line on the standard error without the
    // tool's and the model's names in front.
    static std::string ToolReason(const QByteArray& errorOutput, const std::string& strModel,
                                  int nExitCode, QProcess::ExitStatus status);
};
