/*
 * Blocks SIGINT and SIGTERM so that they stay pending until sigwait collects one in ordinary code,
 * with no signal handler involved.
 */
#include "mev/platform/bridge/serve/TerminationSignal.h"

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
  // Sent to the whole process: a signal raised on the calling thread alone would not reach a wait
  // in another.
  kill(getpid(), SIGTERM);
}

void TerminationSignal::endWithDefaultAction(int signal) {
  ::signal(signal, SIG_DFL);
  // Still blocked, the raised signal would only stay pending and not end the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  _exit(128 + signal);  // not reached: the default action of both signals ends the process
}

}  // namespace mev::platform::bridge
