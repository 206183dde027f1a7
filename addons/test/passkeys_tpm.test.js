'use strict';
// The shipped addon on its real authenticator: keys in a TPM (swtpm, a
// fresh one per test), user verification through polkit's authority
// (python3-dbusmock's polkitd on a private system bus), records in a data
// folder of the test's own. @simplewebauthn/server verifies every
// registration and assertion.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { load, addonDir } = require('./addons.js');
const { Services, verifyRegistration, verifyAssertion, flagsOf } = require('./passkeys_services.js');

// tpm2-tss logs each failure to reach a TPM on standard error; the tests
// cause many on purpose.
process.env.TSS2_LOG ??= 'all+none';
const passkeys = load('zem_passkeys');
const successKeys = ['credentialId', 'clientDataJSON', 'authenticatorData', 'signature', 'userHandle', 'attestationObject'];
const challenge = (i = 0) => Buffer.from(`challenge-${i}-${process.hrtime.bigint()}`);

// Each test with services of its own, stopped whatever happens.
function withServices(name, body, options) {
  test(name, async (t) => {
    const services = new Services(options);
    try {
      await body(services, t);
    } finally {
      services.stop();
    }
  });
}

async function register(rpId, extra = {}, origin = `https://${rpId}`) {
  const c = challenge();
  const userId = extra.userId ?? Buffer.from('user-1');
  const result = await passkeys.request({ kind: 'create', rpId, origin, challenge: c, userId, name: 'ann', ...extra });
  return { result, challenge: c, origin, rpId, userId };
}

// Registers and has the verifier accept it; the stored credential.
async function registered(rpId, extra = {}, origin = undefined) {
  const made = await register(rpId, extra, origin);
  assert.deepEqual(Object.keys(made.result), successKeys, JSON.stringify(made.result));
  const info = await verifyRegistration(made.result, { challenge: made.challenge, origin: made.origin, rpId });
  return { ...made, credential: info.credential, info };
}

async function asserted(rpId, options = {}, origin = `https://${rpId}`) {
  const c = challenge(1);
  const result = await passkeys.request({ kind: 'get', rpId, origin, challenge: c, ...options });
  return { result, challenge: c, origin, rpId };
}

withServices('a registration and its assertions pass the verifier: attestation, key, signature, flags, relying party', async (services) => {
  assert.deepEqual(Object.keys(passkeys), ['request', 'available']);
  assert.equal(passkeys.available(), true);
  // The relying party's own origin, and one that travels in the client data.
  for (const [rpId, origin] of [['example.com', 'https://example.com'], ['example.org', 'https://login.example.org']]) {
    const made = await registered(rpId, {}, origin);
    assert.equal(made.info.fmt, 'none');
    assert.equal(made.info.userVerified, true);
    assert.equal(made.info.credential.id, made.result.credentialId.toString('base64url'));
    assert.equal(made.result.credentialId.length, 32);
    for (const key of ['authenticatorData', 'signature', 'userHandle']) assert.equal(made.result[key], null);

    for (const options of [{ allow: [made.result.credentialId] }, {}]) {
      const used = await asserted(rpId, { uv: 'required', ...options }, origin);
      assert.deepEqual(Object.keys(used.result), successKeys);
      assert.equal(used.result.attestationObject, null);
      assert.deepEqual(used.result.credentialId, made.result.credentialId);
      assert.deepEqual(used.result.userHandle, made.userId);
      assert.deepEqual(flagsOf(used.result.authenticatorData), { up: true, uv: true });
      const info = await verifyAssertion(used.result, made.credential, used);
      assert.equal(info.userVerified, true);
      // The verifier is not a rubber stamp.
      for (const wrong of [{ rpId: 'other.example' }, { origin: 'https://evil.example' }, { challenge: Buffer.from('x') }]) {
        await assert.rejects(verifyAssertion(used.result, made.credential, { ...used, ...wrong }));
      }
    }
  }
  // Each request asked the authority for this process, first without
  // interaction, then with the agent's dialog, naming the relying party.
  const calls = services.calls();
  assert.equal(calls.length, 2 * 6);
  calls.forEach((call, i) => {
    assert.equal(call.action, 'org.zembra.passkeys.verify');
    assert.equal(call.flags, i % 2);
    assert.equal(call.subject.kind, 'unix-process');
    assert.equal(call.subject.pid, process.pid);
    assert.equal(call.subject.uid, process.getuid());
    assert.ok(call.subject['start-time'] > 0);
  });
  assert.deepEqual(calls.map((c) => c.details.rp), ['example.com', 'example.com', 'example.com', 'example.com', 'example.com', 'example.com', 'example.org', 'example.org', 'example.org', 'example.org', 'example.org', 'example.org'].slice(0, 12));
});

