'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { verifyRegistrationResponse, verifyAuthenticationResponse } = require('@simplewebauthn/server');
const { load, simOf, addonDir } = require('./addons.js');

const passkeys = load('zem_passkeys_sim');
const sim = simOf(passkeys);

const rpId = 'example.com';
const successKeys = ['credentialId', 'clientDataJSON', 'authenticatorData', 'signature', 'userHandle', 'attestationObject'];

function fresh(script = {}) {
  sim('reset');
  sim('script', { script });
}

const newChallenge = (i = 0) => Buffer.from(`challenge-${i}-${Math.random()}`);

async function register(origin, extra = {}) {
  const challenge = newChallenge();
  const userId = Buffer.from('user-handle-1');
  const result = await passkeys.request({ kind: 'create', rpId, origin, challenge, userId, name: 'ann', ...extra });
  return { result, challenge, userId };
}

// The credential as a browser hands it to the server.
function responseOf(result, fields) {
  const id = result.credentialId.toString('base64url');
  const response = Object.fromEntries(fields.map((field) => [field, result[field].toString('base64url')]));
  return { id, rawId: id, type: 'public-key', clientExtensionResults: {}, response };
}
const registrationResponse = (result) => responseOf(result, ['clientDataJSON', 'attestationObject']);
const authenticationResponse = (result) => responseOf(result, ['clientDataJSON', 'authenticatorData', 'signature', 'userHandle']);

test('a registration and then an assertion pass an independent WebAuthn verifier', async () => {
  // The origin of the page itself, and one that needs explicit client data.
  for (const origin of ['https://example.com', 'https://login.example.com']) {
    fresh();
    const { result: made, challenge } = await register(origin);
    assert.deepEqual(Object.keys(made), successKeys);
    for (const key of ['credentialId', 'clientDataJSON', 'attestationObject']) assert.ok(Buffer.isBuffer(made[key]), key);
    for (const key of ['authenticatorData', 'signature', 'userHandle']) assert.equal(made[key], null, key);

    const registration = await verifyRegistrationResponse({
      response: registrationResponse(made),
      expectedChallenge: challenge.toString('base64url'),
      expectedOrigin: origin,
      expectedRPID: rpId,
      requireUserVerification: true,
    });
    assert.equal(registration.verified, true);
    const { credential } = registration.registrationInfo;
    assert.equal(registration.registrationInfo.fmt, 'none');
    assert.equal(credential.id, made.credentialId.toString('base64url'));

    const assertionChallenge = newChallenge(1);
    const used = await passkeys.request({ kind: 'get', rpId, origin, challenge: assertionChallenge, uv: 'required', allow: [made.credentialId] });
    assert.deepEqual(Object.keys(used), successKeys);
    for (const key of ['credentialId', 'clientDataJSON', 'authenticatorData', 'signature', 'userHandle']) assert.ok(Buffer.isBuffer(used[key]), key);
    assert.equal(used.attestationObject, null);
    assert.deepEqual(used.credentialId, made.credentialId);
    assert.deepEqual(used.userHandle, Buffer.from('user-handle-1'));

    const authentication = await verifyAuthenticationResponse({
      response: authenticationResponse(used),
      expectedChallenge: assertionChallenge.toString('base64url'),
      expectedOrigin: origin,
      expectedRPID: rpId,
      credential: { id: credential.id, publicKey: credential.publicKey, counter: credential.counter },
      requireUserVerification: true,
    });
    assert.equal(authentication.verified, true);

    // The verifier is not a rubber stamp: the wrong challenge, origin or
    // relying party fails.
    for (const wrong of [{ expectedChallenge: 'AAAA' }, { expectedOrigin: 'https://evil.example' }, { expectedRPID: 'other.example' }]) {
      await assert.rejects(verifyAuthenticationResponse({
        response: authenticationResponse(used),
        expectedChallenge: assertionChallenge.toString('base64url'),
        expectedOrigin: origin,
        expectedRPID: rpId,
        credential: { id: credential.id, publicKey: credential.publicKey, counter: credential.counter },
        ...wrong,
      }));
    }
  }
});

test('failures resolve with exactly code and message', async () => {
  const cases = [
    { script: { outcome: 'error', code: 1001, message: 'The operation couldn\u2019t be completed.' }, expect: { code: 1001, message: 'The operation couldn\u2019t be completed.' } },
    { script: { outcome: 'error', code: 1004 }, expect: { code: 1004, message: 'Passkey request failed.' } },
    { script: { outcome: 'error', code: -(2 ** 40), message: '' }, expect: { code: -(2 ** 40), message: '' } },
    { script: { outcome: 'error', code: 0, message: 'café ✓' }, expect: { code: 0, message: 'café ✓' } },
  ];
  for (const c of cases) {
    for (const kind of ['create', 'get']) {
      fresh(c.script);
      const value = await passkeys.request({ kind, rpId, origin: 'https://example.com', challenge: newChallenge(), userId: Buffer.from('u') });
      assert.deepEqual(Object.keys(value), ['code', 'message']);
      assert.deepEqual(value, c.expect);
    }
  }
});

