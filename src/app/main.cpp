// Process entry of quarn-handler.
#include <iostream>
#include <string_view>
#include <vector>

#include "app/launcher.h"

// Hands the arguments after the program name to the launcher and returns its status.
int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return quarn::app::run_launcher(arguments, std::cout, std::cerr);
}
