#pragma once
// Starting the daemons that test fixtures run privately: each in an environment of its own,
// its output appended to a log file, and ended with the test process if that dies first.

#include <string>
#include <sys/types.h>
#include <vector>

// This process's environment with each "KEY=value" of `overrides` put in.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides);

// Starts argv[0] from PATH with `env`; throws when it cannot. The child gets SIGTERM when
// this process ends.
pid_t SpawnService(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& logPath);

// Ends a started service with `signal` and waits for it; sets pid to -1. Nothing when -1.
void EndService(pid_t& pid, int signal);

// True once something accepts connections on the unix socket at `path`.
bool AcceptsConnections(const std::string& path);
