'use strict';
// A reporter for Node's test runner that lets ctest run a test file's cases
// one entry each (common/node/node_tests.cmake):
//
//   ZEM_TEST_CASES=list node --test-reporter=<this file>
//       --test-reporter-destination=<out> --test-name-pattern='(?!)' FILE
//     writes one zem_node_case(<name> <pattern>) line per case, for CMake:
//     every top-level test, and every test inside suites (named
//     "suite > test"); a test's own subtests belong to it;
//   node --test-reporter=<this file> --test-name-pattern=<pattern> FILE
//     reports what ran as the spec reporter does, without the cases the
//     pattern leaves out. A run in which nothing ran fails; one whose cases
//     all skipped themselves exits with 77 (ctest's SKIP_RETURN_CODE).
const { spec } = require('node:test/reporters');

// How Node's runner reports a test the name pattern leaves out.
const NOT_MATCHED = 'test name does not match pattern';
const SKIPPED = 77;

const isResult = (type) => type === 'test:pass' || type === 'test:fail';

// A CMake bracket argument holding `text` as it is: its first closing
// bracket is the one at its end (a text ending in "]" needs "]=]").
function bracket(text) {
  let equals = '';
  while (`${text}]${equals}]`.indexOf(`]${equals}]`) !== text.length) equals += '=';
  return `[${equals}[${text}]${equals}]`;
}

const exactly = (name) => `^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;

async function* list(source) {
  const path = []; // the names of the started tests, by nesting
  const listed = new Set();
  for await (const { type, data } of source) {
    if (type === 'test:start') {
      path.length = data.nesting;
      path.push(data.name);
    } else if (isResult(type) && data.details?.type !== 'suite') {
      const name = [...path.slice(0, data.nesting), data.name].join(' > ');
      if (listed.has(name)) continue;
      listed.add(name);
      yield `zem_node_case(${bracket(name)} ${bracket(exactly(data.name))})\n`;
    }
  }
}

async function* run(source) {
  const out = spec();
  const drain = function* () {
    for (let chunk = out.read(); chunk !== null; chunk = out.read()) yield chunk;
  };
  let ran = 0;
  let skipped = 0;
  // A test is reported as its start followed by its result: the start is
  // held until it is known whether the pattern left the test out.
  let held = null;
  for await (const event of source) {
    const { type, data } = event;
    if (held) {
      const leftOut = isResult(type) && data.skip === NOT_MATCHED && data.name === held.data.name;
      if (!leftOut) out.write(held);
      held = null;
      if (leftOut) continue;
    }
    if (type === 'test:start') {
      held = event;
      continue;
    }
    if (isResult(type) && data.details?.type !== 'suite' && data.skip !== NOT_MATCHED) {
      if (data.skip) skipped++;
      else ran++;
    }
    out.write(event);
    yield* drain();
  }
  if (held) out.write(held);
  out.end();
  for await (const chunk of out) yield chunk;
  if (ran === 0 && skipped === 0) {
    yield 'no test case ran: none has that name\n';
    process.exitCode = 1;
  } else if (ran === 0) {
    process.exitCode = SKIPPED;
  }
}

module.exports = (source) => (process.env.ZEM_TEST_CASES === 'list' ? list(source) : run(source));
