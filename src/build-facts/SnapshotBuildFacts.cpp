#include "foundation/Build.h"

namespace Build {
const bool isSNAPSHOT = true;
} // namespace Build
