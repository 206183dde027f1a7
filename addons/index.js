'use strict';
// The native layer for the host: require('zembra-native') gives the two
// addons and where the helper programs are installed.
//
// Each addon has a folder of its own, because node-gyp-build loads one
// addon from a folder: a build from source there (build/Release/) if there
// is one, else the prebuilt binary for this platform
// (prebuilds/linux-x64/<name>.napi.node).
const path = require('node:path');
const load = require('node-gyp-build');

// Where the Debian package zembra-native installs the programs and the
// modules they load; a host starts them from there.
const programDir = '/usr/libexec/zembra';

module.exports = {
  passkeys: load(path.join(__dirname, 'zem_passkeys')),
  glass: load(path.join(__dirname, 'zem_glass')),
  programDir,
  programs: {
    recorder: path.join(programDir, 'zem-recorder'),
    encode: path.join(programDir, 'zem-encode'),
    fnkey: path.join(programDir, 'zem-fnkey'),
  },
};
