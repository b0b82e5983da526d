#pragma once

#include <pthread.h>

namespace Veltrix {

// Thin wrapper around one POSIX thread. The program never starts one; the controller link
// derives from it so that it could run a background loop.
class Thread {
  public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread() = default;

    virtual bool start();
    virtual void requestStop() { stopRequested_ = true; }
    virtual void join();
    virtual void run() = 0;

    bool stopRequested() const { return stopRequested_; }
    bool running() const { return running_; }

  private:
    static void* body(void* self);

    pthread_t thread_{};
    bool started_ = false;
    volatile bool stopRequested_ = false;
    volatile bool running_ = false;
};

}  // namespace Veltrix
