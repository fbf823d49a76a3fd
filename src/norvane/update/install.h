// Installing a verified package on Linux: the two programs are unpacked from memory into new files beside
// the running program, synced, and renamed over the old ones; then the new norvane starts detached in the
// same mode and this process ends.
//
// Invariants: nothing is written before the package has been verified, and nothing is read back from disk
// after that (the files are written from the verified bytes). Both new files are complete and synced
// before either is renamed into place, and a failed second rename undoes the first, so norvane and vesko
// never stand at different versions. The new files take the old files' permission bits (never set-id
// bits from the archive). A failure leaves the installed programs as they were and says "install: " and
// what went wrong.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace norvane::update {

// Puts a verified package into effect. The updater calls it with the package it has checked.
class Installer {
 public:
  virtual ~Installer() = default;
  // `version` is the offered version. Normally the process ends inside a successful call.
  virtual vesko::Status install(const std::string& version, std::string package) = 0;
};

// The rename step, replaceable so tests can make one of them fail.
using RenameAt = std::function<int(int dirfd, const char* from, int to_dirfd, const char* to)>;

// Unpacks and places the programs of `package` in `folder` (the steps above, without the restart).
vesko::Status place_programs(const std::string& folder, std::string_view package, const RenameAt& rename_at = {});

class LinuxInstaller final : public Installer {
 public:
  struct Options {
    // The arguments the new norvane starts with, asked at install time (["--service"] in headless mode).
    std::function<std::vector<std::string>()> restart_args;
    // Runs right before the process ends (the handshake file goes).
    std::function<void()> before_exit;
    // Ends the process; by default at once, without the exit event.
    std::function<void()> end_process;
    // The folder of the programs; by default the folder of /proc/self/exe.
    std::function<vesko::Result<std::string>()> folder;
  };
  explicit LinuxInstaller(Options opts) : opts_(std::move(opts)) {}
  vesko::Status install(const std::string& version, std::string package) override;

 private:
  Options opts_;
};

// The folder that holds the running executable.
vesko::Result<std::string> running_program_folder();

}  // namespace norvane::update
