'use strict';
// Loads the built addons the way the host does, from ZEM_ADDON_DIR or,
// by default, from what `npm install` built.
const path = require('node:path');

const addonDir = process.env.ZEM_ADDON_DIR
  ? path.resolve(process.env.ZEM_ADDON_DIR)
  : path.join(__dirname, '..', 'build', 'lib');

function load(name) {
  return require(path.join(addonDir, `${name}.node`));
}

// The test addons' sim(): a command object in, its answer out.
function simOf(addon) {
  return (cmd, args = {}) => JSON.parse(addon.sim(JSON.stringify({ cmd, ...args })));
}

module.exports = { addonDir, load, simOf };
