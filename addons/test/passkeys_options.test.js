'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, simOf } = require('./addons.js');

const passkeys = load('zem_passkeys_sim');
const sim = simOf(passkeys);

const challenge = Buffer.from('challenge-0123456789');
const userId = Buffer.from('user-1');
const b64 = (b) => Buffer.from(b).toString('base64url');

// A fresh authenticator; `missing` says what the system lacks.
function fresh(missing = null) {
  sim('reset');
  sim('missing', { message: missing });
}
const hash = (bytes) => require('node:crypto').createHash('sha256').update(bytes).digest().toString('base64url');
// The client data JSON a browser would send, as text.
const clientData = (type, challengeText, origin) =>
  JSON.stringify({ type, challenge: b64(challengeText), origin, crossOrigin: false });

// Runs request() and answers what it threw (its message) or, when it
// returned a promise, the record of what the platform was asked for.
async function outcome(...args) {
  const before = sim('requests').length;
  let promise;
  try {
    promise = passkeys.request(...args);
  } catch (error) {
    assert.equal(sim('requests').length, before, 'a throwing call starts nothing');
    return { thrown: error.message, error };
  }
  assert.ok(promise instanceof Promise);
  const value = await promise;
  const requests = sim('requests');
  assert.equal(requests.length, before + 1);
  return { request: requests.at(-1), value };
}

const get = (extra = {}) => ({ kind: 'get', rpId: 'example.com', origin: 'https://example.com', challenge, ...extra });
const create = (extra = {}) => ({ ...get(), kind: 'create', userId, ...extra });

test('thrown messages, in the order the checks run', async () => {
  const required = 'kind, rpId, origin and challenge are required.';
  const cases = [
    { name: 'a system without passkeys: its message wins, even with no argument', missing: 'Passkeys need a TPM 2.0 (this system has none).', args: [], thrown: 'Passkeys need a TPM 2.0 (this system has none).' },
    { name: 'a system without passkeys, with good options', missing: 'Passkeys need the polkit authority on the system bus.', args: [get()], thrown: 'Passkeys need the polkit authority on the system bus.' },
    { name: 'no argument', args: [], thrown: 'request(options, windowHandle)' },
    { name: 'no challenge', args: [{ kind: 'get', rpId: 'example.com', origin: 'https://example.com' }], thrown: required },
    { name: 'challenge as a string', args: [get({ challenge: 'abc' })], thrown: required },
    { name: 'challenge as an array', args: [get({ challenge: [1, 2, 3] })], thrown: required },
    { name: 'rpId as a number', args: [get({ rpId: 7 })], thrown: required },
    { name: 'no kind', args: [get({ kind: undefined })], thrown: required },
    { name: 'options a string', args: ['get'], thrown: required },
    { name: 'options a number', args: [42], thrown: required },
    // Node-API's own TypeError for reading properties of these wins.
    { name: 'options undefined', args: [undefined], thrown: 'Cannot convert undefined or null to object' },
    { name: 'options null', args: [null], thrown: 'Cannot convert undefined or null to object' },
    { name: 'empty kind', args: [get({ kind: '' })], thrown: 'kind must be get or create.' },
    { name: 'kind in upper case', args: [get({ kind: 'GET' })], thrown: 'kind must be get or create.' },
    { name: 'create without userId', args: [create({ userId: undefined })], thrown: 'userId is required to create a passkey.' },
    { name: 'create with userId as a string', args: [create({ userId: 'user-1' })], thrown: 'userId is required to create a passkey.' },
    { name: 'a bad kind loses to a missing challenge', args: [{ kind: 'x', rpId: 'a', origin: 'b' }], thrown: required },
  ];
  for (const c of cases) {
    fresh(c.missing);
    const result = await outcome(...c.args);
    assert.equal(result.thrown, c.thrown, c.name);
    assert.ok(result.error instanceof Error, c.name);
    if (result.error.constructor === Error) assert.equal(result.error.code, undefined, `${c.name}: no error code`);
  }
});

test('empty texts and an empty challenge count as present', async () => {
  fresh();
  const { request, value } = await outcome({ kind: 'get', rpId: '', origin: '', challenge: Buffer.alloc(0) });
  assert.equal(request.rpId, '');
  // "" is not "https://" followed by "", so the client data carries "".
  assert.equal(request.clientDataHash, hash(clientData('webauthn.get', '', '')));
  assert.deepEqual(value, { code: 1004, message: 'No passkey for this site.' });
});

