'use strict';
// shape() on the simulated desktop (zem_glass_sim.node): the window a
// handle names, the rectangle and radius in points made a rounded
// rectangle of whole pixels at the window's scale, its pixels inside
// the window set as the blur region, or the blur cleared.
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, simOf } = require('./addons.js');
const { windowPixels, assertRegion } = require('./glass_pixels.js');

const glass = load('zem_glass_sim');
const sim = simOf(glass);

const HANDLE = 0x7f0012345678;
const handle = (value = HANDLE, size = 8) => {
  const b = Buffer.alloc(Math.max(size, 8));
  b.writeBigUInt64LE(BigInt(value));
  return b.subarray(0, size);
};

// A desktop with one window, named by HANDLE, of that many pixels at that
// scale; the calls made so far forgotten.
function desktop({ width = 800, height = 600, scale = 1 } = {}) {
  sim('reset');
  sim('window', { handle: HANDLE, width, height, scale });
}
const blur = () => sim('blur', { handle: HANDLE });
const callNames = () => sim('calls').map(([name]) => name);

// No two rectangles one above the other with the same span: one per run.
function assertRuns(rects, what) {
  for (let i = 1; i < rects.length; i++) {
    const [[x0, y0, w0, h0], [x1, y1, w1]] = [rects[i - 1], rects[i]];
    assert.ok(!(x0 === x1 && w0 === w1 && y0 + h0 === y1), `${what}: rectangles ${i - 1} and ${i} are one run`);
  }
}

test('the rectangle in points becomes a rounded rectangle of whole pixels at the window\'s scale', () => {
  const cases = [
    { name: '1x', args: [10, 20, 200, 100, 0], shape: [10, 20, 210, 120], radius: 0, rects: [[10, 20, 200, 100]] },
    { name: '2x', scale: 2, args: [10, 20, 100, 50, 0], shape: [20, 40, 220, 140], radius: 0, rects: [[20, 40, 200, 100]] },
    { name: '1.5x', scale: 1.5, args: [10, 20, 100, 50, 6], shape: [15, 30, 165, 105], radius: 9 },
    { name: 'fractional edges round outward', args: [5.6, 5.4, 60.2, 39.7, 8], shape: [5, 5, 66, 46], radius: 8 },
    { name: 'fractional edges at 1.5x', scale: 1.5, args: [0.25, 0.25, 20.25, 10.5, 0], shape: [0, 0, 31, 17], radius: 0 },
    { name: 'the radius rounds to the nearest pixel', args: [0, 0, 50, 40, 4.5], shape: [0, 0, 50, 40], radius: 5 },
    { name: 'the radius in pixels at 2x', scale: 2, args: [0, 0, 50, 40, 2.3], shape: [0, 0, 100, 80], radius: 5 },
    { name: 'the radius cut to half the shorter side', args: [0, 0, 20, 10, 50], shape: [0, 0, 20, 10], radius: 5 },
    { name: 'an odd shorter side', args: [0, 0, 21, 11, 50], shape: [0, 0, 21, 11], radius: 5 },
    { name: 'a negative radius counts as 0', args: [10, 10, 40, 40, -5], shape: [10, 10, 50, 50], radius: 0, rects: [[10, 10, 40, 40]] },
    { name: 'a NaN radius counts as 0', args: [10, 10, 40, 40, NaN], shape: [10, 10, 50, 50], radius: 0 },
    { name: 'an infinite radius counts as 0', args: [10, 10, 40, 40, Infinity], shape: [10, 10, 50, 50], radius: 0 },
    { name: 'cut at the left edge', args: [-10, 5, 50, 40, 0], shape: [-10, 5, 40, 45], radius: 0, rects: [[0, 5, 40, 40]] },
    {
      name: 'cut at the right and bottom edges', window: { width: 100, height: 80 },
      args: [50, 60, 100, 100, 0], shape: [50, 60, 150, 160], radius: 0, rects: [[50, 60, 50, 20]],
    },
    { name: 'rounded and cut', window: { width: 100, height: 80 }, args: [-20, -20, 100, 90, 30], shape: [-20, -20, 80, 70], radius: 30 },
    { name: 'a corner as strips', args: [0, 0, 10, 8, 3], shape: [0, 0, 10, 8], radius: 3, rects: [[1, 0, 8, 1], [0, 1, 10, 6], [1, 7, 8, 1]] },
    { name: 'arguments that are no numbers count as 0', args: ['20', null, 300, 100, {}], shape: [0, 0, 300, 100], radius: 0 },
    { name: 'arguments past the sixth are ignored', args: [1, 2, 3, 4, 1, 'more', 99], shape: [1, 2, 4, 6], radius: 1 },
  ];
  for (const c of cases) {
    const { width = 800, height = 600 } = c.window ?? {};
    desktop({ width, height, scale: c.scale });
    assert.equal(glass.shape(handle(), ...c.args), undefined, c.name);
    assert.deepEqual(callNames(), ['windowOf', 'sizeOf', 'setBlur'], c.name);
    const region = blur();
    assert.deepEqual(region.shape, c.shape, `${c.name}: shape`);
    assert.equal(region.radius, c.radius, `${c.name}: radius`);
    if (c.rects) assert.deepEqual(region.rects, c.rects, `${c.name}: rects`);
    const numbers = c.args.slice(0, 5).map((v) => (typeof v === 'number' ? v : 0));
    assertRegion(region.rects, windowPixels(width, height, numbers, c.scale), c.name);
    assertRuns(region.rects, c.name);
  }
});

