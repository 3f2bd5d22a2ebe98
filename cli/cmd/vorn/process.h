#pragma once

namespace vorn::cmd {

// Makes sure descriptors 0, 1 and 2 are open, so that no file or connection opened later can take the place of
// a closed standard stream and receive what was meant for it (a secret, say). A stream that was closed is
// reopened as an empty stream for reading only, so writing output to it still fails as it should.
void GuardStandardStreams();

// The one way the process ends: flush both streams, then _exit without running static destructors, so that the
// background update check, which may still be running, never races them.
[[noreturn]] void ExitProcess(int status);

}  // namespace vorn::cmd
