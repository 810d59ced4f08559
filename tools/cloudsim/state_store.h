// The state file: the whole model as JSON, replaced atomically (written to a
// temporary file beside it, flushed, then renamed over it) so that a crash
// leaves either the old or the new state, never a torn one.
#pragma once

#include <string>

#include "model.h"

namespace cloudsim {

bool SaveStateFile(const std::string& path, const Json& state, std::string* error);
// False with *error empty when the file does not exist; with *error set when
// it cannot be read or parsed.
bool LoadStateFile(const std::string& path, Json* state, std::string* error);

}  // namespace cloudsim
