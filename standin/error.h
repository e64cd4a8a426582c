// Failures of the stand-in server (configuration, archive, listeners).
#pragma once

#include <stdexcept>

namespace standin {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace standin
