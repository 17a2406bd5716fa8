// Counts the steps this thread takes through ordered containers (std::map,
// std::set and their multi kinds): every walk of one steps through each
// entry in the standard library's own step function, which this test
// program stands in front of. A look-up takes a few steps at most; a walk
// takes one per entry, whatever the code under test reports about itself.
#pragma once

#include <cstdint>

namespace uitest {

uint64_t TreeSteps();

}  // namespace uitest
