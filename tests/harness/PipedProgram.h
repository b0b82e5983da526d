#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace srx {
namespace testing_process {

// A program started with pipes on its standard input and output, and on its standard error
// unless that goes to /dev/null; the environment gains the given NAME=VALUE entries. It is
// killed and reaped at the end, unless the test reaped it first (reaped()).
class PipedProgram {
  public:
    PipedProgram(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment = {}, bool errorToNull = false);
    ~PipedProgram();
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    pid_t pid() const { return pid_; }
    int in() const { return in_; }
    int out() const { return out_; }
    int err() const { return err_; }
    void closeInput();
    void closeOutput();
    // The test waited for it itself: nothing is left to kill.
    void reaped() { pid_ = -1; }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
};

}  // namespace testing_process
}  // namespace srx