test('absurd numbers give the region inside the window, never more rectangles than it has rows', () => {
  const MAX = Number.MAX_VALUE;
  const cases = [
    { window: [400, 300], scale: 1, args: [-1e12, -1e12, 2e12, 2e12, 1e12] },
    { window: [400, 300], scale: 2, args: [-1e12 + 100, 50, 2e12, 2e12, 1e12] },
    { window: [400, 300], scale: 16, args: [MAX, MAX, MAX, MAX, MAX] },
    { window: [400, 300], scale: 0.25, args: [-MAX, 0, MAX, MAX, 1e300] },
    { window: [400, 300], scale: 2, args: [-MAX / 2, -MAX / 2, MAX, MAX, MAX / 4] },
    { window: [300, 400], scale: 1.5, args: [-9800, 100, 20000, 20000, 10000] },
    // The tallest X window: one rectangle a row at most, and fast.
    { window: [100, 65535], scale: 1, args: [-50, -1e12, 1e12, 2e12, 1e12] },
  ];
  for (const { window: [width, height], scale, args } of cases) {
    const what = `${width}x${height} at ${scale}x: ${args}`;
    desktop({ width, height, scale });
    glass.shape(handle(), ...args);
    const region = blur();
    assertRegion(region && region.rects, windowPixels(width, height, args, scale), what);
    if (region) assertRuns(region.rects, what);
  }
});

test('the window\'s size and scale are read on every call', () => {
  desktop({ scale: 1 });
  glass.shape(handle(), 10, 20, 100, 50, 0);
  assert.deepEqual(blur().rects, [[10, 20, 100, 50]]);
  sim('window', { handle: HANDLE, width: 800, height: 600, scale: 2 });
  glass.shape(handle(), 10, 20, 100, 50, 0);
  assert.deepEqual(blur().rects, [[20, 40, 200, 100]]);
  sim('window', { handle: HANDLE, width: 100, height: 60, scale: 2 });
  glass.shape(handle(), 10, 20, 100, 50, 0);
  assert.deepEqual(blur().rects, [[20, 40, 80, 20]]);
});

test('a width or height of 0 or less clears the blur, and nothing else is looked at', () => {
  const removals = [[0, 10], [10, 0], [-1, 10], [10, -0.5], ['wide', 10], [10, undefined], [-Infinity, 10]];
  for (const [width, height] of removals) {
    const what = `${width} x ${height}`;
    desktop();
    glass.shape(handle(), 1, 1, 10, 10, 1);
    assert.ok(blur(), what);
    sim('calls');
    // Numbers that would make no region otherwise do not matter.
    assert.equal(glass.shape(handle(), NaN, Infinity, width, height, NaN), undefined);
    assert.equal(blur(), null, what);
    assert.deepEqual(callNames(), ['windowOf', 'clearBlur'], what);
    // Again, with no blur: nothing changes.
    glass.shape(handle(), 1, 1, width, height, 1);
    assert.equal(blur(), null, what);
  }
});