// Options as a Proxy that logs each property read.
function logged(target) {
  const reads = [];
  const proxy = new Proxy(target, {
    get(t, key, receiver) {
      if (typeof key === 'string') reads.push(key);
      return Reflect.get(t, key, receiver);
    },
  });
  return { proxy, reads };
}

test('properties are read once each, in order', async () => {
  const all = {
    kind: 'get', rpId: 'example.com', origin: 'https://example.com', challenge, uv: 'required', allow: [],
    userId, name: 'ann', displayName: 'Ann', attestation: 'direct', exclude: [], other: 1,
  };
  const cases = [
    { options: { ...all, kind: 'get' }, reads: ['kind', 'rpId', 'origin', 'challenge', 'uv', 'allow'] },
    { options: { ...all, kind: 'create' }, reads: ['kind', 'rpId', 'origin', 'challenge', 'uv', 'userId', 'name', 'displayName', 'attestation', 'exclude'] },
    { options: { ...all, kind: 'create', userId: undefined }, reads: ['kind', 'rpId', 'origin', 'challenge', 'uv', 'userId', 'name'], thrown: 'userId is required to create a passkey.' },
    { options: { ...all, kind: 'neither' }, reads: ['kind', 'rpId', 'origin', 'challenge', 'uv'], thrown: 'kind must be get or create.' },
    { options: { kind: 'get', rpId: 'example.com' }, reads: ['kind', 'rpId'], thrown: 'kind, rpId, origin and challenge are required.' },
    { missing: 'Passkeys need a TPM 2.0 (this system has none).', options: { ...all }, reads: [], thrown: 'Passkeys need a TPM 2.0 (this system has none).' },
  ];
  for (const c of cases) {
    fresh(c.missing);
    const { proxy, reads } = logged(c.options);
    const result = await outcome(proxy);
    assert.equal(result.thrown, c.thrown, `thrown, ${JSON.stringify(c.reads)}`);
    assert.deepEqual(reads, c.reads);
  }
});

test('a getter that throws: its exception reaches the caller and nothing starts', async () => {
  const boom = () => { throw new RangeError('boom'); };
  const throwing = (key, base) => Object.defineProperty({ ...base }, key, { get: boom, enumerable: true });
  const allowWithThrowingElement = [Buffer.from('a')];
  Object.defineProperty(allowWithThrowingElement, 1, { get: boom });
  const cases = [
    throwing('kind', get()),
    throwing('challenge', get()),
    throwing('uv', get()),
    throwing('allow', get()),
    get({ allow: allowWithThrowingElement }),
    throwing('userId', create()),
    throwing('name', create()),
    throwing('displayName', create()),
    throwing('attestation', create()),
    throwing('exclude', create()),
    new Proxy(get(), { has: boom }),
  ];
  for (const options of cases) {
    fresh();
    const result = await outcome(options);
    assert.equal(result.thrown, 'boom');
    assert.ok(result.error instanceof RangeError);
    assert.equal(sim('pending'), 0);
  }
});

test('the origin rule: the client data carries the caller\'s origin, and the authenticator its hash', async () => {
  const cases = [
    ['https://example.com', false],
    ['https://example.com/', true],
    ['https://example.com:8443', true],
    ['https://www.example.com', true],
    ['https://Example.com', true],
    ['http://example.com', true],
    ['HTTPS://example.com', true],
    [' https://example.com', true],
    ['https://example.co', true],
  ];
  for (const [origin, withClientData] of cases) {
    for (const options of [get({ origin }), create({ origin })]) {
      fresh();
      // A credential to sign with, for the assertion.
      await passkeys.request(create());
      const { request, value } = await outcome(options);
      // From the challenge alone or with the caller's origin, the origin in
      // the client data is the caller's, character for character.
      assert.deepEqual(JSON.parse(value.clientDataJSON), {
        type: options.kind === 'get' ? 'webauthn.get' : 'webauthn.create',
        challenge: b64(challenge), origin, crossOrigin: false,
      }, `${origin} (${withClientData ? 'with client data' : 'from the challenge'})`);
      assert.equal(request.clientDataHash, hash(value.clientDataJSON), origin);
    }
  }
});

