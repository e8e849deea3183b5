/*
 * Receives SIGINT and SIGTERM through a waiting thread instead of a signal handler. `block` must
 * run before other threads start, since they inherit its mask, and before `wait`.
 */
#include "TerminationSignal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace mev::platform::bridge {

namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void TerminationSignal::block() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int TerminationSignal::wait() {
  sigset_t set = terminationSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

void TerminationSignal::raise() {
  // Sent to the whole process, so a thread in `wait` receives it like an outside SIGTERM.
  kill(getpid(), SIGTERM);
}

}  // namespace mev::platform::bridge
