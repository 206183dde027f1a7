#include "finish_movie.h"

#include <unistd.h>

#include <semaphore>
#include <string>

#include "common/line_output.h"
#include "failure.h"
#include "media/movie_writer.h"

namespace zem::encoder {

void finishMovie(media::MovieWriter& writer, std::string_view successLine) {
  std::counting_semaphore<1> done(0);
  writer.finishWriting([&done] { done.release(); });
  done.acquire();
  if (writer.status() != media::WriterStatus::completed) fail("finish: " + errorText(writer));
  writeLine(stdoutSink(), successLine);
}

}  // namespace zem::encoder
