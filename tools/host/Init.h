#pragma once

// `integration-host init [DIR]`: makes a working host tree from the package
// (or the build) this program came from, or completes one. The steps, each
// reported with what it did:
//   bin/            integration-host and the programs beside it (the
//                   component process, the checker, the registration tool),
//                   and the libraries they load where the package keeps them
//   Integrations/   the catalogue updater (on Windows with the platform
//                   runtime it needs beside it)
//   Components/     the text scanner, registered in the tree's class
//                   registry (POSIX: Registry/; Windows: the system's)
//   Security/       EnhancedSecurity.ini from a commented template
//   completion      the bash completion, for this user
//                   ($XDG_DATA_HOME/bash-completion/completions, POSIX only)
// A step whose result is there already changes nothing, so a second run
// writes nothing and says so. The tree's data is never replaced: an
// existing configuration, class registration, settings file or audit trail
// is kept as it is; only the programs are brought to this package's bytes.
// A directory that is neither empty nor a host tree is refused.

#include <string>

class HostOutput;

namespace host::init {

struct Options {
  std::string directory;   // empty: the host tree this program works in
  bool completion = true;  // install the bash completion
};

// Makes or completes the tree; fills `out` with one record per step. False
// with `*error` when a step failed or the directory is refused (the steps
// before it are done and reported).
bool MakeTree(const Options& options, HostOutput& out, std::string* error);

}  // namespace host::init
