'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { addonDir } = require('./addons.js');

test('each addon shows the host its two Node-API entry points and nothing else', () => {
  for (const name of ['zem_passkeys', 'zem_glass', 'zem_passkeys_sim', 'zem_glass_sim']) {
    const out = execFileSync('nm', ['-D', '--defined-only', path.join(addonDir, `${name}.node`)], { encoding: 'utf8' });
    const symbols = out.trim().split('\n').map((line) => line.split(' ').at(-1)).sort();
    assert.deepEqual(symbols, ['napi_register_module_v1', 'node_api_module_get_api_version_v1'], name);
    // Everything of ours is inside: nothing left for the loader to find,
    // or not find, at the first call.
    const undefined_ = execFileSync('nm', ['-D', '--undefined-only', '-C', path.join(addonDir, `${name}.node`)], { encoding: 'utf8' });
    assert.deepEqual(undefined_.split('\n').filter((line) => line.includes('zem::')), [], name);
  }
});
