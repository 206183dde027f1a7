'use strict';
// zem_glass.node on a real X server (a private Xvfb): the blur-behind
// region as another client (xprop) reads it back.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { once } = require('node:events');
const { load, addonDir } = require('./addons.js');
const { windowPixels, coveredCount, assertRegion } = require('./glass_pixels.js');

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

// The region once it covers as many pixels as `want` (none: no region).
const regionCovering = (display, id, want) => regionBecomes(display, id,
  (got) => (want.count ? got !== null && coveredCount(quads(got), want.W, want.H) === want.count : got === null));
const rectsOf = (region) => region && quads(region);

// A host of its own that loads zem_glass.node and calls shape() with each
// line of JSON arguments it reads, answering "done": a call that does not
// return leaves the test to its own timeout. Numbers JSON cannot carry
// come as their names.
function startHost(display) {
  const script = `
    const glass = require(${JSON.stringify(path.join(addonDir, 'zem_glass.node'))});
    const revive = (v) => ({ Infinity, '-Infinity': -Infinity, NaN })[v] ?? v;
    require('node:readline').createInterface({ input: process.stdin }).on('line', (line) => {
      const { id, args } = JSON.parse(line);
      const b = Buffer.alloc(8);
      b.writeBigUInt64LE(BigInt(id));
      glass.shape(b, ...args.map(revive));
      process.stdout.write('done\\n');
    });`;
  const child = spawn(process.execPath, ['-e', script], {
    env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = require('node:readline').createInterface({ input: child.stdout });
  const answers = lines[Symbol.asyncIterator]();
  return {
    async shape(id, ...args) {
      const encode = (v) => (Number.isFinite(v) || typeof v !== 'number' ? v : String(v));
      child.stdin.write(`${JSON.stringify({ id, args: args.map(encode) })}\n`);
      const { value } = await answers.next();
      assert.equal(value, 'done');
    },
    close: () => child.kill(),
  };
}

// The desktop's settings (see glass/tests/x_settings.c) until close().
async function startSettings(display, args) {
  const child = spawn(path.join(addonDir, 'zem_glass_test_settings'), args, {
    env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  let text = '';
  for await (const chunk of child.stdout) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  assert.equal(text.trim(), 'ready');
  return async () => {
    child.stdin.end();
    if (child.exitCode === null) await once(child, 'exit');
  };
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
    assert.equal(glass.shape(handle, ...c.args), undefined);
    const expected = c.rects ?? null;
    const region = regionBecomes(display, window.id, (got) => got && (expected ? JSON.stringify(quads(got)) === JSON.stringify(expected) : true));
    assert.ok(region, `${c.args}: a region`);
    const rects = quads(region);
    if (expected) {
      assert.deepEqual(rects, expected);
    } else {
      // Whole pixels: the rectangle's edges rounded outward, the radius
      // rounded and cut to half the shorter side.
      assertRegion(rects, windowPixels(400, 300, c.args), `${c.args}`);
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

test('absurd numbers give the region inside the window, never more rectangles than it has rows', { timeout: 60_000 }, async (t) => {
  const { server, display } = await startXvfb();
  t.after(() => server.kill());
  const W = 400, H = 300;
  const window = await openWindow(display, W, H);
  t.after(() => window.close());
  const host = startHost(display);
  t.after(() => host.close());
  const MAX = Number.MAX_VALUE;
  const cases = [
    [0, 0, 1e12, 1e12, 1e12],
    [0, 0, 1e12, 1e12, 0],
    [-1e12, -1e12, 2e12, 2e12, 1e12],
    [10, 10, 1e12, 1e12, 200],
    [-1e12, 50, 1e12 + 200, 200, 1e12],
    [-5e11, 10, 1e12, 100, 1e12],
    [100, -1e12, 50, 2e12, 1e300],
    [-600, -600, 1600, 1500, 1e12],
    [-100, -100, 1000, 1000, 1e12],
    [-9800, 100, 20000, 20000, 10000],
    [-1e12 + 200, 100, 2e12, 2e12, 1e12],
    [-1e12, -1e12, 1e12 + 150, 1e12 + 120, 1e12],
    [1e15, 1e15, 1e15, 1e15, 5],
    [-1e15, 0, 5e14, 100, 5],
    [0, 0, MAX, MAX, MAX],
    [0, 0, MAX, MAX, 0],
    [-MAX, -MAX, MAX, MAX, MAX],
    [-MAX / 2, -MAX / 2, MAX, MAX, MAX / 4],
    [5, 5, 1e-300, 1e-300, 1e300],
    [5, 5, 2 ** 31, 2 ** 31, 2 ** 30],
  ];
  for (const args of cases) {
    await host.shape(window.id, ...args);
    const want = windowPixels(W, H, args);
    assertRegion(rectsOf(regionCovering(display, window.id, want)), want, `${args}`);
  }
  // Numbers that are not finite change nothing.
  for (const args of [[0, 0, Infinity, 100, 5], [-Infinity, 0, 100, 100, 5], [0, 0, 100, NaN, 5]]) {
    await host.shape(window.id, 10, 20, 30, 40, 0);
    regionBecomes(display, window.id, (got) => got !== null && got[0] === 10);
    await host.shape(window.id, ...args);
    assert.deepEqual(readRegion(display, window.id), [10, 20, 30, 40], `${args}`);
  }
});

test('the rectangle is in points: the desktop\'s scale turns it into pixels', async (t) => {
  const { server, display } = await startXvfb();
  t.after(() => server.kill());
  process.env.DISPLAY = display;
  const W = 640, H = 480;
  const window = await openWindow(display, W, H);
  t.after(() => window.close());
  const handle = handleOf(window.id);
  const dpi = (n) => String(Math.round(n * 1024));
  const cases = [
    { name: 'no settings at all: 1x', settings: [], scale: 1 },
    { name: 'Xft.dpi 192 in the X resources: 2x', settings: ['resources=Xft.dpi:\t192\n'], scale: 2 },
    { name: 'Xft.dpi among other resources, 144: 1.5x',
      settings: ['resources=Xcursor.size:\t24\nXft.antialias:\t1\n  Xft.dpi :  144  \nXft.hinting:\t1\n'], scale: 1.5 },
    { name: 'a resource that is no number: 1x', settings: ['resources=Xft.dpi:\tlarge\n'], scale: 1 },
    { name: 'another resource ending in dpi: 1x', settings: ['resources=Xft.dpiX:\t192\nFoo.Xft.dpi:\t192\n'], scale: 1 },
    { name: 'an XSETTINGS manager\'s Xft/DPI: 2x', settings: [`Xft/DPI=${dpi(192)}`], scale: 2 },
    { name: 'the manager wins over the X resources', settings: ['resources=Xft.dpi:\t192\n', `Xft/DPI=${dpi(96)}`], scale: 1 },
    { name: 'the manager\'s window scaling factor alone: 2x', settings: ['Gdk/WindowScalingFactor=2'], scale: 2 },
    { name: 'Xft/DPI already holds the window scaling factor',
      settings: ['Gdk/WindowScalingFactor=2', `Xft/DPI=${dpi(240)}`], scale: 2.5 },
    { name: 'a manager without either: the X resources', settings: ['resources=Xft.dpi:\t192\n', 'Gtk/CursorBlinkTime=1200'], scale: 2 },
    { name: 'a DPI of 0 is not taken', settings: ['resources=Xft.dpi:\t192\n', 'Xft/DPI=0'], scale: 2 },
  ];
  const shapes = [[10, 20, 100, 50, 0], [10, 21, 101, 50, 0], [0.25, 0.25, 20.25, 10.5, 0], [0, 0, 100, 100, 10], [300, 200, 100, 100, 30]];
  for (const c of cases) {
    const close = await startSettings(display, c.settings);
    for (const args of shapes) {
      glass.shape(handle, 0, 0, 0, 0, 0);
      regionBecomes(display, window.id, (got) => got === null);
      glass.shape(handle, ...args);
      const want = windowPixels(W, H, args, c.scale);
      assertRegion(rectsOf(regionCovering(display, window.id, want)), want, `${c.name}: ${args}`);
    }
    await close();
  }
  // A 2x desktop, a square rectangle; the scale is read on each call, so
  // a manager that goes away is followed.
  let close = await startSettings(display, ['resources=Xft.dpi:\t192\n']);
  glass.shape(handle, 10, 20, 100, 50, 0);
  assert.deepEqual(regionBecomes(display, window.id, (got) => got && got[0] === 20), [20, 40, 200, 100]);
  await close();
  close = await startSettings(display, [`Xft/DPI=${dpi(144)}`]);
  glass.shape(handle, 10, 20, 100, 50, 0);
  assert.deepEqual(regionBecomes(display, window.id, (got) => got && got[0] === 15), [15, 30, 150, 75]);
  await close();
  glass.shape(handle, 10, 20, 100, 50, 0);
  assert.deepEqual(regionBecomes(display, window.id, (got) => got && got[0] === 10), [10, 20, 100, 50]);
});