test('a user handle the authenticator leaves out is null, empty fields are empty Buffers', async () => {
  fresh();
  const { result: made } = await register('https://example.com');
  const cases = [
    { kind: 'get', script: { noUserHandle: true }, nulls: ['userHandle', 'attestationObject'], empties: [] },
    { kind: 'get', script: { empty: ['userHandle', 'authenticatorData'] }, nulls: ['attestationObject'], empties: ['userHandle', 'authenticatorData'] },
    { kind: 'create', script: { empty: ['attestationObject'] }, nulls: ['authenticatorData', 'signature', 'userHandle'], empties: ['attestationObject'] },
    { kind: 'create', script: { empty: ['credentialId'] }, nulls: ['authenticatorData', 'signature', 'userHandle'], empties: ['credentialId'] },
  ];
  for (const c of cases) {
    sim('script', { script: c.script });
    const value = await passkeys.request({ kind: c.kind, rpId, origin: 'https://example.com', challenge: newChallenge(), userId: Buffer.from('u'), allow: [made.credentialId] });
    assert.deepEqual(Object.keys(value), successKeys);
    for (const key of successKeys) {
      if (c.nulls.includes(key)) assert.equal(value[key], null, key);
      else if (c.empties.includes(key)) assert.ok(Buffer.isBuffer(value[key]) && value[key].length === 0, key);
      else assert.ok(Buffer.isBuffer(value[key]) && value[key].length > 0, key);
    }
  }
});

test('a second answer changes nothing', async () => {
  for (const script of [{ twice: true }, { twice: true, outcome: 'error', code: 3, message: 'first' }]) {
    fresh(script);
    const value = await passkeys.request({ kind: 'create', rpId, origin: 'https://example.com', challenge: newChallenge(), userId: Buffer.from('u') });
    // Let any stray delivery show itself before looking again.
    await new Promise((resolve) => setImmediate(resolve));
    if (script.outcome === 'error') assert.deepEqual(value, { code: 3, message: 'first' });
    else assert.deepEqual(Object.keys(value), successKeys);
    assert.notEqual(value.code, 9);
  }
  // Requests after it still work.
  fresh();
  const { result } = await register('https://example.com');
  assert.ok(Buffer.isBuffer(result.attestationObject));
});

test('many requests in flight settle in any order, each with its own outcome', async () => {
  fresh();
  const { result: made } = await register('https://example.com');
  sim('script', { script: { hold: true } });
  const count = 24;
  const challenges = Array.from({ length: count }, (_, i) => newChallenge(i));
  const promises = challenges.map((challenge, i) => passkeys.request(i % 3 === 2
    ? { kind: 'create', rpId, origin: 'https://example.com', challenge, userId: Buffer.from(`user-${i}`) }
    : { kind: 'get', rpId, origin: 'https://example.com', challenge, allow: [made.credentialId] }));
  assert.equal(sim('pending'), count);
  // A fixed shuffle: the last first, then odd, then even positions.
  const order = [count - 1, ...Array.from({ length: count - 1 }, (_, i) => i).filter((i) => i % 2), ...Array.from({ length: count - 1 }, (_, i) => i).filter((i) => !(i % 2))];
  sim('release', { order });
  const values = await Promise.all(promises);
  values.forEach((value, i) => {
    const clientData = JSON.parse(value.clientDataJSON.toString());
    assert.equal(clientData.challenge, challenges[i].toString('base64url'), `request ${i}`);
    assert.equal(clientData.type, i % 3 === 2 ? 'webauthn.create' : 'webauthn.get');
  });
  assert.equal(sim('pending'), 0);
});

test('a changed result Buffer touches no other result', async () => {
  fresh();
  const { result: made } = await register('https://example.com');
  const first = await passkeys.request({ kind: 'get', rpId, origin: 'https://example.com', challenge: Buffer.from('same') });
  const copy = Buffer.from(first.credentialId);
  first.credentialId.fill(0);
  const second = await passkeys.request({ kind: 'get', rpId, origin: 'https://example.com', challenge: Buffer.from('same') });
  assert.deepEqual(second.credentialId, copy);
  assert.deepEqual(made.credentialId, copy);
});

// Runs requests in a worker that is terminated before they are delivered.
function runWorkerThenEnd(release) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(`
      const { parentPort, workerData } = require('node:worker_threads');
      const addon = require(workerData.path);
      const promises = [];
      for (let i = 0; i < 3; i++) {
        promises.push(addon.request({ kind: 'create', rpId: 'example.com', origin: 'https://example.com', challenge: Buffer.from('c' + i), userId: Buffer.from('u') }));
      }
      parentPort.postMessage('started');
    `, { eval: true, workerData: { path: require('node:path').join(addonDir, 'zem_passkeys_sim.node') } });
    worker.on('error', reject);
    worker.on('message', async () => {
      if (release === 'before') sim('release', { order: [0, 1, 2] });
      await worker.terminate();
      if (release === 'after') sim('release', { order: [0, 1, 2] });
      resolve();
    });
  });
}

test('the environment going away first leaves the process sound', async () => {
  for (const release of ['after', 'before']) {
    fresh({ hold: true });
    await runWorkerThenEnd(release);
    assert.equal(sim('pending'), 0);
  }
  // Completions after the end reach nothing; this environment goes on.
  fresh();
  const { result } = await register('https://example.com');
  assert.ok(Buffer.isBuffer(result.credentialId));
});

test('a huge challenge travels whole', async () => {
  fresh();
  const challenge = Buffer.alloc(8 * 1024 * 1024, 7);
  const value = await passkeys.request({ kind: 'create', rpId, origin: 'https://example.com', challenge, userId: Buffer.from('u') });
  assert.equal(JSON.parse(value.clientDataJSON.toString()).challenge, challenge.toString('base64url'));
});
