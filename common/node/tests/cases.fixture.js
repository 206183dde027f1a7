'use strict';
// A test file for node_tests.test.js: cases that pass, fail and skip
// themselves, a suite, subtests, and names CMake and regular expressions
// treat specially. Each case that runs prints its name.
const test = require('node:test');

const ran = (t) => console.log(`executed: ${t.name}`);

test('passes', (t) => ran(t));
test('fails', (t) => {
  ran(t);
  throw new Error('this case fails');
});
test('skips itself', (t) => {
  ran(t);
  t.skip('nothing to test against');
});
test('has subtests', async (t) => {
  ran(t);
  await t.test('first subtest', (s) => ran(s));
  await t.test('second subtest', (s) => ran(s));
});
test.describe('a suite', () => {
  test.it('leaf (one)', (t) => ran(t));
  test.it('leaf [two]', (t) => ran(t));
});
test('semi;colon', (t) => ran(t));
test('brackets ]=] and ]] and $ends^', (t) => ran(t));
test('passes.*', (t) => ran(t));
