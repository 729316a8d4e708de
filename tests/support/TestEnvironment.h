#pragma once

// Prepares the process for a test run before any Qt object exists: no display
// is needed, and every folder the program might write to (XDG config, data,
// cache, autostart, the key file) points into a private temporary folder,
// which is removed when the process exits normally.
void prepareTestEnvironment();
