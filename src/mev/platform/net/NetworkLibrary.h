#pragma once

namespace mev::platform::net {

/// Initialises the HTTP library (and the TLS library under it) on the calling thread. For the
/// main thread, before any other starts: whichever thread runs the first initialisation keeps
/// TLS state of its own, freed when the process ends only for the main thread, so a thread that
/// ends by itself at exit would leave it behind. Sessions initialise it on their own otherwise.
void initializeNetworkLibrary();

}  // namespace mev::platform::net
