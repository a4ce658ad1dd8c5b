// The program's pseudo-random numbers, seeded once at start-up.
#pragma once

#include <cstdint>

void Randomize(std::uint32_t seed);
// A number in [0, 1) in single precision.
float Rnd();
