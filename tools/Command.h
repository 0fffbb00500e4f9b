#pragma once
// The subcommands of mimlet-face. Each lives in a file of its own and registers itself with
// a static CommandRegistration, so main() only dispatches, and `mimlet-face --help` and
// `mimlet-face COMMAND --help` are written from this one table.

#include <string>
#include <vector>

struct Command {
    std::string name;
    std::string usage; // one line, after "mimlet-face "
    // Runs with the arguments after the command's name; returns the exit status.
    int (*run)(const std::vector<std::string>& args) = nullptr;
    std::string summary; // one line for the list of commands; may be empty
    std::string help;    // what `mimlet-face COMMAND --help` adds below the usage; may be empty
};

const std::vector<Command>& Commands();

struct CommandRegistration {
    explicit CommandRegistration(Command command);
};

// Exit statuses shared by the commands, one rule for all of them:
constexpr int kExitOk = 0;      // done; for info, the player accepts the face
constexpr int kExitRefused = 1; // a negative answer: info finds the face refused, meter finds
                                // no sound server, output or source of the name given
constexpr int kExitUsage = 2;   // the command cannot do what was asked: a wrong command line,
                                // an input it cannot read or use (for every command but info a
                                // face the player refuses), an output it cannot write
