'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, simOf } = require('./addons.js');

const glass = load('zem_glass_sim');
const sim = simOf(glass);

const ADDRESS = 0x7f0012345678;
const handle = (address = ADDRESS, size = 8) => {
  const b = Buffer.alloc(Math.max(size, 8));
  b.writeBigUInt64LE(BigInt(address));
  return b.subarray(0, size);
};

// A window (id 100) whose content view (1) is 600 points high and holds
// two subviews (2, 3); the handle points at subview 2.
function scene({ flipped = false, glassClass, content = true, attach = true, extra = [] } = {}) {
  sim('reset');
  sim('view', { id: 1, flipped, width: 800, height: 600 });
  sim('view', { id: 2, parent: 1, flipped: true, height: 50 });
  sim('view', { id: 3, parent: 1 });
  for (const view of extra) sim('view', view);
  sim('window', { id: 100, content: content ? 1 : null });
  if (attach) sim('attach', { view: 2, window: 100 });
  sim('address', { address: ADDRESS, view: 2 });
  if (glassClass) sim('glassClass', { exists: true, cornerRadius: glassClass === 'cornerRadius' });
  sim('calls');
}

const tree = (id = 1) => sim('tree', { id });
const glassViews = (id = 1) => tree(id).subviews.filter((v) => v.identifier === 'zem-glass');
const callNames = () => sim('calls').map((c) => c[0]);

test('shape() places, frames and rounds the glass view', () => {
  const cases = [
    {
      name: 'unflipped target: y from the bottom; visual-effect view with a mask',
      scene: {}, args: [20, 10, 300, 100, 12],
      expect: { kind: 'visualEffect', frame: [20, 490, 300, 100], material: 13, blendingMode: 0, state: 1, mask: { size: [25, 25], flipped: false, insets: [12, 12, 12, 12], resizingMode: 1 } },
    },
    {
      name: 'flipped target: y unchanged',
      scene: { flipped: true }, args: [20, 10, 300, 100, 12],
      expect: { kind: 'visualEffect', frame: [20, 10, 300, 100] },
    },
    {
      name: 'radius 0: a 1 by 1 mask with no insets',
      scene: {}, args: [0, 0, 50, 50, 0],
      expect: { frame: [0, 550, 50, 50], mask: { size: [1, 1], flipped: false, insets: [0, 0, 0, 0], resizingMode: 1 } },
    },
    {
      name: 'a negative radius passes through to the mask',
      scene: {}, args: [0, 0, 50, 50, -3],
      expect: { mask: { size: [-5, -5], flipped: false, insets: [-3, -3, -3, -3], resizingMode: 1 } },
    },
    {
      name: 'the system glass class rounds itself; no mask, no material',
      scene: { glassClass: 'cornerRadius' }, args: [5, 5, 100, 40, 16],
      expect: { kind: 'glass', frame: [5, 555, 100, 40], cornerRadius: 16, mask: undefined, material: undefined },
    },
    {
      name: 'a glass class without a corner radius stays square',
      scene: { glassClass: 'plain' }, args: [5, 5, 100, 40, 16],
      expect: { kind: 'glass', cornerRadius: undefined, mask: undefined },
    },
    {
      name: 'numbers that are not numbers count as 0',
      scene: { flipped: true }, args: ['20', null, 300, 100, {}],
      expect: { frame: [0, 0, 300, 100], mask: { size: [1, 1], flipped: false, insets: [0, 0, 0, 0], resizingMode: 1 } },
    },
    {
      name: 'arguments past the sixth are ignored',
      scene: { flipped: true }, args: [1, 2, 3, 4, 1, 'more', 99],
      expect: { frame: [1, 2, 3, 4] },
    },
    {
      name: 'NaN width is not "0 or less": the frame takes it',
      scene: { flipped: true }, args: [1, 2, NaN, 4, 1],
      expect: { frame: [1, 2, null, 4] },
    },
    {
      name: 'infinite height',
      scene: { flipped: true }, args: [1, 2, 3, Infinity, 1],
      expect: { frame: [1, 2, 3, null] },
    },
  ];
  for (const c of cases) {
    scene(c.scene);
    assert.equal(glass.shape(handle(), ...c.args), undefined, c.name);
    const views = tree().subviews;
    assert.equal(views.length, 3, c.name);
    const [made] = views;
    assert.equal(made.identifier, 'zem-glass', `${c.name}: behind every other subview`);
    assert.deepEqual(views.slice(1).map((v) => v.id), [2, 3], c.name);
    for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(made[key], value, `${c.name}: ${key}`);
  }
});

test('the mask draws a black rounded rectangle of its whole size', () => {
  scene();
  glass.shape(handle(), 0, 0, 200, 100, 7.5);
  const [made] = glassViews();
  assert.deepEqual(sim('draw', { view: made.id }), { result: true, ops: [['setFill', 'black'], ['fill', [0, 0, 16, 16], 7.5, 7.5]] });
});

test('the target view: the window\'s content view, else the handle\'s own view', () => {
  const cases = [
    { name: 'window with a content view', scene: {}, target: 1 },
    { name: 'window without a content view', scene: { content: false }, target: 2 },
    { name: 'view without a window', scene: { attach: false }, target: 2 },
  ];
  for (const c of cases) {
    scene(c.scene);
    glass.shape(handle(), 1, 1, 10, 10, 2);
    assert.equal(glassViews(c.target).length, 1, c.name);
    assert.equal(glassViews(c.target === 1 ? 2 : 1).length, 0, c.name);
  }
});

