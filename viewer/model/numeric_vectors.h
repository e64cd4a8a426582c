// The numeric-routine support of the spline routines: vectors of doubles indexed from a to b
// and the numeric error.
#pragma once

#include <string>

// A zeroed vector of doubles whose indexes a .. b are valid (a >= 0; the block starts at index
// 0, so no pointer leaves it); throws through NrError with "allocation failure in vector()"
// when it cannot be had.
double* NrVector(long a, long b);
// Releases a vector of NrVector (null is ignored).
void NrFreeVector(double* v, long a, long b);
// Throws std::runtime_error "Numerical Recipes run-time error: " and the message.
[[noreturn]] void NrError(const std::string& message);
