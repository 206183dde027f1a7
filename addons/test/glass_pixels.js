'use strict';
// The glass tests' own model of a region, pixel by pixel, apart from the
// addon's arithmetic: which pixels of a window a rounded rectangle covers,
// and the check that a region's rectangles cover exactly those. Pixel sets
// are one byte a pixel, row by row.
const assert = require('node:assert/strict');

// The pixels of a W by H window whose centres lie inside the rectangle
// (x, y, w, h) in points, rounded outward to pixels at `scale` pixels a
// point, with corners of radius r points; a radius that is negative or not
// finite counts as 0. Only the window's own pixels are looked at, so
// any numbers will do.
function windowPixels(W, H, [x, y, w, h, r], scale = 1) {
  const left = Math.floor(x * scale), top = Math.floor(y * scale);
  const right = Math.ceil((x + w) * scale), bottom = Math.ceil((y + h) * scale);
  const radius = Number.isFinite(r) && r > 0
    ? Math.min(Math.round(r * scale), Math.floor(Math.min(right - left, bottom - top) / 2)) : 0;
  const bits = new Uint8Array(W * H);
  let count = 0;
  for (let py = Math.max(top, 0); py < Math.min(bottom, H); py++) {
    for (let px = Math.max(left, 0); px < Math.min(right, W); px++) {
      const cx = px + 0.5, cy = py + 0.5;
      const dx = Math.max(left + radius - cx, 0, cx - (right - radius));
      const dy = Math.max(top + radius - cy, 0, cy - (bottom - radius));
      if (Math.hypot(dx, dy) <= radius) {
        bits[py * W + px] = 1;
        count++;
      }
    }
  }
  return { W, H, bits, count };
}

// The pixels that `rects` ([x, y, w, h] each) cover of a W by H window;
// each rectangle must lie inside the window, and no pixel be covered twice.
function coveredPixels(rects, W, H, what) {
  const bits = new Uint8Array(W * H);
  let count = 0;
  for (const [x, y, w, h] of rects) {
    assert.ok(x >= 0 && y >= 0 && x + w <= W && y + h <= H, `${what}: [${x}, ${y}, ${w}, ${h}] inside the window`);
    for (let py = y; py < y + h; py++) {
      for (let px = x; px < x + w; px++) {
        if (bits[py * W + px]) assert.fail(`${what}: rectangles overlap at ${px},${py}`);
        bits[py * W + px] = 1;
        count++;
      }
    }
  }
  return { W, H, bits, count };
}

// How many pixels `rects` cover, or -1 when one reaches outside the
// window: for waiting on a region, before checking it.
function coveredCount(rects, W, H) {
  let count = 0;
  for (const [x, y, w, h] of rects) {
    if (x < 0 || y < 0 || x + w > W || y + h > H) return -1;
    count += w * h;
  }
  return count;
}

// The region (a list of rectangles, or null for none) must cover exactly
// the pixels of `want`, with no rectangle twice, none outside the window,
// and no more rectangles than the window has rows.
function assertRegion(rects, want, what) {
  if (want.count === 0) {
    assert.equal(rects, null, `${what}: no region`);
    return;
  }
  assert.ok(rects, `${what}: a region`);
  assert.ok(rects.length <= want.H, `${what}: ${rects.length} rectangles for ${want.H} rows`);
  const got = coveredPixels(rects, want.W, want.H, what);
  assert.equal(got.count, want.count, `${what}: pixel count`);
  const missed = want.bits.findIndex((bit, i) => bit && !got.bits[i]);
  if (missed >= 0) assert.fail(`${what}: ${missed % want.W},${Math.floor(missed / want.W)} covered`);
}

module.exports = { windowPixels, coveredPixels, coveredCount, assertRegion };
