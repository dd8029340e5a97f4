// Opening the NaCl sealed messages that nacl_bench --dump wrote, with the npm
// packages @noble/curves (x25519) and @noble/ciphers (xchacha20poly1305) and
// node's SHA-256: the same steps as the provider's Decrypt.
//
//   node nacl_open_bench.mjs DIR [--seconds S]
//
// Prints one JSON line per message: {"name": "<file without .sealed>", "bytes_per_second": n}.
import { x25519 } from '@noble/curves/ed25519.js';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { measure, inputs } from './throughput.mjs';

const messages = inputs(process.argv, '.sealed');
const secret = Uint8Array.from(Buffer.from(readFileSync(join(process.argv[2], 'private.hex'), 'utf8').trim(), 'hex'));

function open(sealed) {
  const shared = x25519.getSharedSecret(secret, sealed.subarray(0, 32));
  const key = createHash('sha256').update(shared).digest();
  return xchacha20poly1305(key, sealed.subarray(32, 56)).decrypt(sealed.subarray(56));
}

for (const { name, bytes } of messages) {
  const sealed = readFileSync(join(process.argv[2], `${name}.sealed`));
  const bps = measure(bytes, () => open(sealed));
  console.log(JSON.stringify({ name, bytes_per_second: bps }));
}
