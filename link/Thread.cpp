/*
 * Runs the virtual run() on a POSIX thread: start() passes the object itself to body(), and join()
 * waits just for a thread that was started and not yet joined.
 */
#include "link/Thread.h"

namespace Veltrix {

void* Thread::body(void* self) {
    Thread* thread = static_cast<Thread*>(self);
    thread->running_ = true;
    thread->run();
    thread->running_ = false;
    return nullptr;
}

bool Thread::start() {
    if (running_) {
        return true;
    }
    if (pthread_create(&thread_, nullptr, &Thread::body, this) != 0) {
        return false;
    }
    started_ = true;
    return true;
}

void Thread::join() {
    if (started_) {
        pthread_join(thread_, nullptr);
        started_ = false;
    }
}

}  // namespace Veltrix
