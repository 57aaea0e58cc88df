#pragma once

namespace vintrel {

// Marks a file descriptor close-on-exec so that child processes (the agent) never inherit it.
// Throws SystemError when the descriptor cannot be changed.
void setCloseOnExec(int descriptor);

}  // namespace vintrel
