#pragma once

// The browser engine layer hands its switches to the engine through
// environment variables while the engine starts, when other threads (the X
// event reader, D-Bus, the workers) already read the environment. Adding a
// variable then can move the whole environment away under a reader, which
// crashes in getenv; giving a new value to one that exists cannot. So the
// variables the layer always sets exist before the first thread starts, and
// switches it sets only at times (the sandbox, remote debugging) go with the
// engine's flags.
class EngineEnvironment {
public:
    // Sets each such variable that is not set: the accessibility switch and
    // the engine's own texture switch to the values they will have, the
    // others empty, which the layer reads as not given and always replaces
    // before the engine reads them. Runs while the process has one thread.
    static void reserve();
};
