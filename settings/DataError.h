#pragma once
// The error of the settings, source and legacy layers.

#include <stdexcept>

namespace mig {

// Every error of the data layers carries a message fit to show an operator.
class DataError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace mig
