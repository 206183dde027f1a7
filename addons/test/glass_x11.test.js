'use strict';
// zem_glass.node on a real X server (a private Xvfb): the blur-behind
// region as another client (xprop) reads it back.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { once } = require('node:events');
const { load, addonDir } = require('./addons.js');

const glass = load('zem_glass');
const ATOM = '_KDE_NET_WM_BLUR_BEHIND_REGION';

async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  for await (const chunk of server.stdio[3]) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  const number = parseInt(text, 10);
  if (Number.isNaN(number)) throw new Error('Xvfb did not start');
  return { server, display: `:${number}` };
}

async function openWindow(display, width, height) {
  const child = spawn(path.join(addonDir, 'zem_glass_test_window'), [String(width), String(height)], {
    env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  let text = '';
  for await (const chunk of child.stdout) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  return { id: Number(text.trim()), close: () => child.stdin.end(), child };
}

const handleOf = (id) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(id));
  return b;
};

// The region's numbers, or null when the window has no such property.
function readRegion(display, id) {
  const out = execFileSync('xprop', ['-display', display, '-id', String(id), ATOM], { encoding: 'utf8' });
  if (/not found|no such atom/.test(out)) return null;
  const match = out.match(/= (.*)$/m);
  return match ? match[1].split(',').map((n) => Number(n.trim())) : [];
}

// Our requests reach the server before xprop's only in practice: look a
// few times, no clock involved.
function regionBecomes(display, id, predicate) {
  let region;
  for (let i = 0; i < 50; i++) {
    region = readRegion(display, id);
    if (predicate(region)) return region;
  }
  return region;
}

const quads = (numbers) => Array.from({ length: numbers.length / 4 }, (_, i) => numbers.slice(4 * i, 4 * i + 4));

// The pixels whose centres lie inside the rectangle rounded by r.
function roundedPixels(x, y, w, h, r) {
  const inside = new Set();
  for (let py = y; py < y + h; py++) {
    for (let px = x; px < x + w; px++) {
      const cx = px + 0.5, cy = py + 0.5;
      const nx = Math.min(Math.max(cx, x + r), x + w - r), ny = Math.min(Math.max(cy, y + r), y + h - r);
      if ((cx - nx) ** 2 + (cy - ny) ** 2 <= r * r) inside.add(`${px},${py}`);
    }
  }
  return inside;
}

function coveredPixels(rects) {
  const covered = new Set();
  for (const [x, y, w, h] of rects) {
    for (let py = y; py < y + h; py++) {
      for (let px = x; px < x + w; px++) {
        const key = `${px},${py}`;
        assert.ok(!covered.has(key), `rectangles overlap at ${key}`);
        covered.add(key);
      }
    }
  }
  return covered;
}

test('shape() sets, changes and removes the blur region of a real window', async (t) => {
  const { server, display } = await startXvfb();
  t.after(() => server.kill());
  process.env.DISPLAY = display;
  const window = await openWindow(display, 400, 300);
  t.after(() => window.close());
  const handle = handleOf(window.id);
  assert.equal(readRegion(display, window.id), null);

  const cases = [
    { args: [10, 20, 200, 100, 0], rects: [[10, 20, 200, 100]] },
    { args: [10, 20, 200, 100, 12] },
    { args: [0, 0, 50, 40, 5] },
    { args: [3, 4, 30, 30, 15] },
    { args: [5.4, 5.6, 60.2, 39.7, 8] },
    { args: [0, 0, 20, 10, 50] },
    { args: [10, 10, 40, 40, -5], rects: [[10, 10, 40, 40]] },
    { args: [-10, 5, 50, 40, 0], rects: [[0, 5, 40, 40]] },
  ];
  for (const c of cases) {
    const [x, y, w, h, r] = c.args;
    assert.equal(glass.shape(handle, ...c.args), undefined);
    const expected = c.rects ?? null;
    const region = regionBecomes(display, window.id, (got) => got && (expected ? JSON.stringify(quads(got)) === JSON.stringify(expected) : true));
    assert.ok(region, `${c.args}: a region`);
    const rects = quads(region);
    if (expected) {
      assert.deepEqual(rects, expected);
    } else {
      // Whole pixels: the rectangle's edges rounded, the radius cut to
      // half the shorter side.
      const left = Math.round(x), top = Math.round(y), right = Math.round(x + w), bottom = Math.round(y + h);
      const radius = Math.min(Math.round(r), Math.floor(Math.min(right - left, bottom - top) / 2));
      const want = roundedPixels(left, top, right - left, bottom - top, radius);
      const got = coveredPixels(rects);
      assert.equal(got.size, want.size, `${c.args}: pixel count`);
      for (const p of want) assert.ok(got.has(p), `${c.args}: ${p} covered`);
      assert.ok(rects.length > 1, `${c.args}: corners as strips`);
    }
  }

  // Width or height of 0 or less removes it; so does a width that is no number.
  for (const removal of [[1, 1, 0, 10, 2], [1, 1, 10, -3, 2], [1, 1, 'x', 10, 2]]) {
    glass.shape(handle, 10, 20, 200, 100, 0);
    regionBecomes(display, window.id, (got) => got !== null);
    glass.shape(handle, ...removal);
    assert.equal(regionBecomes(display, window.id, (got) => got === null), null, `${removal}`);
  }
  // Removing what is not there, and input it cannot use, change nothing.
  glass.shape(handle, 1, 1, 0, 0, 0);
  glass.shape(handle, 1, 1, 20, 20);
  glass.shape(handle.subarray(0, 7), 1, 1, 20, 20, 2);
  assert.equal(readRegion(display, window.id), null);
});

test('window IDs that do not exist, and no display, leave the process alive', async (t) => {
  const { server, display } = await startXvfb();
  process.env.DISPLAY = display;
  const window = await openWindow(display, 200, 200);
  for (const id of [0x7fffffff, 0x1fffffff, 1, 2 ** 33, Number.MAX_SAFE_INTEGER]) {
    const b = Buffer.alloc(8);
    b.writeBigUInt64LE(BigInt(id));
    assert.equal(glass.shape(b, 1, 1, 20, 20, 4), undefined);
    assert.equal(glass.shape(b, 1, 1, 0, 20, 4), undefined);
  }
  // The connection is still good for a real window.
  glass.shape(handleOf(window.id), 0, 0, 30, 30, 0);
  assert.deepEqual(regionBecomes(display, window.id, (got) => got !== null), [0, 0, 30, 30]);
  window.close();
  await once(window.child, 'exit');
  // The window is gone now.
  assert.equal(glass.shape(handleOf(window.id), 0, 0, 30, 30, 0), undefined);

  // The display goes away under a connection that is open.
  server.kill();
  await once(server, 'exit');
  for (let i = 0; i < 3; i++) assert.equal(glass.shape(handleOf(window.id), 0, 0, 30, 30, 2), undefined);

  // No display at all, in a process of its own.
  const env = { ...process.env };
  delete env.DISPLAY;
  const script = `const g = require(${JSON.stringify(path.join(addonDir, 'zem_glass.node'))});
    const b = Buffer.alloc(8); b.writeUInt32LE(0x400001);
    g.shape(b, 0, 0, 10, 10, 2); g.shape(b, 0, 0, 0, 10, 2); console.log('alive');`;
  const out = execFileSync(process.execPath, ['-e', script], { env, encoding: 'utf8' });
  assert.equal(out.trim(), 'alive');
  t.diagnostic(`checked with display ${display}`);
});
