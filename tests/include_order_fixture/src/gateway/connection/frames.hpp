// Points down, and beside itself: allowed.
#include "base/up.hpp"
#include "frames.hpp"