test('option mappings as the platform received them', async () => {
  const a = Buffer.from('id-a'), b = Buffer.from('id-b');
  const withHoles = [a, , b]; // eslint-disable-line no-sparse-arrays
  const cases = [
    // user verification, both kinds
    { options: get(), expect: { userVerification: 'preferred', allowed: [], attestation: 'none' } },
    { options: get({ uv: 'required' }), expect: { userVerification: 'required' } },
    { options: get({ uv: 'Required' }), expect: { userVerification: 'preferred' } },
    { options: get({ uv: 'discouraged' }), expect: { userVerification: 'discouraged' } },
    { options: get({ uv: 3 }), expect: { userVerification: 'preferred' } },
    { options: create({ uv: 'required' }), expect: { userVerification: 'required' } },
    { options: create({ uv: null }), expect: { userVerification: 'preferred' } },
    // allowed credentials
    { options: get({ allow: [a, 'x', b] }), expect: { allowed: [b64(a), b64(b)] } },
    { options: get({ allow: withHoles }), expect: { allowed: [b64(a), b64(b)] } },
    { options: get({ allow: a }), expect: { allowed: [] } },
    { options: get({ allow: [] }), expect: { allowed: [] } },
    { options: get({ allow: ['x', 1, null, {}] }), expect: { allowed: [] } },
    { options: get({ allow: [new Uint8Array([1, 2])] }), expect: { allowed: [b64([1, 2])] } },
    // registration
    { options: create(), expect: { name: '', displayName: null, attestation: 'none', userId: b64(userId), excluded: [] } },
    { options: create({ name: 'ann', displayName: 'Ann Example' }), expect: { name: 'ann', displayName: 'Ann Example' } },
    { options: create({ displayName: '' }), expect: { displayName: null } },
    { options: create({ name: 5, displayName: 5 }), expect: { name: '', displayName: null } },
    { options: create({ attestation: 'direct' }), expect: { attestation: 'direct' } },
    { options: create({ attestation: 'indirect' }), expect: { attestation: 'indirect' } },
    { options: create({ attestation: 'enterprise' }), expect: { attestation: 'enterprise' } },
    { options: create({ attestation: 'none' }), expect: { attestation: 'none' } },
    { options: create({ attestation: '' }), expect: { attestation: 'none' } },
    { options: create({ attestation: 'Direct' }), expect: { attestation: 'none' } },
    { options: create({ allow: [a] }), expect: { allowed: [] } },
    { options: get({ exclude: [a], userId, name: 'x', displayName: 'y', attestation: 'direct' }), expect: { excluded: [], name: '', displayName: null, attestation: 'none' } },
    // excluded credentials
    { options: create({ exclude: [a, 'x', b] }), expect: { excluded: [b64(a), b64(b)] } },
    { options: create({ exclude: [] }), expect: { excluded: [] } },
    { options: create({ exclude: a }), expect: { excluded: [] } },
  ];
  for (const c of cases) {
    fresh();
    const { request } = await outcome(c.options);
    for (const [key, value] of Object.entries(c.expect)) {
      assert.deepEqual(request[key], value, `${key} of ${JSON.stringify(c.options)}`);
    }
    assert.equal(request.kind, c.options.kind);
    assert.equal(request.rpId, 'example.com');
  }
});

test('the caller may reuse its Buffers at once', async () => {
  fresh();
  const mine = Buffer.from('original-challenge');
  const id = Buffer.from('original-id');
  sim('script', { script: { hold: true } });
  const promise = passkeys.request(get({ challenge: mine, allow: [id] }));
  mine.fill(0);
  id.fill(0);
  sim('release', { order: [0] });
  const result = await promise;
  const request = sim('requests').at(-1);
  assert.equal(request.clientDataHash, hash(clientData('webauthn.get', 'original-challenge', 'https://example.com')));
  assert.deepEqual(request.allowed, [b64('original-id')]);
  // No credential with the zeroed ID exists, so a match proves the copy.
  assert.ok(result.code === undefined || result.code === 1004);
});

test('the window handle, whatever it is, changes nothing', async () => {
  for (const arg of [Buffer.alloc(8), Buffer.alloc(7), 'handle', 0x1000, undefined, 'omit']) {
    fresh();
    const value = arg === 'omit' ? await passkeys.request(create()) : await passkeys.request(create(), arg);
    assert.ok(Buffer.isBuffer(value.attestationObject), String(arg));
  }
});

test('available() is false exactly when something is missing, whatever the arguments', () => {
  for (const [missing, expected] of [[null, true], ['Passkeys need a TPM 2.0 (this system has none).', false]]) {
    fresh(missing);
    assert.equal(passkeys.available(), expected);
    assert.equal(passkeys.available('x', {}, 1), expected);
  }
});
