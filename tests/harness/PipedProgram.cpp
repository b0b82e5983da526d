/*
 * Starts a child program joined to the test by pipes and takes it down again in the destructor.
 * The constructor makes the pipes, forks, and leaves each process with only its own pipe ends.
 */
#include "harness/PipedProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace srx {
namespace testing_process {

PipedProgram::PipedProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, bool errorToNull) {
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe(in) != 0 || pipe(out) != 0 || (!errorToNull && pipe(err) != 0)) {
        return;
    }
    // Made before the fork: the child only runs what is safe between fork and exec.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        const int errorTo = errorToNull ? open("/dev/null", O_WRONLY) : err[1];
        dup2(errorTo, STDERR_FILENO);
        // The child must not keep in[1]: holding a write end of its own input, it would never see
        // end of file. The test below spares descriptors 0 to 2 and skips the -1 of an unused
        // error pipe.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], errorTo}) {
            if (fd > STDERR_FILENO) {
                close(fd);
            }
        }
        for (const std::string& variable : environment) {
            putenv(const_cast<char*>(variable.c_str()));
        }
        execv(path.c_str(), argv.data());
        // _exit leaves alone the stdio buffers and exit handlers copied from the parent.
        _exit(127);
    }
    // While the parent held out[1], reading out() would never reach end of file.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (!errorToNull) {
        close(err[1]);
        err_ = err[0];
    }
}

PipedProgram::~PipedProgram() {
    closeInput();
    if (pid_ > 0) {
        // Killed before the wait, which could otherwise block on a program that keeps running.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    closeOutput();
    if (err_ >= 0) {
        close(err_);
    }
}

void PipedProgram::closeInput() {
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
}

void PipedProgram::closeOutput() {
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

}  // namespace testing_process
}  // namespace srx