test('a frame wholly outside the window clears the blur', () => {
  const outside = [[900, 0, 10, 10, 0], [0, 600, 10, 10, 0], [-50, 0, 50, 10, 0], [0, -50, 10, 50, 2],
    [1e300, 0, 1, 1, 0], [5, 5, 1e-300, 1e-300, 1e300]];
  for (const args of outside) {
    desktop();
    glass.shape(handle(), 10, 10, 20, 20, 0);
    sim('calls');
    glass.shape(handle(), ...args);
    assert.equal(blur(), null, `${args}`);
    assert.deepEqual(callNames(), ['windowOf', 'sizeOf', 'clearBlur'], `${args}`);
  }
});

test('a frame that is not finite changes nothing', () => {
  for (const args of [[0, 0, Infinity, 100, 5], [-Infinity, 0, 100, 100, 5], [0, 0, 100, NaN, 5], [NaN, 0, 10, 10, 0],
    [0, Infinity, 10, 10, 0], [0, 0, NaN, NaN, 0], [-Infinity, -Infinity, Infinity, Infinity, 0]]) {
    desktop();
    glass.shape(handle(), 10, 20, 30, 40, 0);
    sim('calls');
    glass.shape(handle(), ...args);
    assert.deepEqual(blur().rects, [[10, 20, 30, 40]], `${args}`);
    assert.deepEqual(callNames(), ['windowOf'], `${args}`);
  }
});

test('a window that is gone gets no region, and nothing fails', () => {
  desktop();
  glass.shape(handle(), 10, 20, 30, 40, 0);
  sim('close', { handle: HANDLE });
  sim('calls');
  glass.shape(handle(), 1, 2, 3, 4, 0);
  assert.deepEqual(callNames(), ['windowOf', 'sizeOf']);
  glass.shape(handle(), 1, 2, 0, 4, 0);
  assert.deepEqual(callNames(), ['windowOf', 'clearBlur']);
});

test('the handle: its first 8 bytes name the window; input it cannot use does nothing at all', () => {
  const cases = [
    { name: 'no arguments', args: [] },
    { name: 'five arguments, even a removal', args: [handle(), 0, 0, 0, 0] },
    { name: 'a 4-byte Buffer', args: [handle(HANDLE, 4), 1, 1, 10, 10, 1] },
    { name: 'a 7-byte Buffer', args: [handle(HANDLE, 7), 1, 1, 10, 10, 1] },
    { name: 'a string', args: ['0x7f0012345678', 1, 1, 10, 10, 1] },
    { name: 'a number', args: [HANDLE, 1, 1, 10, 10, 1] },
    { name: 'a BigInt', args: [BigInt(HANDLE), 1, 1, 10, 10, 1] },
    { name: 'an array of bytes', args: [[...handle()], 1, 1, 10, 10, 1] },
    { name: 'an ArrayBuffer', args: [handle().buffer, 1, 1, 10, 10, 1] },
    { name: 'an object', args: [{ length: 8 }, 1, 1, 10, 10, 1] },
    { name: 'undefined', args: [undefined, 1, 1, 10, 10, 1] },
    { name: 'null', args: [null, 1, 1, 10, 10, 1] },
  ];
  for (const c of cases) {
    desktop();
    glass.shape(handle(), 10, 20, 30, 40, 0);
    sim('calls');
    assert.equal(glass.shape(...c.args), undefined, c.name);
    assert.deepEqual(sim('calls'), [], c.name);
    assert.deepEqual(blur().rects, [[10, 20, 30, 40]], c.name);
  }
  // A handle that names no window is asked about, and that is all.
  desktop();
  glass.shape(handle(0x1234), 1, 1, 10, 10, 1);
  assert.deepEqual(sim('calls'), [['windowOf', 0x1234]]);
  // Bytes past the eighth, even megabytes of them, are not looked at.
  const huge = Buffer.alloc(4 * 1024 * 1024, 0xff);
  huge.writeBigUInt64LE(BigInt(HANDLE));
  glass.shape(huge, 1, 1, 10, 10, 0);
  assert.deepEqual(blur().rects, [[1, 1, 10, 10]]);
});

test('available() is always true', () => {
  assert.equal(glass.available(), true);
  assert.equal(glass.available(1, 'x'), true);
  const shipped = load('zem_glass');
  assert.deepEqual(Object.keys(shipped), ['shape', 'available']);
  assert.equal(shipped.available(), true);
});
