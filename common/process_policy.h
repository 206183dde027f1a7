// What every program of the native layer does first, before it starts a
// thread or opens a file.
#pragma once

namespace zem {

// - SIGPIPE is ignored: a host that closed our output costs the write
//   (EPIPE), never the process, so a recording still closes its tracks and a
//   movie is still finished.
// - SIGXFSZ is ignored: a write past the file-size limit fails with EFBIG
//   ("File too large"), which the programs report, instead of killing them.
// - Standard input, output and error are open: a stream the host left
//   closed is opened on /dev/null, so the next file or socket the program
//   opens can never take its number and receive lines meant for the host.
void applyProcessPolicy();

}  // namespace zem
