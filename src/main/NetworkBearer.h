#pragma once

// Qt's network bearer management polls the network interfaces every ten
// seconds on a thread of its own for as long as the program runs; the
// program never asks it about connections. Its polling engine is left out
// before the first network access, so an idle program is not woken for it.
// Programs the program starts get the variable back as it was (the
// environment contract of ProcessEnvironment.h).
namespace NetworkBearer {
void turnOffPolling();
} // namespace NetworkBearer
