// The pictures of an edit copy: each decoded picture turned upright by its
// track's transform, scaled to the copy's size and converted to BT.709
// video-range 4:2:0. A turn by a multiple of 90 degrees or a mirror moves
// whole pixels; any other turn is resampled, with black where the turned
// picture leaves its bounding box.
#pragma once

#include "common/ffmpeg/ffmpeg_support.h"
#include "edit_geometry.h"
#include "picture_pool.h"

namespace zem::encoder {

// A turn or mirror of the picture, as the signed permutation (a b; c d) of
// a transform's 2 x 2 part: a point (x, y) goes to (a x + c y, b x + d y).
struct Orientation {
  int a = 1, b = 0, c = 0, d = 1;
  bool swapsAxes() const { return a == 0; }
  bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
};

struct EditPicture {
  EditGeometry geometry;
  Orientation orientation;
  bool general = false;                   // a turn no orientation carries out: resampled
  int scaledWidth = 0, scaledHeight = 0;  // before the turn
  // Set up for the decoded pictures' format and size, once they come.
  ffmpeg::ScaleContextPtr scaler;  // none when the decoded picture is already as scaled
  int sourceFormat = -1, sourceWidth = 0, sourceHeight = 0;
  PicturePool scaled, rendered;
};

void setUpEditPicture(EditPicture& picture, const EditGeometry& geometry);

// The decoded picture rendered (or the decoded picture itself, when it is
// upright, of the copy's size and in its colours already). 0 or an FFmpeg
// error.
int renderEditPicture(EditPicture& picture, const AVFrame* decoded, ffmpeg::FramePtr& rendered);

}  // namespace zem::encoder
