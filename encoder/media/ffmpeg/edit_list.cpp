#include "media/ffmpeg/edit_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "common/ffmpeg/ffmpeg_support.h"

namespace zem::encoder::media {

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

std::size_t sizeOf(const Box& box) {
  std::vector<std::uint8_t> bytes;
  serialize(box, bytes);
  return bytes.size();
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
bool timescaleOf(const Box& box, std::uint32_t& scale) {
  const bool v1 = !box.data.empty() && box.data[0] == 1;
  const std::size_t at = v1 ? 20 : 12;
  if (box.data.size() < at + 4) return false;
  scale = static_cast<std::uint32_t>(readBig(box.data.data() + at, 4));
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

std::vector<Box*> chunkOffsetTables(Box& moov) {
  std::vector<Box*> tables;
  for (Box& trak : moov.children) {
    if (trak.type != "trak") continue;
    Box* mdia = child(trak, "mdia");
    Box* minf = mdia ? child(*mdia, "minf") : nullptr;
    Box* stbl = minf ? child(*minf, "stbl") : nullptr;
    if (!stbl) continue;
    for (Box& table : stbl->children)
      if (table.type == "stco" || table.type == "co64") tables.push_back(&table);
  }
  return tables;
}

// Moves every chunk offset by `delta`; false when a table is malformed.
// 32-bit tables whose offsets would not fit any more become 64-bit ones
// first (done by `widen`, before the sizes are counted).
bool moveChunks(const std::vector<Box*>& tables, std::int64_t delta, bool widen) {
  for (Box* table : tables) {
    const bool wide = table->type == "co64";
    const int bytes = wide ? 8 : 4;
    if (table->data.size() < 8) return false;
    const std::uint64_t count = readBig(table->data.data() + 4, 4);
    if (table->data.size() < 8 + count * std::uint64_t(bytes)) return false;
    if (widen) {
      if (wide) continue;
      bool fits = true;
      for (std::uint64_t i = 0; i < count && fits; ++i)
        fits =
            readBig(table->data.data() + 8 + i * 4, 4) + std::uint64_t(std::max<std::int64_t>(delta, 0)) <= 0xffffffffu;
      if (fits) continue;
      std::vector<std::uint8_t> data(table->data.begin(), table->data.begin() + 8);
      for (std::uint64_t i = 0; i < count; ++i) appendBig(data, readBig(table->data.data() + 8 + i * 4, 4), 8);
      table->type = "co64";
      table->data = std::move(data);
      continue;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint8_t* entry = table->data.data() + 8 + i * std::uint64_t(bytes);
      writeBig(entry, std::uint64_t(std::int64_t(readBig(entry, bytes)) + delta), bytes);
    }
  }
  return true;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool readAt(int fd, std::uint8_t* into, std::size_t count, std::uint64_t at) {
  while (count > 0) {
    const ssize_t got = ::pread(fd, into, count, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    into += got, count -= std::size_t(got), at += std::uint64_t(got);
  }
  return true;
}

bool writeAt(int fd, const std::uint8_t* from, std::size_t count, std::uint64_t at) {
  while (count > 0) {
    const ssize_t put = ::pwrite(fd, from, count, off_t(at));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    from += put, count -= std::size_t(put), at += std::uint64_t(put);
  }
  return true;
}

// Moves the bytes [from, end) of the file by `delta`.
bool moveBytes(int fd, std::uint64_t from, std::uint64_t end, std::int64_t delta) {
  constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::uint8_t> block(kBlock);
  if (delta > 0) {
    for (std::uint64_t at = end; at > from;) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(kBlock, at - from));
      at -= n;
      if (!readAt(fd, block.data(), n, at) || !writeAt(fd, block.data(), n, at + std::uint64_t(delta))) return false;
    }
  } else if (delta < 0) {
    for (std::uint64_t at = from; at < end;) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(kBlock, end - at));
      if (!readAt(fd, block.data(), n, at) || !writeAt(fd, block.data(), n, at - std::uint64_t(-delta))) return false;
      at += n;
    }
  }
  return true;
}

}  // namespace