withServices('discoverable credentials: the newest of the relying party\'s, whose user handle the verifier sees', async () => {
  const first = await registered('example.com', { userId: Buffer.from('first-user') });
  const second = await registered('example.com', { userId: Buffer.from('second-user') });
  const elsewhere = await registered('example.net', { userId: Buffer.from('elsewhere') });
  const cases = [
    { rpId: 'example.com', options: {}, expect: second },
    { rpId: 'example.com', options: { allow: [first.result.credentialId] }, expect: first },
    { rpId: 'example.com', options: { allow: [first.result.credentialId, second.result.credentialId] }, expect: second },
    { rpId: 'example.com', options: { allow: [Buffer.alloc(32, 7), first.result.credentialId] }, expect: first },
    { rpId: 'example.net', options: {}, expect: elsewhere },
  ];
  for (const c of cases) {
    const used = await asserted(c.rpId, c.options);
    assert.deepEqual(used.result.userHandle, c.expect.userId, JSON.stringify(used.result));
    await verifyAssertion(used.result, c.expect.credential, used);
  }
});

withServices('a relying party cannot use another\'s credential, nor one that is not here', async () => {
  const made = await registered('example.com');
  const cases = [
    { rpId: 'evil.example', options: { allow: [made.result.credentialId] } },
    { rpId: 'evil.example', options: {} },
    { rpId: 'sub.example.com', options: {} },
    { rpId: 'example.com', options: { allow: [Buffer.alloc(32, 1)] } },
    { rpId: 'example.com', options: { allow: [Buffer.alloc(5000, 1)] } },
  ];
  for (const c of cases) {
    const { result } = await asserted(c.rpId, c.options);
    assert.deepEqual(result, { code: 1004, message: 'No passkey for this site.' });
  }
});

withServices('the exclude list refuses a registration where one of its credentials is here, without asking the user', async (services) => {
  const made = await registered('example.com');
  const other = await registered('example.org');
  const before = services.calls().length;
  const refused = await register('example.com', { exclude: [Buffer.from('nothing'), made.result.credentialId] });
  assert.deepEqual(refused.result, { code: 1006, message: 'A passkey for this account already exists.' });
  assert.equal(services.calls().length, before);
  // Another relying party's credential, or none of ours, excludes nothing.
  for (const exclude of [[other.result.credentialId], [Buffer.alloc(32, 3)]]) {
    const again = await registered('example.com', { exclude });
    assert.notDeepEqual(again.result.credentialId, made.result.credentialId);
  }
});

withServices('what the user does in the dialog decides the outcome and the flags', async (services) => {
  const made = await registered('example.com');
  const cases = [
    { mode: 'refused', expect: { code: 1004, message: 'The user could not be verified.' } },
    { mode: 'dismissed', expect: { code: 1001, message: 'The user dismissed the authentication dialog.' } },
    { mode: 'no-agent', expect: { code: 1004, message: 'No polkit authentication agent could ask the user.' } },
    { mode: 'granted', uv: 'required', expect: { code: 1004, message: 'The user was not verified: polkit allowed it without asking.' } },
    // Allowed without anyone asked: a signature, but neither presence nor
    // verification claimed.
    { mode: 'granted', uv: 'preferred', flags: { up: false, uv: false } },
    // A platform authenticator asks even when verification is discouraged,
    // and the flag says what the user did.
    { mode: 'verified', uv: 'discouraged', flags: { up: true, uv: true } },
  ];
  for (const c of cases) {
    services.verification(c.mode);
    for (const kind of ['create', 'get']) {
      const options = { uv: c.uv ?? 'preferred', ...(kind === 'create' ? { userId: Buffer.from('u2') } : { allow: [made.result.credentialId] }) };
      const { result, ...used } = kind === 'create' ? await register('example.com', options) : await asserted('example.com', options);
      const label = `${c.mode} ${c.uv} ${kind}`;
      if (c.expect) {
        assert.deepEqual(result, c.expect, label);
        continue;
      }
      assert.deepEqual(Object.keys(result), successKeys, label);
      const relaxed = { advancedFIDOConfig: { userVerification: 'preferred' } };
      if (kind === 'create') {
        const info = await verifyRegistration(result, { ...used, requireUserPresence: c.flags.up, requireUserVerification: c.flags.uv });
        assert.equal(info.userVerified, c.flags.uv, label);
      } else {
        assert.deepEqual(flagsOf(result.authenticatorData), c.flags, label);
        await verifyAssertion(result, made.credential, { ...used, ...relaxed });
      }
    }
  }
  // A failed verification left no record behind.
  assert.equal(fs.readdirSync(services.folder).length, 1 + 2);
});

