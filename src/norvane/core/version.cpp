/*
 * Returns the version text that the build must define.
 */
#include "core/version.h"

#ifndef NORVANE_VERSION
#error "NORVANE_VERSION must be defined by the build"
#endif

namespace norvane {

const char* program_version() { return NORVANE_VERSION; }

}  // namespace norvane