int writeEditList(const std::string& path, int track, const std::vector<TrackEdit>& edits, Time firstDecodeTime) {
  Fd file;
  file.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (file.fd < 0) return AVERROR(errno);
  struct stat info;
  if (::fstat(file.fd, &info) != 0) return AVERROR(errno);
  const std::uint64_t fileSize = std::uint64_t(info.st_size);

  // The top-level boxes: where the index (moov) and the media (mdat) lie.
  std::uint64_t moovAt = 0, moovSize = 0, mdatAt = std::numeric_limits<std::uint64_t>::max();
  bool found = false;
  for (std::uint64_t at = 0; at + 8 <= fileSize;) {
    std::uint8_t header[16];
    if (!readAt(file.fd, header, std::min<std::uint64_t>(16, fileSize - at), at)) return AVERROR(errno);
    std::uint64_t length = readBig(header, 4);
    if (length == 1) length = fileSize - at >= 16 ? readBig(header + 8, 8) : 0;
    if (length == 0) length = fileSize - at;
    if (length < 8 || length > fileSize - at) return AVERROR_INVALIDDATA;
    if (!std::memcmp(header + 4, "moov", 4)) moovAt = at, moovSize = length, found = true;
    if (!std::memcmp(header + 4, "mdat", 4)) mdatAt = std::min(mdatAt, at);
    at += length;
  }
  if (!found || moovSize > (1u << 30)) return AVERROR_INVALIDDATA;

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(moovSize));
  if (!readAt(file.fd, bytes.data(), bytes.size(), moovAt)) return AVERROR(errno);
  std::vector<Box> top;
  if (!parse(bytes.data(), bytes.size(), top) || top.size() != 1 || top[0].type != "moov") return AVERROR_INVALIDDATA;
  Box& moov = top[0];

  Box* mvhd = child(moov, "mvhd");
  std::vector<Box*> traks;
  for (Box& c : moov.children)
    if (c.type == "trak") traks.push_back(&c);
  if (!mvhd || track < 0 || track >= int(traks.size())) return AVERROR_INVALIDDATA;
  Box& trak = *traks[std::size_t(track)];
  Box* tkhd = child(trak, "tkhd");
  Box* mdia = child(trak, "mdia");
  Box* mdhd = mdia ? child(*mdia, "mdhd") : nullptr;
  std::uint32_t movieScale = 0, mediaScale = 0;
  if (!tkhd || !mdhd || !timescaleOf(*mvhd, movieScale) || !timescaleOf(*mdhd, mediaScale)) return AVERROR_INVALIDDATA;

  // The entries: each edit's stretch on the movie's timeline (its ends
  // rounded, so that rounding never adds up along the pieces) and where its
  // samples start in the media, whose time zero is the first sample's
  // decode time.
  struct Entry {
    std::int64_t duration, mediaTime;
  };
  std::vector<Entry> entries;
  auto movieTime = [&](Time t) { return av_rescale(t.value, movieScale, t.timescale); };
  auto mediaTime = [&](Time t) {
    return av_rescale(t.value, mediaScale, t.timescale) -
           av_rescale(firstDecodeTime.value, mediaScale, firstDecodeTime.timescale);
  };
  std::int64_t shown = 0;
  for (const TrackEdit& edit : edits) {
    const std::int64_t start = movieTime(edit.at), end = movieTime(add(edit.at, edit.duration));
    if (start > shown) entries.push_back({start - shown, -1});  // nothing shown meanwhile
    if (end <= std::max(start, shown)) continue;
    entries.push_back({end - std::max(start, shown), mediaTime(edit.mediaStart)});
    shown = end;
  }
  bool wide = false;
  for (const Entry& e : entries)
    wide = wide || e.duration > std::int64_t(0xffffffffu) || e.mediaTime > std::numeric_limits<std::int32_t>::max() ||
           e.mediaTime < std::numeric_limits<std::int32_t>::min();
  Box elst{"elst", false, {}, {}};
  appendBig(elst.data, wide ? 1u << 24 : 0, 4);  // version, no flags
  appendBig(elst.data, entries.size(), 4);
  for (const Entry& e : entries) {
    appendBig(elst.data, std::uint64_t(e.duration), wide ? 8 : 4);
    appendBig(elst.data, std::uint64_t(e.mediaTime), wide ? 8 : 4);
    appendBig(elst.data, 0x00010000, 4);  // at the normal rate
  }
  Box edts{"edts", true, {}, {std::move(elst)}};
  auto& children = trak.children;
  children.erase(std::remove_if(children.begin(), children.end(), [](const Box& b) { return b.type == "edts"; }),
                 children.end());
  children.insert(std::find_if(children.begin(), children.end(), [](const Box& b) { return b.type == "tkhd"; }) + 1,
                  std::move(edts));
  tkhd = child(trak, "tkhd");
  setDuration(*tkhd, std::uint64_t(shown));
  std::uint64_t longest = 0;
  for (Box& c : moov.children)
    if (Box* header = c.type == "trak" ? child(c, "tkhd") : nullptr) longest = std::max(longest, durationOf(*header));
  setDuration(*mvhd, longest);

  // Media after the index moves by the index's growth, and so do the offsets
  // of its chunks.
  const bool mediaFollows = mdatAt != std::numeric_limits<std::uint64_t>::max() && mdatAt > moovAt;
  std::int64_t delta = std::int64_t(sizeOf(moov)) - std::int64_t(moovSize);
  if (mediaFollows && delta != 0) {
    const auto tables = chunkOffsetTables(moov);
    if (!moveChunks(tables, delta, true)) return AVERROR_INVALIDDATA;
    delta = std::int64_t(sizeOf(moov)) - std::int64_t(moovSize);
    if (!moveChunks(tables, delta, false)) return AVERROR_INVALIDDATA;
  }
  std::vector<std::uint8_t> rewritten;
  serialize(moov, rewritten);

  const std::uint64_t moovEnd = moovAt + moovSize;
  if (!moveBytes(file.fd, moovEnd, fileSize, delta) || !writeAt(file.fd, rewritten.data(), rewritten.size(), moovAt))
    return AVERROR(errno);
  if (delta < 0 && ::ftruncate(file.fd, off_t(fileSize - std::uint64_t(-delta))) != 0) return AVERROR(errno);
  return 0;
}

}  // namespace zem::encoder::media
