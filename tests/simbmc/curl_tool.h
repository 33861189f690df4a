// Runs the curl command-line tool against the simulated controller, for the
// simulator's own tests.
#ifndef ZEP_TESTS_SIMBMC_CURL_TOOL_H
#define ZEP_TESTS_SIMBMC_CURL_TOOL_H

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
    int out[2];
    if (pipe(out) != 0) return run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        execvp("curl", argv.data());
        _exit(127);
    }
    ::close(out[1]);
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
