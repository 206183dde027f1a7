#include "edit_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "common/ffmpeg/ffmpeg_support.h"
#include "descriptor_io.h"

namespace zem::encoder {

namespace {

// One box of the index: a container's children, or a leaf's bytes after its
// header. Only the boxes on the way to what is rewritten are opened up.
struct Box {
  std::string type;
  bool container = false;
  std::vector<std::uint8_t> data;
  std::vector<Box> children;
};

bool isContainer(const std::string& type) {
  return type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" || type == "edts";
}

std::uint64_t readBig(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

void writeBig(std::uint8_t* p, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
}

void appendBig(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  out.resize(out.size() + std::size_t(bytes));
  writeBig(out.data() + out.size() - bytes, value, bytes);
}

// The boxes of [p, p + size); false when their sizes do not add up.
bool parse(const std::uint8_t* p, std::size_t size, std::vector<Box>& boxes) {
  for (std::size_t at = 0; at < size;) {
    if (size - at < 8) return false;
    std::uint64_t length = readBig(p + at, 4);
    std::size_t header = 8;
    if (length == 1) {
      if (size - at < 16) return false;
      length = readBig(p + at + 8, 8);
      header = 16;
    } else if (length == 0) {
      length = size - at;
    }
    if (length < header || length > size - at) return false;
    Box box;
    box.type.assign(reinterpret_cast<const char*>(p + at + 4), 4);
    box.container = isContainer(box.type);
    if (box.container) {
      if (!parse(p + at + header, std::size_t(length) - header, box.children)) return false;
    } else {
      box.data.assign(p + at + header, p + at + length);
    }
    boxes.push_back(std::move(box));
    at += std::size_t(length);
  }
  return true;
}

void serialize(const Box& box, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  appendBig(out, 0, 4);
  out.insert(out.end(), box.type.begin(), box.type.end());
  if (box.container) {
    for (const Box& child : box.children) serialize(child, out);
  } else {
    out.insert(out.end(), box.data.begin(), box.data.end());
  }
  writeBig(out.data() + start, out.size() - start, 4);  // an index box stays far below 4 GiB
}

Box* child(Box& box, const char* type) {
  for (Box& c : box.children)
    if (c.type == type) return &c;
  return nullptr;
}

// A full box's time scale and duration: after version and flags, 32-bit
// creation and modification times (64-bit in version 1), then (mvhd, mdhd)
// the time scale and the duration, or (tkhd) the track ID, 4 reserved bytes
// and the duration.
bool timescaleOf(const Box& box, std::int64_t& scale) {
  const bool v1 = !box.data.empty() && box.data[0] == 1;
  const std::size_t at = v1 ? 20 : 12;
  if (box.data.size() < at + 4) return false;
  scale = static_cast<std::int64_t>(readBig(box.data.data() + at, 4));
  return scale > 0;
}

std::size_t durationAt(const Box& box) {
  const bool v1 = !box.data.empty() && box.data[0] == 1;
  return box.type == "tkhd" ? (v1 ? 28 : 20) : (v1 ? 24 : 16);
}

std::uint64_t durationOf(const Box& box) {
  const bool v1 = !box.data.empty() && box.data[0] == 1;
  const std::size_t at = durationAt(box);
  return box.data.size() >= at + (v1 ? 8 : 4) ? readBig(box.data.data() + at, v1 ? 8 : 4) : 0;
}

void setDuration(Box& box, std::uint64_t duration) {
  const bool v1 = !box.data.empty() && box.data[0] == 1;
  const std::size_t at = durationAt(box);
  if (box.data.size() < at + (v1 ? 8 : 4)) return;
  writeBig(box.data.data() + at, v1 ? duration : std::min<std::uint64_t>(duration, 0xffffffffu), v1 ? 8 : 4);
}

// The edit box holding `entries`, in 64-bit entries where 32 bits do not
// hold them.
Box editBox(const std::vector<EditEntry>& entries) {
  bool wide = false;
  for (const EditEntry& e : entries)
    wide = wide || e.duration > std::int64_t(0xffffffffu) || e.mediaTime > std::numeric_limits<std::int32_t>::max() ||
           e.mediaTime < std::numeric_limits<std::int32_t>::min();
  Box elst{"elst", false, {}, {}};
  appendBig(elst.data, wide ? 1u << 24 : 0, 4);  // version, no flags
  appendBig(elst.data, entries.size(), 4);
  for (const EditEntry& e : entries) {
    appendBig(elst.data, std::uint64_t(e.duration), wide ? 8 : 4);
    appendBig(elst.data, std::uint64_t(e.mediaTime), wide ? 8 : 4);
    appendBig(elst.data, 0x00010000, 4);  // at the normal rate
  }
  return Box{"edts", true, {}, {std::move(elst)}};
}

// Where the index lies in the file, and how much room it has: up to the
// end of the free box after it, or without end when it ends the file.
struct IndexPlace {
  std::uint64_t at = 0, size = 0, room = 0;
  bool last = false;
};

int findIndex(int fd, IndexPlace& place) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return AVERROR(errno);
  const std::uint64_t fileSize = std::uint64_t(info.st_size);
  bool found = false;
  for (std::uint64_t at = 0; at + 8 <= fileSize;) {
    std::uint8_t header[16];
    if (const int result = readBytesAt(fd, header, std::min<std::uint64_t>(16, fileSize - at), std::int64_t(at));
        result < 0)
      return result;
    std::uint64_t length = readBig(header, 4);
    if (length == 1) length = fileSize - at >= 16 ? readBig(header + 8, 8) : 0;
    if (length == 0) length = fileSize - at;
    if (length < 8 || length > fileSize - at) return AVERROR_INVALIDDATA;
    if (found) {
      if (!std::memcmp(header + 4, "free", 4)) place.room += length;
      return 0;
    }
    if (!std::memcmp(header + 4, "moov", 4)) {
      place = {at, length, length, at + length == fileSize};
      found = true;
    }
    at += length;
  }
  return found ? 0 : AVERROR_INVALIDDATA;
}

}  // namespace

std::vector<EditEntry> editEntries(const std::vector<TrackEdit>& edits, AVRational timeBase,
                                   std::int64_t firstDecodeTime, std::int64_t movieScale, std::int64_t mediaScale) {
  auto movieTime = [&](std::int64_t t) { return av_rescale(t, movieScale, AV_TIME_BASE); };
  auto mediaTime = [&](std::int64_t t) {
    return av_rescale(t, mediaScale * timeBase.num, timeBase.den) -
           av_rescale(firstDecodeTime, mediaScale * timeBase.num, timeBase.den);
  };
  std::vector<EditEntry> entries;
  std::int64_t shown = 0;
  for (const TrackEdit& edit : edits) {
    const std::int64_t start = movieTime(edit.at), end = movieTime(edit.at + edit.duration);
    if (start > shown) entries.push_back({start - shown, -1});  // nothing shown meanwhile
    if (end <= std::max(start, shown)) continue;
    entries.push_back({end - std::max(start, shown), mediaTime(edit.mediaStart)});
    shown = end;
  }
  return entries;
}

int writeEditList(int fd, int track, const std::vector<TrackEdit>& edits, AVRational timeBase,
                  std::int64_t firstDecodeTime) {
  IndexPlace place;
  if (const int result = findIndex(fd, place); result < 0) return result;
  if (place.size > (1u << 30)) return AVERROR_INVALIDDATA;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(place.size));
  if (const int result = readBytesAt(fd, bytes.data(), bytes.size(), std::int64_t(place.at)); result < 0) return result;
  std::vector<Box> top;
  if (!parse(bytes.data(), bytes.size(), top) || top.size() != 1 || top[0].type != "moov") return AVERROR_INVALIDDATA;
  Box& moov = top[0];

