// Assembles the program; every subsystem registers its own commands.
#include <cstdio>

#include "core/version.hpp"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("norvane %.*s\n", static_cast<int>(norvane::core::kAppVersion.size()),
              norvane::core::kAppVersion.data());
  return 0;
}
