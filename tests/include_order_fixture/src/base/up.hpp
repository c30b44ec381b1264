// Points up: base may include nothing of ours but base.
#include "gateway/connection/frames.hpp"
