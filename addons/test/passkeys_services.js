'use strict';
// The passkeys' tests against a real TPM simulator and polkit's authority
// on a private system bus (test_support/passkey_services.sh), each test
// with its own TPM, bus and data folder, set in this process's environment
// where the shipped addon reads them on each call.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { verifyRegistrationResponse, verifyAuthenticationResponse } = require('@simplewebauthn/server');

const script = path.join(__dirname, '..', '..', 'test_support', 'passkey_services.sh');
const variables = ['ZEM_PASSKEYS_TCTI', 'DBUS_SYSTEM_BUS_ADDRESS', 'XDG_DATA_HOME'];

class Services {
  // options: { tpm: false } or { polkit: false } to leave one out.
  constructor(options = {}) {
    // Bus sockets live in here: a short path under /tmp.
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zem-pk-'));
    this.services = path.join(this.dir, 'services');
    this.data = path.join(this.dir, 'data');
    this.saved = Object.fromEntries(variables.map((name) => [name, process.env[name]]));
    this.start([...(options.tpm === false ? ['--no-tpm'] : []), ...(options.polkit === false ? ['--no-polkit'] : [])]);
    process.env.XDG_DATA_HOME = this.data;
  }

  start(flags = []) {
    execFileSync('bash', [script, 'start', this.services, ...flags], { stdio: ['ignore', 'ignore', 'inherit'] });
    for (const line of fs.readFileSync(path.join(this.services, 'env'), 'utf8').trim().split('\n')) {
      const equals = line.indexOf('=');
      process.env[line.slice(0, equals)] = line.slice(equals + 1);
    }
  }

  get folder() { return path.join(this.data, 'zembra', 'passkeys'); }

  // Another TPM in place of this one (a fresh state), the records kept.
  replaceTpm() { this.start(); }

  stopTpm() { execFileSync('bash', [script, 'tpm-stop', this.services]); }
  startTpm() { execFileSync('bash', [script, 'tpm-start', this.services]); }

  // A call to the mocked authority, its arguments as JSON values.
  polkit(method, ...args) {
    return execFileSync('bash', [script, 'polkit', this.services, method, ...args.map((a) => JSON.stringify(a))],
      { encoding: 'utf8' }).trim();
  }
  verification(mode) { this.polkit('SetVerification', mode); }
  release(mode) { this.polkit('Release', mode); }
  held() { return Number(this.polkit('Held')); }
  calls() { return JSON.parse(this.polkit('Calls')); }

  // Waits until `condition()` holds (polling the services), at most 10 s.
  async until(condition) {
    for (let i = 0; i < 500; i++) {
      if (condition()) return;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    throw new Error('the condition never held');
  }

  stop() {
    execFileSync('bash', [script, 'stop', this.services]);
    fs.rmSync(this.dir, { recursive: true, force: true });
    for (const [name, value] of Object.entries(this.saved ?? {})) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  }
}

// The credential as a browser hands it to the server.
function responseOf(result, fields) {
  const id = result.credentialId.toString('base64url');
  const response = Object.fromEntries(fields.map((field) => [field, result[field].toString('base64url')]));
  return { id, rawId: id, type: 'public-key', clientExtensionResults: {}, response };
}

// Verifies a registration the way a relying party's server does, and
// gives the credential it would store.
async function verifyRegistration(result, { challenge, origin, rpId, ...options }) {
  const verification = await verifyRegistrationResponse({
    response: responseOf(result, ['clientDataJSON', 'attestationObject']),
    expectedChallenge: challenge.toString('base64url'),
    expectedOrigin: origin,
    expectedRPID: rpId,
    ...options,
  });
  if (!verification.verified) throw new Error('registration not verified');
  return verification.registrationInfo;
}

async function verifyAssertion(result, credential, { challenge, origin, rpId, ...options }) {
  const verification = await verifyAuthenticationResponse({
    response: responseOf(result, ['clientDataJSON', 'authenticatorData', 'signature', 'userHandle']),
    expectedChallenge: challenge.toString('base64url'),
    expectedOrigin: origin,
    expectedRPID: rpId,
    credential: { id: credential.id, publicKey: credential.publicKey, counter: credential.counter },
    ...options,
  });
  if (!verification.verified) throw new Error('assertion not verified');
  return verification.authenticationInfo;
}

// The flags byte of authenticator data: user present, user verified.
function flagsOf(authenticatorData) {
  const flags = authenticatorData[32];
  return { up: Boolean(flags & 0x01), uv: Boolean(flags & 0x04) };
}

module.exports = { Services, verifyRegistration, verifyAssertion, flagsOf, responseOf };
