// Standard input, output and error as the tool found them at start.
#pragma once

namespace velmorantix::cli {

// Holds each of descriptors 0 to 2 that is closed open on /dev/null, so no
// file the tool opens later can take its number (and be read as standard
// input, or receive messages as standard error). Call first thing in main.
void HoldStandardStreamsOpen() noexcept;

// Whether descriptor fd (0 to 2) was closed when the tool started; using
// such a stream is an error, not a silent empty one.
bool WasClosedAtStart(int fd) noexcept;

} // namespace velmorantix::cli
