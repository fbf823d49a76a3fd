// The program's version text, as the local service, the handshake file and the updater report it. It comes
// from the build (CMake's project version) and lives in a translation unit of its own, so a test build can
// link the same libraries into a program that reports another version.
#pragma once

namespace norvane {

const char* program_version();

}  // namespace norvane