test('a second call moves the same view and sets no look again', () => {
  scene();
  glass.shape(handle(), 10, 10, 100, 100, 8);
  const [first] = glassViews();
  sim('calls');
  glass.shape(handle(), 30, 40, 200, 50, 4);
  const calls = callNames();
  const views = tree().subviews;
  assert.equal(views.filter((v) => v.identifier === 'zem-glass').length, 1);
  assert.equal(views[0].id, first.id);
  assert.deepEqual(views[0].frame, [30, 510, 200, 50]);
  assert.deepEqual(views[0].mask.insets, [4, 4, 4, 4]);
  for (const name of ['makeView', 'setMaterial', 'setBlendingMode', 'setState', 'setIdentifier', 'addSubview', 'removeFromSuperview']) {
    assert.ok(!calls.includes(name), name);
  }
  assert.ok(calls.includes('setMaskImage'), 'a new mask on every call');
});

test('with several identified subviews the first one is used', () => {
  scene({ flipped: true, extra: [
    { id: 5, parent: 1, identifier: 'zem-glass', kind: 'visualEffect' },
    { id: 6, parent: 1, identifier: 'zem-glass', kind: 'visualEffect' },
  ] });
  glass.shape(handle(), 1, 2, 3, 4, 1);
  const views = tree().subviews;
  assert.deepEqual(views.map((v) => v.id), [2, 3, 5, 6]);
  assert.deepEqual(views[2].frame, [1, 2, 3, 4]);
  assert.deepEqual(views[3].frame, [0, 0, 800, 600]);
  glass.shape(handle(), 0, 0, 0, 4, 1);
  assert.deepEqual(tree().subviews.map((v) => v.id), [2, 3, 6]);
});

test('an empty size removes the glass view, and only then', () => {
  const removals = [[0, 10], [10, 0], [-1, 10], [10, -0.5], ['wide', 10], [10, undefined], [-Infinity, 10]];
  for (const [width, height] of removals) {
    scene();
    glass.shape(handle(), 1, 1, 10, 10, 1);
    assert.equal(glassViews().length, 1);
    sim('calls');
    assert.equal(glass.shape(handle(), 1, 1, width, height, 1), undefined);
    assert.equal(glassViews().length, 0, `${width} x ${height}`);
    assert.deepEqual(tree().subviews.map((v) => v.id), [2, 3]);
    // Nothing else was looked at.
    assert.deepEqual(callNames(), ['viewAt', 'window', 'contentView', 'subviews', 'removeFromSuperview']);
    // Again, with no glass view: nothing happens.
    glass.shape(handle(), 1, 1, width, height, 1);
    assert.ok(!callNames().includes('removeFromSuperview'));
    assert.deepEqual(tree().subviews.map((v) => v.id), [2, 3]);
  }
});

test('input it cannot use does nothing at all', () => {
  const hugeHandle = Buffer.alloc(4 * 1024 * 1024);
  hugeHandle.writeBigUInt64LE(BigInt(ADDRESS));
  const cases = [
    { name: 'no arguments', args: [] },
    { name: 'five arguments, even a removal', args: [handle(), 0, 0, 0, 0] },
    { name: 'a 4-byte Buffer', args: [handle(ADDRESS, 4), 1, 1, 10, 10, 1] },
    { name: 'a 7-byte Buffer', args: [handle(ADDRESS, 7), 1, 1, 10, 10, 1] },
    { name: 'a string', args: ['0x7f0012345678', 1, 1, 10, 10, 1] },
    { name: 'a number', args: [ADDRESS, 1, 1, 10, 10, 1] },
    { name: 'a BigInt', args: [BigInt(ADDRESS), 1, 1, 10, 10, 1] },
    { name: 'an array of bytes', args: [[...handle()], 1, 1, 10, 10, 1] },
    { name: 'an ArrayBuffer', args: [handle().buffer, 1, 1, 10, 10, 1] },
    { name: 'an object', args: [{ length: 8 }, 1, 1, 10, 10, 1] },
    { name: 'undefined', args: [undefined, 1, 1, 10, 10, 1] },
    { name: 'null', args: [null, 1, 1, 10, 10, 1] },
  ];
  for (const c of cases) {
    scene();
    assert.equal(glass.shape(...c.args), undefined, c.name);
    assert.deepEqual(sim('calls'), [], c.name);
    assert.deepEqual(tree().subviews.map((v) => v.id), [2, 3], c.name);
  }
  // A huge Buffer is a handle like any other; an unknown address finds no view.
  scene({ flipped: true });
  glass.shape(hugeHandle, 1, 1, 10, 10, 1);
  assert.equal(glassViews().length, 1);
  scene();
  glass.shape(handle(0x1234), 1, 1, 10, 10, 1);
  assert.deepEqual(callNames(), ['viewAt']);
});

test('available() is always true', () => {
  assert.equal(glass.available(), true);
  assert.equal(glass.available(1, 'x'), true);
  const shipped = load('zem_glass');
  assert.deepEqual(Object.keys(shipped), ['shape', 'available']);
  assert.equal(shipped.available(), true);
});
