'use strict';
// zem_add_node_tests() (common/node/addon.cmake) in a build of its own:
// the ctest tests it makes of a folder of test files, one per case, found
// when ctest starts, and how each runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const nodeDir = path.join(__dirname, '..');
const fixture = path.join(__dirname, 'cases.fixture.js');

// A project that registers the test files of its tests/ folder.
function project(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zem-node-tests-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  fs.mkdirSync(path.join(root, 'tests'));
  fs.writeFileSync(path.join(root, 'CMakeLists.txt'), `cmake_minimum_required(VERSION 3.25)
project(probe NONE)
enable_testing()
set(ZEM_NODE_API_INCLUDE_DIR \${CMAKE_CURRENT_SOURCE_DIR})
include(${JSON.stringify(path.join(nodeDir, 'addon.cmake'))})
zem_add_node_tests(probe DIR \${CMAKE_CURRENT_SOURCE_DIR}/tests LABELS probe TIMEOUT 60)
`);
  const build = path.join(root, 'build');
  const configured = spawnSync('cmake', ['-S', root, '-B', build], { encoding: 'utf8' });
  assert.equal(configured.status, 0, configured.stderr);
  const ctest = (...args) => spawnSync('ctest', ['--test-dir', build, ...args], { encoding: 'utf8' });
  return {
    add: (name, from = fixture) => fs.copyFileSync(from, path.join(root, 'tests', name)),
    write: (name, text) => fs.writeFileSync(path.join(root, 'tests', name), text),
    remove: (name) => fs.rmSync(path.join(root, 'tests', name)),
    ctest,
    // The tests ctest knows of, by name.
    names() {
      const out = ctest('-N');
      assert.equal(out.status, 0, out.stderr);
      return [...out.stdout.matchAll(/^ *Test +#\d+: (.*)$/gm)].map((m) => m[1]);
    },
    // Each test's outcome, running them all: name -> Passed, Failed, ...
    run(...args) {
      const out = ctest('-V', ...args);
      const outcomes = new Map();
      for (const m of out.stdout.matchAll(/Test +#\d+: (.*?) \.+\**\s*(Passed|Failed|Not Run|Skipped|\S+)/g)) {
        outcomes.set(m[1], m[2]);
      }
      return { outcomes, output: out.stdout + out.stderr };
    },
  };
}

const CASES = [
  'passes', 'fails', 'skips itself', 'has subtests', 'a suite > leaf (one)', 'a suite > leaf [two]',
  'semi;colon', 'brackets ]=] and ]] and $ends^', 'passes.*',
];

test('one test per case, named after its file and its suites', (t) => {
  const p = project(t);
  assert.deepEqual(p.names(), []);
  p.add('first.test.js');
  p.add('helpers.js');
  assert.deepEqual(p.names(), CASES.map((c) => `probe.first.${c}`));
});

test('each case runs alone, by its exact name, and reports its own outcome', (t) => {
  const p = project(t);
  p.add('first.test.js');
  const { outcomes, output } = p.run();
  const want = {
    passes: 'Passed', fails: 'Failed', 'skips itself': 'Skipped', 'has subtests': 'Passed',
    'a suite > leaf (one)': 'Passed', 'a suite > leaf [two]': 'Passed', 'semi;colon': 'Passed',
    'brackets ]=] and ]] and $ends^': 'Passed', 'passes.*': 'Passed',
  };
  assert.deepEqual(Object.fromEntries(outcomes), Object.fromEntries(Object.entries(want).map(([c, o]) => [`probe.first.${c}`, o])));
  // Each ran once, with its subtests; none ran in another case's test.
  const ran = [...output.matchAll(/^\d+: executed: (.*)$/gm)].map((m) => m[1]);
  assert.deepEqual(ran.sort(), ['brackets ]=] and ]] and $ends^', 'fails', 'first subtest', 'has subtests', 'leaf (one)',
    'leaf [two]', 'passes', 'passes.*', 'second subtest', 'semi;colon', 'skips itself'].sort());
});

test('files and cases added, renamed or removed later need no registration', (t) => {
  const p = project(t);
  p.write('a.test.js', "require('node:test')('one', () => {});\n");
  assert.deepEqual(p.names(), ['probe.a.one']);
  p.write('a.test.js', "require('node:test')('one renamed', () => {});\nrequire('node:test')('two', () => {});\n");
  p.write('b.test.js', "require('node:test')('three', () => {});\n");
  assert.deepEqual(p.names(), ['probe.a.one renamed', 'probe.a.two', 'probe.b.three']);
  assert.deepEqual([...p.run().outcomes.values()], ['Passed', 'Passed', 'Passed']);
  p.remove('a.test.js');
  assert.deepEqual(p.names(), ['probe.b.three']);
});

test('a file that cannot be listed runs whole, and ctest says why', (t) => {
  const p = project(t);
  p.write('broken.test.js', "require('node:test')('one', () => {});\nrequire('no-such-module');\n");
  const { outcomes, output } = p.run();
  assert.deepEqual(Object.fromEntries(outcomes), { 'probe.broken': 'Failed' });
  // CMake wraps the warning's lines.
  assert.match(output, /broken\.test\.js:\s+its\s+cases\s+could\s+not\s+be\s+listed/);
  assert.match(output, /Cannot find module 'no-such-module'/);
});

test('a run in which no case of its name ran fails', () => {
  const reporter = path.join(nodeDir, 'test_cases.js');
  const run = (pattern) => spawnSync(process.execPath, [`--test-reporter=${reporter}`, `--test-name-pattern=${pattern}`, fixture],
    { encoding: 'utf8', env: { ...process.env, ZEM_TEST_CASES: '' } });
  const gone = run('^passes, renamed$');
  assert.equal(gone.status, 1);
  assert.match(gone.stdout, /no test case ran: none has that name/);
  assert.doesNotMatch(gone.stdout, /executed: /);
  assert.equal(run('^passes$').status, 0);
  assert.equal(run('^skips itself$').status, 77);
});
