#include "ToolRun.h"

#include "ProgramRun.h"

ToolRun RunMimletFace(const std::vector<std::string>& args) {
    const ProgramRun run = RunProgram(MimletFacePath(), args);
    return {run.nStatus, run.strOut, run.strErr};
}