  Box* mvhd = child(moov, "mvhd");
  std::vector<Box*> traks;
  for (Box& c : moov.children)
    if (c.type == "trak") traks.push_back(&c);
  if (!mvhd || track < 0 || track >= int(traks.size())) return AVERROR_INVALIDDATA;
  Box& trak = *traks[std::size_t(track)];
  Box* mdia = child(trak, "mdia");
  Box* mdhd = mdia ? child(*mdia, "mdhd") : nullptr;
  std::int64_t movieScale = 0, mediaScale = 0;
  if (!child(trak, "tkhd") || !mdhd || !timescaleOf(*mvhd, movieScale) || !timescaleOf(*mdhd, mediaScale))
    return AVERROR_INVALIDDATA;
  const std::vector<EditEntry> entries = editEntries(edits, timeBase, firstDecodeTime, movieScale, mediaScale);

  auto& children = trak.children;
  children.erase(std::remove_if(children.begin(), children.end(), [](const Box& b) { return b.type == "edts"; }),
                 children.end());
  children.insert(std::find_if(children.begin(), children.end(), [](const Box& b) { return b.type == "tkhd"; }) + 1,
                  editBox(entries));
  std::uint64_t shown = 0;
  for (const EditEntry& e : entries) shown += std::uint64_t(e.duration);
  setDuration(*child(trak, "tkhd"), shown);
  std::uint64_t longest = 0;
  for (Box& c : moov.children)
    if (Box* header = c.type == "trak" ? child(c, "tkhd") : nullptr) longest = std::max(longest, durationOf(*header));
  setDuration(*mvhd, longest);

  std::vector<std::uint8_t> rewritten;
  serialize(moov, rewritten);
  // What is left of the room becomes a free box again; one of under 8
  // bytes cannot be written.
  const std::uint64_t left = place.room - std::min<std::uint64_t>(place.room, rewritten.size());
  if (!place.last && (rewritten.size() > place.room || (left > 0 && left < 8))) return AVERROR_BUG;
  if (!place.last && left > 0) {
    appendBig(rewritten, left, 4);
    rewritten.insert(rewritten.end(), {'f', 'r', 'e', 'e'});
    rewritten.resize(rewritten.size() + std::size_t(left) - 8, 0);
  }
  if (const int result = writeBytesAt(fd, rewritten.data(), rewritten.size(), std::int64_t(place.at)); result < 0)
    return result;
  if (place.last && ::ftruncate(fd, off_t(place.at + rewritten.size())) != 0) return AVERROR(errno);
  return 0;
}

}  // namespace zem::encoder
