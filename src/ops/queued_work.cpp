/*
 * Sends failures of background work and of its queueing to the console. The catch-all matters
 * because an exception leaving a thread's function ends the process.
 */
#include "ops/queued_work.h"

namespace quarn::ops {

void run_printing_failure(const ConsolePrinter& print, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    print(std::string("ERROR: Error running operation: ") + e.what());
  } catch (...) {
    print("ERROR: Error running operation: unknown error");
  }
}

void print_queue_failure(const ConsolePrinter& print, const std::exception& failure) {
  print(std::string("Failed to que operation: ") + failure.what());
}

}  // namespace quarn::ops
