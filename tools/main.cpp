// mimlet-face: the player's command-line companion.
//
//   mimlet-face COMMAND [ARGUMENTS]    runs a command (see Commands())
//   mimlet-face --help | --version     the list of commands, or the version
//   mimlet-face COMMAND ... --help     the command's usage and options; nothing is run

#include "Command.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void printUsage(FILE* out) {
    std::fprintf(out, "usage: mimlet-face COMMAND [ARGUMENTS]\n"
                      "       mimlet-face COMMAND --help\n"
                      "       mimlet-face --help | --version\n\n"
                      "Inspects, makes and renders Mimlet face files (.mf) and reads the level\n"
                      "of the sound being played, as the Mimlet player does.\n\n"
                      "commands:\n");
    for (const Command& command : Commands()) {
        // A usage of several lines: the lines after the first stand further in.
        std::string usage = command.usage;
        for (size_t at = usage.find('\n'); at != std::string::npos; at = usage.find('\n', at + 5)) {
            usage.insert(at + 1, "    ");
        }
        std::fprintf(out, "  %s\n", usage.c_str());
        if (!command.summary.empty()) {
            std::fprintf(out, "      %s\n", command.summary.c_str());
        }
    }
    std::fprintf(out, "\nSee mimlet-face(1) for the details.\n");
}

void printCommandHelp(const Command& command) {
    std::printf("usage: mimlet-face %s\n", command.usage.c_str());
    if (!command.summary.empty()) {
        std::printf("\n%s\n", command.summary.c_str());
    }
    if (!command.help.empty()) {
        std::printf("\n%s", command.help.c_str());
        if (command.help.back() != '\n') {
            std::printf("\n");
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printUsage(stderr);
        return kExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        printUsage(stdout);
        return kExitOk;
    }
    if (args[0] == "--version") {
        std::printf("mimlet-face %s\n", MIMLET_VERSION);
        return kExitOk;
    }
    for (const Command& command : Commands()) {
        if (command.name != args[0]) {
            continue;
        }
        // --help anywhere after the command asks for its help; a file of that name is
        // ./--help.
        if (std::find(args.begin() + 1, args.end(), "--help") != args.end()) {
            printCommandHelp(command);
            return kExitOk;
        }
        return command.run(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    std::fprintf(stderr, "mimlet-face: unknown command '%s'\n\n", args[0].c_str());
    printUsage(stderr);
    return kExitUsage;
}
