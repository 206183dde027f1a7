#include "finish_movie.h"

#include <semaphore>

#include "media/movie_writer.h"

namespace zem::encoder {

Outcome finishMovie(media::MovieWriter& writer, std::string successLine) {
  std::counting_semaphore<1> done(0);
  writer.finishWriting([&done] { done.release(); });
  done.acquire();
  if (writer.status() != media::WriterStatus::completed) return failed("finish: " + errorText(writer));
  return succeeded(std::move(successLine));
}

std::string errorText(const media::MovieWriter& writer) { return writer.error().value_or(""); }

}  // namespace zem::encoder
