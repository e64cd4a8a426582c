/*
 * Allocates and frees zeroed double vectors and turns failures into exceptions.
 */
#include "viewer/model/numeric_vectors.h"

#include <cstddef>
#include <new>
#include <stdexcept>

double* NrVector(long a, long b) {
  if (a < 0 || b < a - 1) NrError("allocation failure in vector()");
  // Indexes start at 0 whatever a is: NrVector(1, 3) allocates four elements.
  double* block = new (std::nothrow) double[static_cast<std::size_t>(b) + 1]();
  if (!block) NrError("allocation failure in vector()");
  return block;
}

void NrFreeVector(double* v, long, long) {
  delete[] v;
}

void NrError(const std::string& message) {
  throw std::runtime_error("Numerical Recipes run-time error: " + message);
}
