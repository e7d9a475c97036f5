#include "foundation/Build.h"

namespace Build {
const bool isSNAPSHOT = false;
} // namespace Build