withServices('a dialog left open holds the request, and its dismissal resolves it', async (services) => {
  services.verification('hold');
  const pending = register('example.com');
  await services.until(() => services.held() === 1);
  services.release('dismissed');
  const { result } = await pending;
  assert.deepEqual(result, { code: 1001, message: 'The user dismissed the authentication dialog.' });
});

withServices('a TPM that stops mid-request resolves the promise with a failure, and one that is back serves again', async (services) => {
  const made = await registered('example.com');
  for (const kind of ['get', 'create']) {
    services.verification('hold');
    const pending = kind === 'get' ? asserted('example.com') : register('example.com');
    await services.until(() => services.held() === 1);
    services.stopTpm();
    services.release('verified');
    const { result } = await pending;
    assert.equal(result.code, 1004, kind);
    assert.match(result.message, /^The TPM did not answer \(.+\)\.$/, kind);
    services.startTpm();
  }
  services.verification('verified');
  const used = await asserted('example.com');
  await verifyAssertion(used.result, made.credential, used);
});

withServices('a record from another TPM fails cleanly, and this TPM\'s own still work', async (services) => {
  const old = await registered('example.com', { userId: Buffer.from('old') });
  services.replaceTpm();
  assert.equal(passkeys.available(), true);
  const { result } = await asserted('example.com', { allow: [old.result.credentialId] });
  assert.deepEqual(result, { code: 1004, message: 'This passkey was made by another TPM, or this TPM has been cleared since.' });
  const fresh = await registered('example.com', { userId: Buffer.from('new') });
  const used = await asserted('example.com');
  assert.deepEqual(used.result.userHandle, Buffer.from('new'));
  await verifyAssertion(used.result, fresh.credential, used);
});

withServices('damaged records fail cleanly and spoil no other', async (services) => {
  const good = await registered('example.com', { userId: Buffer.from('good') });
  const file = (id) => path.join(services.folder, `${id.toString('hex')}.passkey`);
  const text = fs.readFileSync(file(good.result.credentialId), 'utf8');
  const record = JSON.parse(text);
  const damages = [
    ['cut short', (f) => fs.writeFileSync(f, text.slice(0, text.length / 2))],
    ['empty', (f) => fs.writeFileSync(f, '')],
    ['not JSON', (f) => fs.writeFileSync(f, Buffer.alloc(300, 0xff))],
    ['too large', (f) => fs.writeFileSync(f, text + ' '.repeat(17 * 1024))],
    ['public part damaged', (f) => fs.writeFileSync(f, JSON.stringify({ ...record, public: record.public.slice(0, -8) }))],
    ['user handle too long', (f) => fs.writeFileSync(f, JSON.stringify({ ...record, userHandle: 'ab'.repeat(65) }))],
    ['another record\'s name', (f) => fs.writeFileSync(f, JSON.stringify({ ...record, credentialId: 'cd'.repeat(32) }))],
    ['a link', (f) => fs.symlinkSync(file(good.result.credentialId), f)],
    ['a pipe', (f) => require('node:child_process').execFileSync('mkfifo', [f])],
    ['a folder', (f) => fs.mkdirSync(f)],
  ];
  for (const [name, damage] of damages) {
    const made = await registered('example.com', { userId: Buffer.from('damaged') });
    const target = file(made.result.credentialId);
    fs.rmSync(target);
    damage(target);
    const { result } = await asserted('example.com', { allow: [made.result.credentialId] });
    assert.deepEqual(result, { code: 1004, message: 'The record of this passkey is damaged.' }, name);
    // Without an allow list, the good one is found past the damaged one.
    const used = await asserted('example.com');
    assert.deepEqual(used.result.userHandle, Buffer.from('good'), name);
    await verifyAssertion(used.result, good.credential, used);
    fs.rmSync(target, { recursive: true });
  }
});

