#pragma once

#include <QString>

// The interpreter that "python3" on PATH starts, found once per process. A
// version manager's launcher on PATH is a script that takes seconds of a busy
// machine at every start, and the tests start python hundreds of times (the
// local publisher, its signing, archive recipes). Falls back to "python3".
QString pythonProgram();
