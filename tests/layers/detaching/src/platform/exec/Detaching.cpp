// What the no-detach check refuses: a thread let go instead of joined.
#include <thread>

void startAndForget() {
  std::thread([] {}).detach();
}