withServices('records: folder 0700, files 0600 written whole, never through a link', async (services) => {
  // A folder left too open is closed.
  fs.mkdirSync(services.folder, { recursive: true, mode: 0o755 });
  fs.chmodSync(services.folder, 0o755);
  const made = await registered('example.com', { name: 'ann', displayName: 'Ann Example' });
  const mode = (p) => fs.lstatSync(p).mode & 0o7777;
  assert.equal(mode(services.folder), 0o700);
  const files = fs.readdirSync(services.folder);
  assert.deepEqual(files, [`${made.result.credentialId.toString('hex')}.passkey`]);
  const file = path.join(services.folder, files[0]);
  assert.equal(mode(file), 0o600);
  const text = fs.readFileSync(file, 'utf8');
  const record = JSON.parse(text);
  assert.deepEqual(Object.keys(record), ['version', 'credentialId', 'rpId', 'userHandle', 'name', 'displayName', 'created', 'parent', 'parentName', 'public', 'private']);
  assert.equal(record.rpId, 'example.com');
  assert.equal(record.displayName, 'Ann Example');

  // A link where the folder should be: nothing is written through it.
  const elsewhere = path.join(services.dir, 'elsewhere');
  fs.mkdirSync(elsewhere);
  fs.rmSync(path.join(services.data, 'zembra'), { recursive: true });
  fs.symlinkSync(elsewhere, path.join(services.data, 'zembra'));
  const { result } = await register('example.com', { userId: Buffer.from('through a link') });
  assert.equal(result.code, 1004);
  assert.match(result.message, /^The passkey folder .* cannot be used: zembra: /);
  assert.deepEqual(fs.readdirSync(elsewhere), []);
  // Nor does an assertion read through it.
  fs.mkdirSync(path.join(elsewhere, 'passkeys'), { mode: 0o700 });
  fs.writeFileSync(path.join(elsewhere, 'passkeys', files[0]), text, { mode: 0o600 });
  assert.match((await asserted('example.com')).result.message, /^The passkey folder .* cannot be used: zembra: /);
});

withServices('requests that overlap are served one after the other', async (services) => {
  const made = await registered('example.com');
  services.verification('hold');
  const first = asserted('example.com');
  const second = register('example.com', { userId: Buffer.from('second') });
  await services.until(() => services.held() === 1);
  // The second waits for the first: its dialog is not up yet.
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(services.held(), 1);
  services.release('verified');
  const used = await first;
  await verifyAssertion(used.result, made.credential, used);
  await services.until(() => services.held() === 1);
  services.release('verified');
  const madeSecond = await second;
  await verifyRegistration(madeSecond.result, madeSecond);
});

// The assertions run in a process of their own: under AddressSanitizer
// (the tests' build) with its quarantine off and freed memory returned at
// once, so that the resident size shows what is kept, not what the
// sanitizer holds back.
const memoryRun = `
  const addon = require(process.argv[1]);
  const id = Buffer.from(process.argv[2], 'hex');
  require('node:v8').setFlagsFromString('--expose-gc');
  const gc = require('node:vm').runInNewContext('gc');
  const rss = () => { gc(); return process.memoryUsage().rss; };
  const run = async (count) => {
    for (let i = 0; i < count; i++) {
      const result = await addon.request({ kind: 'get', rpId: 'example.com', origin: 'https://example.com', challenge: Buffer.from('c' + i), allow: [id] });
      if (!Buffer.isBuffer(result.signature)) throw new Error(JSON.stringify(result));
    }
  };
  (async () => {
    await run(200);
    const before = rss();
    await run(800);
    console.log(JSON.stringify({ before, after: rss() }));
  })();
`;

withServices('1,000 assertions with flat memory', async (services, t) => {
  const made = await registered('example.com');
  const asan = (process.env.LD_PRELOAD ?? '').includes('asan');
  const sanitizer = asan ? { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=0` } : {};
  const output = execFileSync(process.execPath, ['-e', memoryRun, path.join(addonDir, 'zem_passkeys.node'), made.result.credentialId.toString('hex')],
    { env: { ...process.env, ...sanitizer }, encoding: 'utf8' });
  const { before, after } = JSON.parse(output);
  const growth = (after - before) / (1024 * 1024);
  t.diagnostic(`resident memory grew by ${growth.toFixed(1)} MiB over the last 800 assertions`);
  // A request's Job, Result, TPM context or bus connection left behind
  // (tens of KiB each) would be far more; what is below is noise.
  assert.ok(growth < 6, `memory grew by ${growth.toFixed(1)} MiB over 800 assertions`);
  const used = await asserted('example.com');
  await verifyAssertion(used.result, made.credential, used);
});

const needs = [
  { name: 'no TPM', options: { tpm: false }, message: /^Passkeys need a TPM 2\.0 \(none answers at swtpm:host=127\.0\.0\.1,port=9: .+\)\.$/ },
  { name: 'no polkit', options: { polkit: false }, message: /^Passkeys need the polkit authority on the system bus\.$/ },
  { name: 'neither', options: { tpm: false, polkit: false }, message: /^Passkeys need a TPM 2\.0 \(none answers at .+\) and the polkit authority on the system bus\.$/ },
];
for (const c of needs) {
  withServices(`${c.name}: available() is false and request() says what is missing`, async () => {
    assert.equal(passkeys.available(), false);
    for (const args of [[], [{ kind: 'get', rpId: 'example.com', origin: 'https://example.com', challenge: Buffer.from('c') }]]) {
      assert.throws(() => passkeys.request(...args), (error) => error instanceof Error && c.message.test(error.message));
    }
  }, c.options);
}
