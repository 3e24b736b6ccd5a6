#pragma once
// Secrets from the operating system's random source: access keys, guest
// tokens. Never seeded, never a fallback to a guessable generator.
#include <span>
#include <string>

namespace tavlin::random {

// Fills out from getrandom(2), or /dev/urandom where the call does not
// exist. Aborts the process when neither works: handing out a guessable
// secret would be worse than stopping.
void fill(std::span<unsigned char> out);

// 128 random bits as 32 lower-case hexadecimal digits.
std::string token();

}  // namespace tavlin::random
