// The program's pseudo-random numbers.
#include "engine/Random.h"

#include <random>

namespace {
std::mt19937 &generator() {
  static std::mt19937 g(1);
  return g;
}
} // namespace

void Randomize(std::uint32_t seed) {
  generator().seed(seed);
}

float Rnd() {
  // 24 random bits give every float in [0, 1) with a step of 2^-24, never 1.
  return float(generator()() >> 8) / 16777216.0f;
}
