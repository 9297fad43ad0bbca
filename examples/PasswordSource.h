// Where a command-line program finds an account's password without it
// showing in the process list: a file that only its owner reads, or the
// environment, which other users cannot see either.
#pragma once

#include <string>

namespace examples {

// The first line of the file at `path`, without its line end (LF or CR LF);
// empty for an empty file. Sets `error` when the file cannot be read.
std::string ReadPasswordFile(const std::string& path, std::string& error);

// The value of the environment variable `name`; empty when unset.
std::string PasswordFromEnvironment(const char* name);

}  // namespace examples
