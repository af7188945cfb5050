// The update steps report failure as values, like every other layer: the update job runs on a
// detached thread and drops a failure silently, so no step may throw.
#pragma once

#include "shell/result.hh"

namespace tabbynap::update {

using shell::Error;
using shell::fail;
using shell::Result;

}  // namespace tabbynap::update
