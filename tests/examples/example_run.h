// Runs the built example update program (and the demo script) as a user
// would and collects what it says: its exit status, standard output and
// standard error.
#ifndef ZEP_TESTS_EXAMPLES_EXAMPLE_RUN_H
#define ZEP_TESTS_EXAMPLES_EXAMPLE_RUN_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace example {

struct ExampleRun {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;
    std::string err;
};

inline std::string BinaryDir()
{
    const char* dir = std::getenv("ZEP_TEST_BINARY_DIR");
    return dir != nullptr ? dir : ".";
}

// The top of the source tree this test was built from.
inline std::string SourceDir()
{
    std::string file = __FILE__;  // .../tests/examples/example_run.h
    for (int i = 0; i < 3; ++i) file = file.substr(0, file.rfind('/'));
    return file;
}

inline std::string Example()
{
    return BinaryDir() + "/examples/zep_update_example";
}

// Our environment with the "NAME=value" entries of |env| added; an entry of
// |env| replaces ours of that name.
inline std::vector<std::string> Environment(const std::vector<std::string>& env)
{
    std::vector<std::string> variables(env);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& v : env) replaced = replaced || v.rfind(name + "=", 0) == 0;
        if (!replaced) variables.push_back(entry);
    }
    return variables;
}

// Pointers into |words| for execve, null-terminated.
inline std::vector<char*> Pointers(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(&word[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Runs |words| (the program first) with the environment |env| added to
// ours, in |dir| when not empty.
inline ExampleRun RunProgram(std::vector<std::string> words,
                             const std::vector<std::string>& env = {}, const std::string& dir = "")
{
    std::vector<std::string> variables = Environment(env);
    const std::vector<char*> argv = Pointers(words);
    const std::vector<char*> envp = Pointers(variables);

    ExampleRun run;
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, 60000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs the example with |args| and the environment |env| added to ours.
inline ExampleRun RunExample(const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {})
{
    std::vector<std::string> words = {Example()};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram(words, env);
}

inline std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits (real time, at most |seconds|) until |done| holds.
template <typename Condition>
bool WaitUntil(Condition done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The example running in the background with its standard output and error
// going to files, as when a user redirects them; killed and reaped when the
// object goes, should it still run.
class BackgroundExample {
public:
    BackgroundExample(const std::vector<std::string>& args, const std::string& outFile,
                      const std::string& errFile)
    {
        std::vector<std::string> words = {Example()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> variables = Environment({});
        const std::vector<char*> argv = Pointers(words);
        const std::vector<char*> envp = Pointers(variables);
        pid_ = fork();
        if (pid_ == 0) {
            const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0) _exit(127);
            dup2(out, 1);
            dup2(err, 2);
            ::close(out);
            ::close(err);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~BackgroundExample()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    BackgroundExample(const BackgroundExample&) = delete;
    BackgroundExample& operator=(const BackgroundExample&) = delete;

    // Waits (real time, at most |seconds|) for the program to end; true
    // with its wait status in |status| when it did.
    bool Wait(double seconds, int* status)
    {
        if (!WaitUntil([&] { return waitpid(pid_, status, WNOHANG) == pid_; }, seconds))
            return false;
        pid_ = -1;
        return true;
    }

    // Sends |signal| and waits for the program to end; returns its wait
    // status.
    int Signal(int signal)
    {
        int status = 0;
        ::kill(pid_, signal);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace example

#endif
