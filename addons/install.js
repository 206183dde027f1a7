'use strict';
// npm's install step. A packed copy carries both addons prebuilt: there is
// nothing to build, and no compiler runs. In the source tree, or with
// --build-from-source, both are built with cmake-js and put where
// node-gyp-build looks first (<addon>/build/Release/).
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const addons = ['zem_passkeys', 'zem_glass'];
const fromSource = ['true', 'zembra-native'].includes(process.env.npm_config_build_from_source);
const target = `${process.platform}-${process.arch}`;

function prebuilt(name) {
  return fs.existsSync(path.join(__dirname, name, 'prebuilds', target));
}

if (!fromSource && addons.every(prebuilt)) process.exit(0);

if (!fs.existsSync(path.join(__dirname, 'CMakeLists.txt'))) {
  const why = fromSource ? 'building from source' : `an addon for ${target}, which has no prebuilt one,`;
  const line = `zembra-native: ${why} needs the source tree: there, cd addons && npm install --build-from-source\n`;
  process.stderr.write(line);
  process.exit(fromSource ? 1 : 0);
}

const cmakeJs = spawnSync(process.execPath, [require.resolve('cmake-js/bin/cmake-js'), 'compile', '--out', 'build', '--parallel', '1'],
  { cwd: __dirname, stdio: 'inherit' });
if (cmakeJs.status !== 0) process.exit(cmakeJs.status ?? 1);
for (const name of addons) {
  const release = path.join(__dirname, name, 'build', 'Release');
  fs.mkdirSync(release, { recursive: true });
  fs.copyFileSync(path.join(__dirname, 'build', 'lib', `${name}.node`), path.join(release, `${name}.node`));
}
