#include "SpeechModel.h"

#include <sphinxbase/err.h>

#include <cstdlib>
#include <sys/stat.h>

namespace speech {

namespace {

bool isFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string speechModelRoot(const std::string& modelDir) {
    // The installed model, unless MIMLET_SPEECH_MODEL names another for this run.
    const char* pOverride = std::getenv("MIMLET_SPEECH_MODEL");
    return !modelDir.empty()              ? modelDir
           : pOverride && *pOverride != 0 ? std::string(pOverride)
                                          : std::string(MIMLET_SPEECH_MODEL_DIR);
}

bool speechModelPresent(const std::string& root, std::string* error) {
    if (!isFile(root + "/en-us/mdef") || !isFile(root + "/en-us-phone.lm.bin")) {
        *error = "the speech model is not installed (" + root +
                 "; the package pocketsphinx-en-us has it)";
        return false;
    }
    // The decoder's log would go to the standard error line by line.
    err_set_logfp(nullptr);
    return true;
}

} // namespace speech
