// Runs the curl command-line tool against the simulated controller, for the
// simulator's own tests.
#ifndef ZEP_TESTS_SIMBMC_CURL_TOOL_H
#define ZEP_TESTS_SIMBMC_CURL_TOOL_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace simbmc_test {

struct CurlRun {
    int exitCode = -1;
    std::string output;  // stdout
    double seconds = 0;  // real time the run took
};

// curl -s [-k] --noproxy '*' ARGS..., stdout captured, stderr dropped.
inline CurlRun Curl(const std::vector<std::string>& args, bool insecure = true)
{
    std::vector<std::string> words = {"curl", "-s", "--noproxy", "*"};
    if (insecure) words.push_back("-k");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    CurlRun run;
    // Spawned, not forked: a forked child of this threaded process could
    // call into the simulated host's interposed functions, whose mutex
    // another thread may hold at the fork. Both ends close on exec; the child
    // gets the write end as its stdout.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        run.exitCode = 127;  // as a shell reports a command it cannot run
        return run;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof(buffer))) > 0)
        run.output.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace simbmc_test

#endif
