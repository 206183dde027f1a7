'use strict';
// The addons under load: 10,000 shape() calls on a real window of a
// private Xvfb, and 10,000 passkey round trips (request to resolved
// promise) on the simulated platform with its software authenticator.
// Prints the time per call and the resident memory before and after each
// batch. Goal: memory does not grow with the number of calls (no Job,
// Result or thread-safe function left behind).
// V8 grows its young generation with the allocation rate, by steps of
// megabytes, whatever the addons do: run with a fixed one so that the
// resident memory shows the addons' own.
// Usage: node --expose-gc --max-semi-space-size=1 bench/addons_bench.js [calls (default 10000)]
// The addons come from ZEM_ADDON_DIR, by default addons/build/lib.
const path = require('node:path');
const { spawn } = require('node:child_process');

const calls = Number(process.argv[2] ?? 10000);
const dir = path.resolve(process.env.ZEM_ADDON_DIR ?? path.join(__dirname, '..', 'addons', 'build', 'lib'));
const load = (name) => require(path.join(dir, `${name}.node`));

const mib = () => {
  if (global.gc) global.gc();
  return process.memoryUsage().rss / (1024 * 1024);
};

async function firstLine(stream) {
  let text = '';
  for await (const chunk of stream) {
    text += chunk;
    if (text.includes('\n')) return text.split('\n')[0];
  }
  throw new Error('no line');
}

// Runs `batch` three times: a warm-up, then two measured rounds. Memory
// that grows from the first measured round to the second grows per call.
async function measure(name, batch) {
  await batch();
  const before = mib();
  const start = process.hrtime.bigint();
  await batch();
  const elapsed = Number(process.hrtime.bigint() - start) / 1e3;
  const middle = mib();
  await batch();
  const after = mib();
  console.log(`${name}: ${(elapsed / calls).toFixed(2)} us per call; RSS ${before.toFixed(1)} -> ${middle.toFixed(1)} -> ${after.toFixed(1)} MiB ` +
    `(${calls} calls per round; growth over the last round ${(after - middle).toFixed(1)} MiB)`);
  return after - middle;
}

async function main() {
  const growth = [];

  // shape() on a real X window.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  process.env.DISPLAY = `:${parseInt(await firstLine(xvfb.stdio[3]), 10)}`;
  const window = spawn(path.join(dir, 'zem_glass_test_window'), ['800', '600'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const handle = Buffer.alloc(8);
  handle.writeBigUInt64LE(BigInt(await firstLine(window.stdout)));
  const glass = load('zem_glass');
  growth.push(await measure('shape() on X11', async () => {
    for (let i = 0; i < calls; i++) glass.shape(handle, i % 50, i % 30, 400 + (i % 100), 300, 8 + (i % 16));
  }));
  glass.shape(handle, 0, 0, 0, 0, 0);
  window.stdin.end();
  xvfb.kill();

  // Passkey round trips: assertions (ECDSA signatures), and failures.
  const passkeys = load('zem_passkeys_sim');
  const sim = (cmd, args = {}) => JSON.parse(passkeys.sim(JSON.stringify({ cmd, ...args })));
  sim('reset');
  const options = { rpId: 'example.com', origin: 'https://example.com', challenge: Buffer.alloc(32, 1) };
  const made = await passkeys.request({ ...options, kind: 'create', userId: Buffer.from('bench') });
  const roundTrips = (script) => async () => {
    // The simulated platform keeps a record of every request: clear it.
    const clear = () => {
      sim('reset');
      sim('script', { script });
    };
    clear();
    // 100 in flight at a time.
    for (let i = 0; i < calls; i += 100) {
      const batch = [];
      for (let j = 0; j < 100 && i + j < calls; j++) batch.push(passkeys.request({ ...options, kind: 'get', allow: [made.credentialId] }));
      const values = await Promise.all(batch);
      if (!values.every((v) => (script.outcome ? v.code === 5 : Buffer.isBuffer(v.signature)))) throw new Error('a wrong outcome');
      if (i % 1000 === 900) clear();
    }
  };
  growth.push(await measure('passkey assertion round trip', roundTrips({})));
  growth.push(await measure('passkey failure round trip', roundTrips({ outcome: 'error', code: 5, message: 'no' })));

  const worst = Math.max(...growth);
  console.log(worst < 2 ? 'memory: flat' : `memory: grew by ${worst.toFixed(1)} MiB in a round`);
  process.exitCode = worst < 2 ? 0 : 1;
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
