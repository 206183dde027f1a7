// The media layer as a whole: movie writing on FFmpeg's libraries behind
// the headers of this folder, which name none of FFmpeg's types.
#pragma once

namespace zem::encoder::media {

// Once, at the start of a program: keeps the libraries' own logging off the
// program's streams (failures reach the host in the program's own lines).
void startMediaLayer();

}  // namespace zem::encoder::media
