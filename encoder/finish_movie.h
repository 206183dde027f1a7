// The last step of every command: finish the movie and report.
#pragma once

#include <string_view>

namespace zem::media {
class MovieWriter;
}

namespace zem::encoder {

// Finishes the writer (its inputs already marked finished), waits for its
// completion, then writes `successLine` and a line feed to standard output in
// one write; or fails with "finish: " and the writer's error text.
void finishMovie(media::MovieWriter& writer, std::string_view successLine);

}  // namespace zem::encoder
