#include "media/media_time.h"

#include <algorithm>
#include <numeric>

namespace zem::encoder::media {

Time add(Time a, Time b) {
  if (a.timescale == b.timescale) return {a.value + b.value, a.timescale};
  // The least common timescale when it fits, else the finer one.
  const std::int64_t common = std::lcm(std::int64_t(a.timescale), std::int64_t(b.timescale));
  const std::int64_t scale = common <= INT32_MAX ? common : std::max(a.timescale, b.timescale);
  auto at = [scale](Time t) { return static_cast<std::int64_t>(static_cast<__int128>(t.value) * scale / t.timescale); };
  return {at(a) + at(b), static_cast<std::int32_t>(scale)};
}

int compare(Time a, Time b) {
  const __int128 left = static_cast<__int128>(a.value) * b.timescale;
  const __int128 right = static_cast<__int128>(b.value) * a.timescale;
  return left < right ? -1 : left > right ? 1 : 0;
}

double seconds(Time t) { return t.timescale ? double(t.value) / t.timescale : 0; }

}  // namespace zem::encoder::media
